#include "text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(IsWhite, KnowsTheWhiteSpaceSetAndItsEdges) {
  for (const char32_t c :
       {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680,
        0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Neighbours of the set, and look-alikes that are not in it.
  for (const char32_t c : {0x08, 0x0E, 0x1B, 0x21, 0x84, 0x86, 0x9F, 0xA1,
                           0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0xFEFF}) {
    EXPECT_FALSE(is_white(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Decoder, TakesValidUtf8AndRefusesTheRest) {
  const struct {
    std::string bytes;
    size_t length;  // 0: not valid
    char32_t c;
  } cases[] = {
      {"a", 1, U'a'},
      {std::string(1, '\0'), 1, 0},
      {"\u00e9", 2, 0xE9},
      {"\u3000", 3, 0x3000},
      {"\U0001F600", 4, 0x1F600},
      {"\xc0\x80", 0, 0},          // overlong NUL
      {"\xe0\x9f\xbf", 0, 0},      // overlong
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\x80", 0, 0},              // a stray continuation byte
      {"\xe3\x80", 0, 0},          // cut short
  };
  for (const auto& c : cases) {
    Decoder decoder(TextEncoding::utf8);
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    char32_t decoded = 0;
    EXPECT_EQ(decoder.next(p, p + c.bytes.size(), decoded), c.length)
        << c.bytes;
    if (c.length != 0) {
      EXPECT_EQ(decoded, c.c) << c.bytes;
    }
  }
}

TEST(EscapeControls, ShowsControlCharactersInUtf8) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text stays", "S1 caf\u00E9 \u3000", "S1 caf\u00E9 \u3000"},
      {"TAB stays", "a\tb", "a\tb"},
      {"escape sequence", "A\x1b[2JB", "A\\x1b[2JB"},
      {"title with BEL", "\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {"line ends and NUL", std::string("a\r\n\0", 4), "a\\x0d\\x0a\\x00"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 control, each byte", "\u009b2J", "\\xc2\\x9b2J"},
      {"first C1 control", "a\u0080", "a\\xc2\\x80"},
      {"last C1 control", "a\u009f", "a\\xc2\\x9f"},
      {"U+00A0 is no control", "\u00A0", "\u00A0"},
      {"invalid bytes", "\xff\xc3", "\\xff\\xc3"},
      // Characters that reorder what follows them on screen, so that one
      // id can read as another.
      {"right-to-left override", "a\u202Eb", "a\\xe2\\x80\\xaeb"},
      {"left-to-right embedding", "\u202A", "\\xe2\\x80\\xaa"},
      {"first isolate", "\u2066", "\\xe2\\x81\\xa6"},
      {"pop directional isolate", "\u2069", "\\xe2\\x81\\xa9"},
      {"left-to-right mark", "a\u200Eb", "a\\xe2\\x80\\x8eb"},
      {"right-to-left mark", "\u200F1", "\\xe2\\x80\\x8f1"},
      {"Arabic letter mark", "\u061C", "\\xd8\\x9c"},
      // U+2029, U+2065, U+206A and U+200D, next to them as well, are in
      // EscapeControls.ShowsInvisibleCharacters.
      {"next to them, no control", "\u2027\u202F\u205F\u2070",
       "\u2027\u202F\u205F\u2070"},
      {"next to the marks, no control", "\u2010\u061B\u061D",
       "\u2010\u061B\u061D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.text, TextEncoding::utf8), c.shown) << c.name;
  }
}

// `bytes` as escape_controls writes each byte it escapes.
std::string byte_escapes(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (const unsigned char b : bytes) {
    shown.append("\\x");
    shown.push_back(kDigits[b >> 4]);
    shown.push_back(kDigits[b & 0xF]);
  }
  return shown;
}

TEST(EscapeControls, ShowsInvisibleCharacters) {
  // Characters that show nothing on a terminal, between "S" and "1": with
  // one of them, "S1" could not be told from another id "S1".
  const struct {
    const char* name;
    std::string character;
    bool escaped;
  } cases[] = {
      // Default_Ignorable_Code_Point.
      {"U+00AD SOFT HYPHEN", "\u00AD", true},
      {"U+034F COMBINING GRAPHEME JOINER", "\u034F", true},
      {"U+115F HANGUL CHOSEONG FILLER", "\u115F", true},
      {"U+17B4 KHMER VOWEL INHERENT AQ", "\u17B4", true},
      {"U+180B MONGOLIAN FREE VARIATION SELECTOR ONE", "\u180B", true},
      {"U+180E MONGOLIAN VOWEL SEPARATOR", "\u180E", true},
      {"U+200B ZERO WIDTH SPACE", "\u200B", true},
      {"U+200C ZERO WIDTH NON-JOINER", "\u200C", true},
      {"U+200D ZERO WIDTH JOINER", "\u200D", true},
      {"U+2060 WORD JOINER", "\u2060", true},
      {"U+2061 FUNCTION APPLICATION", "\u2061", true},
      {"U+2064 INVISIBLE PLUS", "\u2064", true},
      {"U+2065, reserved", "\u2065", true},
      {"U+206A INHIBIT SYMMETRIC SWAPPING", "\u206A", true},
      {"U+206F NOMINAL DIGIT SHAPES", "\u206F", true},
      {"U+3164 HANGUL FILLER", "\u3164", true},
      {"U+FE00 VARIATION SELECTOR-1", "\uFE00", true},
      {"U+FE0F VARIATION SELECTOR-16", "\uFE0F", true},
      {"U+FEFF ZERO WIDTH NO-BREAK SPACE", "\uFEFF", true},
      {"U+FFA0 HALFWIDTH HANGUL FILLER", "\uFFA0", true},
      {"U+FFF0, reserved", "\uFFF0", true},
      {"U+1D173 MUSICAL SYMBOL BEGIN BEAM", "\U0001D173", true},
      {"U+E0000, reserved", "\U000E0000", true},
      {"U+E0001 LANGUAGE TAG", "\U000E0001", true},
      {"U+E0041 TAG LATIN CAPITAL LETTER A", "\U000E0041", true},
      {"U+E007F CANCEL TAG", "\U000E007F", true},
      {"U+E0100 VARIATION SELECTOR-17", "\U000E0100", true},
      {"U+E0FFF, reserved, the last", "\U000E0FFF", true},
      // Format characters (Cf) that are not default ignorable.
      {"U+0600 ARABIC NUMBER SIGN", "\u0600", true},
      {"U+06DD ARABIC END OF AYAH", "\u06DD", true},
      {"U+08E2 ARABIC DISPUTED END OF AYAH", "\u08E2", true},
      {"U+FFF9 INTERLINEAR ANNOTATION ANCHOR", "\uFFF9", true},
      {"U+FFFB INTERLINEAR ANNOTATION TERMINATOR", "\uFFFB", true},
      {"U+110BD KAITHI NUMBER SIGN", "\U000110BD", true},
      {"U+13430 EGYPTIAN HIEROGLYPH VERTICAL JOINER", "\U00013430", true},
      // The line and paragraph separators (Zl, Zp).
      {"U+2028 LINE SEPARATOR", "\u2028", true},
      {"U+2029 PARAGRAPH SEPARATOR", "\u2029", true},
      // Characters that show, some of them next to the ranges.
      {"U+00A0 NO-BREAK SPACE", "\u00A0", false},
      {"U+00AC NOT SIGN", "\u00AC", false},
      {"U+00AE REGISTERED SIGN", "\u00AE", false},
      {"U+00E9 LATIN SMALL LETTER E WITH ACUTE", "\u00E9", false},
      {"U+200A HAIR SPACE", "\u200A", false},
      {"U+2027 HYPHENATION POINT", "\u2027", false},
      {"U+2070 SUPERSCRIPT ZERO", "\u2070", false},
      {"U+3163 HANGUL LETTER I", "\u3163", false},
      {"U+4E2D CJK UNIFIED IDEOGRAPH-4E2D", "\u4E2D", false},
      {"U+FE10 PRESENTATION FORM FOR VERTICAL COMMA", "\uFE10", false},
      {"U+FFFC OBJECT REPLACEMENT CHARACTER", "\uFFFC", false},
      {"U+1F600 GRINNING FACE", "\U0001F600", false},
      {"U+E1000, reserved past the tags", "\U000E1000", false},
  };
  for (const auto& c : cases) {
    const std::string text = "S" + c.character + "1";
    const std::string shown =
        c.escaped ? "S" + byte_escapes(c.character) + "1" : text;
    EXPECT_EQ(escape_controls(text, TextEncoding::utf8), shown) << c.name;
  }
  // A whole emoji sequence: the joiner and the selector show as escapes,
  // the pictures as they are.
  EXPECT_EQ(escape_controls("\U0001F469\u200D\u2764\uFE0F", TextEncoding::utf8),
            "\U0001F469\\xe2\\x80\\x8d\u2764\\xef\\xb8\\x8f");
}

TEST(EscapeControls, LeavesWhatItEscapedBeforeAsItWas) {
  // Bytes that do not decode are escaped one by one as before, also where
  // they begin an invisible character that is cut short.
  EXPECT_EQ(escape_controls("S\xe2\x80", TextEncoding::utf8), "S\\xe2\\x80");
  EXPECT_EQ(escape_controls("\xef\xbb"
                            "1\xff",
                            TextEncoding::utf8),
            "\\xef\\xbb1\\xff");
  // In ASCII every byte past 0x7f was escaped already.
  EXPECT_EQ(escape_controls("S\u200B1\u00AD\U000E0041", TextEncoding::ascii),
            "S\\xe2\\x80\\x8b1\\xc2\\xad\\xf3\\xa0\\x81\\x81");
}

TEST(DisplayEncoding, IsAsciiInThePlainCLocaleOnly) {
  // The list is read as UTF-8 there all the same.
  const std::string old = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(display_encoding(), TextEncoding::ascii);
  EXPECT_EQ(current_encoding(), TextEncoding::utf8);
  if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_EQ(display_encoding(), TextEncoding::utf8);
  }
  setlocale(LC_CTYPE, old.c_str());
}

TEST(EscapeControls, ShowsEveryByteBeyondAsciiInAnAsciiLocale) {
  // The C locale's terminal need not read UTF-8: on an 8-bit terminal the
  // last byte of U+231B (0x9b) would start a control sequence.
  EXPECT_EQ(escape_controls("S\u231B1", TextEncoding::ascii),
            "S\\xe2\\x8c\\x9b1");
  EXPECT_EQ(escape_controls("caf\u00E9\x1b", TextEncoding::ascii),
            "caf\\xc3\\xa9\\x1b");
  EXPECT_EQ(escape_controls("plain\ttext", TextEncoding::ascii), "plain\ttext");
}

}  // namespace

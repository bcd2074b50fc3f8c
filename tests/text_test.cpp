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
      {"next to them, no control", "\u2029\u202F\u2065\u206A",
       "\u2029\u202F\u2065\u206A"},
      {"next to the marks, no control", "\u200D\u2010\u061B\u061D",
       "\u200D\u2010\u061B\u061D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.text, TextEncoding::utf8), c.shown) << c.name;
  }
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

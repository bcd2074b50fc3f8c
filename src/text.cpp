#include "text.h"

#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the UTF-8 character at p (p < end, *p >= 0x80) into c and
// returns its length, or 0 when the bytes there are not valid UTF-8.
size_t decode_utf8(const unsigned char* p, const unsigned char* end,
                   char32_t& c) {
  const unsigned char b0 = p[0];
  size_t length;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  c = (c << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(p[i])) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  return length;
}

// Decodes the character at p with the locale's multibyte conversion and
// returns its length, or 0 when the bytes are invalid or cut short.
size_t decode_multibyte(const unsigned char* p, const unsigned char* end,
                        std::mbstate_t& state, char32_t& c) {
  wchar_t wide;
  const size_t length = std::mbrtowc(&wide, reinterpret_cast<const char*>(p),
                                     static_cast<size_t>(end - p), &state);
  if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
    state = std::mbstate_t{};
    return 0;
  }
  c = static_cast<char32_t>(wide);
  return length == 0 ? 1 : length;  // 0 means a NUL character
}

// The code points from `first` to `last`.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The characters that show nothing on a terminal, or change how the text
// around them shows: Default_Ignorable_Code_Point, the format characters
// and the line and paragraph separators.
constexpr CodePointRange kInvisible[] = {
#include "invisible.inc"
};

// Whether the ranges are in order and apart, as the binary search in
// is_invisible needs them.
constexpr bool in_order_and_apart(const CodePointRange* range,
                                  const CodePointRange* end) {
  for (; range != end; ++range) {
    if (range->first > range->last) return false;
    if (range + 1 != end && range->last + 1 >= (range + 1)->first) {
      return false;
    }
  }
  return true;
}
static_assert(
    in_order_and_apart(std::begin(kInvisible), std::end(kInvisible)),
    "src/invisible.inc: ranges out of order, overlapping or touching");

// Whether `c` is in kInvisible.
bool is_invisible(char32_t c) {
  // Text is mostly below the first range: ASCII, Latin-1 letters.
  if (c < kInvisible[0].first) return false;
  // The first range that does not end before c is the only one that can
  // hold it.
  const CodePointRange* const end = std::end(kInvisible);
  const CodePointRange* const found =
      std::lower_bound(std::begin(kInvisible), end, c,
                       [](const CodePointRange& range, char32_t wanted) {
                         return range.last < wanted;
                       });
  return found != end && found->first <= c;
}

}  // namespace

TextEncoding current_encoding() {
  const char* codeset = nl_langinfo(CODESET);
  // glibc names the C/POSIX locale's charset ANSI_X3.4-1968 (ASCII).
  if (std::strcmp(codeset, "UTF-8") == 0 ||
      std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
    return TextEncoding::utf8;
  return TextEncoding::multibyte;
}

TextEncoding display_encoding() {
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) {
    return TextEncoding::ascii;
  }
  return current_encoding();
}

size_t Decoder::next(const unsigned char* p, const unsigned char* end,
                     char32_t& c) {
  switch (encoding_) {
    case TextEncoding::utf8:
      c = *p;
      return c < 0x80 ? 1 : decode_utf8(p, end, c);
    case TextEncoding::ascii:
      c = *p;
      return c < 0x80 ? 1 : 0;
    case TextEncoding::multibyte:
      break;
  }
  return decode_multibyte(p, end, state_, c);
}

void append_utf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (c >> 6)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (c >> 12)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (c >> 18)));
    text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string escape_controls(std::string_view text, TextEncoding encoding) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const bytes_end = bytes + text.size();
  std::string shown;
  shown.reserve(text.size());
  Decoder decoder(encoding);
  const auto escape = [&shown](const unsigned char* from, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
      shown.append("\\x");
      shown.push_back(kDigits[from[i] >> 4]);
      shown.push_back(kDigits[from[i] & 0xF]);
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = bytes[i];
    size_t length = 1;
    if (c >= 0x80 || !decoder.ascii_is_plain()) {
      length = decoder.next(bytes + i, bytes_end, c);
    }
    if (length == 0) {
      escape(bytes + i, 1);
      i += 1;
      continue;
    }
    const bool control = (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
    // The bidirectional embeddings, overrides and isolates, and the three
    // marks, which reorder the text around them on screen as well.
    const bool bidi = (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
                      c == 0x200F || c == 0x061C;
    // And the characters that show nothing, such as U+200B ZERO WIDTH
    // SPACE, by which "S1" and "S<U+200B>1" would read alike.
    if (control || bidi || is_invisible(c)) {
      escape(bytes + i, length);
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

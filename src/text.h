// Text as listget reads and shows it: the locale's encoding, decoding one
// character at a time, the white space that lines are trimmed of, and
// escaping for a terminal.

#ifndef LISTGET_TEXT_H_
#define LISTGET_TEXT_H_

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>

/// How bytes are read as characters.
enum class TextEncoding {
  utf8,       ///< strict UTF-8
  multibyte,  ///< the C library's conversion for the current LC_CTYPE
};

/// The encoding of the current LC_CTYPE locale. The plain C/POSIX locale
/// is read as UTF-8, like every UTF-8 locale; any other charset goes
/// through the C library. Call after setlocale().
TextEncoding current_encoding();

/// Decodes one character of text in `encoding`. A stateful multibyte
/// encoding keeps its shift state in `state` from one call to the next.
class Decoder {
 public:
  explicit Decoder(TextEncoding encoding) : encoding_(encoding) {}

  /// Decodes the character at `p` (p < end) into `c` and returns its
  /// length in bytes, or 0 when the bytes there are not valid in the
  /// encoding (stray continuation bytes, overlong forms, surrogates, code
  /// points past U+10FFFF, sequences cut short). A NUL is one byte long.
  size_t next(const unsigned char* p, const unsigned char* end, char32_t& c);

  /// Whether a byte below 0x80 is always a character of its own, as in
  /// UTF-8; other encodings may use such bytes inside a character.
  bool ascii_is_plain() const { return encoding_ == TextEncoding::utf8; }

 private:
  const TextEncoding encoding_;
  std::mbstate_t state_{};
};

/// Appends `c` to `text` in UTF-8.
void append_utf8(std::string& text, char32_t c);

/// Whether `c` is white space that a list's lines are trimmed of: U+0009
/// to U+000D, U+001C to U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
/// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white(char32_t c);

/// `text` with its control characters shown as visible escapes: C0 but
/// TAB, DEL and C1 (U+0080 to U+009F), and any byte that does not decode,
/// become "\x1b" and the like, one escape a byte. Everything else stays as
/// it is. For writing text from a list to a terminal, where such
/// characters would move the cursor, clear the screen or set the title.
std::string escape_controls(std::string_view text, TextEncoding encoding);

#endif  // LISTGET_TEXT_H_

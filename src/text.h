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
  ascii,      ///< ASCII only: any byte past 0x7f is not a character
};

/// The encoding of the current LC_CTYPE locale, for reading a list. The
/// plain C/POSIX locale is read as UTF-8, like every UTF-8 locale; any
/// other charset goes through the C library. Call after setlocale().
TextEncoding current_encoding();

/// The encoding that a terminal shows in the current LC_CTYPE locale: as
/// current_encoding(), but ASCII in the plain C/POSIX locale, whose
/// terminal need not read UTF-8 (on an 8-bit terminal, the byte 0x9b of a
/// UTF-8 character is a control sequence introducer). Call after
/// setlocale().
TextEncoding display_encoding();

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
  /// UTF-8 and ASCII; other encodings may use such bytes inside a
  /// character.
  bool ascii_is_plain() const { return encoding_ != TextEncoding::multibyte; }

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

/// `text` with its control and invisible characters shown as visible
/// escapes: C0 but TAB, DEL, C1 (U+0080 to U+009F), the bidirectional
/// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
/// U+2069), the bidirectional marks (U+200E LEFT-TO-RIGHT MARK, U+200F
/// RIGHT-TO-LEFT MARK, U+061C ARABIC LETTER MARK), Unicode's
/// Default_Ignorable_Code_Point (U+200B ZERO WIDTH SPACE, the joiners,
/// U+FEFF, U+00AD SOFT HYPHEN, the variation selectors, the tag
/// characters, and the reserved code points among them), the format
/// characters (general category Cf), U+2028 LINE SEPARATOR and U+2029
/// PARAGRAPH SEPARATOR (the table src/invisible.inc), and any byte that
/// does not decode in `encoding`, become "\x1b" and the like, one escape a
/// byte. Everything else stays as it is. For writing text from a list to
/// a terminal, where such characters would move the cursor, clear the
/// screen, set the title, or make one id read as another.
std::string escape_controls(std::string_view text, TextEncoding encoding);

#endif  // LISTGET_TEXT_H_

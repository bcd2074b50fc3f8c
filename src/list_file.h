// The list file: one entry a line, an identifier and a URL between TABs.

#ifndef LISTGET_LIST_FILE_H_
#define LISTGET_LIST_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "text.h"
#include "unique_fd.h"

/// One line of the list: its first TAB-separated field and its last.
/// Either may be empty. The views point into the text they were parsed
/// from (see parse_line and ListReader::next_entry for how long they live).
struct ListEntry {
  std::string_view id;      ///< shown in the trail
  std::string_view urlStr;  ///< handed to wget unchanged
};

/// Splits one line into its entry: trims white space from both ends, then
/// takes the text up to the first TAB as `id` and the text after the last
/// TAB as `urlStr` (the whole trimmed text for both when there is no TAB).
/// The line may still hold its line end, which is white space. Bytes that
/// do not decode count as ordinary characters. The views point into `line`.
ListEntry parse_line(std::string_view line,
                     TextEncoding encoding = TextEncoding::utf8);

/// What the bytes of a list that can't be read look like, for a hint on
/// how to convert it.
enum class ListEncoding : unsigned char {
  unknown,  ///< nothing known
  utf16,    ///< it starts with a UTF-16 byte-order mark (FF FE or FE FF),
            ///< as a spreadsheet saved as "Unicode Text" does
  cp1252,   ///< read as UTF-8, without UTF-8's byte-order mark, no
            ///< character of more than one byte in the lines up to the one
            ///< that failed, in it or in the MiB after it, and that line's
            ///< bytes are characters of Windows' CP1252 ("Text" there)
};

/// Reads a list file line by line. LF, CRLF and a lone CR end a line; the
/// last line needs no line end; lines have no length limit. In UTF-8, a
/// byte-order mark at the very start of the file is left out: it is no
/// part of the first id.
///
/// The file is opened (close-on-exec) by the constructor and stays open
/// until the reader is destroyed. Not copyable.
class ListReader {
 public:
  static constexpr size_t kDefaultReadSize = size_t{64} * 1024;

  /// Opens `path`. Throws Failure when it can't be opened or is a folder.
  /// `read_size` is the size of each read; a line longer than that grows
  /// the buffer to fit.
  explicit ListReader(std::string path,
                      TextEncoding encoding = TextEncoding::utf8,
                      size_t read_size = kDefaultReadSize);
  ~ListReader();

  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  /// Reads the next line into `entry` and returns true, or returns false
  /// at the end of the file. The entry's views stay valid until the next
  /// call or the reader's end. Throws Failure on a read error or on a
  /// byte sequence that is invalid in the encoding; the lines before it
  /// have been handed over.
  bool next_entry(ListEntry& entry);

  /// The open list file, to look at (fstat); the reader keeps it.
  int fd() const { return fd_.get(); }

  /// The number of the line last handed over, counting from 1.
  size_t line_number() const { return line_number_; }

  /// After next_entry failed on a byte sequence that is invalid in the
  /// encoding: what the list's bytes look like.
  ListEncoding guessed_encoding() const { return guessed_; }

 private:
  bool next_line(std::string_view& line);
  void fill();
  ListEncoding guess_encoding(std::string_view line, bool wide_seen);

  const std::string path_;
  const TextEncoding encoding_;
  const size_t read_size_;
  UniqueFd fd_;
  char* buffer_ = nullptr;  // malloc'd so that growth can use realloc
  size_t capacity_ = 0;
  size_t line_start_ = 0;  // first byte of the line being read
  size_t scan_ = 0;        // first byte not yet searched for a line end
  size_t end_ = 0;         // end of the bytes read so far
  bool eof_ = false;
  bool skip_lf_ = false;     // the last line ended in CR at the buffer's end
  bool started_ = false;     // the start of the file has been looked at
  bool utf16_mark_ = false;  // the file starts with a UTF-16 byte-order mark
  bool utf8_mark_ = false;   // the file starts with UTF-8's byte-order mark
  bool seen_wide_ = false;   // a line held a character of several bytes
  ListEncoding guessed_ = ListEncoding::unknown;
  size_t line_number_ = 0;
};

#endif  // LISTGET_LIST_FILE_H_

#include "list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "failure.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

// Trims and splits `line` into `entry` in one pass over its characters
// and returns false when some bytes did not decode (they count as
// ordinary characters). `wide` is set when a character of more than one
// byte decoded.
bool scan_line(std::string_view line, TextEncoding encoding, ListEntry& entry,
               bool& wide) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(line.data());
  const unsigned char* const bytes_end = bytes + line.size();
  Decoder decoder(encoding);
  bool valid = true;
  size_t start = kNone;       // first byte of the first non-white character
  size_t end = 0;             // end of the last non-white character
  size_t first_tab = kNone;   // first TAB after `start`
  size_t latest_tab = kNone;  // latest TAB after `start`
  size_t last_tab = kNone;    // latest TAB before `end`
  size_t i = 0;
  while (i < line.size()) {
    char32_t c = bytes[i];
    size_t length = 1;
    if (c >= 0x80) {
      length = decoder.next(bytes + i, bytes_end, c);
      if (length == 0) {
        valid = false;
        length = 1;
        c = 0xFFFD;
      } else if (length > 1) {
        wide = true;
      }
    }
    if (c == '\t') {
      if (start != kNone) {
        if (first_tab == kNone) first_tab = i;
        latest_tab = i;
      }
    } else if (!is_white(c)) {
      if (start == kNone) start = i;
      end = i + length;
      last_tab = latest_tab;
    }
    i += length;
  }
  if (start == kNone) {
    entry = ListEntry{line.substr(0, 0), line.substr(0, 0)};
  } else if (last_tab == kNone) {  // no TAB between non-white characters
    entry.id = entry.urlStr = line.substr(start, end - start);
  } else {
    entry.id = line.substr(start, first_tab - start);
    entry.urlStr = line.substr(last_tab + 1, end - last_tab - 1);
  }
  return valid;
}

}  // namespace

ListEntry parse_line(std::string_view line, TextEncoding encoding) {
  ListEntry entry;
  bool wide = false;
  scan_line(line, encoding, entry, wide);
  return entry;
}

ListReader::ListReader(std::string path, TextEncoding encoding,
                       size_t read_size)
    : path_(std::move(path)),
      encoding_(encoding),
      read_size_(read_size == 0 ? 1 : read_size) {
  fd_ = UniqueFd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_.valid()) throw system_failure("cannot open list file", path_, errno);
  // open() succeeds on a folder; reading it would fail later instead.
  struct stat info;
  int error = 0;
  if (fstat(fd_.get(), &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  }
  if (error != 0) throw system_failure("cannot open list file", path_, error);
}

ListReader::~ListReader() { std::free(buffer_); }

ListEncoding ListReader::guess_encoding(std::string_view line, bool wide_seen) {
  if (utf16_mark_) return ListEncoding::utf16;
  // A list that starts with UTF-8's byte-order mark, or holds characters
  // of UTF-8 before this line, in it, or in the next MiB, is UTF-8 with a
  // bad byte, not a list of another encoding.
  if (encoding_ != TextEncoding::utf8 || wide_seen || utf8_mark_) {
    return ListEncoding::unknown;
  }
  const auto holds_wide = [](std::string_view bytes) {
    ListEntry entry;
    bool wide = false;
    scan_line(bytes, TextEncoding::utf8, entry, wide);
    return wide;
  };
  if (holds_wide(line)) return ListEncoding::unknown;
  // Bytes that CP1252 leaves without a character.
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
        byte == 0x9D) {
      return ListEncoding::unknown;
    }
  }
  // What follows the line (reading more moves the buffer, and `line`
  // with it: it is not looked at again).
  constexpr size_t kAhead = size_t{1} << 20;
  try {
    while (!eof_ && end_ - scan_ < kAhead) fill();
  } catch (const Failure&) {
    // What can't be read may hold UTF-8: no guess.
    return ListEncoding::unknown;
  }
  if (holds_wide(std::string_view(buffer_ + scan_, end_ - scan_))) {
    return ListEncoding::unknown;
  }
  return ListEncoding::cp1252;
}

bool ListReader::next_entry(ListEntry& entry) {
  std::string_view line;
  if (!next_line(line)) return false;
  bool wide = false;
  if (!scan_line(line, encoding_, entry, wide)) {
    guessed_ = guess_encoding(line, wide || seen_wide_);
    throw system_failure(
        "cannot read line " + std::to_string(line_number_) + " of list file",
        path_, EILSEQ);
  }
  seen_wide_ = seen_wide_ || wide;
  return true;
}

bool ListReader::next_line(std::string_view& line) {
  if (!started_) {
    started_ = true;
    // A byte-order mark, which an editor may put first, is not text.
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    while (end_ < kMark.size() && !eof_) fill();
    const std::string_view start(buffer_, end_);
    utf16_mark_ =
        start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF";
    if (encoding_ == TextEncoding::utf8 &&
        std::string_view(buffer_, end_).substr(0, kMark.size()) == kMark) {
      line_start_ = scan_ = kMark.size();
      utf8_mark_ = true;
    }
  }
  for (;;) {
    if (skip_lf_ && scan_ < end_) {
      // A CR ended the last buffer: an LF right after it belongs to it.
      if (buffer_[scan_] == '\n') line_start_ = ++scan_;
      skip_lf_ = false;
    }
    for (size_t i = scan_; i < end_; ++i) {
      const char c = buffer_[i];
      if (c != '\n' && c != '\r') continue;
      line = std::string_view(buffer_ + line_start_, i - line_start_);
      size_t next = i + 1;
      if (c == '\r') {
        if (next < end_) {
          if (buffer_[next] == '\n') ++next;
        } else {
          skip_lf_ = true;
        }
      }
      line_start_ = scan_ = next;
      ++line_number_;
      return true;
    }
    scan_ = end_;
    if (eof_) {
      if (line_start_ == end_) return false;
      line = std::string_view(buffer_ + line_start_, end_ - line_start_);
      line_start_ = end_;
      ++line_number_;
      return true;
    }
    fill();
  }
}

void ListReader::fill() {
  // Move the unfinished line to the front, then make room for a whole read.
  if (line_start_ > 0) {
    std::memmove(buffer_, buffer_ + line_start_, end_ - line_start_);
    scan_ -= line_start_;
    end_ -= line_start_;
    line_start_ = 0;
  }
  if (capacity_ - end_ < read_size_) {
    size_t wanted = capacity_ * 2;
    if (wanted < end_ + read_size_) wanted = end_ + read_size_;
    // realloc lets a large block grow in place (mremap) without a copy.
    char* grown = static_cast<char*>(std::realloc(buffer_, wanted));
    if (grown == nullptr) throw std::bad_alloc();
    buffer_ = grown;
    capacity_ = wanted;
  }
  ssize_t got;
  do {
    got = read(fd_.get(), buffer_ + end_, capacity_ - end_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw system_failure("cannot read list file", path_, errno);
  if (got == 0) {
    eof_ = true;
  } else {
    end_ += static_cast<size_t>(got);
  }
}

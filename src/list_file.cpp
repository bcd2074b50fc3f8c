#include "list_file.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "failure.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

// The white space trimmed from both ends of a line.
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

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the UTF-8 character at p (p < end, *p >= 0x80) into c and
// returns its length, or 0 when the bytes there are not valid UTF-8:
// stray continuation bytes, overlong forms, surrogates, code points past
// U+10FFFF and sequences cut short.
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

// Trims and splits `line` into `entry` in one pass over its characters
// and returns false when some bytes did not decode (they count as
// ordinary characters).
bool scan_line(std::string_view line, TextEncoding encoding, ListEntry& entry) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(line.data());
  const unsigned char* const bytes_end = bytes + line.size();
  std::mbstate_t state{};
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
      length = encoding == TextEncoding::utf8
                   ? decode_utf8(bytes + i, bytes_end, c)
                   : decode_multibyte(bytes + i, bytes_end, state, c);
      if (length == 0) {
        valid = false;
        length = 1;
        c = 0xFFFD;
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

std::string escape_controls(std::string_view text, TextEncoding encoding) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const bytes_end = bytes + text.size();
  std::string shown;
  shown.reserve(text.size());
  std::mbstate_t state{};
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
    // In UTF-8 a byte below 0x80 is always a character of its own; other
    // encodings may use such bytes inside a character.
    if (c >= 0x80 || encoding == TextEncoding::multibyte) {
      length = encoding == TextEncoding::utf8
                   ? decode_utf8(bytes + i, bytes_end, c)
                   : decode_multibyte(bytes + i, bytes_end, state, c);
    }
    if (length == 0) {
      escape(bytes + i, 1);
      i += 1;
      continue;
    }
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) {
      escape(bytes + i, length);
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

TextEncoding current_encoding() {
  const char* codeset = nl_langinfo(CODESET);
  // glibc names the C/POSIX locale's charset ANSI_X3.4-1968 (ASCII).
  if (std::strcmp(codeset, "UTF-8") == 0 ||
      std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
    return TextEncoding::utf8;
  return TextEncoding::multibyte;
}

ListEntry parse_line(std::string_view line, TextEncoding encoding) {
  ListEntry entry;
  scan_line(line, encoding, entry);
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

bool ListReader::next_entry(ListEntry& entry) {
  std::string_view line;
  if (!next_line(line)) return false;
  if (!scan_line(line, encoding_, entry)) {
    throw system_failure(
        "cannot read line " + std::to_string(line_number_) + " of list file",
        path_, EILSEQ);
  }
  return true;
}

bool ListReader::next_line(std::string_view& line) {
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

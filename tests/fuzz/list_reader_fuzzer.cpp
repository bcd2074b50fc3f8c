// Feeds arbitrary bytes to the list reader, read in arbitrary sizes, and
// checks every entry against a plain model of the format: a byte-order
// mark at the start left out; lines split at LF, CRLF and lone CR; white
// space trimmed by matching its UTF-8 forms;
// id and URL the first and last TAB fields; validity as the C library's
// UTF-8 decoder sees it, up to U+10FFFF. The first input byte picks the
// read size.

#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "list_file.h"

namespace {

#define CHECK(condition)                                               \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, \
                   __LINE__);                                          \
      std::abort();                                                    \
    }                                                                  \
  } while (0)

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      i +=
          text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool valid_utf8(std::string_view line) {
  std::mbstate_t state{};
  size_t i = 0;
  while (i < line.size()) {
    wchar_t c;
    const size_t length =
        std::mbrtowc(&c, line.data() + i, line.size() - i, &state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2))
      return false;
    if (static_cast<uint32_t>(c) > 0x10FFFF) return false;
    i += length == 0 ? 1 : length;
  }
  return true;
}

// The UTF-8 forms of the white space trimmed from a line's ends.
const std::vector<std::string>& white_forms() {
  static const std::vector<std::string> forms = [] {
    std::vector<std::string> all;
    for (int c = 0x09; c <= 0x0D; ++c)
      all.emplace_back(1, static_cast<char>(c));
    for (int c = 0x1C; c <= 0x20; ++c)
      all.emplace_back(1, static_cast<char>(c));
    const char* const others[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    all.insert(all.end(), std::begin(others), std::end(others));
    return all;
  }();
  return forms;
}

// Valid UTF-8 only: a form matched at either end is a whole character.
std::string_view trim(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string& form : white_forms()) {
      if (text.size() >= form.size() && text.substr(0, form.size()) == form) {
        text.remove_prefix(form.size());
        again = true;
      }
      if (text.size() >= form.size() &&
          text.substr(text.size() - form.size()) == form) {
        text.remove_suffix(form.size());
        again = true;
      }
    }
  }
  return text;
}

std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t read_size = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);

  static const int fd = memfd_create("list", MFD_CLOEXEC);
  CHECK(fd >= 0);
  CHECK(ftruncate(fd, 0) == 0);
  CHECK(pwrite(fd, text.data(), text.size(), 0) ==
        static_cast<ssize_t>(text.size()));

  std::string_view body = text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const std::vector<std::string_view> lines = split_lines(body);
  ListReader reader(path_of(fd), TextEncoding::utf8, read_size);
  ListEntry entry;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool valid = valid_utf8(lines[i]);
    try {
      CHECK(reader.next_entry(entry));
    } catch (const Failure& failure) {
      CHECK(!valid);
      CHECK(failure.message().rfind(
                "cannot read line " + std::to_string(i + 1) + " of", 0) == 0);
      return 0;
    }
    CHECK(valid);
    CHECK(reader.line_number() == i + 1);
    for (const std::string_view field : {entry.id, entry.urlStr}) {
      CHECK(field.find_first_of("\r\n") == std::string_view::npos);
    }
    const std::string_view trimmed = trim(lines[i]);
    const size_t first_tab = trimmed.find('\t');
    const size_t last_tab = trimmed.rfind('\t');
    CHECK(entry.id == trimmed.substr(0, first_tab));
    CHECK(entry.urlStr == (last_tab == std::string_view::npos
                               ? trimmed
                               : trimmed.substr(last_tab + 1)));
    const ListEntry parsed = parse_line(lines[i]);
    CHECK(parsed.id == entry.id && parsed.urlStr == entry.urlStr);
  }
  CHECK(!reader.next_entry(entry));
  return 0;
}

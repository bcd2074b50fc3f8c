#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace {

// How listget's output goes out; set up once by set_up_output.
struct Console {
  bool escape_out = false;  // standard output is a terminal
  bool escape_err = false;  // standard error is a terminal
  TextEncoding encoding = TextEncoding::utf8;
  int write_error = 0;  // the first failed write of standard output, or 0
};
Console console;

// Whether `text` can be a URL's scheme: a letter, then letters, digits,
// "+", "-" and ".".
bool is_scheme(std::string_view text) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [&letter](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

}  // namespace

void set_up_output(TextEncoding encoding) {
  console.encoding = encoding;
  console.escape_out = isatty(STDOUT_FILENO) == 1;
  console.escape_err = isatty(STDERR_FILENO) == 1;
}

std::string_view shown(std::string_view text, std::string& holder) {
  if (!console.escape_out) return text;
  holder = escape_controls(text, console.encoding);
  return holder;
}

void flush_output() {
  if (std::fflush(stdout) != 0 && console.write_error == 0) {
    console.write_error = errno != 0 ? errno : EIO;
  }
  std::clearerr(stdout);
}

void write_trail(std::initializer_list<std::string_view> parts) {
  if (console.write_error != 0) return;
  for (const std::string_view part : parts) {
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stdout);
  }
  flush_output();
}

int write_error() { return console.write_error; }

void say(std::string_view text, bool prefixed) {
  std::string line = prefixed ? "listget: " : "";
  if (console.escape_err) {
    line.append(escape_controls(text, console.encoding));
  } else {
    line.append(text);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string hide_password(std::string_view url) {
  // The user info stands between "scheme://" (or the start, for a URL
  // without a scheme, which wget takes as http) and the last "@" before
  // the path, query or fragment.
  size_t start = 0;
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos &&
      is_scheme(url.substr(0, scheme_end))) {
    start = scheme_end + 3;
  }
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos ||
      colon > at) {
    return std::string(url);
  }
  std::string hidden(url.substr(0, start + colon + 1));
  hidden.append("***").append(url.substr(start + at));
  return hidden;
}

std::string shown_id(std::string_view id, std::string_view urlStr) {
  return id == urlStr ? hide_password(id) : std::string(id);
}

std::string entry_name(size_t line, std::string_view id,
                       std::string_view urlStr) {
  std::string name = "line " + std::to_string(line);
  if (!id.empty() && id.find('\0') == std::string_view::npos) {
    name.append(" (").append(shown_id(id, urlStr)).append(")");
  }
  return name;
}

std::vector<std::string> report_lines(const RunRecord& record) {
  std::vector<std::string> lines;
  if (!record.incomplete.empty()) {
    lines.reserve(2 + record.incomplete.size());
    lines.push_back(std::to_string(record.incomplete.size()) + " of " +
                    std::to_string(record.handled) +
                    " entries did not complete:");
    std::transform(record.incomplete.begin(), record.incomplete.end(),
                   std::back_inserter(lines), [](const Incomplete& entry) {
                     return "  " + entry.name + ": " + entry.reason;
                   });
  }
  if (record.skipped == 1) {
    lines.emplace_back(
        "1 entry was not fetched: another run or process was writing its "
        "file; run listget again once that has ended, to check it");
  } else if (record.skipped > 1) {
    lines.push_back(std::to_string(record.skipped) +
                    " entries were not fetched: another run or process was "
                    "writing their files; run listget again once those have "
                    "ended, to check them");
  }
  return lines;
}

#include "report.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// How listget's output goes out; set up once by set_up_output.
struct Console {
  bool escape_out = false;  // standard output is a terminal
  bool escape_err = false;  // standard error is a terminal
  TextEncoding encoding = TextEncoding::utf8;
  int write_error = 0;    // the first failed write of standard output, or 0
  int message_error = 0;  // the first failed write of standard error, or 0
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

int message_error() { return console.message_error; }

namespace {

// Writes `parts` to standard error as one line, in one writev where the
// system takes it whole, and notes the first failure.
void write_message(std::initializer_list<std::string_view> parts,
                   bool prefixed) {
  if (console.message_error != 0) return;
  // Outlives the loop below: `pieces` points into it.
  // cppcheck-suppress variableScope
  std::string escaped;  // on a terminal only
  std::vector<iovec> pieces;
  pieces.reserve(parts.size() + 2);
  const auto add = [&pieces](std::string_view piece) {
    if (!piece.empty()) {
      pieces.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
  };
  if (prefixed) add("listget: ");
  if (console.escape_err) {
    for (const std::string_view part : parts) {
      escaped.append(escape_controls(part, console.encoding));
    }
    add(escaped);
  } else {
    for (const std::string_view part : parts) add(part);
  }
  add("\n");
  // stderr is unbuffered: nothing of stdio's stands in front of this.
  size_t first = 0;
  while (first < pieces.size()) {
    const ssize_t written =
        writev(STDERR_FILENO, pieces.data() + first,
               static_cast<int>(std::min<size_t>(pieces.size() - first, 64)));
    if (written < 0) {
      if (errno == EINTR) continue;
      console.message_error = errno;
      return;
    }
    // Skip what went out; a piece written in part keeps its rest.
    auto left = static_cast<size_t>(written);
    while (first < pieces.size() && left >= pieces[first].iov_len) {
      left -= pieces[first].iov_len;
      ++first;
    }
    if (first < pieces.size()) {
      pieces[first].iov_base =
          static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

}  // namespace

void say(std::string_view text, bool prefixed) {
  write_message({text}, prefixed);
}

void say(std::initializer_list<std::string_view> parts) {
  write_message(parts, true);
}

namespace {

// Where the password of `url`'s user info stands: from just after the
// user's ":" to just before the last "@" of the authority. Empty (both 0)
// when there is none: a password always ends after position 0.
struct Span {
  size_t from = 0;
  size_t to = 0;
};
Span password_span(std::string_view url) {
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
    return {};
  }
  return {start + colon + 1, start + at};
}

}  // namespace

bool holds_password(std::string_view url) { return password_span(url).to != 0; }

std::string hide_password(std::string_view url) {
  const Span span = password_span(url);
  if (span.to == 0) return std::string(url);
  std::string hidden(url.substr(0, span.from));
  hidden.append("***").append(url.substr(span.to));
  return hidden;
}

std::string_view shown_id(std::string_view id, std::string_view urlStr,
                          std::string& holder) {
  if (id != urlStr || !holds_password(urlStr)) return id;
  holder = hide_password(urlStr);
  return holder;
}

std::string shown_path(std::string_view downname, std::string_view urlStr) {
  // The file name is what follows the URL's last "/"; it holds a password
  // only when that "/" stands before the user info (or there is none).
  if (!holds_password(urlStr)) return std::string(downname);
  const std::string hidden = hide_password(urlStr);
  const size_t slash = urlStr.rfind('/');
  const size_t name_size = slash == std::string_view::npos
                               ? urlStr.size()
                               : urlStr.size() - slash - 1;
  const size_t hidden_slash = hidden.rfind('/');
  const std::string_view hidden_name = std::string_view(hidden).substr(
      hidden_slash == std::string::npos ? 0 : hidden_slash + 1);
  if (name_size > downname.size() ||
      hidden_name == urlStr.substr(urlStr.size() - name_size)) {
    return std::string(downname);  // the password is not in the file name
  }
  std::string path(downname.substr(0, downname.size() - name_size));
  path.append(hidden_name);
  return path;
}

std::string entry_name(size_t line, std::string_view id,
                       std::string_view urlStr) {
  std::string name = "line " + std::to_string(line);
  if (!id.empty() && id.find('\0') == std::string_view::npos) {
    std::string hidden;
    const std::string_view shown_as = shown_id(id, urlStr, hidden);
    // One allocation: no growing copy of a long id.
    name.reserve(name.size() + shown_as.size() + 3);
    name.append(" (").append(shown_as).append(")");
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
                     // One allocation: a name may be a line of megabytes.
                     std::string line;
                     line.reserve(entry.name.size() + entry.reason.size() + 4);
                     line.append("  ").append(entry.name).append(": ");
                     line.append(entry.reason);
                     return line;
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

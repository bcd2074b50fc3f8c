#include "console.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

// How listget's output goes out; set up once by set_up_output.
struct Console {
  bool escape_out = false;  // standard output is a terminal
  bool escape_err = false;  // standard error is a terminal
  TextEncoding encoding = TextEncoding::utf8;
  int write_error = 0;     // the first failed write of standard output, or 0
  int message_error = 0;   // the first failed write of standard error, or 0
  bool one_stream = true;  // standard output and error are one file
};
Console console;

}  // namespace

void set_up_output(TextEncoding encoding) {
  console.encoding = encoding;
  console.escape_out = isatty(STDOUT_FILENO) == 1;
  console.escape_err = isatty(STDERR_FILENO) == 1;
  struct stat out;
  struct stat err;
  console.one_stream = fstat(STDOUT_FILENO, &out) == 0 &&
                       fstat(STDERR_FILENO, &err) == 0 &&
                       out.st_dev == err.st_dev && out.st_ino == err.st_ino;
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
void write_message(const std::string_view* parts, size_t count, bool prefixed) {
  if (console.message_error != 0) return;
  // Outlives the loop below: `pieces` points into it.
  // cppcheck-suppress variableScope
  std::string escaped;  // on a terminal only
  std::vector<iovec> pieces;
  pieces.reserve(count + 2);
  const auto add = [&pieces](std::string_view piece) {
    if (!piece.empty()) {
      pieces.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
  };
  if (prefixed) add("listget: ");
  if (console.escape_err) {
    for (size_t i = 0; i < count; ++i) {
      escaped.append(escape_controls(parts[i], console.encoding));
    }
    add(escaped);
  } else {
    for (size_t i = 0; i < count; ++i) add(parts[i]);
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
  write_message(&text, 1, prefixed);
}

void say(std::initializer_list<std::string_view> parts) {
  write_message(parts.begin(), parts.size(), true);
}

void say_parts(const std::string_view* parts, size_t count) {
  write_message(parts, count, true);
}

bool shown_as_is(std::string_view text) {
  return !console.escape_err || escape_controls(text, console.encoding) == text;
}

bool one_stream() { return console.one_stream; }

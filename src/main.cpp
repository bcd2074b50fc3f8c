#include "main.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <unordered_map>

#include "downloader.h"
#include "failure.h"
#include "list_file.h"

namespace {

// Writes lines of the trail and sends them out at once, in one write, so
// that they keep their place among wget's output also when standard output
// is a file.
void write_trail(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stdout);
  }
  std::fflush(stdout);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes one line of listget's own on standard error: "listget: " and
// `text`.
void say(std::string_view text) {
  std::string line;
  line.reserve(9 + text.size() + 1);
  line.append("listget: ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// "line 3 (S3)": how listget's messages name an entry.
std::string entry_name(size_t line, std::string_view id) {
  std::string name = "line " + std::to_string(line);
  name.append(" (").append(id).append(")");
  return name;
}

// The destinations that this run's wgets have written. wget, asked to
// resume a file that another URL wrote, appends to it or takes it for
// complete; so a later entry with another URL must not be fetched into it.
class Destinations {
 public:
  /// The line whose wget wrote another URL into `downname`, or 0. A
  /// destination without a file name (the URL ends in "/") is never
  /// held back.
  size_t other_url_line(const std::string& downname,
                        std::string_view url) const {
    if (downname.empty() || downname.back() == '/') return 0;
    const auto found = used_.find(downname);
    if (found == used_.end() ||
        found->second.url_fingerprint == fingerprint(url))
      return 0;
    return found->second.line;
  }

  /// Records that line `line`'s wget was started on `url` into `downname`.
  /// The first entry to write a file keeps it.
  void record(std::string downname, std::string_view url, size_t line) {
    used_.try_emplace(std::move(downname), Use{fingerprint(url), line});
  }

 private:
  struct Use {
    size_t url_fingerprint;
    size_t line;
  };
  static size_t fingerprint(std::string_view url) {
    return std::hash<std::string_view>{}(url);
  }
  std::unordered_map<std::string, Use> used_;
};

}  // namespace

std::string current_folder() {
  std::string folder(256, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) {
      throw Failure{"cannot determine the current folder",
                    std::nullopt,
                    std::strerror(errno),
                    {}};
    }
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

std::string choose_list_file(const std::vector<std::string>& arguments,
                             const std::string& work_path) {
  if (!arguments.empty()) return arguments.front();

  DIR* folder = opendir(work_path.c_str());  // opened close-on-exec
  if (folder == nullptr) {
    throw system_failure("cannot list the current folder", work_path, errno);
  }
  std::string chosen;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() >= 3 && name.substr(name.size() - 3) == "txt") {
      chosen = name;
      break;
    }
  }
  closedir(folder);
  if (error != 0) {
    throw system_failure("cannot list the current folder", work_path, error);
  }
  if (chosen.empty()) {
    throw Failure{"no list file in", work_path, "no name there ends in \"txt\"",
                  "usage: listget [LIST_FILE]"};
  }
  return chosen;
}

std::string destination_folder(std::string_view input) {
  constexpr std::string_view kSuffix = ".txt";
  std::string save_path;
  save_path.reserve(input.size());
  size_t from = 0;
  for (size_t found = input.find(kSuffix); found != std::string_view::npos;
       found = input.find(kSuffix, from)) {
    save_path.append(input.substr(from, found - from));
    from = found + kSuffix.size();
  }
  save_path.append(input.substr(from));
  return save_path;
}

void ensure_folder(const std::string& save_path) {
  if (exists(save_path)) return;
  // Make each missing parent first. A parent that can't be made is left
  // to the last mkdir, which then says why.
  for (size_t slash = save_path.find('/', 1); slash != std::string::npos;
       slash = save_path.find('/', slash + 1)) {
    const std::string parent = save_path.substr(0, slash);
    if (mkdir(parent.c_str(), 0777) != 0 && !is_folder(parent)) break;
  }
  if (mkdir(save_path.c_str(), 0777) != 0) {
    const int error = errno;
    if (error == EEXIST && exists(save_path)) return;  // made meanwhile
    throw system_failure("cannot make folder", save_path, error);
  }
}

std::string destination_path(std::string_view save_path,
                             std::string_view urlStr) {
  const size_t slash = urlStr.rfind('/');
  const std::string_view filename =
      slash == std::string_view::npos ? urlStr : urlStr.substr(slash + 1);
  std::string downname;
  downname.reserve(save_path.size() + 1 + filename.size());
  downname.append(save_path).append("/").append(filename);
  return downname;
}

void run_batch(const std::string& input) {
  ListReader reader(input, current_encoding());
  const std::string save_path = destination_folder(input);
  Destinations destinations;
  ListEntry entry;
  while (reader.next_entry(entry)) {
    write_trail({entry.id, " start ...\n"});
    ensure_folder(save_path);
    const size_t line = reader.line_number();
    std::string downname = destination_path(save_path, entry.urlStr);
    const size_t earlier = destinations.other_url_line(downname, entry.urlStr);
    if (earlier != 0) {
      say(entry_name(line, entry.id) + ": not fetched: '" + downname +
          "' already holds the download of line " + std::to_string(earlier) +
          " from another URL");
    } else {
      WgetOutcome outcome;
      try {
        outcome = run_wget(entry.urlStr, downname);
      } catch (const Failure& failure) {
        throw Failure{"cannot fetch line " + std::to_string(line) + " (" +
                          std::string(entry.id) + ") of list file",
                      input,
                      failure.reason,
                      {}};
      }
      if (outcome.started()) {
        destinations.record(std::move(downname), entry.urlStr, line);
      } else if (outcome.kind == WgetOutcome::Kind::busy) {
        say(entry_name(line, entry.id) +
            ": not fetched: another process is writing '" + downname + "'");
      } else {
        say(entry_name(line, entry.id) + ": " + describe(outcome));
      }
    }
    write_trail({"\n", entry.id, " finished\n"});
  }
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file opened later (the list, a lock that wget inherits) takes a
// standard stream's number and receives the trail or wget's log. Returns
// false when that can't be done.
bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) return false;
  }
  return true;
}

#ifndef LISTGET_NO_MAIN
int main(int argc, char* argv[]) {
  if (!open_standard_streams()) return 1;
  std::setlocale(LC_ALL, "");
  write_trail({"Download tool start:\n"});
  try {
    const std::string work_path = current_folder();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    run_batch(choose_list_file(arguments, work_path));
  } catch (const Failure& failure) {
    const std::string message = "listget: " + failure.message() + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (!failure.hint.empty()) {
      std::fprintf(stderr, "%s\n", failure.hint.c_str());
    }
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "listget: %s\n", error.what());
    return 1;
  }
  return 0;
}
#endif

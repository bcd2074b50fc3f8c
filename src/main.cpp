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
#include <optional>
#include <unordered_map>

#include "destination_lock.h"
#include "downloader.h"
#include "failure.h"
#include "list_file.h"
#include "report.h"
#include "unique_fd.h"

namespace {

// The parts of a message, joined.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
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

// Opens the list. A name that looks like an option gets a hint: listget
// has only --help and --version, and reads anything else as a list.
ListReader open_list(const std::string& input) {
  try {
    return ListReader(input, current_encoding());
  } catch (Failure& failure) {
    if (!input.empty() && input[0] == '-') {
      failure.hint =
          "listget takes no options but --help and --version; "
          "for a list named '" +
          input + "' use ./" + input;
    }
    throw;
  }
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Says so, once, when the file system that holds `save_path` keeps its
// locks on this host: runs on other hosts then see none of them.
void warn_if_host_local(const std::string& save_path) {
  struct stat info;
  if (stat(save_path.c_str(), &info) != 0) return;
  const std::string why =
      host_local_lock_of("/proc/self/mountinfo", info.st_dev);
  if (why.empty()) return;
  say("files in '" + save_path + "' are locked on this host only (" + why +
      "); runs on other hosts are not kept apart");
}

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

  // "." names the same folder as `work_path`, also when its absolute
  // path is longer than the system takes.
  const UniqueDir folder(opendir("."));  // close-on-exec
  if (folder.get() == nullptr) {
    throw system_failure("cannot list the current folder", work_path, errno);
  }
  std::string chosen;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder.get());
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
    struct stat link;
    if (error == EEXIST && lstat(save_path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      // stat() sees nothing there, but the name is taken: by a link.
      throw Failure{"cannot make folder",
                    save_path,
                    "a symbolic link to a missing target is in the way",
                    {}};
    }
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

void run_batch(const std::string& input, RunRecord& record) {
  ListReader reader = open_list(input);
  const std::string save_path = destination_folder(input);
  Destinations destinations;
  bool said_unlocked = false;  // the warning about locks comes once a run
  bool looked_at_mount = false;
  bool looked_at_wget = false;  // the check for a Wget2 that truncates
  ListEntry entry;
  std::string id_escaped;
  for (;;) {
    const size_t line_before = reader.line_number();
    try {
      if (!reader.next_entry(entry)) break;
    } catch (const Failure&) {
      // A line that can't be decoded is an entry that was not fetched;
      // a read error falls on no line.
      if (reader.line_number() != line_before) {
        ++record.handled;
        record.incomplete.push_back(
            Incomplete{"line " + std::to_string(reader.line_number()),
                       "not fetched: its line can't be read"});
      }
      throw;
    }
    std::string hidden_id;
    const std::string_view id = shown_id(entry.id, entry.urlStr, hidden_id);
    write_trail({shown(id, id_escaped), " start ...\n"});
    ++record.handled;
    const size_t line = reader.line_number();
    // Messages only: most entries never need their name. Made once, and
    // handed to the report at the end.
    std::string entry_label;
    const auto name = [&]() -> const std::string& {
      if (entry_label.empty()) {
        entry_label = entry_name(line, entry.id, entry.urlStr);
      }
      return entry_label;
    };
    // Notes that the entry did not complete. A failure that ends the run
    // falls on its entry too: the report counts it before the failure's
    // own message says why.
    const auto report = [&](std::string why) {
      name();
      record.incomplete.push_back(
          Incomplete{std::move(entry_label), std::move(why)});
    };
    try {
      ensure_folder(save_path);
    } catch (const Failure&) {
      report("not fetched: its folder can't be made");
      throw;
    }
    if (!looked_at_mount) {
      looked_at_mount = true;
      warn_if_host_local(save_path);
    }
    std::string downname = destination_path(save_path, entry.urlStr);
    // Resuming matters once a file is there: then, once a run, make sure
    // that the wget on PATH resumes at all.
    if (!looked_at_wget && exists(downname)) {
      looked_at_wget = true;
      const std::string version = installed_old_wget2();
      if (!version.empty()) {
        say({"wget is GNU Wget2 ", version,
             ", which starts a file it is asked to resume afresh; GNU Wget "
             "1.x or GNU Wget2 2.2 or later resumes it"});
      }
    }
    std::string not_completed;  // why, when the download did not complete
    const size_t earlier = destinations.other_url_line(downname, entry.urlStr);
    if (earlier != 0) {
      const std::string earlier_line = std::to_string(earlier);
      say({name(), ": not fetched: '", shown_path(downname, entry.urlStr),
           "' already holds the download of line ", earlier_line,
           " from another URL"});
      not_completed = joined({"not fetched: its file name is taken by line ",
                              earlier_line, " for another URL"});
    } else {
      WgetOutcome outcome;
      try {
        outcome = run_wget(entry.urlStr, downname);
      } catch (const Failure& failure) {
        const std::string what =
            joined({"cannot fetch ", name(), " of list file"});
        report("not fetched: the URL holds a NUL character");
        throw Failure{what, input, failure.reason, {}};
      }
      if (!outcome.unlocked_reason.empty() && !said_unlocked) {
        say({"files in '", save_path,
             "' are not locked: ", outcome.unlocked_reason,
             "; runs that overlap there are not kept apart"});
        said_unlocked = true;
      }
      switch (outcome.kind) {
        case WgetOutcome::Kind::exited:
        case WgetOutcome::Kind::killed:
          if (!outcome.completed()) not_completed = describe(outcome);
          break;
        case WgetOutcome::Kind::lost:
          not_completed = describe(outcome);
          say({name(), ": ", not_completed});
          break;
        case WgetOutcome::Kind::busy:
          // Not this run's failure: another one is fetching it.
          say({name(), ": not fetched: another process is writing '",
               shown_path(downname, entry.urlStr), "'"});
          ++record.skipped;
          break;
        case WgetOutcome::Kind::refused:
          say({name(), ": not fetched: '", shown_path(downname, entry.urlStr),
               "' is ",
               outcome.code == S_IFSOCK
                   ? "a socket, which wget can't write"
                   : "a FIFO, on which wget would wait for a reader"});
          not_completed = "not fetched: " + describe(outcome);
          break;
        case WgetOutcome::Kind::not_started:
        case WgetOutcome::Kind::no_lock:
          // The path is not needed any more: a line too long for wget
          // should not cost its copy while the message is made.
          std::string().swap(downname);
          not_completed = describe(outcome);
          say({name(), ": ", not_completed});
          break;
      }
      // An entry whose wget ran has written its file, and one skipped as
      // busy is being written by another run: either claims the name for
      // its URL.
      if (outcome.started() || outcome.kind == WgetOutcome::Kind::lost ||
          outcome.kind == WgetOutcome::Kind::busy) {
        destinations.record(std::move(downname), entry.urlStr, line);
      }
    }
    if (!not_completed.empty()) report(std::move(not_completed));
    write_trail({"\n", shown(id, id_escaped), " finished\n"});
  }
}

#ifndef LISTGET_NO_MAIN
namespace {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
// that no file opened later (the list, a lock that wget inherits) takes a
// standard stream's number and receives the trail or wget's log. They
// stay open across exec: they are wget's standard streams too. Returns
// false when that can't be done.
bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself.
    if (open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

// Says so when standard output lost something, and returns whether it or
// standard error did (where nothing more can be said).
bool report_write_error() {
  if (write_error() != 0) {
    say(std::string("write error: ") + std::strerror(write_error()));
  }
  return write_error() != 0 || message_error() != 0;
}

constexpr const char kUsage[] =
    "Usage: listget [LIST_FILE]\n"
    "Fetch every file named in LIST_FILE, one after another, with wget.\n"
    "\n"
    "Each line of the list is an identifier, a TAB and a URL. The files go\n"
    "into a folder named after the list with \".txt\" taken out (links.txt\n"
    "fills links/), each named after the last part of its URL. Downloads\n"
    "resume and retry without limit: run listget again to finish what an\n"
    "earlier run left. Without LIST_FILE, the first name in the current\n"
    "folder that ends in \"txt\" is read.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The whole story: man listget\n";

// Prints the text for --help or --version and returns true when the
// first argument asks for one; a file of that name is read as the list
// instead. A failed write is noted as the trail's are.
bool print_information(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const std::string& first = arguments.front();
  if (first != "--help" && first != "--version") return false;
  struct stat info;
  if (lstat(first.c_str(), &info) == 0) return false;
  if (first == "--help") {
    std::fputs(kUsage, stdout);
  } else {
    std::printf("listget %s\n", LISTGET_VERSION);
  }
  flush_output();
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!open_standard_streams()) return 1;
  std::setlocale(LC_ALL, "");
  set_up_output(current_encoding());
  // A closed pipe on standard output is a write error like a full disk:
  // it must not end the downloads still to come.
  set_up_signals();
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  if (print_information(arguments)) return report_write_error() ? 1 : 0;

  write_trail({"Download tool start:\n"});
  RunRecord record;
  std::optional<Failure> failure;
  try {
    const std::string work_path = current_folder();
    run_batch(choose_list_file(arguments, work_path), record);
  } catch (const Failure& caught) {
    failure = caught;
  } catch (const std::exception& error) {
    failure = Failure{"cannot go on", std::nullopt, error.what(), {}};
  }
  // The report first; a run-ending failure's message stays the last line.
  for (const std::string& line : report_lines(record)) say(line);
  report_write_error();
  if (failure) {
    say(failure->message());
    if (!failure->hint.empty()) say(failure->hint, false);
  }
  // A message that could not be written counts as lost output too.
  return failure || write_error() != 0 || message_error() != 0 ? 1 : 0;
}
#endif

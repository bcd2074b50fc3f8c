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
#include <optional>

#include "console.h"
#include "destination_claims.h"
#include "destination_lock.h"
#include "downloader.h"
#include "failure.h"
#include "list_file.h"
#include "naming.h"
#include "report.h"
#include "unique_fd.h"

namespace {

// Opens the list. A name that looks like an option gets a hint: listget
// has only --help and --version, and reads anything else as a list.
ListReader open_list(const std::string& input, TextEncoding encoding) {
  try {
    return ListReader(input, encoding);
  } catch (Failure& failure) {
    if (!input.empty() && input[0] == '-') {
      failure.hint =
          "listget takes no options but --help (-h) and --version; "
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

// What the file system that holds `save_path` says against its locks,
// when they stay on this host: runs on other hosts then see none of them.
std::string host_local_lock_here(const std::string& save_path) {
  struct stat info;
  if (stat(save_path.c_str(), &info) != 0) return {};
  return host_local_lock_of("/proc/self/mountinfo", info.st_dev);
}

// What one run keeps while it goes through the list, beyond the record.
struct Run {
  explicit Run(const std::string& list)
      : input(list),
        save_path(destination_folder(list)),
        list_is_folder(save_path == input),
        notices(save_path) {}

  const std::string& input;
  const std::string save_path;
  // The list's name holds no ".txt": its folder would be the list itself.
  const bool list_is_folder;
  Destinations destinations;  // the files this run's wgets have written
  Notices notices;
  bool looked_at_folder = false;
};

// Reads the next entry into `entry`; false at the end of the list. A
// line that can't be decoded is an entry that was not fetched, noted
// before the failure goes on; a read error falls on no line.
bool read_entry(ListReader& reader, ListEntry& entry, RunRecord& record) {
  const size_t line_before = reader.line_number();
  try {
    return reader.next_entry(entry);
  } catch (const Failure&) {
    if (reader.line_number() != line_before) {
      record.note(reader.line_number(), {},
                  Outcome{Outcome::Kind::unreadable_line});
    }
    throw;
  }
}

// The folder step. A folder that can't be made ends the run, on this
// entry. Once the folder is there, what it is made of is looked at, once
// a run: whether its locks stay on this host, and whether it folds case.
void make_folder(Run& run, size_t line, std::string_view id,
                 RunRecord& record) {
  try {
    ensure_folder(run.save_path);
  } catch (const Failure&) {
    record.note(line, id, Outcome{Outcome::Kind::no_folder});
    throw;
  }
  if (run.looked_at_folder) return;
  run.looked_at_folder = true;
  if (run.list_is_folder) {
    // Said before the first download, which fails as every one will.
    std::string better = suggested_list_name(run.input);
    if (exists(better)) better.clear();  // never a name that is taken
    say(list_name_notice(run.input, better));
  }
  run.notices.say_once(Notices::Notice::host_local_locks,
                       host_local_lock_here(run.save_path));
  if (folds_case(run.save_path)) run.destinations.fold_case();
}

// Fetches one entry into `downname` and returns its outcome: not at all
// when another of this run's URLs claimed that file, else with run_wget.
// Says at once what the user must know before the run goes on.
Outcome fetch(Run& run, const ListEntry& entry, const std::string& downname,
              size_t line, std::string_view id, RunRecord& record) {
  const uint64_t earlier = run.destinations.name_taken(downname, entry.urlStr);
  if (earlier != 0) {
    const Outcome taken{Outcome::Kind::name_taken, {}, earlier};
    say_outcome(taken, line, entry.id, entry.urlStr, downname);
    return taken;
  }
  // Resuming matters once a file is there: then, once a run, make sure
  // that the wget on PATH resumes at all.
  if (run.notices.pending(Notices::Notice::old_wget2) && exists(downname)) {
    run.notices.say_once(Notices::Notice::old_wget2, installed_old_wget2());
  }
  WgetOutcome ended;
  try {
    ended = run_wget(entry.urlStr, downname, &run.destinations);
  } catch (const Failure& failure) {
    record.note(line, id, Outcome{Outcome::Kind::nul_in_url});
    throw Failure{"cannot fetch " + entry_name(line, entry.id, entry.urlStr) +
                      " of list file",
                  run.input,
                  failure.reason,
                  {}};
  }
  if (!ended.unlocked_reason.empty()) {
    run.notices.say_once(Notices::Notice::unlocked, ended.unlocked_reason);
  }
  // Where the file system keeps no user attributes, that holds for the
  // folder, and is said once; any other reason is this file's.
  if (ended.unkept_error == ENOTSUP) {
    run.notices.say_once(Notices::Notice::unkept, std::strerror(ENOTSUP));
  } else if (ended.unkept_error != 0) {
    say_unkept(line, entry.id, entry.urlStr, downname, ended.unkept_error);
  }
  const Outcome outcome = Outcome::of(ended);
  say_outcome(outcome, line, entry.id, entry.urlStr, downname, ended.recorded);
  // Whatever became of it, the entry keeps its name, and the file it
  // opened, for its URL: a later entry with another URL must not resume
  // what this one started, nor write where its next run will. A file that
  // holds another URL's bytes is that URL's, not this entry's.
  if (ended.kind != WgetOutcome::Kind::other_url) {
    run.destinations.claim(downname, ended.file ? &*ended.file : nullptr,
                           entry.urlStr, line);
  }
  return outcome;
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
                             const std::string& work_path,
                             std::vector<std::string>* others) {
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
    if (name.size() < 3 || name.substr(name.size() - 3) != "txt") continue;
    if (chosen.empty()) {
      chosen = name;
      if (others == nullptr) break;
    } else {
      others->emplace_back(name);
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

std::string choice_notice(const std::string& input,
                          const std::vector<std::string>& others) {
  constexpr size_t kNamed = 3;
  std::string text =
      "reading '" + input + "', the first name here that ends in \"txt\"";
  if (others.empty()) return text;
  text.append("; also here:");
  for (size_t i = 0; i < others.size() && i < kNamed; ++i) {
    text.append(i == 0 ? " '" : ", '").append(others[i]).append("'");
  }
  if (others.size() > kNamed) {
    text.append(" and ").append(std::to_string(others.size() - kNamed));
    text.append(" more");
  }
  // The command as a shell takes it, whatever the name holds.
  return text.append("; to read another, name it: listget ")
      .append(shell_quoted(others[0]));
}

std::string suggested_list_name(std::string_view input) {
  const size_t slash = input.rfind('/');
  const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = input.rfind('.');
  // A name's own dot, not its first character (".list") nor a folder's.
  if (dot == std::string_view::npos || dot <= name) dot = input.size();
  std::string suggested(input.substr(0, dot));
  return suggested.append(".txt");
}

std::string list_name_notice(const std::string& input,
                             const std::string& suggested) {
  std::string text = "'" + input +
                     "' has no \".txt\" in its name, so its files would go "
                     "into a folder of that same name, which is the list "
                     "itself: every download fails; rename the list";
  if (suggested.empty()) {
    return text.append(" to a name with \".txt\" in it");
  }
  return text.append(": mv ")
      .append(shell_quoted(input))
      .append(" ")
      .append(shell_quoted(suggested));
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
  const TextEncoding encoding = current_encoding();
  ListReader reader = open_list(input, encoding);
  record.list_opened();
  Run run(input);
  // No entry's wget may write the list while it is read, whatever name
  // leads there (a list named ".txt" has its own folder for destination).
  FileId list;
  if (identify(reader.fd(), list) == 0) run.destinations.claim_list(list);
  run.destinations.claim_list_name(input, run.save_path);
  ListEntry entry;
  std::string id_holder;   // an id shown with its password hidden
  std::string id_escaped;  // an id escaped for a terminal
  std::string shown_file;  // the file that the report names, as shown
  // A step of listget's own that fails ends the run here: the report says
  // where, and that the lines after it were not read.
  struct StopNoted {
    const ListReader& reader;
    RunRecord& record;
    ~StopNoted() {
      if (std::uncaught_exceptions() > 0) record.stopped(reader.line_number());
    }
  } stop_noted{reader, record};
  while (read_entry(reader, entry, record)) {
    const size_t line = reader.line_number();
    const std::string_view id = shown_id(entry.id, entry.urlStr, id_holder);
    write_trail({shown(id, id_escaped), " start ...\n"});
    make_folder(run, line, id, record);
    Outcome outcome;
    {
      // Released before the record keeps the id: both may be a line of
      // many megabytes.
      const std::string downname =
          destination_path(run.save_path, entry.urlStr);
      outcome = fetch(run, entry, downname, line, id, record);
      // Where wget failed (or could not start), the line may be why;
      // where listget itself held the entry back, its reason says more.
      if (!outcome.completed() && outcome.wget_tried()) {
        outcome.fault = line_fault(entry.id, entry.urlStr, encoding);
        if (outcome.fault == LineFault::none && run.list_is_folder) {
          outcome.fault = LineFault::list_name;
        }
      }
      // The report names the file where the file is what to look at.
      if (outcome.kind == Outcome::Kind::wget &&
          (outcome.wget == WgetOutcome::Kind::lock_lost ||
           outcome.wget == WgetOutcome::Kind::other_url)) {
        shown_file = shown_path(downname, entry.urlStr);
      }
    }
    record.note(line, id, outcome, shown_file);
    if (outcome.kind != Outcome::Kind::wget ||
        outcome.wget != WgetOutcome::Kind::lock_lost) {
      write_trail({"\n", shown(id, id_escaped), " finished\n"});
    } else {
      write_trail({"\n"});
      say_lost_lock(line, entry.id, entry.urlStr, shown_file);
      write_trail({shown(id, id_escaped), " finished\n"});
    }
    shown_file.clear();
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
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "The whole story, in the manual page:\n"
    "  man listget              once installed\n"
    "  man ./build/listget.1    in the source tree, before that\n";

// Prints the text for --help (or -h) or --version and returns true when
// the first argument asks for one; a file of that name is read as the
// list instead. A failed write is noted as the trail's are.
bool print_information(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const std::string& first = arguments.front();
  const bool help = first == "--help" || first == "-h";
  if (!help && first != "--version") return false;
  struct stat info;
  if (lstat(first.c_str(), &info) == 0) return false;
  if (help) {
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
  set_up_output(display_encoding());
  // A closed pipe on standard output is a write error like a full disk:
  // it must not end the downloads still to come.
  set_up_signals();
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  if (print_information(arguments)) return report_write_error() ? 1 : 0;

  write_trail({"Download tool start:\n"});
  // Only the first argument is read; the others are named, so that a
  // list given among them is not taken for read.
  if (arguments.size() > 1) {
    std::string unread = "only the first argument names the list; not read:";
    for (size_t i = 1; i < arguments.size(); ++i) {
      unread.append(i == 1 ? " '" : ", '").append(arguments[i]).append("'");
    }
    say(unread);
  }
  RunRecord record;
  std::optional<Failure> failure;
  try {
    const std::string work_path = current_folder();
    std::vector<std::string> others;
    const std::string input = choose_list_file(arguments, work_path, &others);
    if (!others.empty()) say(choice_notice(input, others));
    run_batch(input, record);
  } catch (const Failure& caught) {
    failure = caught;
  } catch (const std::exception& error) {
    failure = Failure{"cannot go on", std::nullopt, error.what(), {}};
  }
  // The report first; a run-ending failure's message stays the last line.
  for (size_t line = 0; line < record.report_size(); ++line) {
    say(record.report_line(line));
  }
  report_write_error();
  if (failure) {
    say(failure->message());
    if (!failure->hint.empty()) say(failure->hint, false);
  }
  // A message that could not be written counts as lost output too.
  return failure || write_error() != 0 || message_error() != 0 ? 1 : 0;
}
#endif

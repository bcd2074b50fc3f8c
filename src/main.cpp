#include "main.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "console.h"
#include "destination_claims.h"
#include "destination_lock.h"
#include "downloader.h"
#include "failure.h"
#include "list_file.h"
#include "naming.h"
#include "report.h"
#include "stop_signals.h"
#include "unique_fd.h"
#include "wget_version.h"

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
          input + "' use " + shell_path(input);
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

// What one run keeps while it goes through the list: the list, open
// from start to end, its folder, and the files its wgets have written.
struct Run {
  Run(const std::string& list, TextEncoding text_encoding)
      : input(list),
        encoding(text_encoding),
        reader(open_list(list, text_encoding)),
        save_path(destination_folder(list)),
        list_is_folder(save_path == input) {
    // No entry's wget may write the list while it is read, whatever name
    // leads there (a list named ".txt" has its own folder for
    // destination).
    list_identified = identify(reader.fd(), list_file) == 0;
    if (list_identified) destinations.claim_list(list_file);
    destinations.claim_list_name(input, save_path);
  }

  const std::string& input;
  const TextEncoding encoding;
  ListReader reader;
  const std::string save_path;
  // The list's folder is the list itself: its name holds no ".txt", or
  // its folder leads back to it by another path (found at the folder
  // step: "a.txt/../urls.tsv").
  bool list_is_folder;
  FileId list_file;
  bool list_identified = false;
  Destinations destinations;  // the files this run's wgets have written
  bool looked_at_folder = false;
  bool looked_at_wget = false;
};

// Reads the next entry into `entry`; false at the end of the list. A
// line that can't be decoded is an entry that was not fetched, told to
// the report before the failure goes on; a read error falls on no line.
bool read_entry(Run& run, ListEntry& entry, Report& report) {
  const size_t line_before = run.reader.line_number();
  try {
    return run.reader.next_entry(entry);
  } catch (Failure& failure) {
    if (run.reader.line_number() != line_before) {
      report.line_unreadable(run.reader.line_number());
      // A list of another system's encoding: how to convert it.
      failure.hint = encoding_hint(run.input, run.reader.guessed_encoding());
    }
    throw;
  }
}

// The folder step: makes the folder, and the first time it is there
// looks at what it is made of: whether its locks stay on this host, and
// whether it folds case. False, with the failure that ends the run on
// this entry, when the folder can't be made.
bool make_folder(Run& run, EntryEnd& end) {
  try {
    ensure_folder(run.save_path);
  } catch (const Failure& failure) {
    end.outcome = Outcome{Outcome::Kind::no_folder};
    end.failure = failure;
    return false;
  }
  if (run.looked_at_folder) return true;
  run.looked_at_folder = true;
  // The folder is the list by the file, whatever the paths say.
  struct stat folder;
  if (run.list_identified && stat(run.save_path.c_str(), &folder) == 0 &&
      folder.st_dev == run.list_file.device &&
      folder.st_ino == run.list_file.inode) {
    run.list_is_folder = true;
  }
  FolderLook& look = end.folder_look.emplace();
  look.list_is_folder = run.list_is_folder;
  if (run.list_is_folder) {
    look.better_name = suggested_list_name(run.input);
    if (exists(look.better_name)) look.better_name.clear();  // it is taken
  }
  look.host_local_lock = host_local_lock_here(run.save_path);
  if (folds_case(run.save_path)) run.destinations.fold_case();
  return true;
}

// The destination step: the entry's file, held back when the line's URL
// stands in another field (`url_in_field`), or when an earlier entry of
// this run claimed its name for another URL (`name_taken`). Once a file is
// there to resume, looks, once a run, whether the wget on PATH resumes at
// all.
void find_destination(Run& run, EntryEnd& end) {
  end.downname = destination_path(run.save_path, end.entry.urlStr);
  // A line whose URL stands in another field than the last gives wget no
  // size or checksum to take for a host.
  bool joined = false;
  const size_t field =
      url_field(end.entry.id, end.entry.urlStr, run.encoding, &joined);
  if (field != 0) {
    end.outcome = Outcome{Outcome::Kind::url_in_field, {}, field};
    end.outcome.detail = joined ? 1 : 0;
    return;
  }
  const uint64_t earlier =
      run.destinations.name_taken(end.downname, end.entry.urlStr);
  if (earlier != 0) {
    end.outcome = Outcome{Outcome::Kind::name_taken, {}, earlier};
    return;
  }
  if (!run.looked_at_wget && exists(end.downname)) {
    run.looked_at_wget = true;
    end.old_wget2 = installed_old_wget2();
  }
}

// Fetches the entry with run_wget. A URL that no program can be handed
// (it holds a NUL character) ends the run on this entry.
void fetch(Run& run, EntryEnd& end) {
  try {
    end.ended = run_wget(end.entry.urlStr, end.downname, &run.destinations);
    end.outcome = Outcome::of(*end.ended);
  } catch (const Failure& failure) {
    end.outcome = Outcome{Outcome::Kind::nul_in_url};
    end.failure = Failure{
        "cannot fetch " + entry_name(end.line, end.entry.id, end.entry.urlStr) +
            " of list file",
        run.input,
        failure.reason,
        {}};
  }
}

// Whether a SIGTERM has stopped the run; the report is told so once.
bool stopped_by_term(Report& report) {
  if (!term_requested()) return false;
  report.run_stopped(true);
  return true;
}

// The longest file name that the folder `save_path` takes, in bytes.
uint32_t longest_name(const std::string& save_path) {
  const long longest = pathconf(save_path.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<uint32_t>(longest) : NAME_MAX;
}

// What the entry's end means beyond wget's account: where wget failed (or
// could not start), the fault its line shows; and the claims it keeps.
void settle(Run& run, EntryEnd& end) {
  // Where listget itself held the entry back, its reason says more. A
  // blank line, or one whose URL field starts a comment, is fetched by no
  // wget, whatever it says (Wget2 2.2 ends on it with status 0, "nothing
  // to do"): it is a line to fix, as where wget failed.
  Outcome& outcome = end.outcome;
  const std::string_view url = end.entry.urlStr;
  const bool no_url = url.empty() || url.front() == '#';
  if (outcome.wget_tried() && (!outcome.completed() || no_url)) {
    outcome.fault = line_fault(end.entry.id, url, run.encoding);
    if (outcome.fault == LineFault::none && end.ended &&
        end.ended->unwritable_error == ENAMETOOLONG) {
      outcome.fault = LineFault::name_too_long;
      outcome.detail = longest_name(run.save_path);
    }
    if (outcome.fault == LineFault::none && run.list_is_folder) {
      outcome.fault = LineFault::list_name;
    }
  }
  if (!end.ended || end.ended->kind == WgetOutcome::Kind::other_url) return;
  // Whatever became of it, the entry keeps its name, and the file it
  // opened, for its URL: a later entry with another URL must not resume
  // what this one started, nor write where its next run will. A file that
  // holds another URL's bytes is that URL's, not this entry's. But where
  // the folder keeps the record, an entry whose wget failed and left no
  // file gives its name up: a later entry of that name is fetched, and the
  // record keeps the two apart in later runs.
  const WgetOutcome& ended = *end.ended;
  if (ended.started() && !ended.completed() && !ended.file &&
      ended.record_kept) {
    return;
  }
  const std::optional<FileId>& file = ended.file;
  run.destinations.claim(end.downname, file ? &*file : nullptr,
                         end.entry.urlStr, end.line);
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

void run_batch(const std::string& input, Report& report) {
  Run run(input, current_encoding());
  report.list_opened(input, run.save_path);
  ListEntry entry;
  // A SIGTERM stops the run after the entry it came in: no line after it
  // is read, and listget ends by it once the report is out.
  while (!stopped_by_term(report) && read_entry(run, entry, report)) {
    EntryEnd end{run.reader.line_number(), entry};
    report.entry_started(end);
    if (make_folder(run, end)) {
      find_destination(run, end);
      report.entry_ready(end);
      if (end.outcome.kind == Outcome::Kind::wget) fetch(run, end);
    }
    settle(run, end);
    report.entry_finished(end);
    if (end.failure) throw Failure(std::move(*end.failure));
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
    "      --         end of options: the next argument is the list, even\n"
    "                 one whose name starts with \"-\"\n"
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
  take_term_in_turn();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // "--" ends listget's options, as in every tool that takes --help: what
  // follows it is the list, whatever its name.
  const bool options_ended = !arguments.empty() && arguments.front() == "--";
  if (options_ended) arguments.erase(arguments.begin());

  if (!options_ended && print_information(arguments)) {
    return report_write_error() ? 1 : 0;
  }

  write_trail({"Download tool start:\n"});
  // Only the first argument is read; the others are named, so that a
  // list given among them is not taken for read.
  if (arguments.size() > 1) say(unread_arguments_notice(arguments));
  Report report;
  std::optional<Failure> failure;
  try {
    const std::string work_path = current_folder();
    std::vector<std::string> others;
    const std::string input = choose_list_file(arguments, work_path, &others);
    if (!others.empty()) say(choice_notice(input, others));
    run_batch(input, report);
  } catch (const Failure& caught) {
    failure = caught;
  } catch (const std::exception& error) {
    failure = Failure{"cannot go on", std::nullopt, error.what(), {}};
  }
  // A failure of listget's own ended the run early: the report says
  // where, and that the lines after it were not read.
  if (failure) report.run_stopped();
  // The report first; a run-ending failure's message stays the last line.
  report.write_closing();
  report_write_error();
  if (failure) {
    say(failure->message());
    if (!failure->hint.empty()) say(failure->hint, false);
  }
  // A SIGTERM stopped the run: now that all is said, listget ends by it.
  if (term_requested()) end_by_term();
  // A message that could not be written counts as lost output too.
  return failure || write_error() != 0 || message_error() != 0 ? 1 : 0;
}
#endif

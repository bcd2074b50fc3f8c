#include "report.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "console.h"
#include "destination_record.h"
#include "naming.h"
#include "text.h"

namespace {

void say_outcome(const Outcome& outcome, size_t line, std::string_view id,
                 std::string_view urlStr, std::string_view downname,
                 std::string_view recorded) {
  if (outcome.kind == Outcome::Kind::name_taken) {
    say_about(line, id, urlStr,
              {": not fetched: ", shell_path(shown_path(downname, urlStr)),
               " is the file of line ", std::to_string(outcome.value),
               ", which has another URL"});
    return;
  }
  if (outcome.kind != Outcome::Kind::wget) return;
  switch (outcome.wget) {
    case WgetOutcome::Kind::exited:
    case WgetOutcome::Kind::killed:
    case WgetOutcome::Kind::interrupted:
    case WgetOutcome::Kind::taken:  // an Outcome of its own: name_taken
      return;                       // wget has said how it went
    case WgetOutcome::Kind::busy:
      say_about(line, id, urlStr,
                {": not fetched: another process is writing ",
                 shell_path(shown_path(downname, urlStr))});
      return;
    case WgetOutcome::Kind::other_url:
      // listget records no password; another program's record is shown
      // with any password hidden too, and cut to a length that a line
      // can take.
      say_about(line, id, urlStr,
                {": not fetched: ", shell_path(shown_path(downname, urlStr)),
                 " holds the bytes of another URL: ", shown_record(recorded)});
      return;
    case WgetOutcome::Kind::refused:
      say_about(
          line, id, urlStr,
          {": not fetched: ", shell_path(shown_path(downname, urlStr)), " is ",
           static_cast<mode_t>(outcome.value) == S_IFSOCK
               ? "a socket, which wget can't write"
               : "a FIFO, on which wget would wait for a reader"});
      return;
    case WgetOutcome::Kind::the_list:
      say_about(line, id, urlStr,
                {": not fetched: ", shell_path(shown_path(downname, urlStr)),
                 " is the list file itself"});
      return;
    case WgetOutcome::Kind::lock_lost:  // said after wget's output
    case WgetOutcome::Kind::stalled:
      return;
    case WgetOutcome::Kind::not_started:
    case WgetOutcome::Kind::no_lock:
    case WgetOutcome::Kind::lock_failed:
    case WgetOutcome::Kind::lost:
    case WgetOutcome::Kind::record_failed:
      say_about(line, id, urlStr, {": ", reason_text(outcome)});
      return;
  }
}

// Says, after wget's output, what ended it early: its lock was lost (the
// file is `shown_file`), or no byte came for long. Where standard error
// is a stream of its own, the trail's empty line did not end wget's last
// line there: that is ended first.
void say_after_wget(const Outcome& outcome, size_t line, std::string_view id,
                    std::string_view urlStr, std::string_view shown_file) {
  if (!one_stream()) say({}, false);
  if (outcome.wget == WgetOutcome::Kind::stalled) {
    say_about(line, id, urlStr,
              {": ", reason_text(outcome), "; ", advice(outcome)});
    return;
  }
  say_about(line, id, urlStr,
            {": the lock on ", shell_path(shown_file),
             " was lost while wget ran (the NFS server gave it to another "
             "host): the file may hold bytes of two downloads; check it, or "
             "remove it and fetch it again"});
}

// What a file that can't keep its URL is open to.
constexpr std::string_view kMayAdd =
    "a later run, a part of the list or an edited list may add another "
    "URL's bytes to";

void say_unkept(size_t line, std::string_view id, std::string_view urlStr,
                std::string_view downname, int error) {
  say_about(line, id, urlStr,
            {": ", shell_path(shown_path(downname, urlStr)),
             " can't keep the URL it comes from (", std::strerror(error),
             "): ", kMayAdd, " it"});
}

}  // namespace

void Report::say_once(Notice notice, std::string_view detail) {
  const unsigned bit = 1U << static_cast<unsigned>(notice);
  if (detail.empty() || (notices_done_ & bit) != 0) return;
  notices_done_ |= bit;
  switch (notice) {
    case Notice::host_local_locks:
      say({"files in ", shell_path(save_path_),
           " are locked on this host only (", detail,
           "); runs on other hosts are not kept apart"});
      break;
    case Notice::old_wget2:
      say({"wget is GNU Wget2 ", detail,
           ", which starts a file it is asked to resume afresh; GNU Wget "
           "1.x or GNU Wget2 2.2 or later resumes it"});
      break;
    case Notice::unlocked:
      say({"files in ", shell_path(save_path_), " are not locked: ", detail,
           "; runs that overlap there are not kept apart"});
      break;
    case Notice::unkept:
      say({"files in ", shell_path(save_path_),
           " can't keep the URL they come from (", detail,
           "): this run gives each file one URL, but ", kMayAdd,
           " a file there"});
      break;
  }
}

void Report::list_opened(const std::string& input,
                         const std::string& save_path) {
  record_.list_opened(input);
  input_ = input;
  save_path_ = save_path;
}

void Report::entry_started(const EntryEnd& end) {
  lines_read_ = end.line;
  const std::string_view id =
      shown_id(end.entry.id, end.entry.urlStr, id_holder_);
  write_trail({shown(id, id_escaped_), " start ...\n"});
}

void Report::entry_ready(const EntryEnd& end) {
  if (end.folder_look) {
    const FolderLook& look = *end.folder_look;
    // Said before the first download, which fails as every one will.
    if (look.list_is_folder) say(list_name_notice(input_, look.better_name));
    say_once(Notice::host_local_locks, look.host_local_lock);
  }
  say_once(Notice::old_wget2, end.old_wget2);
}

void Report::entry_finished(EntryEnd& end) {
  const ListEntry& entry = end.entry;
  last_wget_ran_ = end.ended && end.ended->started();
  std::string_view recorded;
  if (end.ended) {
    const WgetOutcome& ended = *end.ended;
    say_once(Notice::unlocked, ended.unlocked_reason);
    // Where the file system keeps no user attributes, that holds for the
    // folder, and is said once; any other reason is this file's.
    if (ended.unkept_error == ENOTSUP) {
      say_once(Notice::unkept, std::strerror(ENOTSUP));
    } else if (ended.unkept_error != 0) {
      say_unkept(end.line, entry.id, entry.urlStr, end.downname,
                 ended.unkept_error);
    }
    recorded = ended.recorded;
  }
  // Refusals that are one move to another place are said once: at the
  // first, and in the report.
  std::optional<Move> move;
  std::string own_record;
  if (end.outcome.kind == Outcome::Kind::wget &&
      end.outcome.wget == WgetOutcome::Kind::other_url) {
    own_record = record_of(entry.urlStr);
    // listget records no password; another program's record that holds
    // one is said on its own, with the password hidden, never in a move's
    // line and command.
    if (!end.outcome.record_without_user && !holds_password(recorded)) {
      move = move_of(recorded, own_record);
    }
  }
  if (!move || !record_.moved_before(*move)) {
    say_outcome(end.outcome, end.line, entry.id, entry.urlStr, end.downname,
                recorded);
  }
  // The report names the file where the file is what to look at.
  std::string file;
  if (names_its_file(end.outcome)) {
    file = shown_path(end.downname, entry.urlStr);
  }
  std::string().swap(end.downname);
  const std::string_view id = shown_id(entry.id, entry.urlStr, id_holder_);
  record_.note(end.line, id, end.outcome, file, own_record, move);
  if (end.failure) return;  // the run ends on this entry
  if (end.outcome.kind == Outcome::Kind::wget &&
      (end.outcome.wget == WgetOutcome::Kind::lock_lost ||
       end.outcome.wget == WgetOutcome::Kind::stalled)) {
    write_trail({"\n"});
    say_after_wget(end.outcome, end.line, entry.id, entry.urlStr, file);
    write_trail({shown(id, id_escaped_), " finished\n"});
  } else {
    write_trail({"\n", shown(id, id_escaped_), " finished\n"});
  }
}

void Report::line_unreadable(size_t line) {
  lines_read_ = line;
  record_.note(line, {}, Outcome{Outcome::Kind::unreadable_line});
}

void Report::run_stopped(bool by_term) {
  record_.stopped(lines_read_, by_term);
  stopped_by_term_ = by_term;
}

void Report::write_closing() const {
  // A wget that the SIGTERM ended may have left its last line unfinished
  // on standard error, which the trail's empty line did not end where it
  // is a stream of its own.
  if (stopped_by_term_ && last_wget_ran_ && !one_stream() &&
      record_.report_size() > 0) {
    say({}, false);
  }
  for (size_t line = 0; line < record_.report_size(); ++line) {
    say(record_.report_line(line));
  }
}

std::string choice_notice(const std::string& input,
                          const std::vector<std::string>& others) {
  constexpr size_t kNamed = 3;
  std::string text = "reading " + shell_path(input) +
                     ", the first name here that ends in \"txt\"";
  if (others.empty()) return text;
  text.append("; also here:");
  for (size_t i = 0; i < others.size() && i < kNamed; ++i) {
    text.append(i == 0 ? " " : ", ").append(shell_path(others[i]));
  }
  if (others.size() > kNamed) {
    text.append(" and ").append(std::to_string(others.size() - kNamed));
    text.append(" more");
  }
  // The command as a shell takes it, whatever the name holds.
  return text.append("; to read another, name it: listget ")
      .append(shell_path(others[0]));
}

std::string list_name_notice(const std::string& input,
                             const std::string& suggested) {
  std::string text = shell_path(input) +
                     " has no \".txt\" in its name, so its files would go "
                     "into a folder of that same name, which is the list "
                     "itself: every download fails; rename the list";
  if (suggested.empty()) {
    return text.append(" to a name with \".txt\" in it");
  }
  return text.append(": mv ")
      .append(shell_path(input))
      .append(" ")
      .append(shell_path(suggested));
}

std::string unread_arguments_notice(const std::vector<std::string>& arguments) {
  if (arguments.size() <= 1) return {};
  std::string unread = "only the first argument names the list; not read:";
  for (size_t i = 1; i < arguments.size(); ++i) {
    unread.append(i == 1 ? " '" : ", '").append(arguments[i]).append("'");
  }
  return unread;
}

std::string encoding_hint(const std::string& input, ListEncoding guessed) {
  const std::string backup = unused_name(input + ".orig");
  const std::string keeping = ", and keep it as it is as " +
                              shell_path(backup) + ": mv " + shell_path(input) +
                              " " + shell_path(backup) + " && iconv -f ";
  const std::string into =
      " -t UTF-8 " + shell_path(backup) + " >" + shell_path(input);
  switch (guessed) {
    case ListEncoding::utf16:
      return "the list is UTF-16 (it starts with a UTF-16 byte-order mark, "
             "as a spreadsheet saved as \"Unicode Text\" does); convert it to "
             "UTF-8" +
             keeping + "UTF-16" + into;
    case ListEncoding::cp1252:
      return "the list is not UTF-8; saved on Windows as \"Text\", it is "
             "CP1252: convert it to UTF-8" +
             keeping + "CP1252" + into;
    case ListEncoding::unknown:
      break;
  }
  return {};
}

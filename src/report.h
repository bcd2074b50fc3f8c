// What listget tells its user during a run: the trail around each entry,
// what the user must know at once of how an entry ended, the notices
// given once a run, and the closing report. Run control decides; the
// report says. Every wording of listget's own is here, in advice.h (what
// became of an entry and what to do about it) or in run_record.h (the
// closing report's lines).

#ifndef LISTGET_REPORT_H_
#define LISTGET_REPORT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "advice.h"
#include "downloader.h"
#include "failure.h"
#include "list_file.h"
#include "run_record.h"

/// What run control finds out about the destination folder the first time
/// it is there, for the notices that the report gives once a run.
struct FolderLook {
  /// The list's name holds no ".txt": its folder is the list itself.
  bool list_is_folder = false;
  /// For `list_is_folder`: a name to rename the list to, one that is not
  /// taken; empty when there is none.
  std::string better_name;
  /// Why the folder's locks stay on this host (host_local_lock_of), or
  /// empty.
  std::string host_local_lock;
};

/// One entry on its way through the run: what run control found out and
/// decided for it, handed to the report in one piece.
struct EntryEnd {
  EntryEnd(size_t at, const ListEntry& fields) : line(at), entry(fields) {}

  size_t line;
  /// Its fields, as views into the list's line: valid until the next line
  /// is read.
  ListEntry entry;
  /// Its destination, once the folder step has made its folder.
  std::string downname;
  /// For the first entry whose folder is there: what it is made of.
  std::optional<FolderLook> folder_look;
  /// Set at the first entry that finds a file to resume, when the wget on
  /// PATH is a Wget2 that starts such a file afresh: its version.
  std::string old_wget2;
  /// What became of it.
  Outcome outcome = {};
  /// run_wget's account, where run_wget was called.
  std::optional<WgetOutcome> ended;
  /// A failure of listget's own that ends the run on this entry: its
  /// folder can't be made, its URL can't be handed to any program.
  std::optional<Failure> failure;
};

/// The report of one run: run control hands it each entry as it starts,
/// once it is ready for wget, and once it has ended, and tells it when
/// the run stopped early; the report says what the user sees and keeps
/// what the closing report needs. Not copyable.
class Report {
 public:
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  /// The list `input` is open, and its files go to `save_path`: from now
  /// on the closing report counts entries, however few.
  void list_opened(const std::string& input, const std::string& save_path);

  /// Writes the trail's start line for `end`: its id and " start ...".
  void entry_started(const EntryEnd& end);

  /// Says, before wget starts (or the entry is held back), the notices
  /// that run control's look at `end` found: the list is its own folder,
  /// the folder's locks stay on this host, an old Wget2. Each is said
  /// once a run.
  void entry_ready(const EntryEnd& end);

  /// Says at once what the user must know of how `end` ended (why it was
  /// not fetched; that wget could not be started; that its file can't
  /// keep its URL, or its folder's files can't, or are not locked; that
  /// its lock was lost), notes it for the closing report, and writes the
  /// end of its trail: an empty line and its id with " finished", unless
  /// a failure ends the run on it. Releases `end.downname` before the
  /// record keeps the id: both may be lines of many megabytes.
  void entry_finished(EntryEnd& end);

  /// Notes that line `line` can't be read: an entry that did not
  /// complete, on which the run ends.
  void line_unreadable(size_t line);

  /// Notes that the run ended early, after the last line it was told of
  /// (`by_term`: a SIGTERM stopped it, on that line's entry); the closing
  /// line says where.
  void run_stopped(bool by_term = false);

  /// Writes the closing report on standard error; nothing when the list
  /// was never opened.
  void write_closing() const;

  /// What the closing report is made of.
  const RunRecord& record() const { return record_; }

 private:
  // The notices given once a run: a bit for each that is done.
  enum class Notice : unsigned {
    host_local_locks,  // the locks stay on this host: why
    old_wget2,         // wget is a Wget2 that truncates: its version
    unlocked,          // the file system keeps no locks: why
    unkept,            // the files can't keep their URLs: why
  };
  void say_once(Notice notice, std::string_view detail);

  RunRecord record_;
  std::string input_;
  std::string save_path_;
  unsigned notices_done_ = 0;
  size_t lines_read_ = 0;
  bool stopped_by_term_ = false;
  bool last_wget_ran_ = false;  // the last entry's wget was started
  // Kept from entry to entry, so that a long id is not allocated anew.
  std::string id_holder_;   // an id shown with its password hidden
  std::string id_escaped_;  // an id escaped for a terminal
};

/// What listget says when it chose `input` from the current folder while
/// `others` qualified too: which it reads, which others are there (a few
/// by name), and how to read another.
std::string choice_notice(const std::string& input,
                          const std::vector<std::string>& others);

/// What listget says when the list's name holds no ".txt", so that its
/// folder would be the list file itself: that, and how to rename it (to
/// `suggested`, or, when that is empty, to any name with ".txt").
std::string list_name_notice(const std::string& input,
                             const std::string& suggested);

/// The hint for a list at `input` that can't be read in the locale's
/// encoding, from what its bytes look like: a UTF-16 list or a CP1252 one
/// gets the iconv command that converts it, keeping the list as it was
/// under a name of its own.
std::string encoding_hint(const std::string& input, ListEncoding guessed);

/// What listget says of `arguments` (those after the program's name)
/// beyond the first, which it does not read: "only the first argument
/// names the list; not read: 'b.txt'". Empty when there are none.
std::string unread_arguments_notice(const std::vector<std::string>& arguments);

#endif  // LISTGET_REPORT_H_

// What listget tells its user about the entries of a run: what became of
// each, what to do about it, the notices given once a run, and the closing
// report.

#ifndef LISTGET_REPORT_H_
#define LISTGET_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "downloader.h"
#include "text.h"

/// What a list's line shows that is wrong with it, whatever wget made of
/// it: a hint for the closing report, for an entry that did not complete.
enum class LineFault : unsigned char {
  none,
  no_url,         ///< a blank line: no URL at all
  blanks_no_tab,  ///< no TAB, but blanks inside: a TAB may be meant there
  url_blanks,     ///< a URL with blanks inside (prose, a pasted sentence)
  not_a_url,      ///< no scheme, and no "." or ":" in what would be its
                  ///< host: "url" in a header line
  no_file_name,   ///< a URL that ends in "/": it names no file
  list_name,      ///< not the line's: the list's name holds no ".txt", so
                  ///< its folder would be the list file itself
};

/// The fault that an entry's fields, as the list reader gave them from a
/// list in `encoding`, show (all but `list_name`), in that order of the
/// enumeration. A line without a TAB gives one field for both, which is
/// how it is told.
LineFault line_fault(std::string_view id, std::string_view urlStr,
                     TextEncoding encoding = TextEncoding::utf8);

/// What the user does about an entry that did not complete.
enum class NextStep : unsigned char {
  run_again,  ///< nothing: the next run takes it up again
  check,      ///< look at the URL, the server, wget or the file
  fix_list,   ///< change the list: it fails again as it stands
};

/// What became of one entry, as a value: worded only where it is said.
struct Outcome {
  enum class Kind : unsigned char {
    wget,             ///< `wget` and `value` say how run_wget went
    name_taken,       ///< not fetched: line `value` wrote its file for
                      ///< another URL
    unreadable_line,  ///< its line can't be decoded
    no_folder,        ///< its folder can't be made
    nul_in_url,       ///< its URL holds a NUL character
  };
  Kind kind = Kind::wget;
  WgetOutcome::Kind wget = WgetOutcome::Kind::exited;
  /// For `wget`, WgetOutcome's code; for `name_taken`, the line.
  uint64_t value = 0;
  /// What the entry's line shows, for an entry that did not complete.
  LineFault fault = LineFault::none;

  static Outcome of(const WgetOutcome& ended) {
    if (ended.kind == WgetOutcome::Kind::taken) {
      return {Kind::name_taken, ended.kind, ended.taken_by};
    }
    return {Kind::wget, ended.kind, static_cast<uint64_t>(ended.code)};
  }
  /// Whether wget ran and reported success.
  bool completed() const {
    return kind == Kind::wget && wget == WgetOutcome::Kind::exited &&
           value == 0;
  }
  /// Whether wget was started for it, or could not be started.
  bool wget_tried() const {
    return kind == Kind::wget && (wget == WgetOutcome::Kind::exited ||
                                  wget == WgetOutcome::Kind::killed ||
                                  wget == WgetOutcome::Kind::interrupted ||
                                  wget == WgetOutcome::Kind::not_started);
  }
};

/// Says how `ended` went, in words: "wget exit status 8 (server error
/// response)", "wget ended by SIGINT", "cannot start wget: No such file or
/// directory", "another process is writing the file", "its file is a
/// FIFO", "cannot open its file: Too many open files" or "wget's status is
/// lost: No child processes".
std::string describe(const WgetOutcome& ended);

/// Why an entry that did not complete did not, as the closing report says
/// it: describe's words for wget, "not fetched: ..." for the rest.
std::string reason_text(const Outcome& outcome);

/// What the user does about an entry that ended as `outcome`, from what
/// listget knows (wget's status and its own reasons; it does not read
/// wget's output), and the words for it: "the next run takes it up
/// again", "check the URL or the server", "fix the list: ...".
/// `file`, the entry's destination as shown_path shows it, is named where
/// the advice is about the file; `line`, the entry's line, where the advice
/// is about that line (a header is line 1).
NextStep next_step(const Outcome& outcome);
std::string advice(const Outcome& outcome, std::string_view file = {},
                   size_t line = 0);

/// Says on standard error, at once, what the user must know of an entry's
/// outcome before the run goes on: why it was not fetched, or that wget
/// could not be started or its status was lost. Says nothing for a wget
/// that ran, whatever its status: wget has said that itself. `line`, `id`
/// and `urlStr` name the entry; `downname` is its destination; `recorded`,
/// for a file that holds another URL's bytes, the URL that it records.
void say_outcome(const Outcome& outcome, size_t line, std::string_view id,
                 std::string_view urlStr, std::string_view downname,
                 std::string_view recorded = {});

/// Says that the lock on `shown_file` (the destination as shown_path
/// shows it) was lost while wget ran, so that the file may hold bytes of
/// two downloads. Meant for after wget's output and the trail's empty
/// line, which ends a progress line that wget, ended early, left
/// unfinished; where standard error is not the same file as standard
/// output, a line end on standard error comes first, for the same.
void say_lost_lock(size_t line, std::string_view id, std::string_view urlStr,
                   std::string_view shown_file);

/// Says that the file `downname` can't keep the URL it is fetched from,
/// for the reason that `error` (an errno value: no room for it, a file
/// that may not be changed so) gives: a later run may add another URL's
/// bytes to it.
void say_unkept(size_t line, std::string_view id, std::string_view urlStr,
                std::string_view downname, int error);

/// The notices that listget gives once a run, whichever entry gives
/// occasion to.
class Notices {
 public:
  enum class Notice {
    host_local_locks,  ///< the locks stay on this host: why
    old_wget2,         ///< wget is a Wget2 that truncates: its version
    unlocked,          ///< the file system keeps no locks: why
    unkept,            ///< the files can't keep their URLs: why
  };
  explicit Notices(std::string save_path) : save_path_(std::move(save_path)) {}

  /// Whether `notice` is still to come: only then is it worth finding out.
  bool pending(Notice notice) const { return (done_ & bit(notice)) == 0; }
  /// Says `notice` with `detail`, unless it was said before or `detail`
  /// is empty (nothing to say); either way it is not pending any more.
  void say_once(Notice notice, std::string_view detail);

 private:
  static unsigned bit(Notice notice) {
    return 1U << static_cast<unsigned>(notice);
  }
  const std::string save_path_;
  unsigned done_ = 0;
};

/// What a run did, kept for the closing report: counts, and each entry
/// that did not complete as its line, its shown id and its outcome, in a
/// few dozen bytes (a run may have millions).
class RunRecord {
 public:
  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  /// Notes that the list is open: from now on the report counts entries,
  /// however few.
  void list_opened() { list_opened_ = true; }

  /// Notes that the entry on `line`, whose id is shown as `shown_id`,
  /// ended as `outcome`. `file`, its destination as shown, is kept for an
  /// outcome whose report line names it: a lock lost while wget ran, a
  /// file that holds another URL's bytes.
  void note(size_t line, std::string_view shown_id, const Outcome& outcome,
            std::string_view file = {});

  /// Notes that the run ended early, on a failure of listget's own, once
  /// it had read `line` lines: the report says so, and that the lines
  /// after it were not read.
  void stopped(size_t line) {
    stopped_ = true;
    stopped_line_ = line;
  }

  /// Entries handled: those whose start line was written, and a line that
  /// could not be read.
  size_t handled() const { return handled_; }
  /// This run's entries that did not complete, those skipped because
  /// another run or process was writing their files included.
  size_t incomplete() const { return incomplete_.size(); }
  /// Entries that did not complete whose next step is `step`.
  size_t counted(NextStep step) const {
    return steps_[static_cast<unsigned>(step)];
  }

  /// The closing report, one line at a time, without the "listget: " that
  /// starts every line on standard error: a header "N of M entries did not
  /// complete:" and one indented line per entry that did not complete
  /// (skipped ones too, so that a retry finds them by their lines), with
  /// the reason and what to do about it; where wget could not be found,
  /// how to install it; and always, last, the counts: "36 of 40
  /// entries complete; 2 to run again, 1 to check, 1 to fix in the list",
  /// or "40 of 40 entries complete", followed, for a run that stopped
  /// early, by where: "; the run stopped at line 3: the lines after it were
  /// not read". No lines at all when the list was never opened.
  size_t report_size() const;
  /// Line `index` (below report_size()) of the report.
  std::string report_line(size_t index) const;

 private:
  // One entry that did not complete; its id lives in the id blocks,
  // followed, where the report names the file, by a NUL and the file
  // (whose size is then `value`: such an outcome has no value of its
  // own).
  struct Failed {
    uint64_t line;
    uint64_t value;  // Outcome::value
    const char* id;
    uint32_t id_size;
    Outcome::Kind kind;
    WgetOutcome::Kind wget;
    LineFault fault;
  };
  // Keeps `id` where it never moves, and returns where.
  const char* keep(std::string_view id);

  // Which of the report's lines line `index` is.
  enum class Part { header, entry, install_wget, counts };
  Part part_of(size_t index) const;

  bool list_opened_ = false;
  size_t handled_ = 0;
  size_t steps_[3] = {0, 0, 0};    // by NextStep
  bool wget_missing_ = false;      // wget was not found on PATH for an entry
  bool stopped_ = false;           // the run ended early
  size_t stopped_line_ = 0;        // the lines read by then
  size_t run_ender_ = 0;           // the line of an entry that ended the run
  std::deque<Failed> incomplete_;  // grows without moving what it holds
  std::vector<std::unique_ptr<char[]>> id_blocks_;
  size_t block_left_ = 0;  // free bytes at the end of the last block
};

#endif  // LISTGET_REPORT_H_

// What a run did, kept for the closing report, and the report itself.

#ifndef LISTGET_RUN_RECORD_H_
#define LISTGET_RUN_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "advice.h"

/// What a run did, kept for the closing report: counts, and each entry
/// that did not complete as its line, its shown id and its outcome, in a
/// few dozen bytes (a run may have millions).
class RunRecord {
 public:
  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  /// Notes that the list `list` is open: from now on the report counts
  /// entries, however few. Its path goes into the commands that the
  /// report gives to mend the whole list.
  void list_opened(std::string list = {}) {
    list_opened_ = true;
    list_ = std::move(list);
  }

  /// Notes that the entry on `line`, whose id is shown as `shown_id`,
  /// ended as `outcome`. `file`, its destination as shown, is kept for an
  /// outcome whose report line names it: a lock lost while wget ran, a
  /// file that holds another URL's bytes. For the latter, `own_record` is
  /// kept where the file's record lacks the user name (the advice gives
  /// the record to set), and `move`, where there is one, groups it with
  /// the other files of the run that moved the same way.
  void note(size_t line, std::string_view shown_id, const Outcome& outcome,
            std::string_view file = {}, std::string_view own_record = {},
            const std::optional<Move>& move = std::nullopt);

  /// Whether an entry noted before was refused for `move` too: then that
  /// move has been said.
  bool moved_before(const Move& move) const;

  /// Notes that the run ended early, on a failure of listget's own, once
  /// it had read `line` lines: the report says so, and that the lines
  /// after it were not read.
  /// `by_term`: a SIGTERM stopped it, on the entry of that line.
  void stopped(size_t line, bool by_term = false) {
    stopped_ = true;
    stopped_line_ = line;
    stopped_by_term_ = by_term;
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
  /// the reason and what to do about it; where two or more files of the
  /// run hold the bytes of another place's URLs, one line for that move,
  /// at its first entry, instead of a line each; where wget could not be
  /// found, how to install it; where lines of the list share a fault that
  /// one command mends for the whole list (the URL in another field, URLs
  /// joined by ";", URLs in quotes), that command, once, with a count; and
  /// always, last, the counts: "36 of 40 entries complete; 2 to run again,
  /// 1 to check, 1 to fix in the list", with how many of those to fix are
  /// no URL at all (blank, comment or header lines), or "40 of 40 entries
  /// complete", followed, for a run that stopped early, by where: "; the
  /// run stopped at line 3: the lines after it were not read". No lines at
  /// all when the list was never opened.
  size_t report_size() const;
  /// Line `index` (below report_size()) of the report.
  std::string report_line(size_t index) const;

 private:
  // One entry that did not complete; its id lives in the id blocks,
  // followed, where the report names the file, by the file, and where the
  // advice gives its own record, by that.
  struct Failed {
    uint64_t line;
    uint64_t value;  // Outcome::value
    const char* id;
    uint32_t id_size;
    uint32_t file_size;
    uint32_t own_record_size;
    uint32_t move;    // 1 + the index of its move in moves_, or 0
    uint32_t detail;  // Outcome::detail
    Outcome::Kind kind;
    WgetOutcome::Kind wget;
    LineFault fault;
    bool record_without_user;

    std::string_view shown_id() const { return {id, id_size}; }
    std::string_view file() const { return {id + id_size, file_size}; }
    std::string_view own_record() const {
      return {id + id_size + file_size, own_record_size};
    }
    Outcome outcome() const {
      return {kind, wget, value, fault, record_without_user, detail};
    }
  };
  // Files of the run that moved the same way, and where they were.
  struct MoveGroup {
    Move move;
    std::vector<uint32_t> members;  // indices in incomplete_
  };
  // Keeps `id` where it never moves, and returns where.
  const char* keep(std::string_view id);
  // The entries and moves that have lines of their own, in order: each as
  // an index in incomplete_ (a move by its first entry's). Made once, when
  // the report is first asked for.
  const std::vector<uint32_t>& rows() const;
  bool said_as_move(const Failed& failed) const {
    return failed.move != 0 && moves_[failed.move - 1].members.size() > 1;
  }
  std::string entry_line(const Failed& failed) const;
  std::string move_line(const MoveGroup& group) const;

  // Lines of one shape, counted for a command that mends the whole list.
  struct Shape {
    size_t lines = 0;
    uint64_t first = 0;   // the first line of that shape
    bool joined = false;  // a field of URLs joined by ";" among them
  };
  void count(Shape& shape, uint64_t line) {
    if (shape.lines++ == 0) shape.first = line;
  }
  // The lines that give a command for the whole list, made with the rows.
  void make_mends() const;

  // Which of the report's lines line `index` is.
  enum class Part { header, entry, mend, install_wget, counts };
  Part part_of(size_t index) const;

  bool list_opened_ = false;
  size_t handled_ = 0;
  size_t steps_[3] = {0, 0, 0};    // by NextStep
  bool wget_missing_ = false;      // wget was not found on PATH for an entry
  std::string list_;               // the list's path, as given
  bool stopped_ = false;           // the run ended early
  bool stopped_by_term_ = false;   // a SIGTERM stopped it
  size_t stopped_line_ = 0;        // the lines read by then
  size_t run_ender_ = 0;           // the line of an entry that ended the run
  std::deque<Failed> incomplete_;  // grows without moving what it holds
  std::vector<MoveGroup> moves_;
  std::map<std::pair<std::string, std::string>, uint32_t> move_index_;
  std::map<uint64_t, Shape> url_fields_;  // by the field that holds the URL
  Shape joined_;                          // URLs joined by ";"
  Shape quoted_;                          // URLs in quotes
  size_t no_url_lines_ = 0;               // lines to fix that are no URL at all
  mutable std::vector<uint32_t> rows_;
  mutable std::vector<std::string> mends_;
  mutable bool rows_made_ = false;
  std::vector<std::unique_ptr<char[]>> id_blocks_;
  size_t block_left_ = 0;  // free bytes at the end of the last block
};

#endif  // LISTGET_RUN_RECORD_H_

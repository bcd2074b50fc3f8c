#include "run_record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "destination_record.h"
#include "naming.h"

void RunRecord::note(size_t line, std::string_view shown_id,
                     const Outcome& outcome, std::string_view file,
                     std::string_view own_record,
                     const std::optional<Move>& move) {
  ++handled_;
  // These outcomes end the run on their line.
  if (outcome.kind == Outcome::Kind::unreadable_line ||
      outcome.kind == Outcome::Kind::no_folder ||
      outcome.kind == Outcome::Kind::nul_in_url) {
    run_ender_ = line;
  }
  if (outcome.completed()) return;
  ++steps_[static_cast<unsigned>(next_step(outcome))];
  if (outcome.kind == Outcome::Kind::url_in_field) {
    Shape& shape = url_fields_[outcome.value];
    count(shape, line);
    shape.joined = shape.joined || outcome.detail == 1;
  } else if (outcome.fault == LineFault::joined_urls) {
    count(joined_, line);
  } else if (outcome.fault == LineFault::quoted_url) {
    count(quoted_, line);
  } else if (no_url_at_all(outcome.fault, line)) {
    ++no_url_lines_;
  }
  if (outcome.kind == Outcome::Kind::wget &&
      outcome.wget == WgetOutcome::Kind::not_started &&
      outcome.value == ENOENT) {
    wget_missing_ = true;
  }
  // An id that can't be shown whole in a message is left out of it; so is
  // a file or a record, and the advice then names neither.
  const auto whole = [](std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           text.size() < UINT32_MAX;
  };
  if (!whole(shown_id)) shown_id = {};
  if (!names_its_file(outcome) || !whole(file)) file = {};
  if (!outcome.record_without_user || !whole(own_record)) own_record = {};
  const char* kept = nullptr;
  if (file.empty() && own_record.empty()) {
    kept = keep(shown_id);
  } else {
    std::string parts;
    parts.reserve(shown_id.size() + file.size() + own_record.size());
    parts.append(shown_id).append(file).append(own_record);
    kept = keep(parts);
  }
  uint32_t move_number = 0;
  const auto index = static_cast<uint32_t>(incomplete_.size());
  if (move && !file.empty() && incomplete_.size() < UINT32_MAX) {
    const auto found =
        move_index_.emplace(std::make_pair(move->from, move->to),
                            static_cast<uint32_t>(moves_.size()));
    if (found.second) moves_.push_back(MoveGroup{*move, {}});
    moves_[found.first->second].members.push_back(index);
    move_number = found.first->second + 1;
  }
  incomplete_.push_back(Failed{
      line, outcome.value, kept, static_cast<uint32_t>(shown_id.size()),
      static_cast<uint32_t>(file.size()),
      static_cast<uint32_t>(own_record.size()), move_number, outcome.detail,
      outcome.kind, outcome.wget, outcome.fault, outcome.record_without_user});
  rows_made_ = false;
}

bool RunRecord::moved_before(const Move& move) const {
  return move_index_.count(std::make_pair(move.from, move.to)) != 0;
}

const char* RunRecord::keep(std::string_view id) {
  // Ids go one after another into blocks that never move; one too large
  // for a block gets a block of its own.
  constexpr size_t kBlockSize = size_t{64} * 1024;
  if (id.empty()) return nullptr;
  if (id.size() > block_left_) {
    const size_t size = std::max(kBlockSize, id.size());
    id_blocks_.push_back(std::make_unique<char[]>(size));
    block_left_ = size;
    if (size > kBlockSize) {
      // The next id starts a new block.
      block_left_ = 0;
      std::memcpy(id_blocks_.back().get(), id.data(), id.size());
      return id_blocks_.back().get();
    }
  }
  char* const at = id_blocks_.back().get() + (kBlockSize - block_left_);
  std::memcpy(at, id.data(), id.size());
  block_left_ -= id.size();
  return at;
}

const std::vector<uint32_t>& RunRecord::rows() const {
  if (rows_made_) return rows_;
  rows_.clear();
  for (size_t i = 0; i < incomplete_.size(); ++i) {
    const Failed& failed = incomplete_[i];
    // A move is said once, at its first entry.
    if (said_as_move(failed) && moves_[failed.move - 1].members.front() != i) {
      continue;
    }
    rows_.push_back(static_cast<uint32_t>(i));
  }
  make_mends();
  rows_made_ = true;
  return rows_;
}

size_t RunRecord::report_size() const {
  if (!list_opened_) return 0;
  const size_t failed = incomplete_.empty() ? 0 : 1 + rows().size();
  return failed + mends_.size() + (wget_missing_ ? 1 : 0) + 1;
}

RunRecord::Part RunRecord::part_of(size_t index) const {
  if (!incomplete_.empty()) {
    if (index == 0) return Part::header;
    if (index <= rows().size()) return Part::entry;
    index -= 1 + rows().size();
    if (index < mends_.size()) return Part::mend;
    index -= mends_.size();
  }
  if (wget_missing_ && index == 0) return Part::install_wget;
  return Part::counts;
}

namespace {

// "1 line (line 3) holds", "36 lines (line 2 and 35 more) hold".
std::string lines_that(size_t lines, uint64_t first, const char* verb_one,
                       const char* verb_more) {
  if (lines == 1) {
    return "1 line (line " + std::to_string(first) + ") " + verb_one;
  }
  return std::to_string(lines) + " lines (line " + std::to_string(first) +
         " and " + std::to_string(lines - 1) + " more) " + verb_more;
}

}  // namespace

void RunRecord::make_mends() const {
  mends_.clear();
  // Each command keeps the list as it was under a name of its own, and
  // writes the mended list under the list's name, so that its files stay
  // in the same folder.
  std::vector<std::string> backups;
  // `program` reads the list kept as it was: named after it, or, where
  // `from_input`, on its standard input.
  const auto keeping = [&](const std::string& program, bool from_input) {
    backups.push_back(unused_name(list_ + ".orig", backups));
    const std::string& backup = backups.back();
    return ", and keeps the list as " + shell_path(backup) + ": mv " +
           shell_path(list_) + " " + shell_path(backup) + " && " + program +
           (from_input ? " <" : " ") + shell_path(backup) + " >" +
           shell_path(list_);
  };
  // awk splits at TABs, ends lines where listget does, and takes the
  // blanks and TABs off both ends of a line first, as listget does, so
  // that its fields are listget's.
  const std::string awk =
      "awk -F '\\t' -v OFS='\\t' -v RS='\\r\\n|\\r|\\n' '{ "
      "gsub(/^[ \\t]+|[ \\t]+$/, \"\"); ";
  for (const auto& [field, shape] : url_fields_) {
    // Each URL a line of its own where the field joins them with ";".
    std::string program = awk;
    program.append("n = split($")
        .append(std::to_string(field))
        .append(shape.joined ? ", u, \";\")" : ", u, \"\\n\")")
        .append(
            "; for (i = 1; i <= n; i++) { v = u[i]; "
            "gsub(/^\"|\"$/, \"\", v); print $0, v } }'");
    std::string what = lines_that(shape.lines, shape.first, "holds", "hold");
    what.append(" the URL in field ")
        .append(std::to_string(field))
        .append(
            " and no URL last, where listget takes it from: where every line "
            "is so, this puts that field's URL last too");
    if (shape.joined) what.append(", one URL a line");
    mends_.push_back(what + keeping(program, false));
  }
  if (joined_.lines > 0) {
    mends_.push_back(
        lines_that(joined_.lines, joined_.first, "joins", "join") +
        " URLs with \";\" in one field, where listget takes one URL a line: "
        "where no URL of the list holds a \";\" of its own, this gives each "
        "URL a line of its own, with the same id" +
        keeping(awk + "n = split($NF, u, \";\"); for (i = 1; i <= n; i++) { "
                      "$NF = u[i]; print } }'",
                false));
  }
  if (quoted_.lines > 0) {
    mends_.push_back(
        lines_that(quoted_.lines, quoted_.first, "has its", "have their") +
        " URL in quotes, as a spreadsheet saves a cell: this takes every "
        "double quote out of the list" +
        keeping("tr -d '\"'", true));
  }
  for (std::string& mend : mends_) mend.insert(0, "  ");
}

namespace {

// "3-5, 9 and 12": `lines`, in order, with runs of consecutive ones as
// ranges.
std::string line_ranges(const std::vector<uint64_t>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size();) {
    size_t last = i;
    while (last + 1 < lines.size() && lines[last + 1] == lines[last] + 1) {
      ++last;
    }
    if (i > 0) text.append(last + 1 == lines.size() ? " and " : ", ");
    text.append(std::to_string(lines[i]));
    if (last > i) text.append("-").append(std::to_string(lines[last]));
    i = last + 1;
  }
  return text;
}

}  // namespace

std::string RunRecord::entry_line(const Failed& failed) const {
  const Outcome outcome = failed.outcome();
  std::string reason = reason_text(outcome);
  const std::string_view file = failed.file();
  if (!file.empty()) {
    if (outcome.wget == WgetOutcome::Kind::lock_lost) {
      reason = "the lock on " + shell_path(file) + " was lost while wget ran";
    } else {
      reason =
          "not fetched: " + shell_path(file) + " holds another URL's bytes";
    }
  }
  const std::string what_to_do =
      advice(outcome, file, failed.line, failed.own_record());
  const std::string line = std::to_string(failed.line);
  // One allocation: an id may be a line of megabytes.
  std::string text;
  text.reserve(failed.id_size + line.size() + reason.size() +
               what_to_do.size() + 16);
  text.append("  line ").append(line);
  if (failed.id_size > 0) {
    text.append(" (").append(failed.shown_id()).append(")");
  }
  text.append(": ").append(reason).append("; ").append(what_to_do);
  return text;
}

std::string RunRecord::move_line(const MoveGroup& group) const {
  std::vector<uint64_t> lines;
  lines.reserve(group.members.size());
  std::string files;
  for (const uint32_t member : group.members) {
    const Failed& failed = incomplete_[member];
    lines.push_back(failed.line);
    files.append(" ").append(shell_path(failed.file()));
  }
  const std::string attribute = kRecordAttribute;
  std::string text = "  lines " + line_ranges(lines) + " (" +
                     std::to_string(group.members.size()) +
                     " entries): not fetched: their files hold the bytes of "
                     "the same names at " +
                     group.move.from + ", and the list names them at " +
                     group.move.to +
                     "; if that is a move (the same files at another place), "
                     "keep them and clear their records: for f in";
  text.append(files)
      .append("; do case \"$(getfattr --only-values -n ")
      .append(attribute)
      .append(" -- \"$f\" 2>/dev/null)\" in ")
      .append(shell_quoted(group.move.from))
      .append("*) setfattr -x ")
      .append(attribute)
      .append(
          " -- \"$f\";; esac; done; if not, remove the files to fetch "
          "them from the list's URLs");
  return text;
}

std::string RunRecord::report_line(size_t index) const {
  switch (part_of(index)) {
    case Part::header:
      return std::to_string(incomplete_.size()) + " of " +
             std::to_string(handled_) + " entries did not complete:";
    case Part::entry: {
      const Failed& failed = incomplete_[rows()[index - 1]];
      if (said_as_move(failed)) return move_line(moves_[failed.move - 1]);
      return entry_line(failed);
    }
    case Part::mend:
      rows();
      return mends_[index - 1 - rows().size()];
    case Part::install_wget:
      return "wget was not found on PATH: install GNU Wget (Debian, Ubuntu: "
             "apt-get install wget; Fedora, RHEL: dnf install wget)";
    case Part::counts:
      break;
  }
  const size_t complete = handled_ - incomplete_.size();
  std::string text = std::to_string(complete) + " of " +
                     std::to_string(handled_) + " entries complete";
  const char* separator = "; ";
  const struct {
    NextStep step;
    const char* words;
  } kSteps[] = {{NextStep::run_again, " to run again"},
                {NextStep::check, " to check"},
                {NextStep::fix_list, " to fix in the list"}};
  for (const auto& step : kSteps) {
    if (counted(step.step) == 0) continue;
    text.append(separator)
        .append(std::to_string(counted(step.step)))
        .append(step.words);
    separator = ", ";
  }
  // So that a script tells a list whose every URL was fetched.
  if (no_url_lines_ > 0) {
    text.append(", ")
        .append(std::to_string(no_url_lines_))
        .append(" of them no URL at all (blank, comment or header lines)");
  }
  if (stopped_) {
    // On the line of an entry that ended the run (its folder, its URL,
    // its bytes), or after the last line read (a read error).
    const char* by = stopped_by_term_ ? " by SIGTERM" : "";
    if (stopped_line_ == 0) {
      text.append("; the run stopped before line 1")
          .append(by)
          .append(": no line was read");
    } else {
      // A SIGTERM stops the run on the entry it came in, or right after.
      text.append(stopped_line_ == run_ender_ || stopped_by_term_
                      ? "; the run stopped at line "
                      : "; the run stopped after line ")
          .append(std::to_string(stopped_line_))
          .append(by)
          .append(": the lines after it were not read");
    }
  }
  return text;
}

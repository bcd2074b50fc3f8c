#include "run_record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

void RunRecord::note(size_t line, std::string_view shown_id,
                     const Outcome& outcome, std::string_view file) {
  ++handled_;
  // These outcomes end the run on their line.
  if (outcome.kind == Outcome::Kind::unreadable_line ||
      outcome.kind == Outcome::Kind::no_folder ||
      outcome.kind == Outcome::Kind::nul_in_url) {
    run_ender_ = line;
  }
  if (outcome.completed()) return;
  ++steps_[static_cast<unsigned>(next_step(outcome))];
  if (outcome.kind == Outcome::Kind::wget &&
      outcome.wget == WgetOutcome::Kind::not_started &&
      outcome.value == ENOENT) {
    wget_missing_ = true;
  }
  // An id that can't be shown whole in a message is left out of it.
  if (shown_id.find('\0') != std::string_view::npos ||
      shown_id.size() > UINT32_MAX) {
    shown_id = {};
  }
  const bool names_file = names_its_file(outcome) && !file.empty() &&
                          file.find('\0') == std::string_view::npos;
  const char* kept = nullptr;
  if (names_file) {
    std::string both(shown_id);
    both.push_back('\0');
    both.append(file);
    kept = keep(both);
  } else {
    kept = keep(shown_id);
  }
  incomplete_.push_back(Failed{line, names_file ? file.size() : outcome.value,
                               kept, static_cast<uint32_t>(shown_id.size()),
                               outcome.kind, outcome.wget, outcome.fault});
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

size_t RunRecord::report_size() const {
  if (!list_opened_) return 0;
  const size_t failed = incomplete_.empty() ? 0 : 1 + incomplete_.size();
  return failed + (wget_missing_ ? 1 : 0) + 1;
}

RunRecord::Part RunRecord::part_of(size_t index) const {
  if (!incomplete_.empty()) {
    if (index == 0) return Part::header;
    if (index <= incomplete_.size()) return Part::entry;
    index -= 1 + incomplete_.size();
  }
  if (wget_missing_ && index == 0) return Part::install_wget;
  return Part::counts;
}

std::string RunRecord::report_line(size_t index) const {
  switch (part_of(index)) {
    case Part::header:
      return std::to_string(incomplete_.size()) + " of " +
             std::to_string(handled_) + " entries did not complete:";
    case Part::entry: {
      const Failed& failed = incomplete_[index - 1];
      const Outcome outcome{failed.kind, failed.wget, failed.value,
                            failed.fault};
      std::string reason = reason_text(outcome);
      std::string_view file;
      if (names_its_file(outcome) && failed.value > 0) {
        file = std::string_view(failed.id + failed.id_size + 1, failed.value);
        if (outcome.wget == WgetOutcome::Kind::lock_lost) {
          reason =
              "the lock on '" + std::string(file) + "' was lost while wget ran";
        } else {
          reason = "not fetched: '" + std::string(file) +
                   "' holds another URL's bytes";
        }
      }
      const std::string what_to_do = advice(outcome, file, failed.line);
      const std::string line = std::to_string(failed.line);
      // One allocation: an id may be a line of megabytes.
      std::string text;
      text.reserve(failed.id_size + line.size() + reason.size() +
                   what_to_do.size() + 16);
      text.append("  line ").append(line);
      if (failed.id_size > 0) {
        text.append(" (").append(failed.id, failed.id_size).append(")");
      }
      text.append(": ").append(reason).append("; ").append(what_to_do);
      return text;
    }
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
  if (stopped_) {
    // On the line of an entry that ended the run (its folder, its URL,
    // its bytes), or after the last line read (a read error).
    if (stopped_line_ == 0) {
      text.append("; the run stopped before line 1: no line was read");
    } else {
      text.append(stopped_line_ == run_ender_ ? "; the run stopped at line "
                                              : "; the run stopped after line ")
          .append(std::to_string(stopped_line_))
          .append(": the lines after it were not read");
    }
  }
  return text;
}

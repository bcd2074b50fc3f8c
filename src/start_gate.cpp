#include "start_gate.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "destination_record.h"

bool may_start(const DestinationLock& lock, const Destinations* claimed,
               std::string_view url, WgetOutcome& outcome) {
  if (lock.file() != nullptr) {
    outcome.file = *lock.file();
    if (claimed != nullptr && claimed->is_list(*lock.file())) {
      outcome.kind = WgetOutcome::Kind::the_list;
      return false;
    }
    outcome.taken_by =
        claimed != nullptr ? claimed->file_taken(*lock.file(), url) : 0;
    if (outcome.taken_by != 0) {
      outcome.kind = WgetOutcome::Kind::taken;
      return false;
    }
  }
  switch (lock.state()) {
    case DestinationLock::State::busy:
      outcome.kind = WgetOutcome::Kind::busy;
      return false;
    case DestinationLock::State::in_the_way:
      outcome.kind = WgetOutcome::Kind::refused;
      outcome.code = static_cast<int>(lock.type());
      return false;
    case DestinationLock::State::failed:
      outcome.kind = lock.failed_at() == DestinationLock::FailedAt::opening
                         ? WgetOutcome::Kind::no_lock
                         : WgetOutcome::Kind::lock_failed;
      outcome.code = lock.error();
      return false;
    case DestinationLock::State::held: {
      // Under the lock, no other run reads or writes the record meanwhile.
      RecordCheck record = check_record(lock.fd(), url);
      switch (record.kind) {
        case RecordCheck::Kind::same:
          break;
        case RecordCheck::Kind::unkept:
          outcome.unkept_error = record.error;
          break;
        case RecordCheck::Kind::other:
          outcome.kind = WgetOutcome::Kind::other_url;
          outcome.recorded = std::move(record.recorded);
          return false;
        case RecordCheck::Kind::failed:
          outcome.kind = WgetOutcome::Kind::record_failed;
          outcome.code = record.error;
          return false;
      }
      // The lock's descriptor is the one wget inherits; listget's own
      // copy is closed when the lock goes away, after wget has ended.
      if (fcntl(lock.fd(), F_SETFD, 0) != 0) {
        outcome.kind = WgetOutcome::Kind::lock_failed;
        outcome.code = errno;
        return false;
      }
      return true;
    }
    case DestinationLock::State::unlocked:
      outcome.unlocked_reason = lock.why_unlocked();
      return true;
    case DestinationLock::State::none:
      return true;
  }
  return true;
}

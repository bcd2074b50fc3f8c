#include "start_gate.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "destination_record.h"

namespace {

// The record's part of the gate, for a file open at `fd`: false, with
// `outcome` saying why, when wget may not start on it.
bool record_allows(int fd, std::string_view url, WgetOutcome& outcome,
                   bool& written) {
  RecordCheck record = check_record(fd, url);
  written = record.written;
  switch (record.kind) {
    case RecordCheck::Kind::same:
      outcome.record_kept = true;
      return true;
    case RecordCheck::Kind::unkept:
      outcome.unkept_error = record.error;
      return true;
    case RecordCheck::Kind::other:
      outcome.kind = WgetOutcome::Kind::other_url;
      outcome.recorded = std::move(record.recorded);
      outcome.recorded_without_user = record.without_user;
      return false;
    case RecordCheck::Kind::failed:
      outcome.kind = WgetOutcome::Kind::record_failed;
      outcome.code = record.error;
      return false;
  }
  return true;
}

}  // namespace

bool StartGate::may_start(const DestinationLock& lock,
                          const Destinations* claimed, std::string_view url,
                          WgetOutcome& outcome) {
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
    case DestinationLock::State::held:
    case DestinationLock::State::unlocked:
      break;
    case DestinationLock::State::none:
      outcome.unwritable_error = lock.unwritable_error();
      return true;
  }
  // Under the lock, no other run reads or writes the record meanwhile;
  // without one (a file system that keeps no locks), only runs that
  // overlap there can race, and they are not kept apart there anyway.
  if (lock.state() == DestinationLock::State::unlocked) {
    outcome.unlocked_reason = lock.why_unlocked();
  }
  if (!record_allows(lock.fd(), url, outcome, wrote_record_)) return false;
  if (wrote_record_) {
    struct stat before;
    if (fstat(lock.fd(), &before) == 0) {
      size_before_ = before.st_size;
      modified_before_ = before.st_mtim;
    } else {
      wrote_record_ = false;  // nothing to compare with: the record stays
    }
  }
  if (lock.state() == DestinationLock::State::held) {
    // The lock's descriptor is the one wget inherits; listget's own copy
    // is closed when the lock goes away, after wget has ended.
    if (fcntl(lock.fd(), F_SETFD, 0) != 0) {
      outcome.kind = WgetOutcome::Kind::lock_failed;
      outcome.code = errno;
      return false;
    }
  }
  return true;
}

void StartGate::after_wget(const DestinationLock& lock,
                           const WgetOutcome& outcome) {
  if (!wrote_record_ || outcome.completed() || lock.file() == nullptr) return;
  wrote_record_ = false;
  struct stat now;
  if (fstat(lock.fd(), &now) != 0 || now.st_size != size_before_ ||
      now.st_mtim.tv_sec != modified_before_.tv_sec ||
      now.st_mtim.tv_nsec != modified_before_.tv_nsec) {
    return;  // wget wrote to it: the bytes are this URL's
  }
  remove_record(lock.fd());
}

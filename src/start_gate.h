// The gate before wget: whether wget may start on an entry's destination
// once its lock has been taken, and what of that decision is undone when
// wget wrote nothing. It looks at what listget knows of the destination
// in this order: the list file, the claims of this run, the state of the
// lock, and the URL that the file records.

#ifndef LISTGET_START_GATE_H_
#define LISTGET_START_GATE_H_

#include <sys/types.h>

#include <ctime>
#include <string_view>

#include "destination_claims.h"
#include "destination_lock.h"
#include "downloader.h"

/// One entry's gate. Not copyable.
class StartGate {
 public:
  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  /// Whether wget may start on the destination that `lock` found for
  /// `url`. When it may not, `outcome` says why (its kind and code);
  /// either way `outcome.file` is the file that was opened for the lock,
  /// and, where the file system keeps no locks, `outcome.unlocked_reason`
  /// says why.
  ///
  ///   - the list file (by `claimed`'s word): `the_list`;
  ///   - a file that `claimed` holds for another URL, reached under
  ///     another name (a link, another case of the name): `taken`, with
  ///     the line;
  ///   - a lock that another process holds: `busy`; a FIFO or socket in
  ///     the way: `refused`; a file that could not be opened or locked:
  ///     `no_lock` or `lock_failed`, with the errno value;
  ///   - a file that is open, locked or on a file system that keeps no
  ///     locks: its record is read, and written where it has none
  ///     (check_record). Another URL's record: `other_url`, with what it
  ///     records; a record that can't be read or written for a passing
  ///     reason: `record_failed`; one that the file can't keep: wget may
  ///     start, and `outcome.unkept_error` says why. A locked file's
  ///     descriptor is then made one that wget inherits.
  ///   - nothing that wget could write either (a folder, no permission),
  ///     left for wget to report: wget may start.
  ///
  /// `claimed` may be null: then neither the list nor the claims are
  /// looked at.
  bool may_start(const DestinationLock& lock, const Destinations* claimed,
                 std::string_view url, WgetOutcome& outcome);

  /// Once wget has ended as `outcome`, or did not start after all: only
  /// bytes make a file an entry's. A record that may_start wrote (the file
  /// had none: it was made just now, or adopted) comes off again when
  /// wget did not complete and the file is as it was before (the same
  /// size and modification time), so that a failed entry leaves no claim
  /// on a file it never wrote. A record that was there before stays, and
  /// so does one where wget succeeded (the server agreed: an adopted file
  /// that was complete, answered 416). Call while `lock` still holds the
  /// file.
  void after_wget(const DestinationLock& lock, const WgetOutcome& outcome);

 private:
  bool wrote_record_ = false;
  off_t size_before_ = 0;
  timespec modified_before_ = {};
};

#endif  // LISTGET_START_GATE_H_

// The gate before wget: whether wget may start on an entry's destination
// once its lock has been taken. It looks at what listget knows of the
// destination in this order: the list file, the claims of this run, the
// state of the lock, and the URL that the file records.

#ifndef LISTGET_START_GATE_H_
#define LISTGET_START_GATE_H_

#include <string_view>

#include "destination_claims.h"
#include "destination_lock.h"
#include "downloader.h"

/// Whether wget may start on the destination that `lock` found for
/// `url`. When it may not, `outcome` says why (its kind and code); either
/// way `outcome.file` is the file that was opened for the lock, and, where
/// the file system keeps no locks, `outcome.unlocked_reason` says why.
///
///   - the list file (by `claimed`'s word): `the_list`;
///   - a file that `claimed` holds for another URL, reached under another
///     name (a link, another case of the name): `taken`, with the line;
///   - a lock that another process holds: `busy`; a FIFO or socket in
///     the way: `refused`; a file that could not be opened or locked:
///     `no_lock` or `lock_failed`, with the errno value;
///   - held: the file's record is read, and written where it has none
///     (check_record). Another URL's record: `other_url`, with what it
///     records; a record that can't be read or written for a passing
///     reason: `record_failed`; one that the file can't keep: wget may
///     start, and `outcome.unkept_error` says why. Then the lock's
///     descriptor is made one that wget inherits.
///   - unlocked (a file system without locks) or none (a file that wget
///     can't write either, left for wget to report): wget may start.
///
/// `claimed` may be null: then neither the list nor the claims are
/// looked at.
bool may_start(const DestinationLock& lock, const Destinations* claimed,
               std::string_view url, WgetOutcome& outcome);

#endif  // LISTGET_START_GATE_H_

// Which URL a destination file holds, recorded on the file itself: a user
// extended attribute that outlives the run. Within a run the claims keep
// one URL to a file; across runs (a retry, a part of a list, an edited
// list, another list that fills the same folder) the record does.
//
// The record is the URL as the list gives it, less its password
// (without_password), so that `getfattr -n user.listget.url FILE` shows
// where a file came from and no password is ever written to the disk. Two
// URLs that differ only in their password are one URL to it; two that
// differ in their user name are two (on many servers the user name chooses
// what a path names). A URL longer than
// kRecordHead bytes is recorded as its first kRecordHead bytes, a blank,
// "sha256:" and the SHA-256 of the whole in hex: extended attributes are
// small (ext4 keeps all of a file's in one block), and a crafted list
// can't make two long URLs record alike.

#ifndef LISTGET_DESTINATION_RECORD_H_
#define LISTGET_DESTINATION_RECORD_H_

#include <cstddef>
#include <string>
#include <string_view>

/// The name of the attribute: a user attribute of listget's own.
/// (`wget --xattr` writes user.xdg.origin.url, with the URL after
/// redirects, so that one can't be shared.)
inline constexpr char kRecordAttribute[] = "user.listget.url";

/// How many bytes of a URL its record keeps as they stand.
inline constexpr size_t kRecordHead = 1024;

/// What a file fetched from `url` records: `url` without its password
/// (without_password), or, when that is longer than kRecordHead bytes,
/// its head and its SHA-256 as above. Two records are equal exactly when
/// their URLs are, passwords aside (up to SHA-256 collisions).
std::string record_of(std::string_view url);

/// What the record of a file says about an entry's URL.
struct RecordCheck {
  enum class Kind {
    same,    ///< the file records this URL, or recorded none and now does
    other,   ///< the file records another URL: `recorded` is what it says
    unkept,  ///< the file can't keep a record (its file system keeps no
             ///< user attributes, or has no room for one, or the file is
             ///< immutable or append-only): `error` says why
    failed,  ///< reading or writing the record failed for a reason of the
             ///< system's (EIO, ESTALE, no right to read it): `error`
  };
  Kind kind = Kind::same;
  int error = 0;
  std::string recorded;  ///< for `other`
  /// For `same`: the file had no record, and was given this URL's just
  /// now (check_record wrote it).
  bool written = false;
  /// For `other`: what the file records is this URL without its user
  /// name, as listget 1.6.0 recorded every URL. It may hold this URL's
  /// bytes, fetched by 1.6.0, or those of the URL without a user name, or
  /// of another user's: it can't be told which.
  bool without_user = false;
};

/// Reads the record of the file open at `fd` and compares it with
/// record_of(`url`). A file without one (made just now, by an earlier
/// version, by another program) is taken as this URL's and given its
/// record (`written`). Call with the file locked where it can be, so that
/// no other run reads or writes the record meanwhile; without a lock, only
/// runs that overlap can race. Writes nothing to a file that records
/// another URL. A few system calls; on NFS each is a round trip to the
/// server.
RecordCheck check_record(int fd, std::string_view url);

/// Takes the record off the file open at `fd`. Returns 0, or the errno
/// value (ENODATA when it has none).
int remove_record(int fd);

#endif  // LISTGET_DESTINATION_RECORD_H_

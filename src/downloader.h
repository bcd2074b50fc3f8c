// Starting wget for one entry of the list.

#ifndef LISTGET_DOWNLOADER_H_
#define LISTGET_DOWNLOADER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "destination_lock.h"

/// How one entry's wget ended, or why it did not run.
struct WgetOutcome {
  enum class Kind : unsigned char {
    exited,         ///< wget ran and exited with `code`
    killed,         ///< wget ran and was ended by signal `code`
    not_started,    ///< wget could not be started; `code` is the errno value
    busy,           ///< another process holds the destination's lock
    refused,        ///< a FIFO or socket is at the destination; `code` is
                    ///< its S_IFMT type
    no_lock,        ///< the destination could be neither opened nor made
                    ///< for the lock; `code` is the errno value
    lock_failed,    ///< the destination could not be locked, for a reason
                    ///< of the system's; `code` is the errno value
    lost,           ///< wget ran, but its status could not be collected;
                    ///< `code` is waitpid's errno value
    taken,          ///< the file is one that line `taken_by` wrote for
                    ///< another URL, under another name
    the_list,       ///< the file is the list file itself
    lock_lost,      ///< wget ran, but the lock on its file was lost meanwhile
                    ///< (an NFS server gave it to another host): the file
                    ///< may hold bytes of two downloads
    interrupted,    ///< wget ran, and exited with a failure after an
                    ///< interrupt (a wget that catches Ctrl-C, as Wget2
                    ///< does); `code` is interrupted_code()'s
    other_url,      ///< the file records another URL (`recorded` says which):
                    ///< it holds that URL's bytes
    record_failed,  ///< the URL that the file records could not be read
                    ///< or written, for a reason of the system's; `code` is
                    ///< the errno value
    stalled,        ///< wget ran, and no byte arrived in its file for
                    ///< StallWatch::kBound: listget ended it as a Ctrl-C
                    ///< at the terminal would
  };
  Kind kind = Kind::exited;
  int code = 0;
  /// Set when the destination is a file that its file system can't lock
  /// (SMB, or flock(2) failing there): why. wget then ran unlocked.
  /// (The "= {}" lets `{kind, code}` leave it out without GCC's
  /// missing-initializer warning.)
  // NOLINTNEXTLINE(readability-redundant-member-init)
  std::string unlocked_reason = {};
  /// For `taken`: the line that wrote the file.
  uint64_t taken_by = 0;
  /// For `other_url`: the URL that the file records (without user info).
  /// ("= {}" as above.)
  // NOLINTNEXTLINE(readability-redundant-member-init)
  std::string recorded = {};
  /// For `other_url`: what the file records is this URL without its user
  /// name, as listget 1.6.0 recorded every URL (RecordCheck::without_user).
  bool recorded_without_user = false;
  /// Set when the file can't keep the URL it was fetched from (see
  /// check_record): the errno value that says why. wget ran all the same.
  int unkept_error = 0;
  /// Set when wget was left a file that it can't write either
  /// (DestinationLock::unwritable_error): the errno value of listget's own
  /// open, ENAMETOOLONG for a name longer than the folder takes.
  int unwritable_error = 0;
  /// Whether the file keeps the URL it is fetched from: it had this URL's
  /// record, or was given it (check_record's `same`).
  bool record_kept = false;
  /// The file that wget was started on, or that another process is
  /// writing (`busy`), while it is still there. ("= {}" as above.)
  // NOLINTNEXTLINE(readability-redundant-member-init)
  std::optional<FileId> file = {};

  /// Whether a wget was started for the entry.
  bool started() const {
    return kind == Kind::exited || kind == Kind::killed ||
           kind == Kind::interrupted || kind == Kind::stalled;
  }
  /// For `interrupted`: the interrupt's signal number and wget's exit
  /// status, as one code, and back.
  static int interrupted_code(int signal_number, int status) {
    return signal_number << 8 | status;
  }
  static int interrupt_of(int code) { return code >> 8; }
  static int status_of(int code) { return code & 0xff; }
  /// Whether wget ran and reported success.
  bool completed() const { return kind == Kind::exited && code == 0; }
};

/// The seconds that a wget being ended is given after SIGTERM, before
/// SIGKILL: start() when SIGTERM is sent, then tick() once a second;
/// tick() is true once, on the second when SIGKILL is due, the 10th.
class StopGrace {
 public:
  static constexpr int kSeconds = 10;
  void start() {
    if (seconds_ < 0) seconds_ = 0;
  }
  bool tick() {
    if (seconds_ < 0) return false;
    ++seconds_;
    return seconds_ == kSeconds;
  }

 private:
  int seconds_ = -1;  // seconds since start(), or -1 before it
};

/// Runs `wget --continue --tries=0 --output-document=DOWNNAME -- URL`,
/// found through PATH, with listget's folder, environment and standard
/// streams, and returns how it ended. Standard output is flushed first,
/// so what listget wrote before stands before wget's own output.
///
/// One writer per file: the destination is locked (DestinationLock) and
/// wget inherits the lock's one descriptor, so the lock lasts as long as
/// the wget that writes the file, even past listget's own end. When
/// another process holds the lock, wget is not started and the outcome is
/// `busy`. A FIFO or socket there is `refused`: wget would wait on a FIFO
/// forever. A folder, a device or a file that wget can't write either is
/// left for wget to report, unlocked. A file made for the lock is removed
/// again, while still locked, when the download does not complete and the
/// file is still the same empty file.
///
/// From before the lock is taken until wget has been reaped and its file
/// seen to, listget ignores SIGINT and SIGQUIT; wget starts with their
/// default handling and with listget's signal mask less those two, and
/// listget's previous handling and mask are restored afterwards. A Ctrl-C
/// at the terminal thus ends this download only. While the destination is
/// a file made here, a SIGTERM or SIGHUP is held: wget is not started
/// (or, once started, is waited for), the file is removed when it is
/// still empty, and then listget ends by that signal, as it would have.
/// A signal that listget was started with ignored or blocked is not held:
/// it stops nothing. wget never starts on a file that was removed.
///
/// On NFS, where a host cut off from the server longer than its lease can
/// lose its lock to another host, listget asks about once a second while
/// wget runs, and once when it has ended, whether the lock is still held
/// (DestinationLock::lost). When it is not, wget is ended with SIGTERM
/// (and SIGKILL 10 s later), the file stays as it is, and the outcome is
/// `lock_lost`, whatever wget's status.
///
/// wget's standard output and error are listget's, but for one that is a
/// pipe or socket whose reader has gone: from then on wget gets /dev/null
/// there instead, so that it does not fail on every later entry.
///
/// Whether wget may start, once the lock is taken, is StartGate's
/// decision: the list, the claims, the lock's state, and across runs one
/// URL per file, by the URL that the file records (check_record), read
/// and written where one is missing, locked or not. A file that records
/// another URL is not handed to wget (`other_url`). Where the file can't
/// keep a record, wget runs all the same and `unkept_error` says why;
/// where the record can't be read or written for another reason, wget
/// does not run (`record_failed`). A record written for this entry comes
/// off again when wget wrote nothing to the file and did not complete.
///
/// When `claimed` is given, a file that it holds for another URL (reached
/// under another name: a link, or another case of the name) is not
/// handed to wget: the outcome is `taken`; nor is the list file that it
/// names, known by its identity or by its name in its own folder:
/// `the_list`.
///
/// Throws Failure when an argument holds a NUL character, which no
/// program can be handed. Writes nothing itself.
WgetOutcome run_wget(std::string_view urlStr, std::string_view downname,
                     const Destinations* claimed = nullptr);

#endif  // LISTGET_DOWNLOADER_H_

// Starting wget for one entry of the list.

#ifndef LISTGET_DOWNLOADER_H_
#define LISTGET_DOWNLOADER_H_

#include <string>
#include <string_view>

/// How one entry's wget ended, or why it did not run.
struct WgetOutcome {
  enum class Kind {
    exited,       ///< wget ran and exited with `code`
    killed,       ///< wget ran and was ended by signal `code`
    not_started,  ///< wget could not be started; `code` is the errno value
    busy,         ///< another process holds the destination's lock
    refused,      ///< a FIFO or socket is at the destination; `code` is
                  ///< its S_IFMT type
  };
  Kind kind = Kind::exited;
  int code = 0;
  /// Set when the destination is a file that its file system can't lock
  /// (SMB, or flock(2) failing there): why. wget then ran unlocked.
  /// (The "= {}" lets `{kind, code}` leave it out without GCC's
  /// missing-initializer warning.)
  // NOLINTNEXTLINE(readability-redundant-member-init)
  std::string unlocked_reason = {};

  /// Whether a wget was started for the entry.
  bool started() const { return kind == Kind::exited || kind == Kind::killed; }
  /// Whether wget ran and reported success.
  bool completed() const { return kind == Kind::exited && code == 0; }
};

/// Says how `outcome` went, in words: "wget exit status 8 (server error
/// response)", "wget ended by SIGINT", "cannot start wget: No such file or
/// directory", "another process is writing the file" or "its file is a
/// FIFO".
std::string describe(const WgetOutcome& outcome);

/// What listget does about the lock on a destination file.
struct LockVerdict {
  enum class Kind {
    locked,    ///< the lock is held: this run is the file's one writer
    busy,      ///< another process holds it: leave the file alone
    unlocked,  ///< the file system gives no lock: go on without, and say so
  };
  Kind kind;
  std::string why;  ///< for `unlocked`: the reason, to tell the user
};

/// The verdict for a file on a file system of statfs(2) type `fs_type` on
/// which flock(LOCK_EX | LOCK_NB) gave `flock_error` (0 for success).
/// listget asks first with 0, and calls flock only when that is `locked`:
/// on SMB/CIFS a flock is a mandatory lock that would fail wget's own
/// writes through its other descriptor. EWOULDBLOCK is `busy`; any other
/// error means the file system keeps no locks (ENOLCK, EOPNOTSUPP, ...).
LockVerdict lock_verdict(long fs_type, int flock_error);

/// Ignores SIGPIPE in listget from now on, so that a closed pipe on its
/// standard output becomes a write error instead of the end of the run.
/// Every wget started afterwards still gets the SIGPIPE handling listget
/// itself was started with. Call once, at the start.
void ignore_sigpipe();

/// Runs `wget --continue --tries=0 --output-document=DOWNNAME -- URL`,
/// found through PATH, with listget's folder, environment and standard
/// streams, and returns how it ended. Standard output is flushed first,
/// so what listget wrote before stands before wget's own output.
///
/// One writer per file: the regular file that `downname` names (through
/// any symbolic links) is opened for writing, made empty when missing,
/// never truncated, and locked with flock(2) without waiting. wget
/// inherits that one descriptor, so the lock lasts as long as the wget
/// that writes the file, even past listget's own end. When another process
/// holds the lock, wget is not started and the outcome is `busy`. A FIFO
/// or socket there is `refused`: wget would wait on a FIFO forever.
/// Anything else (a folder, a device, a file that can't be opened for
/// writing) is left for wget to report, unlocked. A file made here for
/// the lock is removed again, while still locked, when the download does
/// not complete and the file is still the same empty file.
///
/// While wget runs, listget ignores SIGINT and SIGQUIT; wget starts with
/// their default handling and with listget's signal mask less those two,
/// and listget's previous handling and mask are restored once wget has
/// been reaped. A Ctrl-C at the terminal thus ends this download only.
///
/// Throws Failure when an argument holds a NUL character, which no
/// program can be handed. Writes nothing itself.
WgetOutcome run_wget(std::string_view urlStr, std::string_view downname);

#endif  // LISTGET_DOWNLOADER_H_

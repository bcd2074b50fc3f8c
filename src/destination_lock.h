// One writer per destination file: the lock that listget takes on a file
// before wget writes it, and what a file system can carry of that lock.

#ifndef LISTGET_DESTINATION_LOCK_H_
#define LISTGET_DESTINATION_LOCK_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "destination_claims.h"
#include "unique_fd.h"

/// What listget does about the lock on a destination file.
struct LockVerdict {
  enum class Kind {
    locked,    ///< the lock is held: this run is the file's one writer
    busy,      ///< another process holds it: leave the file alone
    unlocked,  ///< the file system gives no lock: go on without, and say so
    failed,    ///< taking the lock failed for a reason of the system's
  };
  Kind kind;
  std::string why;  ///< for `unlocked`: the reason, to tell the user
};

/// The verdict for a file on a file system of statfs(2) type `fs_type` on
/// which taking the lock gave `lock_error` (0 for success). listget asks
/// first with 0, and takes the lock only when that is `locked`: on
/// SMB/CIFS a lock is a mandatory one that would fail wget's own writes
/// through its other descriptor. EWOULDBLOCK (flock) and EACCES (a record
/// lock) mean `busy`; ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL and EBADF that the
/// file system keeps no locks; any other error (EIO, ESTALE, ...) is
/// `failed`, never a reason to go on unlocked.
LockVerdict lock_verdict(long fs_type, int lock_error);

/// For one line of /proc/self/mountinfo: when it mounts a file system
/// whose locks, of both kinds that DestinationLock takes, stay on the
/// host that takes them (NFS with local_lock=all, or nolock; Lustre with
/// localflock; sshfs), what says so, as "nfs, local_lock=all" or
/// "fuse.sshfs"; else empty. NFS with local_lock=flock still carries the
/// record lock to the server. The options are compared whole, never as
/// parts of a word.
std::string host_local_lock(std::string_view mountinfo_line);

/// host_local_lock for the mount whose device is `device` (st_dev of a
/// folder on it), read from the mount table at `mountinfo_path`
/// (/proc/self/mountinfo). Empty when the table can't be read or has no
/// such mount: nothing is then known against the lock.
std::string host_local_lock_of(const std::string& mountinfo_path, dev_t device);

/// The one writer of a destination file. The constructor opens the
/// regular file that `downname` names (through any symbolic links) for
/// writing, making it empty when it is missing and never truncating it,
/// and locks it without waiting, twice over: with flock(2), which
/// flock(1) and other runs on this host see and which NFS carries to the
/// server, and with an open file description lock (F_OFD_SETLK over the
/// whole file), which conflicts with the record locks that an NFS server
/// keeps for its clients. Both locks belong to the open file, so they
/// last while any process holds the descriptor: wget, which inherits it,
/// keeps them to its end. The open itself waits only where another
/// process holds a lease on the file (an oplock, a delegation): for the
/// holder to let go, at most the kernel's lease-break time, as wget's
/// open would.
///
/// A name that changes under it (another run removing the file it made,
/// or putting another one there) is looked up again; one that keeps
/// changing counts as busy rather than get a second writer. wget may run
/// without the lock only where the file system gives none (`unlocked`)
/// or where wget could not write the file either (`none`), as the open
/// that wget would make shows. Any other error on the way, a passing one
/// on a network file system included, is `failed`.
///
/// Not copyable. The descriptor is closed when the object goes away.
class DestinationLock {
 public:
  enum class State {
    held,        ///< locked here; fd() is the descriptor
    busy,        ///< another process holds the lock
    unlocked,    ///< a regular file that its file system can't lock;
                 ///< fd() is the descriptor, open but not locked
    in_the_way,  ///< a FIFO or a socket; type() says which
    none,        ///< nothing wget could write: a folder, a device, no
                 ///< permission, a read-only file system
    failed,      ///< the file could not be opened or made, or not
                 ///< locked, for a reason of the system's; failed_at()
                 ///< and error() say which
  };
  /// For `failed`: the step that failed.
  enum class FailedAt {
    opening,  ///< looking up, opening or making the file
    locking,  ///< locking it, or making sure of it once locked
  };

  explicit DestinationLock(std::string downname);
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

  State state() const { return state_; }
  /// The destination's path, as given.
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  /// For `in_the_way`: S_IFIFO or S_IFSOCK.
  mode_t type() const { return type_; }
  /// For `failed`: the errno value.
  int error() const { return error_; }
  /// For `none`: the errno value of listget's own open, which wget's will
  /// meet too (ENAMETOOLONG: a name longer than the folder takes); 0 where
  /// none was made (a folder or a device there).
  int unwritable_error() const { return unwritable_; }
  /// For `failed`: the step that failed.
  FailedAt failed_at() const { return failed_at_; }
  /// The statfs(2) type of the file's file system, once it was opened.
  long fs_type() const { return fs_type_; }

  /// Whether the lock, held, is on a file system that can lose it while
  /// it is held: NFS, whose server gives the lock of a host it lost touch
  /// with for longer than the lease to another host that asks.
  bool can_be_lost() const;
  /// Whether the held lock was lost. On NFSv4.2, lseek(SEEK_DATA) goes to
  /// the server with the state of the open file that holds the lock; once
  /// the server has given the lock away, it fails with EIO on that
  /// descriptor alone (on a soft mount, a time-out gives EIO too: the file
  /// is in doubt either way). NFSv4.1 says nothing so, and NFSv3 keeps the
  /// lock on the server. One system call; false where can_be_lost() is.
  bool lost() const;
  /// For `unlocked`: why the file system gives no lock.
  const std::string& why_unlocked() const { return why_unlocked_; }
  /// Whether the file was made here, for the lock, and has not been
  /// removed again.
  bool made_here() const { return !made_name_.empty(); }
  /// The file that was opened for the lock, when one was (`held`, `busy`,
  /// `unlocked`, and `failed` once opened) and discard() has not removed
  /// it; else null.
  const FileId* file() const { return opened_ ? &file_ : nullptr; }

  /// Removes the file again when it was made here and is still the same
  /// empty file: an entry that did not complete leaves nothing behind.
  /// Called while the lock is still held, so that no other run can have
  /// started on the file (where the file system keeps no locks, runs that
  /// overlap are not kept apart anyway). A file that was there before is
  /// never removed.
  void discard();

 private:
  enum class Step { done, again };
  Step attempt();
  Step fail(FailedAt at, int error);
  Step open_existing();
  Step open_unseen();
  Step open_under_lease();
  Step make_missing();
  Step lock_opened();
  Step open_failed(int open_error);
  void forget_made();

  const std::string path_;
  UniqueFd fd_;
  State state_ = State::none;
  mode_t type_ = 0;
  int error_ = 0;
  int unwritable_ = 0;
  FailedAt failed_at_ = FailedAt::opening;
  long fs_type_ = 0;
  std::string why_unlocked_;
  // The file made here: the folder it was made in (none: the current
  // folder), and its name there; an empty name when none was made.
  UniqueFd made_;
  std::string made_name_;
  FileId file_;
  bool opened_ = false;  // file_ names the file opened for the lock
};

#endif  // LISTGET_DESTINATION_LOCK_H_

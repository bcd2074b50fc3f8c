#include "destination_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Whether `fs_type` (statfs f_type) is an SMB/CIFS mount: CIFS, SMB2 and
// the old smbfs.
bool is_smb(long fs_type) {
  const auto type = static_cast<unsigned long>(fs_type) & 0xFFFFFFFFUL;
  return type == 0xFF534D42UL || type == 0xFE534D42UL || type == 0x517BUL;
}

// Whether a look-up or open that failed with `error` fails wget's own
// open the same way, so that wget, run without the lock, can only say so
// itself: no access, a read-only file system, links in a loop, a name too
// long, a file where a folder should be, a name the file system can't
// hold. Any other error (EIO, ESTALE and ETIMEDOUT on a network file
// system, ENOMEM) says nothing of what wget would meet, and a file that
// wget might write is never left to it unlocked.
bool fails_wget_too(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ELOOP:
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
    case EILSEQ:  // a name the file system can't hold (exFAT, not UTF-8)
      return true;
    default:
      return false;
  }
}

// The folder and the name in it where wget would create the file that a
// path names when nothing is there.
struct MissingTarget {
  enum class Kind {
    found,        ///< `folder` and `name` say where
    exists,       ///< something is there after all: look again
    unreachable,  ///< no file can be made there: a missing folder on the
                  ///< way, links in a loop, no access
    failed,       ///< a look-up failed for a reason of the system's:
                  ///< `error` says which
  };
  Kind kind = Kind::unreachable;
  int error = 0;
  UniqueFd folder;  ///< none: `name` is relative to the current folder
  std::string name;
};

// A MissingTarget for a look-up that failed with `error`.
MissingTarget lookup_failed(int error) {
  MissingTarget target;
  target.kind = error == ENOENT || fails_wget_too(error)
                    ? MissingTarget::Kind::unreachable
                    : MissingTarget::Kind::failed;
  target.error = error;
  return target;
}

// Opens the folder `path` relative to `at` for use with the *at() calls:
// "" is `at` itself.
UniqueFd open_folder(int at, const std::string& path) {
  return UniqueFd(openat(at, path.empty() ? "." : path.c_str(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Splits `path` at its last "/" into the folder part (with a lone leading
// "/" kept, so "/x" gives "/") and the name.
std::pair<std::string, std::string> split_last(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// Where wget would create the file that `path` names: the first name that
// does not exist when `path`'s symbolic links are followed. A link to a
// missing target is followed to that target. Each link is read relative
// to the folder that holds it (readlinkat), so no joined path grows past
// what the system takes, however long the chain.
MissingTarget missing_target(const std::string& path) {
  constexpr int kMostLinks = 40;  // as the kernel allows
  MissingTarget target;
  // Most often the name itself is missing: no link to follow, no folder
  // to open.
  struct stat own;
  if (lstat(path.c_str(), &own) != 0) {
    if (errno != ENOENT) return lookup_failed(errno);
    target.kind = MissingTarget::Kind::found;
    target.name = path;
    return target;
  }
  if (!S_ISLNK(own.st_mode)) {
    target.kind = MissingTarget::Kind::exists;
    return target;
  }
  auto [folder_part, name] = split_last(path);
  UniqueFd folder = open_folder(AT_FDCWD, folder_part);
  for (int link = 0; link <= kMostLinks && !name.empty(); ++link) {
    if (!folder.valid()) return lookup_failed(errno);
    struct stat info;
    if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return lookup_failed(errno);
      target.kind = MissingTarget::Kind::found;
      target.folder = std::move(folder);
      target.name = std::move(name);
      return target;
    }
    if (!S_ISLNK(info.st_mode)) {
      target.kind = MissingTarget::Kind::exists;
      return target;
    }
    std::string link_text(256, '\0');
    for (;;) {
      const ssize_t length = readlinkat(folder.get(), name.c_str(),
                                        link_text.data(), link_text.size());
      if (length < 0) {
        // Replaced by something else since the look: look again.
        if (errno == EINVAL || errno == ENOENT) {
          target.kind = MissingTarget::Kind::exists;
          return target;
        }
        return lookup_failed(errno);
      }
      if (static_cast<size_t>(length) < link_text.size()) {
        link_text.resize(static_cast<size_t>(length));
        break;
      }
      link_text.resize(link_text.size() * 2);
    }
    if (link_text.empty()) return target;  // no such link can be made
    // A relative target counts from the link's own folder, an absolute
    // one from the root.
    auto [next_folder, next_name] = split_last(link_text);
    folder = open_folder(link_text.front() == '/' ? AT_FDCWD : folder.get(),
                         next_folder);
    name = std::move(next_name);
  }
  return target;
}

// Takes an open file description lock for writing over the whole of the
// file open at `fd`, without waiting. Returns 0 or the errno value.
int lock_record(int fd) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far it grows
  whole.l_pid = 0;  // as F_OFD_SETLK wants
  return fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : errno;
}

// The words of `text` between `separator`s.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> words;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, from)) {
    words.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  words.push_back(text.substr(from));
  return words;
}

}  // namespace

LockVerdict lock_verdict(long fs_type, int lock_error) {
  using Kind = LockVerdict::Kind;
  if (is_smb(fs_type)) {
    return {Kind::unlocked,
            "an SMB share turns a lock into one that stops wget's own writes"};
  }
  switch (lock_error) {
    case 0:
      return {Kind::locked, {}};
    case EWOULDBLOCK:
    case EACCES:
      return {Kind::busy, {}};
    // What file systems without locks say: NFS with nolock (ENOLCK),
    // Lustre with noflock (ENOSYS), kernels without open file description
    // locks (EINVAL), NFSv4 on a descriptor it can't lock (EBADF).
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
    case EINVAL:
    case EBADF:
      return {Kind::unlocked, std::strerror(lock_error)};
    default:
      return {Kind::failed, std::strerror(lock_error)};
  }
}

std::string host_local_lock(std::string_view mountinfo_line) {
  // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT MOUNT-OPTIONS [OPTIONAL...] -
  // TYPE SOURCE SUPER-OPTIONS
  const std::vector<std::string_view> fields = split(mountinfo_line, ' ');
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 1 >= fields.size()) return {};
  const std::string_view type = fields[separator + 1];
  std::vector<std::string_view> options = split(fields[5], ',');
  if (separator + 3 < fields.size()) {
    const std::vector<std::string_view> super_options =
        split(fields[separator + 3], ',');
    options.insert(options.end(), super_options.begin(), super_options.end());
  }
  const auto has = [&options](std::string_view wanted) {
    return std::find(options.begin(), options.end(), wanted) != options.end();
  };
  const auto with = [type](std::string_view option) {
    return std::string(type).append(", ").append(option);
  };
  if (type == "nfs" || type == "nfs4") {
    // With local_lock=flock (or posix) only one of the two locks stays on
    // the client; the other still reaches the server and keeps the runs
    // of other hosts out.
    for (const std::string_view option : {"local_lock=all", "nolock"}) {
      if (has(option)) return with(option);
    }
  } else if (type == "lustre") {
    if (has("localflock")) return with("localflock");
  } else if (type == "fuse.sshfs") {
    return std::string(type);
  }
  return {};
}

std::string host_local_lock_of(const std::string& mountinfo_path,
                               dev_t device) {
  std::ifstream table(mountinfo_path);
  const std::string wanted =
      std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(table, line);) {
    const std::vector<std::string_view> fields = split(line, ' ');
    if (fields.size() > 2 && fields[2] == wanted) return host_local_lock(line);
  }
  return {};
}

DestinationLock::DestinationLock(std::string downname)
    : path_(std::move(downname)) {
  // A name that changes between the look and the lock is looked up
  // again; one that keeps changing under listget is left alone rather
  // than given a second writer.
  constexpr int kTries = 16;
  for (int attempt_number = 0; attempt_number < kTries; ++attempt_number) {
    if (attempt() == Step::done) return;
  }
  fd_.reset();
  forget_made();
  opened_ = false;  // the name never stood still on one file
  state_ = State::busy;
}

bool DestinationLock::can_be_lost() const {
  constexpr long kNfs = 0x6969;  // NFS_SUPER_MAGIC
  return state_ == State::held && fs_type_ == kNfs;
}

bool DestinationLock::lost() const {
  return can_be_lost() && lseek(fd_.get(), 0, SEEK_DATA) < 0 && errno == EIO;
}

void DestinationLock::discard() {
  if (made_name_.empty()) return;
  const int folder = made_.valid() ? made_.get() : AT_FDCWD;
  struct stat info;
  if (fstatat(folder, made_name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == file_.device && info.st_ino == file_.inode &&
      info.st_size == 0 && unlinkat(folder, made_name_.c_str(), 0) == 0) {
    opened_ = false;
  }
  forget_made();
}

void DestinationLock::forget_made() {
  made_.reset();
  made_name_.clear();
}

DestinationLock::Step DestinationLock::attempt() {
  fd_.reset();
  forget_made();
  opened_ = false;
  state_ = State::none;
  unwritable_ = 0;
  struct stat info;
  if (stat(path_.c_str(), &info) == 0) {
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
      state_ = State::in_the_way;
      type_ = info.st_mode & S_IFMT;
      return Step::done;
    }
    // Only regular files are opened: opening a device can do things of
    // its own. A folder or a device is wget's to report.
    if (!S_ISREG(info.st_mode)) return Step::done;
    return open_existing();
  }
  if (errno == ENOENT) return make_missing();
  return open_unseen();
}

namespace {

// Doesn't wait (on a FIFO, on a lease's holder), never takes a
// controlling terminal, never truncates.
// Appends, as wget does when it resumes: an append-only file (chattr +a)
// opens only so.
constexpr int kOpenFlags =
    O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

DestinationLock::Step DestinationLock::fail(FailedAt at, int error) {
  state_ = State::failed;
  failed_at_ = at;
  error_ = error;
  fd_.reset();
  // A file made here stays, empty, unless the lock is held: without it,
  // another run may have opened it since, and would lose it.
  forget_made();
  return Step::done;
}

DestinationLock::Step DestinationLock::open_failed(int open_error) {
  switch (open_error) {
    // wget can't write the file either, and will say so itself.
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      unwritable_ = open_error;
      return Step::done;
    // The name stands for something else than at the look.
    case ENOENT:
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
    case ENXIO:
    case ELOOP:
      return Step::again;
    default:
      // A name too long, or one the file system can't hold: wget's own
      // open meets the same.
      if (fails_wget_too(open_error)) {
        unwritable_ = open_error;
        return Step::done;
      }
      return fail(FailedAt::opening, open_error);
  }
}

DestinationLock::Step DestinationLock::open_existing() {
  fd_ = UniqueFd(open(path_.c_str(), kOpenFlags));
  if (fd_.valid()) return lock_opened();
  if (errno == EWOULDBLOCK) return open_under_lease();
  return open_failed(errno);
}

DestinationLock::Step DestinationLock::open_unseen() {
  // The name could not be looked at, for another reason than a missing
  // file. The open that wget would make shows whether wget could write
  // the file: where it can't, wget says so itself; where it can, the file
  // is locked like any other; any other error fails the entry.
  fd_ = UniqueFd(open(path_.c_str(), kOpenFlags));
  if (fd_.valid()) return lock_opened();
  const int open_error = errno;
  if (open_error == ENOENT) return make_missing();
  if (open_error == EWOULDBLOCK) return open_under_lease();
  if (fails_wget_too(open_error)) {
    unwritable_ = open_error;
    return Step::done;
  }
  return fail(FailedAt::opening, open_error);
}

DestinationLock::Step DestinationLock::open_under_lease() {
  // Another process holds a lease on the file (a Samba oplock, an NFS
  // server's delegation): a blocking open waits for the holder to let go,
  // at most as long as /proc/sys/fs/lease-break-time says, as wget's own
  // open would. It opens the file that was looked at, through its O_PATH
  // descriptor, never whatever has taken the name since: a FIFO put there
  // would block it for good.
  const UniqueFd looked_at(open(path_.c_str(), O_PATH | O_CLOEXEC));
  if (!looked_at.valid()) return open_failed(errno);
  struct stat info;
  if (fstat(looked_at.get(), &info) != 0) return open_failed(errno);
  if (!S_ISREG(info.st_mode)) return Step::again;
  const std::string reopen = "/proc/self/fd/" + std::to_string(looked_at.get());
  fd_ = UniqueFd(open(reopen.c_str(), kOpenFlags & ~O_NONBLOCK));
  if (fd_.valid()) return lock_opened();
  // Without /proc, say what the first open met.
  return open_failed(errno == ENOENT ? EWOULDBLOCK : errno);
}

DestinationLock::Step DestinationLock::make_missing() {
  // Nothing there, or a symbolic link to nothing: make the file that wget
  // would make, where it would make it.
  MissingTarget target = missing_target(path_);
  switch (target.kind) {
    case MissingTarget::Kind::exists:
      return Step::again;
    case MissingTarget::Kind::unreachable:
      return Step::done;
    case MissingTarget::Kind::failed:
      return fail(FailedAt::opening, target.error);
    case MissingTarget::Kind::found:
      break;
  }
  fd_ = UniqueFd(openat(target.folder.valid() ? target.folder.get() : AT_FDCWD,
                        target.name.c_str(), kOpenFlags | O_CREAT | O_EXCL,
                        0666));
  if (fd_.valid()) {
    made_ = std::move(target.folder);
    made_name_ = std::move(target.name);
    return lock_opened();
  }
  const int make_error = errno;
  // A folder on the way is missing or no folder: wget can't make the file
  // either. (A name that changed gives EEXIST here.) Nor can it make one
  // whose name the file system refuses only when a file is made: vfat
  // looks "a?b" up as missing and refuses to make it with EINVAL.
  if (make_error == ENOENT || make_error == ENOTDIR || make_error == ELOOP ||
      make_error == EINVAL) {
    return Step::done;
  }
  return open_failed(make_error);
}

DestinationLock::Step DestinationLock::lock_opened() {
  mode_t opened_type = 0;
  const int identify_error = identify(fd_.get(), file_, &opened_type);
  if (identify_error != 0) return fail(FailedAt::opening, identify_error);
  // Swapped for something else between the look and the open.
  if (opened_type != S_IFREG) return Step::again;
  opened_ = true;

  // Which file system it is decides whether a lock may be taken at all.
  struct statfs file_system = {};
  if (fstatfs(fd_.get(), &file_system) != 0) {
    return fail(FailedAt::locking, errno);
  }
  fs_type_ = file_system.f_type;
  LockVerdict verdict = lock_verdict(fs_type_, 0);
  if (verdict.kind == LockVerdict::Kind::locked) {
    int lock_error = flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (lock_error == 0) lock_error = lock_record(fd_.get());
    verdict = lock_verdict(fs_type_, lock_error);
    if (verdict.kind == LockVerdict::Kind::failed) {
      return fail(FailedAt::locking, lock_error);
    }
  }
  switch (verdict.kind) {
    case LockVerdict::Kind::busy:
      forget_made();  // someone else's now
      fd_.reset();
      state_ = State::busy;
      return Step::done;
    case LockVerdict::Kind::unlocked:
      // The file stays open, unlocked, for the URL it records; one made
      // here is removed again, as a locked one is, when the download
      // does not complete and it is still empty.
      state_ = State::unlocked;
      why_unlocked_ = std::move(verdict.why);
      return Step::done;
    case LockVerdict::Kind::failed:  // taken care of above
    case LockVerdict::Kind::locked:
      break;
  }
  // Another run may have removed the file (one it made, for a download
  // that failed) or put another in its place between the open and the
  // lock. The lock is worth something only on the file that the name
  // still stands for.
  struct stat named;
  if (stat(path_.c_str(), &named) != 0) {
    const int look_error = errno;
    discard();
    if (look_error == ENOENT) return Step::again;
    return fail(FailedAt::locking, look_error);
  }
  if (named.st_dev != file_.device || named.st_ino != file_.inode) {
    discard();
    return Step::again;
  }
  // wget, which resumes from the size it sees, must see what the last
  // writer left, also when that was on another host: ask the file system
  // itself, not a cache of this host's, now that no one writes. Without
  // that answer, wget might resume from a size that is out of date.
  struct statx fresh;
  if (statx(fd_.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE,
            &fresh) != 0) {
    const int refresh_error = errno;
    discard();
    return fail(FailedAt::locking, refresh_error);
  }
  state_ = State::held;
  return Step::done;
}

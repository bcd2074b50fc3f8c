#include "downloader.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "failure.h"
#include "unique_fd.h"

// The environment handed to wget unchanged. POSIX has the program declare
// it; glibc's <unistd.h> does so too, but only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// Ignores SIGINT and SIGQUIT and blocks SIGCHLD for as long as it lives,
// then puts back what was there before, on every way out.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_interrupt_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &old_mask_);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  /// The signal mask listget had before; wget starts with it.
  const sigset_t& old_mask() const { return old_mask_; }

 private:
  struct sigaction old_interrupt_ = {};
  struct sigaction old_quit_ = {};
  sigset_t old_mask_{};
};

// posix_spawnattr_t, destroyed on every way out.
class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (init_error_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  /// Sets SIGINT and SIGQUIT, and SIGPIPE when `default_pipe`, to their
  /// default handling in the child, even when listget itself has them
  /// ignored, and gives the child `mask` less SIGINT and SIGQUIT: a
  /// Ctrl-C must reach wget even when listget was started with them
  /// blocked. Returns 0 or an error number.
  int reset_signals(sigset_t mask, bool default_pipe) {
    if (init_error_ != 0) return init_error_;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    if (default_pipe) sigaddset(&defaults, SIGPIPE);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGQUIT);
    int error = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &mask);
    if (error == 0) {
      error = posix_spawnattr_setflags(
          &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return error;
  }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  const int init_error_;
};

// Where wget would create the file that `path` names: the first name that
// does not exist when `path`'s symbolic links are followed. A link to a
// missing target is followed to that target. Empty when something exists
// there after all, or the links go round in a loop.
std::string missing_target(std::string path) {
  constexpr int kMostLinks = 40;  // as the kernel allows
  for (int link = 0; link <= kMostLinks; ++link) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? path : std::string();
    }
    if (!S_ISLNK(info.st_mode)) return {};
    std::string target(256, '\0');
    for (;;) {
      const ssize_t length =
          readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return {};
      if (static_cast<size_t>(length) < target.size()) {
        target.resize(static_cast<size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    // A relative target counts from the link's own folder.
    const size_t slash = path.rfind('/');
    if (!target.empty() && target.front() != '/' &&
        slash != std::string::npos) {
      target.insert(0, path, 0, slash + 1);
    }
    path = std::move(target);
  }
  return {};
}

// Whether `fs_type` (statfs f_type) is an SMB/CIFS mount: CIFS, SMB2 and
// the old smbfs.
bool is_smb(long fs_type) {
  const auto type = static_cast<unsigned long>(fs_type) & 0xFFFFFFFFUL;
  return type == 0xFF534D42UL || type == 0xFE534D42UL || type == 0x517BUL;
}

// The one writer of a destination file: listget opens the file for
// writing and takes an exclusive flock(2) on it, then hands that
// descriptor to wget. The lock belongs to the open file, so it lasts
// while any process, wget included, holds the descriptor. Writing access
// is what NFS needs: there flock is a byte-range lock over the whole
// file, and an exclusive one wants a descriptor open for writing.
class DestinationLock {
 public:
  enum class State {
    held,        ///< locked by listget; fd() is the descriptor
    busy,        ///< another process holds the lock
    unlocked,    ///< a regular file that its file system can't lock
    in_the_way,  ///< a FIFO or a socket; type() says which
    none,        ///< nothing to lock: a folder, a device, no access
  };

  explicit DestinationLock(std::string downname) : path_(std::move(downname)) {
    // A file removed by another run between its open and its lock is
    // looked up again; a name that keeps changing under listget is left
    // alone rather than given a second writer.
    constexpr int kTries = 16;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (!try_lock()) return;
    }
    fd_.reset();
    state_ = State::busy;
  }
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

  State state() const { return state_; }
  int fd() const { return fd_.get(); }
  mode_t type() const { return type_; }
  /// For `unlocked`: why the file system gives no lock.
  const std::string& why_unlocked() const { return why_unlocked_; }

  /// Removes the file again when it was made here and is still the same
  /// empty file: an entry that did not complete leaves nothing behind.
  /// run_wget calls it while the lock is still held, so that no other run
  /// can have started on the file.
  void discard() {
    if (created_.empty()) return;
    struct stat info;
    if (stat(created_.c_str(), &info) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_ && info.st_size == 0) {
      unlink(created_.c_str());
    }
    created_.clear();
  }

 private:
  // One attempt at opening and locking; returns true when the file went
  // away under it and another attempt is due.
  bool try_lock() {
    // Never blocks, never takes a controlling terminal, never truncates.
    // Only regular files are opened: opening a device can do things of
    // its own.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd_.reset();
    created_.clear();
    struct stat info;
    if (stat(path_.c_str(), &info) == 0) {
      if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        state_ = State::in_the_way;
        type_ = info.st_mode & S_IFMT;
        return false;
      }
      if (!S_ISREG(info.st_mode)) return false;
      fd_ = UniqueFd(open(path_.c_str(), kFlags));
    } else if (errno == ENOENT) {
      // Nothing there, or a symbolic link to nothing: make the file that
      // wget would make, where it would make it.
      const std::string target = missing_target(path_);
      // Empty: something appeared there meanwhile. Look again.
      if (target.empty()) return true;
      fd_ = UniqueFd(open(target.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
      if (fd_.valid()) {
        created_ = target;
      } else if (errno == EEXIST) {
        return true;  // made meanwhile: look again
      }
    }
    // No permission to write, a read-only file system and the like: wget
    // will say what it must.
    if (!fd_.valid()) return false;
    if (fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      fd_.reset();
      return false;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;

    struct statfs file_system = {};
    const long fs_type =
        fstatfs(fd_.get(), &file_system) == 0 ? file_system.f_type : 0;
    LockVerdict verdict = lock_verdict(fs_type, 0);
    if (verdict.kind == LockVerdict::Kind::locked) {
      const int error = flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
      verdict = lock_verdict(fs_type, error);
    }
    switch (verdict.kind) {
      case LockVerdict::Kind::busy:
        created_.clear();  // someone else's now
        fd_.reset();
        state_ = State::busy;
        return false;
      case LockVerdict::Kind::unlocked:
        // wget makes its file itself; one made here would only stay
        // behind when the download fails.
        discard();
        fd_.reset();
        state_ = State::unlocked;
        why_unlocked_ = std::move(verdict.why);
        return false;
      case LockVerdict::Kind::locked:
        break;
    }
    // Another run may have removed the file (one it made, for a download
    // that failed) between the open and the lock. The lock is worth
    // something only on the file that the name still stands for.
    struct stat named;
    if (stat(path_.c_str(), &named) != 0 || named.st_dev != device_ ||
        named.st_ino != inode_) {
      discard();
      return true;
    }
    // wget, which resumes from the size it sees, must see what the last
    // writer left, also when that was on another host: ask the file
    // system itself, not a cache of this host's, now that no one writes.
    struct statx fresh;
    statx(fd_.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE,
          &fresh);
    state_ = State::held;
    return false;
  }

  const std::string path_;
  UniqueFd fd_;
  State state_ = State::none;
  mode_t type_ = 0;
  std::string why_unlocked_;
  std::string created_;  // the file made here for the lock, or empty
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// What wget's exit statuses mean, as its manual gives them.
const char* wget_status_meaning(int status) {
  switch (status) {
    case 1:
      return "generic error";
    case 2:
      return "parse error";
    case 3:
      return "file I/O error";
    case 4:
      return "network failure";
    case 5:
      return "SSL verification failure";
    case 6:
      return "username/password authentication failure";
    case 7:
      return "protocol error";
    case 8:
      return "server error response";
    default:
      return nullptr;
  }
}

// Linux refuses any single argument longer than 32 pages (MAX_ARG_STRLEN)
// with E2BIG. Knowing it up front spares copying a multi-megabyte line
// into arguments that can never be handed over.
size_t longest_argument() {
  static const size_t longest =
      32 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) - 1;
  return longest;
}

constexpr std::string_view kOutputOption = "--output-document=";

// Whether wget starts with SIGPIPE's default handling: listget ignores it
// for its own writes (ignore_sigpipe), wget gets what listget was started
// with.
bool pipe_default_for_wget = false;

// Starts wget with `argv` and waits for it, in glibc's system() order,
// which keeps races out: SIGINT and SIGQUIT are ignored before the child
// exists, and SIGCHLD is blocked so no handler can reap it first.
WgetOutcome spawn_and_wait(char* const argv[]) {
  const SignalGuard guard;
  SpawnAttributes attributes;
  int error = attributes.reset_signals(guard.old_mask(), pipe_default_for_wget);
  pid_t child = 0;
  if (error == 0) {
    error =
        posix_spawnp(&child, argv[0], nullptr, attributes.get(), argv, environ);
  }
  if (error != 0) return {WgetOutcome::Kind::not_started, error};
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Only a SIGCHLD that listget's starter left ignored loses the status
  // (the kernel reaps the child itself); nothing is known to have failed.
  if (waited < 0) return {WgetOutcome::Kind::exited, 0};
  if (WIFSIGNALED(status)) return {WgetOutcome::Kind::killed, WTERMSIG(status)};
  return {WgetOutcome::Kind::exited, WEXITSTATUS(status)};
}

}  // namespace

std::string describe(const WgetOutcome& outcome) {
  switch (outcome.kind) {
    case WgetOutcome::Kind::exited: {
      std::string text = "wget exit status " + std::to_string(outcome.code);
      if (const char* meaning = wget_status_meaning(outcome.code)) {
        text.append(" (").append(meaning).append(")");
      }
      return text;
    }
    case WgetOutcome::Kind::killed: {
      const char* name = sigabbrev_np(outcome.code);
      return name != nullptr
                 ? std::string("wget ended by SIG") + name
                 : "wget ended by signal " + std::to_string(outcome.code);
    }
    case WgetOutcome::Kind::not_started:
      return std::string("cannot start wget: ") + std::strerror(outcome.code);
    case WgetOutcome::Kind::busy:
      return "another process is writing the file";
    case WgetOutcome::Kind::refused:
      return static_cast<mode_t>(outcome.code) == S_IFSOCK
                 ? "its file is a socket"
                 : "its file is a FIFO";
  }
  return {};
}

LockVerdict lock_verdict(long fs_type, int flock_error) {
  using Kind = LockVerdict::Kind;
  if (is_smb(fs_type)) {
    return {Kind::unlocked,
            "an SMB share turns a lock into one that stops wget's own writes"};
  }
  if (flock_error == 0) return {Kind::locked, {}};
  if (flock_error == EWOULDBLOCK) return {Kind::busy, {}};
  return {Kind::unlocked, std::strerror(flock_error)};
}

void ignore_sigpipe() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old = {};
  if (sigaction(SIGPIPE, &ignore, &old) == 0) {
    pipe_default_for_wget = old.sa_handler != SIG_IGN;
  }
}

WgetOutcome run_wget(std::string_view urlStr, std::string_view downname) {
  if (urlStr.find('\0') != std::string_view::npos ||
      downname.find('\0') != std::string_view::npos) {
    throw Failure{
        "cannot start wget", std::nullopt, "the URL holds a NUL character", {}};
  }
  // wget writes to the same streams: what listget wrote must be out first.
  std::fflush(stdout);
  if (urlStr.size() > longest_argument() ||
      kOutputOption.size() + downname.size() > longest_argument()) {
    return {WgetOutcome::Kind::not_started, E2BIG};
  }

  std::string output_option;
  output_option.reserve(kOutputOption.size() + downname.size());
  output_option.append(kOutputOption).append(downname);
  std::string url(urlStr);
  char program[] = "wget";
  char resume[] = "--continue";
  char retry[] = "--tries=0";
  char end_of_options[] = "--";
  char* const argv[] = {
      program,        resume,     retry,  output_option.data(),
      end_of_options, url.data(), nullptr};

  DestinationLock lock{std::string(downname)};
  switch (lock.state()) {
    case DestinationLock::State::busy:
      return {WgetOutcome::Kind::busy, 0};
    case DestinationLock::State::in_the_way:
      return {WgetOutcome::Kind::refused, static_cast<int>(lock.type())};
    case DestinationLock::State::held:
      // The lock's descriptor is the one wget inherits; listget's own
      // copy is closed when `lock` goes away, after wget has ended.
      fcntl(lock.fd(), F_SETFD, 0);
      break;
    case DestinationLock::State::unlocked:
    case DestinationLock::State::none:
      break;
  }

  WgetOutcome outcome = spawn_and_wait(argv);
  if (!outcome.completed()) lock.discard();  // while still locked
  if (lock.state() == DestinationLock::State::unlocked) {
    outcome.unlocked_reason = lock.why_unlocked();
  }
  return outcome;
}

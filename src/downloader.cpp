#include "downloader.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

  /// Sets SIGINT and SIGQUIT to their default handling in the child, even
  /// when listget itself was started with them ignored, and gives the
  /// child `mask`. Returns 0 or an error number.
  int reset_signals(const sigset_t& mask) {
    if (init_error_ != 0) return init_error_;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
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

// The one writer of a destination file: listget opens the file and takes
// an exclusive flock(2) on it, then hands that descriptor to wget. The
// lock belongs to the open file, so it lasts while any process, wget
// included, holds the descriptor.
class DestinationLock {
 public:
  enum class State {
    held,  ///< locked by listget; fd() is the descriptor
    busy,  ///< another process holds the lock
    none,  ///< nothing lockable there: not a regular file, or not opened
  };

  explicit DestinationLock(const std::string& downname) : path_(downname) {
    // Never blocks (a FIFO, a lock), never takes a controlling terminal,
    // never truncates. Only regular files are opened: opening a device
    // can do things of its own.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat info;
    if (stat(path_.c_str(), &info) == 0) {
      if (!S_ISREG(info.st_mode)) return;
      fd_ = UniqueFd(open(path_.c_str(), kFlags));
    } else if (errno == ENOENT) {
      fd_ = UniqueFd(open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
      if (fd_.valid()) {
        created_ = true;
      } else if (errno == EEXIST) {  // made meanwhile
        fd_ = UniqueFd(open(path_.c_str(), kFlags));
      }
    }
    // No permission, a read-only file system and the like: wget will say.
    if (!fd_.valid()) return;
    if (fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      fd_.reset();
      return;
    }
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) state_ = State::busy;
      fd_.reset();
      created_ = false;  // someone else's now
      return;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    state_ = State::held;
  }
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

  State state() const { return state_; }
  int fd() const { return fd_.get(); }

  /// Removes the file again when it was made here and is still the same
  /// empty file: a wget that never started leaves nothing behind.
  void discard() {
    if (!created_ || state_ != State::held) return;
    struct stat info;
    if (stat(path_.c_str(), &info) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_ && info.st_size == 0) {
      unlink(path_.c_str());
    }
    created_ = false;
  }

 private:
  const std::string path_;
  UniqueFd fd_;
  State state_ = State::none;
  bool created_ = false;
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
  }
  return {};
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
  if (lock.state() == DestinationLock::State::busy) {
    return {WgetOutcome::Kind::busy, 0};
  }
  // The lock's descriptor is the one wget inherits; listget's own copy is
  // closed when `lock` goes away, after wget has ended.
  if (lock.state() == DestinationLock::State::held) {
    fcntl(lock.fd(), F_SETFD, 0);
  }

  // The order keeps races out: SIGINT and SIGQUIT are ignored before the
  // child exists, and SIGCHLD is blocked so no handler can reap it first.
  SignalGuard guard;
  SpawnAttributes attributes;
  int error = attributes.reset_signals(guard.old_mask());
  pid_t child = 0;
  if (error == 0) {
    error =
        posix_spawnp(&child, program, nullptr, attributes.get(), argv, environ);
  }
  if (error != 0) {
    lock.discard();
    return {WgetOutcome::Kind::not_started, error};
  }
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

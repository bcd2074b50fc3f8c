#include "downloader.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "failure.h"

namespace {

// Ignores SIGINT and SIGQUIT and blocks SIGCHLD for as long as it lives,
// then puts back what was there before, on every way out.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction ignore {};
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
  struct sigaction old_interrupt_ {};
  struct sigaction old_quit_ {};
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

void report_not_started(int error) {
  std::fprintf(stderr, "listget: cannot start wget: %s\n",
               std::strerror(error));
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

void run_wget(std::string_view urlStr, std::string_view downname) {
  if (urlStr.find('\0') != std::string_view::npos ||
      downname.find('\0') != std::string_view::npos) {
    throw Failure{
        "cannot start wget", std::nullopt, "the URL holds a NUL character", {}};
  }
  std::fflush(stdout);
  if (urlStr.size() > longest_argument() ||
      kOutputOption.size() + downname.size() > longest_argument()) {
    report_not_started(E2BIG);
    return;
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
    report_not_started(error);
    return;
  }
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

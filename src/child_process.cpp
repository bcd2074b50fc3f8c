/*
 * Owns posix_spawn's attribute and file-action objects and waits for the child: a failed init is
 * kept, returned by reset_signals and null_for, and makes the destructor skip the destroy.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>

SpawnAttributes::SpawnAttributes()
    : init_error_(posix_spawnattr_init(&attributes_)) {}

SpawnAttributes::~SpawnAttributes() {
  if (init_error_ == 0) posix_spawnattr_destroy(&attributes_);
}

int SpawnAttributes::reset_signals(sigset_t mask, bool default_pipe) {
  if (init_error_ != 0) return init_error_;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  if (default_pipe) sigaddset(&defaults, SIGPIPE);
  // `mask` is a by-value copy, so the caller's own set stays as it was.
  sigdelset(&mask, SIGINT);
  sigdelset(&mask, SIGQUIT);
  int error = posix_spawnattr_setsigdefault(&attributes_, &defaults);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &mask);
  if (error == 0) {
    // Without these flags posix_spawnp ignores the two sets stored above.
    error = posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  return error;
}

FileActions::FileActions()
    : init_error_(posix_spawn_file_actions_init(&actions_)) {}

FileActions::~FileActions() {
  if (init_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
}

int FileActions::null_for(int fd) {
  if (init_error_ != 0) return init_error_;
  used_ = true;
  return posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY,
                                          0);
}

// On a failure other than EINTR it returns -1, with errno telling why and `status` not filled in.
pid_t wait_for(pid_t child, int& status) {
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

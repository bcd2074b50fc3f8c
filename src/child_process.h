// Starting a child program without a shell: the attributes and file
// actions of posix_spawnp as owners, and the wait for its end.

#ifndef LISTGET_CHILD_PROCESS_H_
#define LISTGET_CHILD_PROCESS_H_

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

/// The environment handed to every child unchanged. POSIX has the
/// program declare it; glibc's <unistd.h> does so too, but only with
/// _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

/// posix_spawnattr_t, destroyed on every way out. Not copyable.
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  /// Sets SIGINT and SIGQUIT, and SIGPIPE when `default_pipe`, to their
  /// default handling in the child, even when listget itself has them
  /// ignored, and gives the child `mask` less SIGINT and SIGQUIT: a
  /// Ctrl-C must reach wget even when listget was started with them
  /// blocked. Returns 0 or an error number.
  int reset_signals(sigset_t mask, bool default_pipe);

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  const int init_error_;
};

/// posix_spawn_file_actions_t, destroyed on every way out. Not copyable.
class FileActions {
 public:
  FileActions();
  ~FileActions();
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  /// Has the child open /dev/null for writing as descriptor `fd`.
  /// Returns 0 or an error number.
  int null_for(int fd);

  /// The actions, or null when there are none.
  const posix_spawn_file_actions_t* get() const {
    return used_ ? &actions_ : nullptr;
  }
  /// The actions, to add to; counts as used.
  posix_spawn_file_actions_t* get_mutable() {
    used_ = true;
    return &actions_;
  }

 private:
  posix_spawn_file_actions_t actions_;
  const int init_error_;
  bool used_ = false;
};

/// Waits for `child` to end, retried when a signal interrupts the wait;
/// returns waitpid's result, with its status in `status`.
pid_t wait_for(pid_t child, int& status);

#endif  // LISTGET_CHILD_PROCESS_H_

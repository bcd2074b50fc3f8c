// Preloaded into listget by the tests (LD_PRELOAD) to put the lock on a
// destination through what other processes and file systems can do to it.
// Each fault is asked for by an environment variable:
//
//   SHIM_FLOCK_FAILS_WITH=ENOLCK  flock(2) fails with that error, as on a
//                                 file system that keeps no locks (EBADF,
//                                 EWOULDBLOCK: another process holds it;
//                                 EIO, EINVAL, EOPNOTSUPP, ENOSYS too)
//   SHIM_FS_TYPE=0xFF534D42       fstatfs(2) reports that file system type
//   SHIM_VANISH=1                 the first file opened for writing without
//                                 O_CREAT is removed just before the open,
//                                 as by another run between listget's look
//                                 and its open
//   SHIM_REPLACE=N                at each of the first N flock calls, another
//                                 file is put in the locked file's place
//                                 (rename), as by another run between
//                                 listget's open and its lock
//   SHIM_REMOVE_AT_FLOCK=1        the first flock call finds the locked file
//                                 removed, as by another run between
//                                 listget's open and its lock
//   SHIM_RAISE_AT_FLOCK=TERM      the first flock call sends listget that
//                                 signal (INT, QUIT, HUP, TERM, USR1), as a
//                                 stop that comes after the file is made
//                                 and before wget starts
//   SHIM_RAISE_AT_CASE_PROBE=TERM the first file made (open or openat
//                                 with O_CREAT) whose name starts with
//                                 ".listget-case-" sends listget that
//                                 signal (one of the same) once it is
//                                 made, as a stop that comes while listget
//                                 looks whether a folder folds case
//   SHIM_CATCH=TERM               listget handles that signal (one of the
//                                 same) with a handler that does nothing,
//                                 as something preloaded might
//   SHIM_NO_RECORD_LOCK=1         F_OFD_SETLK succeeds without taking the
//                                 lock, to see what the flock alone does
//   SHIM_SEEK_DATA_FAILS_WITH=EIO lseek(SEEK_DATA) in listget fails with
//                                 that error (EIO or ENXIO), as on NFSv4.2
//                                 once the server gave the lock away
//   SHIM_SEEK_DATA_HIDDEN=1       an EIO from lseek(SEEK_DATA) in listget
//                                 reads as 0: a lost lock goes unseen, as
//                                 before listget asked
//   SHIM_MOUNTINFO=PATH           /proc/self/mountinfo reads as the file
//                                 at PATH, as on a host whose mounts are
//                                 there
//   SHIM_LOG=PATH                 each flock call appends "flock", each
//                                 statx call "statx force-sync" or "statx
//                                 cached", each open of the mount table
//                                 "mountinfo", each lseek(SEEK_DATA) in
//                                 listget "seek data", to PATH

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void log_line(const char* text) {
  const char* path = std::getenv("SHIM_LOG");
  if (path == nullptr) return;
  const int fd = next<int (*)(const char*, int, ...)>("open")(
      path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string line = std::string(text) + "\n";
  if (write(fd, line.data(), line.size()) < 0) std::abort();
  close(fd);
}

// The number of the signal named `name` without its SIG, of those the
// shim knows; SIGTERM for any other.
int signal_number(const std::string& name) {
  const struct {
    const char* name;
    int number;
  } known[] = {{"INT", SIGINT},
               {"QUIT", SIGQUIT},
               {"HUP", SIGHUP},
               {"TERM", SIGTERM},
               {"USR1", SIGUSR1}};
  for (const auto& signal : known) {
    // cppcheck-suppress useStlAlgorithm
    if (name == signal.name) return signal.number;
  }
  return SIGTERM;
}

void do_nothing(int /*signal*/) {}

// Sets SHIM_CATCH's handler, in listget alone: the shim is preloaded
// into the wgets it starts too.
__attribute__((constructor)) void catch_signal() {
  const char* name = std::getenv("SHIM_CATCH");
  if (name == nullptr ||
      std::strcmp(program_invocation_short_name, "listget") != 0)
    return;
  struct sigaction action = {};
  action.sa_handler = do_nothing;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number(name), &action, nullptr);
}

long long number(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::strtoll(value, nullptr, 0);
}

// The file to open in place of `path`: SHIM_MOUNTINFO's for the mount
// table, else `path` itself.
const char* redirected(const char* path) {
  if (std::strcmp(path, "/proc/self/mountinfo") != 0) return path;
  log_line("mountinfo");
  const char* table = std::getenv("SHIM_MOUNTINFO");
  return table == nullptr ? path : table;
}

// Sends SHIM_RAISE_AT_CASE_PROBE's signal, once, when `path` names the
// file of the probe for case folding and `fd` is that file, made.
void raise_at_case_probe(const char* path, int flags, int fd) {
  const char* signal_name = std::getenv("SHIM_RAISE_AT_CASE_PROBE");
  static bool raised = false;
  if (signal_name == nullptr || raised || fd < 0 || (flags & O_CREAT) == 0)
    return;
  const char* slash = std::strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  if (std::strncmp(base, ".listget-case-", 14) != 0) return;
  raised = true;
  raise(signal_number(signal_name));
}

int open_with(const char* name, const char* path, int flags, va_list rest) {
  path = redirected(path);
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) mode = static_cast<mode_t>(va_arg(rest, int));
  static bool vanished = false;
  if (!vanished && number("SHIM_VANISH") != 0 &&
      (flags & O_ACCMODE) != O_RDONLY && (flags & O_CREAT) == 0) {
    vanished = true;
    unlink(path);
  }
  const int fd = next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
  raise_at_case_probe(path, flags, fd);
  return fd;
}

int openat_with(const char* name, int dirfd, const char* path, int flags,
                va_list rest) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) mode = static_cast<mode_t>(va_arg(rest, int));
  const int fd =
      next<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode);
  raise_at_case_probe(path, flags, fd);
  return fd;
}

// The path of the file open at `fd`, or empty.
std::string path_of(int fd) {
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (readlink(link.c_str(), path, sizeof path - 1) <= 0) return {};
  return path;
}

// Puts a new, empty file in the place of the one open at `fd`.
void replace(int fd) {
  const std::string path = path_of(fd);
  if (path.empty()) return;
  const std::string replacement = path + ".shim-new";
  const int made = next<int (*)(const char*, int, ...)>("open")(
      replacement.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (made < 0) return;
  close(made);
  rename(replacement.c_str(), path.c_str());
}

}  // namespace

// The replacements take the C library's own declarations, whose
// parameter names are the library's business.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = open_with("open", path, flags, rest);
  va_end(rest);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = open_with("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openat_with("openat", dirfd, path, flags, rest);
  va_end(rest);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openat_with("openat64", dirfd, path, flags, rest);
  va_end(rest);
  return fd;
}

FILE* fopen(const char* path, const char* mode) {
  return next<FILE* (*)(const char*, const char*)>("fopen")(redirected(path),
                                                            mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return next<FILE* (*)(const char*, const char*)>("fopen64")(redirected(path),
                                                              mode);
}

int flock(int fd, int operation) {
  log_line("flock");
  if (const char* signal_name = std::getenv("SHIM_RAISE_AT_FLOCK")) {
    static bool raised = false;
    if (!raised) {
      raised = true;
      raise(signal_number(signal_name));
    }
  }
  static bool removed = false;
  if (!removed && number("SHIM_REMOVE_AT_FLOCK") != 0) {
    removed = true;
    unlink(path_of(fd).c_str());
  }
  static long long replaced = 0;
  if (replaced < number("SHIM_REPLACE")) {
    ++replaced;
    replace(fd);
  }
  const char* name = std::getenv("SHIM_FLOCK_FAILS_WITH");
  if (name == nullptr) return next<int (*)(int, int)>("flock")(fd, operation);
  const struct {
    const char* name;
    int error;
  } errors[] = {{"EBADF", EBADF},
                {"EIO", EIO},
                {"EINVAL", EINVAL},
                {"EOPNOTSUPP", EOPNOTSUPP},
                {"ENOSYS", ENOSYS},
                {"ENOLCK", ENOLCK},
                // Another process took the lock first.
                {"EWOULDBLOCK", EWOULDBLOCK}};
  errno = ENOLCK;
  for (const auto& known : errors) {
    if (std::strcmp(name, known.name) == 0) errno = known.error;
  }
  return -1;
}

int fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (command == F_OFD_SETLK && number("SHIM_NO_RECORD_LOCK") != 0) return 0;
  return next<int (*)(int, int, ...)>("fcntl")(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (command == F_OFD_SETLK && number("SHIM_NO_RECORD_LOCK") != 0) return 0;
  return next<int (*)(int, int, ...)>("fcntl64")(fd, command, argument);
}

off_t seek_with(const char* name, int fd, off_t offset, int whence) {
  if (whence == SEEK_DATA &&
      std::strcmp(program_invocation_short_name, "listget") == 0) {
    log_line("seek data");
    if (const char* error = std::getenv("SHIM_SEEK_DATA_FAILS_WITH")) {
      errno = std::strcmp(error, "ENXIO") == 0 ? ENXIO : EIO;
      return -1;
    }
  }
  const off_t result =
      next<off_t (*)(int, off_t, int)>(name)(fd, offset, whence);
  if (result < 0 && errno == EIO && whence == SEEK_DATA &&
      number("SHIM_SEEK_DATA_HIDDEN") != 0) {
    return 0;
  }
  return result;
}

off_t lseek(int fd, off_t offset, int whence) {
  return seek_with("lseek", fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  return seek_with("lseek64", fd, offset, whence);
}

int fstatfs(int fd, struct statfs* buffer) {
  const int result = next<int (*)(int, struct statfs*)>("fstatfs")(fd, buffer);
  if (result == 0 && std::getenv("SHIM_FS_TYPE") != nullptr) {
    buffer->f_type =
        static_cast<decltype(buffer->f_type)>(number("SHIM_FS_TYPE"));
  }
  return result;
}

int fstatfs64(int fd, struct statfs64* buffer) {
  const int result =
      next<int (*)(int, struct statfs64*)>("fstatfs64")(fd, buffer);
  if (result == 0 && std::getenv("SHIM_FS_TYPE") != nullptr) {
    buffer->f_type =
        static_cast<decltype(buffer->f_type)>(number("SHIM_FS_TYPE"));
  }
  return result;
}

int statx(int dirfd, const char* path, int flags, unsigned int mask,
          struct statx* buffer) {
  log_line((flags & AT_STATX_SYNC_TYPE) == AT_STATX_FORCE_SYNC
               ? "statx force-sync"
               : "statx cached");
  return next<int (*)(int, const char*, int, unsigned int, struct statx*)>(
      "statx")(dirfd, path, flags, mask, buffer);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

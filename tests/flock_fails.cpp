// Preloaded into listget by the tests: flock(2) fails with the error that
// FLOCK_FAILS_WITH names (ENOLCK by default), as on a file system that
// keeps no locks.

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int /*fd*/, int /*operation*/) {
  const char* name = std::getenv("FLOCK_FAILS_WITH");
  const struct {
    const char* name;
    int error;
  } errors[] = {{"EBADF", EBADF},
                {"EIO", EIO},
                {"EINVAL", EINVAL},
                {"EOPNOTSUPP", EOPNOTSUPP},
                {"ENOSYS", ENOSYS}};
  errno = ENOLCK;
  for (const auto& known : errors) {
    if (name != nullptr && std::strcmp(name, known.name) == 0) {
      errno = known.error;
    }
  }
  return -1;
}

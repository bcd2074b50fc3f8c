// Helpers shared by the unit tests.

#ifndef LISTGET_TESTS_TEST_UTIL_H_
#define LISTGET_TESTS_TEST_UTIL_H_

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

/// Runs `arguments` (the program found through PATH) and returns its exit
/// status, or -1 when it could not be started or did not exit.
inline int run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  std::transform(arguments.begin(), arguments.end(), std::back_inserter(argv),
                 // exec takes char* for historical reasons; it writes none.
                 [](const std::string& argument) {
                   return const_cast<char*>(argument.c_str());
                 });
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) !=
      0)
    return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs `work` in a child process and returns what it returns (0 to 125),
/// or -1 when the child did not exit.
inline int in_child(const std::function<int()>& work) {
  const pid_t child = fork();
  if (child == 0) _exit(work());
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// In a child process: as root, becomes the user nobody, so that access
/// rights bite. Returns false when that fails.
inline bool become_nobody() {
  if (geteuid() != 0) return true;
  constexpr uid_t kNobody = 65534;
  return setgroups(0, nullptr) == 0 &&
         setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

/// A fresh temporary folder in `parent` (by default /tmp), removed with
/// its contents when the object goes away.
class TempFolder {
 public:
  explicit TempFolder(const std::string& parent = "/tmp") {
    std::string name = parent + "/listget-test.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;  // scratch space: nothing to do if it stays
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  /// Writes `content` to the file `name` in the folder; returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

/// Makes `folder` the current folder for as long as it lives, then goes
/// back to the folder it found.
class InFolder {
 public:
  explicit InFolder(const std::string& folder)
      : old_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (chdir(folder.c_str()) != 0) std::abort();
  }
  ~InFolder() {
    if (fchdir(old_) != 0) std::abort();
    close(old_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  const int old_;
};

#endif  // LISTGET_TESTS_TEST_UTIL_H_

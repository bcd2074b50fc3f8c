// Helpers shared by the unit tests.

#ifndef LISTGET_TESTS_TEST_UTIL_H_
#define LISTGET_TESTS_TEST_UTIL_H_

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

/// A fresh temporary folder, removed with its contents when the object
/// goes away.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/listget-test.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) {
      // Nothing useful to do: the folder is only scratch space.
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  /// Writes `content` to the file `name` in the folder; returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

#endif  // LISTGET_TESTS_TEST_UTIL_H_

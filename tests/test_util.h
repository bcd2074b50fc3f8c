// Helpers shared by the unit tests.

#ifndef LISTGET_TESTS_TEST_UTIL_H_
#define LISTGET_TESTS_TEST_UTIL_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

/// A fresh temporary folder, removed with its contents when the object
/// goes away.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/listget-test.XXXXXX";
    path_ = mkdtemp(name);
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

#endif  // LISTGET_TESTS_TEST_UTIL_H_

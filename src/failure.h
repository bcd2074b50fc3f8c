// A failure of one of listget's own steps: it ends the run.

#ifndef LISTGET_FAILURE_H_
#define LISTGET_FAILURE_H_

#include <cstring>
#include <optional>
#include <string>
#include <utility>

/// What went wrong, where and why. Thrown by the step that failed and
/// caught by main alone, which prints message() (and hint, when set) to
/// standard error and exits with status 1.
///
/// Not derived from std::exception on purpose: main catches it by its own
/// type and reads its parts, and a catch of std::exception (out of memory
/// and the like) can then never take it for another error, nor it for
/// one.
struct Failure {
  std::string step;                 ///< "cannot open list file"
  std::optional<std::string> path;  ///< the path concerned, quoted
  std::string reason;               ///< the system's reason, or ours
  std::string hint;                 ///< an optional second line

  /// "cannot open list file 'x.txt': No such file or directory"
  std::string message() const {
    std::string text = step;
    if (path) {
      text += " '";
      text += *path;
      text += '\'';
    }
    text += ": ";
    text += reason;
    return text;
  }
};

/// A failure whose reason is the system's text for `error` (an errno value).
inline Failure system_failure(std::string step, std::string path, int error) {
  return Failure{std::move(step), std::move(path), std::strerror(error), {}};
}

#endif  // LISTGET_FAILURE_H_

#include "wget_version.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "child_process.h"
#include "unique_fd.h"

std::string old_wget2_version(std::string_view first_line) {
  constexpr std::string_view kName = "GNU Wget2 ";
  if (first_line.substr(0, kName.size()) != kName) return {};
  std::string_view version = first_line.substr(kName.size());
  version = version.substr(0, version.find(' '));
  // MAJOR.MINOR[.PATCH]: the first two decide.
  const auto number = [](std::string_view digits, unsigned& value) {
    if (digits.empty() || digits.size() > 6) return false;
    value = 0;
    for (const char digit : digits) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    return true;
  };
  const size_t dot = version.find('.');
  if (dot == std::string_view::npos) return {};
  const size_t minor_end = version.find('.', dot + 1);
  unsigned major = 0;
  unsigned minor = 0;
  if (!number(version.substr(0, dot), major) ||
      !number(version.substr(dot + 1, minor_end == std::string_view::npos
                                          ? std::string_view::npos
                                          : minor_end - dot - 1),
              minor)) {
    return {};
  }
  const bool old = major < 2 || (major == 2 && minor < 2);
  return old ? std::string(version) : std::string();
}

std::string installed_old_wget2() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  FileActions actions;
  int error = actions.null_for(STDERR_FILENO);
  if (error == 0) {
    error = posix_spawn_file_actions_adddup2(actions.get_mutable(),
                                             writing.get(), STDOUT_FILENO);
  }
  SpawnAttributes attributes;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  if (error == 0) error = attributes.reset_signals(mask, true);
  char program[] = "wget";
  char option[] = "--version";
  char* const argv[] = {program, option, nullptr};
  pid_t child = 0;
  if (error == 0) {
    error = posix_spawnp(&child, argv[0], actions.get(), attributes.get(), argv,
                         environ);
  }
  writing.reset();  // the child's copy is the only one left
  if (error != 0) return {};
  // The first line is all that counts; the rest is read and dropped so
  // that wget never waits on a full pipe. The whole look, wget's end
  // included, lasts at most kVersionSeconds: a wget that takes longer (a
  // wrapper whose child holds the pipe, one that lingers after it spoke)
  // is ended. A first line read by then is used; one cut short is not.
  constexpr int kVersionSeconds = 10;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kVersionSeconds);
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())
        .count();
  };
  std::string first;
  bool line_done = false;
  char buffer[4096];
  for (long long wait = left(); wait > 0; wait = left()) {
    pollfd ready = {reading.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = read(reading.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      line_done = true;  // the end of the output ends the line too
      break;
    }
    for (ssize_t i = 0; i < got && !line_done; ++i) {
      if (buffer[i] == '\n' || first.size() >= 256) {
        line_done = true;
      } else {
        first.push_back(buffer[i]);
      }
    }
  }
  // Its end, by the same deadline. SIGKILL, which no wget can ignore.
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited > 0 || (waited < 0 && errno != EINTR)) break;
    const long long wait = left();
    if (wait <= 0) {
      kill(child, SIGKILL);
      wait_for(child, status);
      break;
    }
    const timespec pause = {0, std::min(wait, 10LL) * 1000000};
    nanosleep(&pause, nullptr);
  }
  return line_done ? old_wget2_version(first) : std::string();
}

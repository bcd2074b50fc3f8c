// A stand-in for wget in listget's tests. Each call leaves, in the folder
// $FAKE_WGET_LOG, files call.N.args (one argument a line), call.N.signals
// (the SigBlk, SigIgn and SigCgt lines of /proc/self/status) and
// call.N.fds (the open file descriptors beyond 0, 1 and 2, as "N -> PATH"),
// call.N.fdflags (their open flags, as "N FLAGS" in octal, from
// /proc/self/fdinfo) and call.N.streams (what its standard output and
// error are, as "1 -> PATH" and "2 -> PATH"), then prints one line naming
// its last argument.
//
// Called as `wget --version`, it prints FAKE_WGET_VERSION (by default GNU
// Wget 1.x's first line) and appends a line to version.calls instead.
//
// FAKE_WGET_EXIT=n makes it exit with status n. FAKE_WGET_HANG=1 makes it
// write call.N.ready (which holds its process id) and then wait (60 s at
// most) for a signal to end it
// (FAKE_WGET_HANG_FOR=text: only where the URL holds text);
// with FAKE_WGET_CATCH=n too, it catches SIGINT and SIGQUIT and exits
// with status n when one comes, as GNU Wget2 does.
// FAKE_WGET_WRITE=1 makes it behave like wget with its files: it opens the
// output document itself, appends "payload" to it, and writes a log line
// on standard error.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "unique_fd.h"

namespace {

volatile sig_atomic_t caught = 0;  // the signal FAKE_WGET_CATCH caught

extern "C" void note_signal(int signal_number) { caught = signal_number; }

std::string next_call_prefix(const std::string& log) {
  for (int n = 1;; ++n) {
    std::string prefix = log + "/call." + std::to_string(n);
    if (access((prefix + ".args").c_str(), F_OK) != 0) return prefix;
  }
}

// The "flags:" value of /proc/self/fdinfo/NAME.
std::string open_flags(const std::string& name) {
  std::ifstream info("/proc/self/fdinfo/" + name);
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("flags:", 0) == 0)
      return line.substr(line.find_last_of(" \t") + 1);
  }
  return "?";
}

void record_fds(const std::string& prefix) {
  std::string found;
  std::string flags;
  const UniqueDir fds(opendir("/proc/self/fd"));
  if (fds.get() == nullptr) return;
  const int own = dirfd(fds.get());
  while (const dirent* entry = readdir(fds.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "0" || name == "1" ||
        name == "2" || name == std::to_string(own))
      continue;
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
    found += name + " -> " + target + "\n";
    flags += name + " " + open_flags(name) + "\n";
  }
  std::ofstream(prefix + ".fds") << found;
  std::ofstream(prefix + ".fdflags") << flags;
  std::string streams;
  std::string stream_flags;
  for (const char* name : {"1", "2"}) {
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
    streams += std::string(name) + " -> " + target + "\n";
    stream_flags += std::string(name) + " " + open_flags(name) + "\n";
  }
  std::ofstream(prefix + ".streams") << streams;
  std::ofstream(prefix + ".streamflags") << stream_flags;
}

}  // namespace

// cppcheck-suppress constParameter
int main(int argc, char* argv[]) {
  const char* log = std::getenv("FAKE_WGET_LOG");
  if (log == nullptr) {
    std::fprintf(stderr, "fake wget: FAKE_WGET_LOG is not set\n");
    return 99;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::ofstream(std::string(log) + "/version.calls", std::ios::app)
        << "--version\n";
    const char* version = std::getenv("FAKE_WGET_VERSION");
    std::printf(
        "%s\nmore lines\n",
        version != nullptr ? version : "GNU Wget 1.21.3 built on linux-gnu.");
    return 0;
  }
  const std::string prefix = next_call_prefix(log);
  {
    std::ifstream status("/proc/self/status");
    std::ofstream out(prefix + ".signals");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 ||
          line.rfind("SigCgt:", 0) == 0)
        out << line << "\n";
    }
  }
  record_fds(prefix);
  {
    // Written last: a test that sees the arguments sees the rest too.
    std::ofstream out(prefix + ".args");
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
  }
  const char* write = std::getenv("FAKE_WGET_WRITE");
  int output_fd = -1;
  if (write != nullptr && std::string(write) == "1") {
    std::string output;
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument.rfind("--output-document=", 0) == 0) {
        output = argument.substr(18);
      }
    }
    // Held open while the messages go out, as wget does.
    output_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    std::fprintf(stderr, "fake wget log: %s\n", output.c_str());
  }
  std::printf("fake wget: %s\n", argc > 0 ? argv[argc - 1] : "");
  std::fflush(stdout);
  if (output_fd >= 0) {
    const char payload[] = "payload\n";
    if (::write(output_fd, payload, sizeof payload - 1) < 0) return 97;
    close(output_fd);
  }

  const char* hang = std::getenv("FAKE_WGET_HANG");
  const char* hang_for = std::getenv("FAKE_WGET_HANG_FOR");
  if ((hang != nullptr && std::string(hang) == "1") ||
      (hang_for != nullptr && argc > 1 &&
       std::string(argv[argc - 1]).find(hang_for) != std::string::npos)) {
    const char* caught_status = std::getenv("FAKE_WGET_CATCH");
    if (caught_status != nullptr) {
      struct sigaction note = {};
      note.sa_handler = note_signal;
      sigemptyset(&note.sa_mask);
      sigaction(SIGINT, &note, nullptr);
      sigaction(SIGQUIT, &note, nullptr);
    }
    // Written whole before the name appears: a test that sees the file
    // reads the pid.
    std::ofstream(prefix + ".ready.new") << getpid() << "\n";
    std::rename((prefix + ".ready.new").c_str(), (prefix + ".ready").c_str());
    for (int second = 0; second < 60; ++second) {
      sleep(1);
      if (caught != 0) {
        std::printf("fake wget: caught signal %d\n", static_cast<int>(caught));
        return static_cast<int>(std::strtol(caught_status, nullptr, 10));
      }
    }
    std::printf("fake wget: not interrupted\n");
    return 98;
  }
  const char* status = std::getenv("FAKE_WGET_EXIT");
  return status == nullptr ? 0
                           : static_cast<int>(std::strtol(status, nullptr, 10));
}

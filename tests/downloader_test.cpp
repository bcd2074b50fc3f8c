#include "downloader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "failure.h"
#include "test_util.h"
#include "wget_version.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// run_wget with the stand-in wget first on PATH, logging into a fresh
// folder; PATH and the log setting are put back afterwards.
class RunWget : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = folder_.path() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0777), 0);
    ASSERT_EQ(symlink(FAKE_WGET_PATH, (bin + "/wget").c_str()), 0);
    old_path_ = getenv("PATH");
    setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    setenv("FAKE_WGET_LOG", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_WGET_LOG");
    unsetenv("FAKE_WGET_EXIT");
  }

  TempFolder folder_;
  std::string old_path_;
};

TEST_F(RunWget, FlushesStandardOutputBeforeWgetStarts) {
  // Standard output to a file, so stdio buffers it fully.
  const std::string out = folder_.path() + "/out";
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_NE(std::freopen(out.c_str(), "w", stdout), nullptr);
  std::fputs("written before\n", stdout);  // not flushed here
  const WgetOutcome outcome = run_wget("http://h/a", folder_.path() + "/a");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(read_file(out), "written before\nfake wget: http://h/a\n");
  EXPECT_TRUE(outcome.completed());
}

TEST_F(RunWget, PutsBackTheSignalHandlingItFound) {
  // As under nohup: SIGINT ignored, SIGQUIT caught, SIGUSR1 blocked.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction catcher = {};
  catcher.sa_handler = [](int) {};
  struct sigaction old_interrupt = {};
  struct sigaction old_quit = {};
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old_interrupt), 0);
  ASSERT_EQ(sigaction(SIGQUIT, &catcher, &old_quit), 0);
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &old_mask), 0);

  for (int round = 0; round < 2; ++round) {
    run_wget("http://h/a", folder_.path() + "/a");
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "SIGINT, round " << round;
    sigaction(SIGQUIT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, catcher.sa_handler) << "SIGQUIT, round " << round;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGUSR1), 1) << "round " << round;
    EXPECT_EQ(sigismember(&mask, SIGCHLD), 0) << "round " << round;
  }
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

TEST_F(RunWget, ReportsHowWgetEnded) {
  setenv("FAKE_WGET_EXIT", "8", 1);
  const WgetOutcome failed = run_wget("http://h/a", folder_.path() + "/a");
  EXPECT_EQ(failed.kind, WgetOutcome::Kind::exited);
  EXPECT_EQ(failed.code, 8);
  EXPECT_FALSE(failed.completed());
  EXPECT_TRUE(failed.started());

  setenv("PATH", (folder_.path() + "/nowhere").c_str(), 1);
  const WgetOutcome missing = run_wget("http://h/b", folder_.path() + "/b");
  EXPECT_EQ(missing.kind, WgetOutcome::Kind::not_started);
  EXPECT_EQ(access((folder_.path() + "/b").c_str(), F_OK), -1)
      << "a file made for the lock stayed behind";
}

TEST_F(RunWget, RefusesAFifoOrASocket) {
  // wget would wait on a FIFO for a reader for ever, and can't write a
  // socket: neither is handed to it.
  const std::string fifo = folder_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string socket_path = folder_.path() + "/socket";
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(
      bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address),
      0);

  const WgetOutcome at_fifo = run_wget("http://h/fifo", fifo);
  EXPECT_EQ(at_fifo.kind, WgetOutcome::Kind::refused);
  EXPECT_EQ(at_fifo.code, static_cast<int>(S_IFIFO));
  const WgetOutcome at_socket = run_wget("http://h/socket", socket_path);
  EXPECT_EQ(at_socket.kind, WgetOutcome::Kind::refused);
  EXPECT_EQ(at_socket.code, static_cast<int>(S_IFSOCK));
  close(sock);
  EXPECT_NE(access((folder_.path() + "/call.1.args").c_str(), F_OK), 0)
      << "wget was started";
}

TEST_F(RunWget, GivesWgetNullForASocketWhoseReaderLeft) {
  // listget with standard output a socket whose other end is closed, as
  // when the reader at the end of a socket leaves: wget gets /dev/null
  // there, as for a pipe, rather than fail on its first write. listget
  // itself, started afresh: a process learns once what its standard
  // output is, and this one has learned it in other tests.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  close(ends[1]);
  const std::string list = folder_.write("l.txt", "S1\thttp://h/a\n");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  std::string program = LISTGET_PATH;
  std::string argument = list;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int error =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  ASSERT_EQ(error, 0) << std::strerror(error);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Its own trail was lost: the write error's status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(
      read_file(folder_.path() + "/call.1.streams").find("1 -> /dev/null"),
      std::string::npos)
      << read_file(folder_.path() + "/call.1.streams");
}

TEST_F(RunWget, RefusesNul) {
  EXPECT_THROW(run_wget(std::string("http://h/a\0b", 12), folder_.path()),
               Failure);
}

// SIGKILL comes on the 10th second after SIGTERM, once, and never without
// a SIGTERM first.
TEST(StopGrace, KillsOnTheTenthSecondOnce) {
  StopGrace never_started;
  for (int second = 1; second <= 30; ++second) {
    EXPECT_FALSE(never_started.tick()) << second;
  }
  StopGrace grace;
  grace.start();
  for (int second = 1; second <= 30; ++second) {
    // The 10 s that README and the manual give.
    EXPECT_EQ(grace.tick(), second == 10) << second;
    grace.start();  // a second reason to end wget starts nothing anew
  }
}

TEST(OldWget2Version, TellsTheWget2ThatTruncates) {
  const struct {
    const char* first_line;
    const char* version;
  } cases[] = {
      {"GNU Wget2 1.99.1 - multithreaded metalink/file/website downloader",
       "1.99.1"},
      {"GNU Wget2 2.1.0 - multithreaded metalink/file/website downloader",
       "2.1.0"},
      {"GNU Wget2 2.2.0 - multithreaded metalink/file/website downloader", ""},
      {"GNU Wget2 2.10.0 - multithreaded metalink/file/website downloader", ""},
      {"GNU Wget2 3.0", ""},
      {"GNU Wget2 1.99", "1.99"},
      {"GNU Wget 1.21.3 built on linux-gnu.", ""},
      {"GNU Wget 1.25.0 built on linux-gnu.", ""},
      {"GNU Wget2 x.y - downloader", ""},
      {"GNU Wget2 2", ""},
      {"BusyBox v1.36.1 (2023-06-09) multi-call binary.", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(old_wget2_version(c.first_line), c.version) << c.first_line;
  }
}

TEST_F(RunWget, AsksTheInstalledWgetForItsVersion) {
  setenv("FAKE_WGET_VERSION",
         "GNU Wget2 1.99.1 - multithreaded metalink/file/website downloader",
         1);
  EXPECT_EQ(installed_old_wget2(), "1.99.1");
  unsetenv("FAKE_WGET_VERSION");
  EXPECT_EQ(installed_old_wget2(), "");
  setenv("PATH", (folder_.path() + "/nowhere").c_str(), 1);
  EXPECT_EQ(installed_old_wget2(), "");
}

}  // namespace

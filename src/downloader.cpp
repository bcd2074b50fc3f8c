#include "downloader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "destination_lock.h"
#include "destination_record.h"
#include "failure.h"
#include "unique_fd.h"

// The environment handed to wget unchanged. POSIX has the program declare
// it; glibc's <unistd.h> does so too, but only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// The stops that listget holds while it takes a lock: SIGINT, SIGQUIT,
// SIGTERM and SIGHUP, but those it was started with ignored (a
// non-interactive shell's background job ignores SIGINT and SIGQUIT,
// nohup SIGHUP, `trap '' TERM` SIGTERM). Such a signal ends nothing, so
// it must not stop an entry either. Set by set_up_signals.
sigset_t stops_to_hold = [] {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    sigaddset(&stops, stop);
  }
  return stops;
}();

// The interrupts (SIGINT or SIGQUIT) that came while wget ran, or 0: set
// by note_interrupt, which leave_interrupts_to_wget installs. One that
// the terminal sent (si_code SI_KERNEL) went to its whole foreground
// process group, wget included: interrupt_seen. One sent with kill(2)
// (SI_USER) may have gone to the whole group (as a script's
// `kill -INT -PGID` or `timeout -s INT` sends it) or to listget alone,
// which wget never got: interrupt_sent, until the wait for wget notes
// when it came.
volatile sig_atomic_t interrupt_seen = 0;
volatile sig_atomic_t interrupt_sent = 0;

// (sa_sigaction's type gives `info` as a pointer to non-const.)
// cppcheck-suppress constParameterCallback
extern "C" void note_interrupt(int signal_number, siginfo_t* info,
                               void* /*context*/) {
  if (info != nullptr && info->si_code == SI_KERNEL) {
    interrupt_seen = signal_number;
  } else {
    interrupt_sent = signal_number;
  }
}

// How soon after an interrupt sent with kill(2) a wget that fails must
// end for that interrupt to be taken for the cause: a wget that catches
// it (Wget2) ends at once, while one that never got it ends in its own
// time.
constexpr std::chrono::seconds kSentInterruptWindow{2};

// For as long as it lives: SIGCHLD blocked, and the stops to hold blocked
// too, that is held, until release() (all of them) or
// release_but_term() (all but SIGTERM, which stays held to the end, so
// that wget can be ended with it first); SIGINT and SIGQUIT noted and
// otherwise ignored from leave_interrupts_to_wget() on, for the time that
// wget runs. Puts back what was there before on every way out; a held
// signal then takes effect as it would have when it came.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t blocked = stops_to_hold;
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, &old_mask_);
  }
  ~SignalGuard() {
    if (ignoring_) {
      sigaction(SIGINT, &old_interrupt_, nullptr);
      sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  /// Stops holding SIGINT, SIGQUIT, SIGTERM and SIGHUP. One that came
  /// meanwhile takes effect now: with its default handling, listget ends
  /// by it.
  void release() {
    sigset_t mask = old_mask_;
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }

  /// As release(), but SIGTERM stays held when it is held.
  void release_but_term() {
    sigset_t mask = old_mask_;
    sigaddset(&mask, SIGCHLD);
    if (term_held()) sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }

  /// Whether SIGTERM is held: listget was started with it neither
  /// ignored nor blocked.
  bool term_held() const {
    return sigismember(&stops_to_hold, SIGTERM) == 1 &&
           sigismember(&old_mask_, SIGTERM) != 1;
  }

  /// From now on SIGINT and SIGQUIT end nothing of listget's, and are
  /// no longer held: a Ctrl-C while wget runs ends wget alone. listget
  /// notes one in interrupt_seen, so that a wget that catches it and
  /// exits with a failure of its own can be told apart; one that listget
  /// was started with ignored stays ignored. Call when nothing is held.
  void leave_interrupts_to_wget() {
    interrupt_seen = 0;
    interrupt_sent = 0;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction note = {};
    note.sa_sigaction = note_interrupt;
    note.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&note.sa_mask);
    const auto action_for = [&](int signal_number) {
      return sigismember(&stops_to_hold, signal_number) == 1 ? &note : &ignore;
    };
    sigaction(SIGINT, action_for(SIGINT), &old_interrupt_);
    sigaction(SIGQUIT, action_for(SIGQUIT), &old_quit_);
    ignoring_ = true;
    // One that listget was started with blocked stays blocked.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int signal_number : {SIGINT, SIGQUIT}) {
      if (sigismember(&old_mask_, signal_number) != 1) {
        sigaddset(&interrupts, signal_number);
      }
    }
    sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
  }

  /// Whether a stop is held: one of the stops to hold, and one that
  /// listget was not started with blocked.
  bool signal_held() const {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      if (sigismember(&pending, signal_number) == 1 &&
          sigismember(&stops_to_hold, signal_number) == 1 &&
          sigismember(&old_mask_, signal_number) != 1) {
        return true;
      }
    }
    return false;
  }

  /// The signal mask listget had before; wget starts with it.
  const sigset_t& old_mask() const { return old_mask_; }

 private:
  struct sigaction old_interrupt_ = {};
  struct sigaction old_quit_ = {};
  sigset_t old_mask_{};
  bool ignoring_ = false;
};

// posix_spawnattr_t, destroyed on every way out.
class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (init_error_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  /// Sets SIGINT and SIGQUIT, and SIGPIPE when `default_pipe`, to their
  /// default handling in the child, even when listget itself has them
  /// ignored, and gives the child `mask` less SIGINT and SIGQUIT: a
  /// Ctrl-C must reach wget even when listget was started with them
  /// blocked. Returns 0 or an error number.
  int reset_signals(sigset_t mask, bool default_pipe) {
    if (init_error_ != 0) return init_error_;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    if (default_pipe) sigaddset(&defaults, SIGPIPE);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGQUIT);
    int error = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &mask);
    if (error == 0) {
      error = posix_spawnattr_setflags(
          &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return error;
  }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  const int init_error_;
};

// posix_spawn_file_actions_t, destroyed on every way out.
class FileActions {
 public:
  FileActions() : init_error_(posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (init_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  /// Has the child open /dev/null for writing as descriptor `fd`.
  /// Returns 0 or an error number.
  int null_for(int fd) {
    if (init_error_ != 0) return init_error_;
    used_ = true;
    return posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                            O_WRONLY, 0);
  }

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

// Linux refuses any single argument longer than 32 pages (MAX_ARG_STRLEN)
// with E2BIG. Knowing it up front spares copying a multi-megabyte line
// into arguments that can never be handed over.
size_t longest_argument() {
  static const size_t longest =
      32 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) - 1;
  return longest;
}

constexpr std::string_view kOutputOption = "--output-document=";

// Whether wget starts with SIGPIPE's default handling: listget ignores it
// for its own writes (set_up_signals), wget gets what listget was started
// with.
bool pipe_default_for_wget = false;

// One of listget's standard output and error, as wget gets it.
struct Stream {
  int fd;
  bool checked = false;  // whether it has been asked what it is
  bool pipe = false;     // a pipe or a socket: its reader can go
  bool gone = false;     // its reader has gone: wget gets /dev/null
};
Stream standard_streams[] = {{STDOUT_FILENO}, {STDERR_FILENO}};

// Whether `stream` is a pipe or socket whose reader has gone. poll(2)
// says so at once, without writing: POLLERR on a pipe, POLLHUP on a
// socket. Once gone, it stays gone.
bool reader_gone(Stream& stream) {
  if (!stream.checked) {
    struct stat info;
    stream.pipe = fstat(stream.fd, &info) == 0 &&
                  (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    stream.checked = true;
  }
  if (stream.pipe && !stream.gone) {
    pollfd poll_fd = {stream.fd, POLLOUT, 0};
    stream.gone = poll(&poll_fd, 1, 0) == 1 &&
                  (poll_fd.revents & (POLLERR | POLLHUP)) != 0;
  }
  return stream.gone;
}

// Waits for `child` to end, retried when a signal interrupts the wait;
// returns waitpid's result.
pid_t wait_for(pid_t child, int& status) {
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

// How wget's end came about, beyond its status.
struct Ending {
  bool lock_lost = false;  // its lock was lost, and wget was ended for it
  int stop = 0;            // the stop signal passed on to wget, or 0
  // The last interrupt sent with kill(2) while wget ran, or 0, and when
  // it came.
  int sent = 0;
  std::chrono::steady_clock::time_point sent_at;

  // Takes in an interrupt sent with kill(2) since the last look.
  void note_sent_interrupt() {
    const int arrived = interrupt_sent;
    if (arrived == 0) return;
    interrupt_sent = 0;
    sent = arrived;
    sent_at = std::chrono::steady_clock::now();
  }

  // The interrupt taken for the cause of wget's end, now that it has
  // ended, or 0: one from the terminal, which wget got too; or one sent
  // with kill(2) that wget ended soon after, as one that caught it does.
  int interrupt() const {
    if (interrupt_seen != 0) return interrupt_seen;
    const auto since = std::chrono::steady_clock::now() - sent_at;
    return sent != 0 && since <= kSentInterruptWindow ? sent : 0;
  }
};

// Waits for `child` to end, retried when a signal interrupts the wait,
// and returns waitpid's result. SIGCHLD, and SIGTERM where `term_held`,
// are blocked, so that their arrival can be waited for:
//   - a SIGTERM sent to listget is passed on to wget, whose end listget
//     then waits for, so that no wget writes on after listget;
//   - where `lock` is held on a file system that can lose it (NFS),
//     listget asks about once a second whether it was lost
//     (DestinationLock::lost). When it was, wget is ended as a stop would
//     end it, SIGTERM, so that it writes no more into a file that another
//     host may be writing now.
// Either way SIGKILL follows when wget is still there StopGrace's
// seconds later. `ending` says what happened.
pid_t wait_for_wget(pid_t child, int& status, const DestinationLock& lock,
                    bool term_held, Ending& ending) {
  sigset_t waited_for;
  sigemptyset(&waited_for);
  sigaddset(&waited_for, SIGCHLD);
  if (term_held) sigaddset(&waited_for, SIGTERM);
  StopGrace grace;
  for (;;) {
    // An interrupt caught meanwhile ends sigtimedwait with EINTR, so that
    // the time of one sent with kill(2) is known to within this loop.
    ending.note_sent_interrupt();
    // SIGCHLD has been blocked since before wget started, so its end is
    // waited for here; a stray one only means one look more.
    const timespec second = {1, 0};
    const int arrived = sigtimedwait(&waited_for, nullptr, &second);
    const int wait_error = errno;
    if (arrived == SIGTERM) {
      if (ending.stop == 0) {
        ending.stop = SIGTERM;
        kill(child, SIGTERM);
        grace.start();
      }
      continue;
    }
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited > 0 || (waited < 0 && errno != EINTR)) return waited;
    if (arrived >= 0 || wait_error != EAGAIN) continue;
    // A second has passed.
    if (!ending.lock_lost && lock.can_be_lost() && lock.lost()) {
      ending.lock_lost = true;
      kill(child, SIGTERM);
      grace.start();
    } else if (grace.tick()) {
      kill(child, SIGKILL);
    }
  }
}

// Starts wget with `argv` and waits for it, in glibc's system() order,
// which keeps races out: the caller has SIGINT and SIGQUIT ignored (or
// noted) before the child exists, and SIGCHLD blocked so no handler can
// reap it first. wget starts with `mask`, listget's own from before.
// The wait is wait_for_wget's: the outcome is `lock_lost` when the lock
// was lost, and `ending` says whether a SIGTERM was passed on.
WgetOutcome spawn_and_wait(char* const argv[], const sigset_t& mask,
                           bool term_held, const DestinationLock& lock,
                           Ending& ending) {
  SpawnAttributes attributes;
  FileActions actions;
  int error = attributes.reset_signals(mask, pipe_default_for_wget);
  for (Stream& stream : standard_streams) {
    if (error == 0 && reader_gone(stream)) error = actions.null_for(stream.fd);
  }
  pid_t child = 0;
  if (error == 0) {
    error = posix_spawnp(&child, argv[0], actions.get(), attributes.get(), argv,
                         environ);
  }
  if (error != 0) return {WgetOutcome::Kind::not_started, error};
  int status = 0;
  const pid_t waited = wait_for_wget(child, status, lock, term_held, ending);
  const int wait_error = waited < 0 ? errno : 0;  // before lost() can change it
  // Asked once more now that wget has ended: a loss that came since the
  // last look, or after wget's last write, still leaves the file in doubt.
  if (ending.lock_lost || (lock.can_be_lost() && lock.lost())) {
    return {WgetOutcome::Kind::lock_lost, 0};
  }
  // SIGCHLD has its default handling (set_up_signals), so this is not
  // known to happen; if it does, nothing says that wget succeeded.
  if (waited < 0) return {WgetOutcome::Kind::lost, wait_error};
  if (WIFSIGNALED(status)) return {WgetOutcome::Kind::killed, WTERMSIG(status)};
  const int exit_status = WEXITSTATUS(status);
  ending.note_sent_interrupt();
  const int interrupt = ending.interrupt();
  if (exit_status != 0 && interrupt != 0) {
    return {WgetOutcome::Kind::interrupted,
            WgetOutcome::interrupted_code(interrupt, exit_status)};
  }
  return {WgetOutcome::Kind::exited, exit_status};
}

// Whether wget may start on the destination that `lock` found for
// `url`. When it may not, `outcome` says why; either way it has the file
// that was opened for the lock, and where the file system keeps no
// locks, the reason. On `claimed`'s word, neither the list file nor a
// file of another URL's, reached under another name (a link, another case
// of the name), is handed to wget.
bool may_start(const DestinationLock& lock, const Destinations* claimed,
               std::string_view url, WgetOutcome& outcome) {
  if (lock.file() != nullptr) {
    outcome.file = *lock.file();
    if (claimed != nullptr && claimed->is_list(*lock.file())) {
      outcome.kind = WgetOutcome::Kind::the_list;
      return false;
    }
    outcome.taken_by =
        claimed != nullptr ? claimed->file_taken(*lock.file(), url) : 0;
    if (outcome.taken_by != 0) {
      outcome.kind = WgetOutcome::Kind::taken;
      return false;
    }
  }
  switch (lock.state()) {
    case DestinationLock::State::busy:
      outcome.kind = WgetOutcome::Kind::busy;
      return false;
    case DestinationLock::State::in_the_way:
      outcome.kind = WgetOutcome::Kind::refused;
      outcome.code = static_cast<int>(lock.type());
      return false;
    case DestinationLock::State::failed:
      outcome.kind = lock.failed_at() == DestinationLock::FailedAt::opening
                         ? WgetOutcome::Kind::no_lock
                         : WgetOutcome::Kind::lock_failed;
      outcome.code = lock.error();
      return false;
    case DestinationLock::State::held: {
      // Under the lock, no other run reads or writes the record meanwhile.
      RecordCheck record = check_record(lock.fd(), url);
      switch (record.kind) {
        case RecordCheck::Kind::same:
          break;
        case RecordCheck::Kind::unkept:
          outcome.unkept_error = record.error;
          break;
        case RecordCheck::Kind::other:
          outcome.kind = WgetOutcome::Kind::other_url;
          outcome.recorded = std::move(record.recorded);
          return false;
        case RecordCheck::Kind::failed:
          outcome.kind = WgetOutcome::Kind::record_failed;
          outcome.code = record.error;
          return false;
      }
      // The lock's descriptor is the one wget inherits; listget's own
      // copy is closed when the lock goes away, after wget has ended.
      if (fcntl(lock.fd(), F_SETFD, 0) != 0) {
        outcome.kind = WgetOutcome::Kind::lock_failed;
        outcome.code = errno;
        return false;
      }
      return true;
    }
    case DestinationLock::State::unlocked:
      outcome.unlocked_reason = lock.why_unlocked();
      return true;
    case DestinationLock::State::none:
      return true;
  }
  return true;
}

}  // namespace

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

void set_up_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old = {};
  if (sigaction(SIGPIPE, &ignore, &old) == 0) {
    pipe_default_for_wget = old.sa_handler != SIG_IGN;
  }
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGCHLD, &default_action, nullptr);
  for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    struct sigaction started_with = {};
    if (sigaction(stop, nullptr, &started_with) == 0 &&
        started_with.sa_handler == SIG_IGN) {
      sigdelset(&stops_to_hold, stop);
    }
  }
}

WgetOutcome run_wget(std::string_view urlStr, std::string_view downname,
                     const Destinations* claimed) {
  if (urlStr.find('\0') != std::string_view::npos ||
      downname.find('\0') != std::string_view::npos) {
    throw Failure{
        "cannot start wget", std::nullopt, "the URL holds a NUL character", {}};
  }
  // wget writes to the same streams: what listget wrote must be out first.
  std::fflush(stdout);
  if (urlStr.size() > longest_argument() ||
      kOutputOption.size() + downname.size() > longest_argument()) {
    return {WgetOutcome::Kind::not_started, E2BIG};
  }
  // The list's name in its own folder is the list, whatever file that
  // name opens: it is not even opened for the lock.
  if (claimed != nullptr && claimed->is_list_name(downname)) {
    return {WgetOutcome::Kind::the_list, 0};
  }

  std::string output_option;
  output_option.reserve(kOutputOption.size() + downname.size());
  output_option.append(kOutputOption).append(downname);
  std::string url(urlStr);
  char program[] = "wget";
  char resume[] = "--continue";
  char retry[] = "--tries=0";
  char end_of_options[] = "--";
  char* const argv[] = {
      program,        resume,     retry,  output_option.data(),
      end_of_options, url.data(), nullptr};

  // Set before the lock's file can be made, so that no signal comes
  // between its making and its removal. A stop while the lock is taken
  // (which can be slow, on a file system far away) is held, not lost.
  SignalGuard guard;
  DestinationLock lock{std::string(downname)};
  // Only a file made here needs seeing to before listget may end. SIGTERM
  // stays held in any case: from wget's start it is passed on to wget.
  if (!lock.made_here()) guard.release_but_term();

  WgetOutcome outcome;
  if (!may_start(lock, claimed, urlStr, outcome)) {
    lock.discard();  // a file made just now, while still locked
    if (lock.file() == nullptr) outcome.file.reset();
    return outcome;
  }
  if (guard.signal_held()) {
    // A stop before wget started: the entry stops here, and listget with
    // it once a file made here is gone. Should the stop not end listget (a
    // handler that something preloaded set), wget still must not write a
    // file that was removed: the entry is not fetched.
    lock.discard();
    guard.release();
    return {WgetOutcome::Kind::not_started, EINTR};
  }
  // From here to wget's end a Ctrl-C is wget's alone. (An interrupt that
  // listget itself ignores or blocks leaves it going on, as before.)
  guard.leave_interrupts_to_wget();
  Ending ending;
  const WgetOutcome ended =
      spawn_and_wait(argv, guard.old_mask(), guard.term_held(), lock, ending);
  outcome.kind = ended.kind;
  outcome.code = ended.code;
  // A file made here and left empty goes, while still locked; one whose
  // lock was lost may be another host's now, and stays.
  if (!outcome.completed() && outcome.kind != WgetOutcome::Kind::lock_lost) {
    lock.discard();
  }
  if (lock.file() == nullptr) outcome.file.reset();  // removed
  // The SIGTERM that was passed on to wget ends listget now, as the guard
  // lets it through on the way out.
  if (ending.stop != 0) raise(ending.stop);
  return outcome;
}

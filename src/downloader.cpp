#include "downloader.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "child_process.h"
#include "destination_lock.h"
#include "failure.h"
#include "stall_watch.h"
#include "start_gate.h"
#include "stop_signals.h"

namespace {

// How soon after an interrupt sent with kill(2) a wget that fails must
// end for that interrupt to be taken for the cause: a wget that catches
// it (Wget2) ends at once, while one that never got it ends in its own
// time.
constexpr std::chrono::seconds kSentInterruptWindow{2};

// Linux refuses any single argument longer than 32 pages (MAX_ARG_STRLEN)
// with E2BIG. Knowing it up front spares copying a multi-megabyte line
// into arguments that can never be handed over.
size_t longest_argument() {
  static const size_t longest =
      32 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) - 1;
  return longest;
}

constexpr std::string_view kOutputOption = "--output-document=";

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

// How wget's end came about, beyond its status.
struct Ending {
  bool lock_lost = false;   // its lock was lost, and wget was ended for it
  bool stalled = false;     // no byte came for long: wget was ended for it
  int stop = 0;             // the stop signal passed on to wget, or 0
  bool stop_again = false;  // a second SIGTERM came: wget got SIGKILL
  // The last interrupt sent with kill(2) while wget ran, or 0, and when
  // it came.
  int sent = 0;
  std::chrono::steady_clock::time_point sent_at;

  // Takes in an interrupt sent with kill(2) since the last look.
  void note_sent_interrupt() {
    const int arrived = take_sent_interrupt();
    if (arrived == 0) return;
    sent = arrived;
    sent_at = std::chrono::steady_clock::now();
  }

  // The interrupt taken for the cause of wget's end, now that it has
  // ended, or 0: one from the terminal, which wget got too; or one sent
  // with kill(2) that wget ended soon after, as one that caught it does.
  int interrupt() const {
    if (seen_interrupt() != 0) return seen_interrupt();
    const auto since = std::chrono::steady_clock::now() - sent_at;
    return sent != 0 && since <= kSentInterruptWindow ? sent : 0;
  }
};

// What the file that wget writes holds now, for the watch on a stall:
// through the lock's descriptor where there is one, else by its name (a
// file that isn't there holds nothing).
void look_at(const DestinationLock& lock, const std::string& downname,
             off_t& size, timespec& modified) {
  struct stat info;
  const int looked =
      lock.fd() >= 0 ? fstat(lock.fd(), &info) : stat(downname.c_str(), &info);
  size = looked == 0 ? info.st_size : 0;
  modified = looked == 0 ? info.st_mtim : timespec{};
}

// Waits for `child` to end, retried when a signal interrupts the wait,
// and returns waitpid's result. SIGCHLD, and SIGTERM where `term_held`,
// are blocked, so that their arrival can be waited for:
//   - a SIGTERM sent to listget is passed on to wget, whose end listget
//     then waits for, so that no wget writes on after listget; a second
//     one ends wget with SIGKILL at once;
//   - where `lock` is held on a file system that can lose it (NFS),
//     listget asks about once a second whether it was lost
//     (DestinationLock::lost). When it was, wget is ended as a stop would
//     end it, SIGTERM, so that it writes no more into a file that another
//     host may be writing now;
//   - about once a second it looks at the file `downname`, and when no
//     byte has arrived there for StallWatch's bound, it ends wget as a
//     Ctrl-C at the terminal would, SIGINT, so that a server that never
//     answers holds the run no longer.
// Either way SIGKILL follows when wget is still there StopGrace's
// seconds later. `ending` says what happened.
pid_t wait_for_wget(pid_t child, int& status, const DestinationLock& lock,
                    const std::string& downname, bool term_held,
                    Ending& ending) {
  sigset_t waited_for;
  sigemptyset(&waited_for);
  sigaddset(&waited_for, SIGCHLD);
  if (term_held) sigaddset(&waited_for, SIGTERM);
  StopGrace grace;
  StallWatch watch(StallWatch::Clock::now());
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
      } else {
        // A second SIGTERM: no grace for wget, and listget ends at once.
        ending.stop_again = true;
        kill(child, SIGKILL);
      }
      continue;
    }
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited > 0 || (waited < 0 && errno != EINTR)) return waited;
    if (arrived >= 0 || wait_error != EAGAIN) continue;
    // A second has passed.
    const bool ending_already =
        ending.lock_lost || ending.stalled || ending.stop != 0;
    off_t size = 0;
    timespec modified = {};
    if (!ending_already) look_at(lock, downname, size, modified);
    if (!ending_already && lock.can_be_lost() && lock.lost()) {
      ending.lock_lost = true;
      kill(child, SIGTERM);
      grace.start();
    } else if (!ending_already &&
               watch.stalled(StallWatch::Clock::now(), size, modified)) {
      ending.stalled = true;
      kill(child, SIGINT);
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
                           const std::string& downname, Ending& ending) {
  SpawnAttributes attributes;
  FileActions actions;
  int error = attributes.reset_signals(mask, pipe_default_for_wget());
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
  const pid_t waited =
      wait_for_wget(child, status, lock, downname, term_held, ending);
  const int wait_error = waited < 0 ? errno : 0;  // before lost() can change it
  // Asked once more now that wget has ended: a loss that came since the
  // last look, or after wget's last write, still leaves the file in doubt.
  if (ending.lock_lost || (lock.can_be_lost() && lock.lost())) {
    return {WgetOutcome::Kind::lock_lost, 0};
  }
  // SIGCHLD has its default handling (set_up_signals), so this is not
  // known to happen; if it does, nothing says that wget succeeded.
  if (waited < 0) return {WgetOutcome::Kind::lost, wait_error};
  // However wget took the interrupt that ended a stall.
  if (ending.stalled) return {WgetOutcome::Kind::stalled, 0};
  if (WIFSIGNALED(status)) return {WgetOutcome::Kind::killed, WTERMSIG(status)};
  const int exit_status = WEXITSTATUS(status);
  ending.note_sent_interrupt();
  // A SIGTERM passed on, which a wget that catches it (Wget2) ends on
  // with a failure of its own, is the cause as an interrupt is.
  const int interrupt = ending.stop != 0 ? ending.stop : ending.interrupt();
  if (exit_status != 0 && interrupt != 0) {
    return {WgetOutcome::Kind::interrupted,
            WgetOutcome::interrupted_code(interrupt, exit_status)};
  }
  return {WgetOutcome::Kind::exited, exit_status};
}

}  // namespace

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

  StartGate gate;
  WgetOutcome outcome;
  if (!gate.may_start(lock, claimed, urlStr, outcome)) {
    gate.after_wget(lock, outcome);
    lock.discard();  // a file made just now, while still locked
    if (lock.file() == nullptr) outcome.file.reset();
    return outcome;
  }
  if (guard.signal_held() || term_requested()) {
    // A stop before wget started: the entry stops here, and listget with
    // it once a file made here is gone (a SIGTERM stops the run instead,
    // which then ends). Should the stop not end listget (a handler that
    // something preloaded set), wget still must not write a file that was
    // removed: the entry is not fetched.
    WgetOutcome stopped{WgetOutcome::Kind::not_started, EINTR};
    gate.after_wget(lock, stopped);
    lock.discard();
    guard.release();
    return stopped;
  }
  // From here to wget's end a Ctrl-C is wget's alone. (An interrupt that
  // listget itself ignores or blocks leaves it going on, as before.)
  guard.leave_interrupts_to_wget();
  Ending ending;
  const WgetOutcome ended = spawn_and_wait(
      argv, guard.old_mask(), guard.term_held(), lock, lock.path(), ending);
  outcome.kind = ended.kind;
  outcome.code = ended.code;
  // A file made here and left empty goes, while still locked; one whose
  // lock was lost may be another host's now, and stays, with its record.
  if (!outcome.completed() && outcome.kind != WgetOutcome::Kind::lock_lost) {
    gate.after_wget(lock, outcome);
    lock.discard();
  }
  if (lock.file() == nullptr) outcome.file.reset();  // removed
  // The SIGTERM that was passed on to wget stops the run now, as the
  // guard lets it through on the way out (term_requested). A second one,
  // in the wait or since, ends listget at once, report or not: the file
  // made for the lock is gone by now.
  if (ending.stop != 0) {
    if (ending.stop_again || term_pending()) end_by_term();
    raise(ending.stop);
  }
  return outcome;
}

#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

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

// Whether wget starts with SIGPIPE's default handling.
bool pipe_default = false;

// The interrupts (SIGINT or SIGQUIT) that came while wget ran, or 0: set
// by note_interrupt, which leave_interrupts_to_wget installs. One that
// the terminal sent (si_code SI_KERNEL) went to its whole foreground
// process group, wget included: interrupt_seen. One sent with kill(2)
// (SI_USER) may have gone to the whole group or to listget alone:
// interrupt_sent, until the wait for wget takes it in.
volatile sig_atomic_t interrupt_seen = 0;
volatile sig_atomic_t interrupt_sent = 0;

// Set by note_term when a SIGTERM has come.
volatile sig_atomic_t term_came = 0;

// The first SIGTERM stops the run; a second ends listget at once, so that
// one stuck in a write to a pipe that no one reads can still be ended.
extern "C" void note_term(int signal_number) {
  if (term_came != 0) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  term_came = 1;
}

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

}  // namespace

void set_up_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old = {};
  if (sigaction(SIGPIPE, &ignore, &old) == 0) {
    pipe_default = old.sa_handler != SIG_IGN;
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

bool pipe_default_for_wget() { return pipe_default; }

void take_term_in_turn() {
  // One that listget was started with ignored stays ignored, and a
  // handler that something preloaded set before is left to it.
  struct sigaction now = {};
  if (sigismember(&stops_to_hold, SIGTERM) != 1 ||
      sigaction(SIGTERM, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction note = {};
  note.sa_handler = note_term;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  sigaction(SIGTERM, &note, nullptr);
}

bool term_requested() { return term_came != 0; }

bool term_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGTERM) == 1;
}

void end_by_term() {
  signal(SIGTERM, SIG_DFL);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &term, nullptr);
  raise(SIGTERM);
  // Blocked by something outside listget's reach, or caught by a handler
  // that a preloaded library set: end as the shell shows a SIGTERM.
  _exit(128 + SIGTERM);
}

int seen_interrupt() { return interrupt_seen; }

int take_sent_interrupt() {
  // Cleared only once one came: one that the handler notes between the
  // look and a clearing write would be lost.
  const int arrived = interrupt_sent;
  if (arrived == 0) return 0;
  interrupt_sent = 0;
  return arrived;
}

SignalGuard::SignalGuard() {
  sigset_t blocked = stops_to_hold;
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &old_mask_);
}

SignalGuard::~SignalGuard() {
  if (ignoring_) {
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void SignalGuard::release() {
  sigset_t mask = old_mask_;
  sigaddset(&mask, SIGCHLD);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void SignalGuard::release_but_term() {
  sigset_t mask = old_mask_;
  sigaddset(&mask, SIGCHLD);
  if (term_held()) sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

bool SignalGuard::term_held() const {
  return sigismember(&stops_to_hold, SIGTERM) == 1 &&
         sigismember(&old_mask_, SIGTERM) != 1;
}

void SignalGuard::leave_interrupts_to_wget() {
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

bool SignalGuard::signal_held() const {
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

// The signals that stop listget or its wget: what listget does with
// SIGINT, SIGQUIT, SIGTERM and SIGHUP while it takes a lock and while wget
// runs, and the interrupts it notes meanwhile.

#ifndef LISTGET_STOP_SIGNALS_H_
#define LISTGET_STOP_SIGNALS_H_

#include <signal.h>

/// Sets up listget's own signal handling, once, at the start. SIGPIPE is
/// ignored from now on, so that a closed pipe on standard output or error
/// becomes a write error instead of the end of the run; every wget still
/// gets the SIGPIPE handling that listget was started with
/// (pipe_default_for_wget). SIGCHLD gets its default handling, which a
/// starter may have left ignored: with it ignored, the kernel reaps wget
/// itself and its status is lost. Of SIGINT, SIGQUIT, SIGTERM and SIGHUP,
/// one that listget was started with ignored stops nothing from now on:
/// SignalGuard does not hold it.
void set_up_signals();

/// Whether wget starts with SIGPIPE's default handling: listget ignores
/// it for its own writes, wget gets what listget was started with.
bool pipe_default_for_wget();

/// From now on, a SIGTERM stops the run instead of ending listget at
/// once: it is noted (term_requested), the wget that runs gets it too
/// (while SignalGuard holds it), no further entry is started, and
/// listget writes its report before it ends by SIGTERM (end_by_term). A
/// second SIGTERM ends listget at once. One that listget was started with
/// ignored stays ignored, and a handler that something preloaded set is
/// left as it is. Call once, after set_up_signals.
void take_term_in_turn();

/// Whether a SIGTERM has come that stops the run.
bool term_requested();

/// Whether a SIGTERM waits, blocked, to be taken.
bool term_pending();

/// Ends listget by SIGTERM, with its default handling: a parent sees it
/// end by the signal that stopped it. Call once all is said.
[[noreturn]] void end_by_term();

/// The interrupt (SIGINT or SIGQUIT) that the terminal sent while wget
/// ran, or 0. It went to the terminal's whole foreground process group,
/// wget included.
int seen_interrupt();

/// The interrupt sent with kill(2) while wget ran since the last call, or
/// 0; it is taken in. Such a one may have gone to the whole group (a
/// script's `kill -INT -PGID`, `timeout -s INT`) or to listget alone,
/// which wget never got: the caller notes when it took it in.
int take_sent_interrupt();

/// The signal handling around one entry's lock and wget. For as long as
/// it lives: SIGCHLD blocked, and the stops (SIGINT, SIGQUIT, SIGTERM,
/// SIGHUP, but those listget was started with ignored) blocked too, that
/// is held, until release() (all of them) or release_but_term() (all but
/// SIGTERM, which stays held to the end, so that wget can be ended with it
/// first); SIGINT and SIGQUIT noted and otherwise ignored from
/// leave_interrupts_to_wget() on, for the time that wget runs. Puts back
/// what was there before on every way out; a held signal then takes
/// effect as it would have when it came. Not copyable.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  /// Stops holding SIGINT, SIGQUIT, SIGTERM and SIGHUP. One that came
  /// meanwhile takes effect now: with its default handling, listget ends
  /// by it.
  void release();

  /// As release(), but SIGTERM stays held when it is held.
  void release_but_term();

  /// Whether SIGTERM is held: listget was started with it neither
  /// ignored nor blocked.
  bool term_held() const;

  /// From now on SIGINT and SIGQUIT end nothing of listget's, and are
  /// no longer held: a Ctrl-C while wget runs ends wget alone. listget
  /// notes one (seen_interrupt, take_sent_interrupt), so that a wget that
  /// catches it and exits with a failure of its own can be told apart;
  /// one that listget was started with ignored stays ignored. Call when
  /// nothing is held.
  void leave_interrupts_to_wget();

  /// Whether a stop is held: one of the stops to hold, and one that
  /// listget was not started with blocked.
  bool signal_held() const;

  /// The signal mask listget had before; wget starts with it.
  const sigset_t& old_mask() const { return old_mask_; }

 private:
  struct sigaction old_interrupt_ = {};
  struct sigaction old_quit_ = {};
  sigset_t old_mask_{};
  bool ignoring_ = false;
};

#endif  // LISTGET_STOP_SIGNALS_H_

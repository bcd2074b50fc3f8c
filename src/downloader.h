// Starting wget for one entry of the list.

#ifndef LISTGET_DOWNLOADER_H_
#define LISTGET_DOWNLOADER_H_

#include <string>
#include <string_view>

/// How one entry's wget ended, or why it did not run.
struct WgetOutcome {
  enum class Kind {
    exited,       ///< wget ran and exited with `code`
    killed,       ///< wget ran and was ended by signal `code`
    not_started,  ///< wget could not be started; `code` is the errno value
    busy,         ///< another process holds the destination's lock
  };
  Kind kind = Kind::exited;
  int code = 0;

  /// Whether a wget was started for the entry.
  bool started() const { return kind == Kind::exited || kind == Kind::killed; }
  /// Whether wget ran and reported success.
  bool completed() const { return kind == Kind::exited && code == 0; }
};

/// Says how `outcome` went, in words: "wget exit status 8 (server error
/// response)", "wget ended by SIGINT", "cannot start wget: No such file or
/// directory" or "another process is writing the file".
std::string describe(const WgetOutcome& outcome);

/// Runs `wget --continue --tries=0 --output-document=DOWNNAME -- URL`,
/// found through PATH, with listget's folder, environment and standard
/// streams, and returns how it ended. Standard output is flushed first,
/// so what listget wrote before stands before wget's own output.
///
/// One writer per file: when `downname` is a regular file or nothing, it
/// is opened (made empty when missing, never truncated) and locked with
/// flock(2), without waiting. wget inherits that one descriptor, so the
/// lock lasts as long as the wget that writes the file, even past
/// listget's own end. When another process holds the lock, wget is not
/// started and the outcome is `busy`. Anything else at `downname` (a
/// folder, a FIFO, a device, a file that can't be opened) is left for
/// wget to report, unlocked. A file made here only for the lock is removed
/// again when wget can't be started.
///
/// While wget runs, listget ignores SIGINT and SIGQUIT; wget starts with
/// their default handling and listget's signal mask, and listget's
/// previous handling and mask are restored once wget has been reaped. A
/// Ctrl-C at the terminal thus ends this download only.
///
/// Throws Failure when an argument holds a NUL character, which no
/// program can be handed. Writes nothing itself.
WgetOutcome run_wget(std::string_view urlStr, std::string_view downname);

#endif  // LISTGET_DOWNLOADER_H_

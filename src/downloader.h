// Starting wget for one entry of the list.

#ifndef LISTGET_DOWNLOADER_H_
#define LISTGET_DOWNLOADER_H_

#include <string_view>

/// Runs `wget --continue --tries=0 --output-document=DOWNNAME -- URL`,
/// found through PATH, with listget's folder, environment and standard
/// streams, and returns when it has ended. Standard output is flushed
/// first, so the trail stays in order with wget's own output.
///
/// While wget runs, listget ignores SIGINT and SIGQUIT; wget starts with
/// their default handling, and listget's previous handling is restored
/// once it has been reaped. A Ctrl-C at the terminal thus ends this
/// download only.
///
/// How the download went is not reported. When wget can't be started, one
/// line on standard error says why, and the call returns as after a
/// download. Throws Failure when an argument holds a NUL character, which
/// no program can be handed.
void run_wget(std::string_view urlStr, std::string_view downname);

#endif  // LISTGET_DOWNLOADER_H_

// Which wget is installed: the one release that must be named to the user
// is GNU Wget2 before 2.2, which starts afresh a file it is asked to
// resume.

#ifndef LISTGET_WGET_VERSION_H_
#define LISTGET_WGET_VERSION_H_

#include <string>
#include <string_view>

/// The version of GNU Wget2 that `first_line`, the first line of `wget
/// --version`, names, when it is older than 2.2: "1.99.1" for "GNU Wget2
/// 1.99.1 - multithreaded metalink/file/website downloader". Wget2 before
/// 2.2 truncates the file it is asked to resume when --continue comes
/// with --output-document, so every run starts each file afresh. Empty
/// for any other wget, Wget2 2.2 or later, or a line it can't read.
std::string old_wget2_version(std::string_view first_line);

/// Runs `wget --version` (found through PATH, its output read through a
/// pipe, its standard error on /dev/null) and returns what
/// old_wget2_version says of its first line. Empty when wget can't be
/// started, or has not said its first line within 10 s; a wget still
/// there after 10 s is ended with SIGKILL, but a first line it said in
/// time counts. One process start: meant for once a run, and only when a
/// file is there to resume.
std::string installed_old_wget2();

#endif  // LISTGET_WGET_VERSION_H_

// What listget tells its user: the trail on standard output, its own
// messages on standard error, and the closing report of a run.

#ifndef LISTGET_REPORT_H_
#define LISTGET_REPORT_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

/// Sets up how listget's output goes out: on a terminal, text from
/// outside (ids, paths) is shown with its control characters escaped in
/// `encoding`, so a crafted list can't clear the screen or set the window
/// title; to a file or a pipe it goes out byte for byte. Each stream is
/// judged on its own. Call once, before any output.
void set_up_output(TextEncoding encoding);

/// `text` as it may be shown on standard output; `holder` keeps an
/// escaped copy alive.
std::string_view shown(std::string_view text, std::string& holder);

/// Writes `parts` to standard output and sends them out at once, in one
/// write. This flush is what keeps the trail in its place: a line is out
/// before listget writes to standard error or starts wget, also when
/// standard output is a file. The first failed write is kept for the end
/// of the run (write_error), and nothing more is written to standard
/// output after it: the downloads matter more than their record.
void write_trail(std::initializer_list<std::string_view> parts);

/// Sends out what standard output holds, noting a failure as write_trail
/// does.
void flush_output();

/// The errno value of standard output's first failed write, or 0.
int write_error();

/// Writes one line of listget's own on standard error: "listget: " and
/// `text` (only `text` for a second line, `prefixed` false), escaped on a
/// terminal, in one write. Every message of listget goes this way. As on
/// standard output, the first failed write is kept (message_error) and
/// nothing more is written to standard error after it.
void say(std::string_view text, bool prefixed = true);

/// say() for the line that `parts` make together, written without
/// joining them first where nothing is escaped: a message about a line of
/// many megabytes costs no copy of it.
void say(std::initializer_list<std::string_view> parts);

/// The errno value of standard error's first failed write, or 0.
int message_error();

/// `url` with the password of its user info replaced by "***":
/// "http://user:***@host/f". Anything else, a URL without a password
/// included, stays as it is.
std::string hide_password(std::string_view url);

/// Whether `url` has a password in its user info, which hide_password
/// would hide.
bool holds_password(std::string_view url);

/// How an entry's id is shown: as written, but when the id is the URL
/// itself (a line without a TAB), with its password hidden. Copies only
/// then, into `holder`, which keeps it alive: a line of many megabytes is
/// its own id.
std::string_view shown_id(std::string_view id, std::string_view urlStr,
                          std::string& holder);

/// How listget shows `downname`, the destination of `urlStr`: as it
/// stands, but when its file name holds the URL's user info (a URL with
/// no "/" after its host), with the password hidden as hide_password
/// hides it.
std::string shown_path(std::string_view downname, std::string_view urlStr);

/// How listget names an entry in its messages: "line 3 (S3)", with the id
/// as shown_id gives it. The id is left out when it is empty or holds a
/// NUL character.
std::string entry_name(size_t line, std::string_view id,
                       std::string_view urlStr);

/// An entry whose download did not complete, for the run's closing report.
struct Incomplete {
  std::string name;    ///< "line 3 (S3)", as entry_name gives it
  std::string reason;  ///< "wget exit status 8 (server error response)"
};

/// What a run did, kept for the closing report.
struct RunRecord {
  size_t handled = 0;                  ///< entries whose start line was written
  std::vector<Incomplete> incomplete;  ///< this run's failures, in list order
  size_t skipped = 0;                  ///< entries another process was writing
};

/// The closing report of `record`, one line each, without the "listget: "
/// that starts every line on standard error: a header "N of M entries did
/// not complete:" and one indented line per failed entry, then one line
/// for the entries skipped because another run or process was writing
/// them. Empty when every entry completed and none was skipped.
std::vector<std::string> report_lines(const RunRecord& record);

#endif  // LISTGET_REPORT_H_

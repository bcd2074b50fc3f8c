// How listget's output goes out: the trail on standard output and its own
// messages on standard error, one write a line, escaped on a terminal,
// with the first failed write of each stream kept for the end of the run.

#ifndef LISTGET_CONSOLE_H_
#define LISTGET_CONSOLE_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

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

/// say() for the line that the `count` pieces at `parts` make together.
void say_parts(const std::string_view* parts, size_t count);

/// The errno value of standard error's first failed write, or 0.
int message_error();

/// Whether `text` reaches standard error as it stands, in a message of
/// listget's: always into a file or pipe; on a terminal, when nothing in
/// it is escaped.
bool shown_as_is(std::string_view text);

/// Whether standard output and standard error are one file (a terminal,
/// or both streams sent to one log): a line end on one then ends a line
/// on the other too.
bool one_stream();

#endif  // LISTGET_CONSOLE_H_

// What became of an entry, in words, and what the user does about it:
// the faults a line shows, the outcome of an entry as a value, the reason
// an entry did not complete and the advice for it.

#ifndef LISTGET_ADVICE_H_
#define LISTGET_ADVICE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "downloader.h"
#include "text.h"

/// What a list's line shows that is wrong with it, whatever wget made of
/// it: a hint for the closing report, for an entry that did not complete.
enum class LineFault : unsigned char {
  none,
  no_url,         ///< a blank line: no URL at all
  comment,        ///< a line that starts with "#", a comment elsewhere
  blanks_no_tab,  ///< no TAB, but blanks inside: a TAB may be meant there
  url_blanks,     ///< a URL with blanks inside (prose, a pasted sentence)
  quoted_url,     ///< a URL in double quotes, as a spreadsheet saves cells
  joined_urls,    ///< two URLs or more joined by ";" in one field
  not_a_url,      ///< no scheme, and no "." or ":" in what would be its
                  ///< host: "url" in a header line
  no_file_name,   ///< a URL that ends in "/": it names no file
  // Not the fields' alone, told by run control:
  name_too_long,  ///< its file name is longer than the folder takes
                  ///< (Outcome::detail: the folder's NAME_MAX)
  list_name,      ///< the list's name holds no ".txt", so its folder
                  ///< would be the list file itself
};

/// Whether a line with `fault`, on line `line`, holds no URL at all: a
/// blank line, a comment, or a header (line 1 that can't be a URL).
bool no_url_at_all(LineFault fault, size_t line);

/// The fault that an entry's fields, as the list reader gave them from a
/// list in `encoding`, show (those up to `no_file_name`), in that order
/// of the enumeration. A line without a TAB gives one field for both,
/// which is how it is told.
LineFault line_fault(std::string_view id, std::string_view urlStr,
                     TextEncoding encoding = TextEncoding::utf8);

/// The field of a line, counted from 1, that holds its URL where the last
/// field, which listget takes for the URL, can't be one: `urlStr` has no
/// scheme, and no "/", or blanks before its first "/" (a size, a
/// checksum, a note), while another field holds what a list's URL column
/// holds (the last such field, quotes around it aside): a URL with a
/// scheme, a host with a "." and a path (as a sequencing archive's file
/// report gives its files), or several of them joined by ";", which
/// `joined`, when given, says. 0 for any other line: a last field that
/// wget could fetch is always handed to it. `id` and `urlStr` are the
/// entry's fields as the list reader gave them, views into one line, which
/// spans from the first to the end of the second.
size_t url_field(std::string_view id, std::string_view urlStr,
                 TextEncoding encoding = TextEncoding::utf8,
                 bool* joined = nullptr);

/// What the user does about an entry that did not complete.
enum class NextStep : unsigned char {
  run_again,  ///< nothing: the next run takes it up again
  check,      ///< look at the URL, the server, wget or the file
  fix_list,   ///< change the list: it fails again as it stands
};

/// What became of one entry, as a value: worded only where it is said.
struct Outcome {
  enum class Kind : unsigned char {
    wget,             ///< `wget` and `value` say how run_wget went
    name_taken,       ///< not fetched: line `value` wrote its file for
                      ///< another URL
    unreadable_line,  ///< its line can't be decoded
    no_folder,        ///< its folder can't be made
    nul_in_url,       ///< its URL holds a NUL character
    url_in_field,     ///< not fetched: its URL is field `value`, and its
                      ///< last field no URL (url_field)
  };
  Kind kind = Kind::wget;
  WgetOutcome::Kind wget = WgetOutcome::Kind::exited;
  /// For `wget`, WgetOutcome's code; for `name_taken`, the line.
  uint64_t value = 0;
  /// What the entry's line shows, for an entry that did not complete.
  LineFault fault = LineFault::none;
  /// For `other_url`: the file records this URL without its user name, as
  /// listget 1.6.0 recorded every URL.
  bool record_without_user = false;
  /// For the fault `name_too_long`: the longest name the folder takes;
  /// for `url_in_field`: 1 where that field joins URLs with ";".
  uint32_t detail = 0;

  static Outcome of(const WgetOutcome& ended) {
    if (ended.kind == WgetOutcome::Kind::taken) {
      return {Kind::name_taken, ended.kind, ended.taken_by};
    }
    return {Kind::wget, ended.kind, static_cast<uint64_t>(ended.code),
            LineFault::none, ended.recorded_without_user};
  }
  /// Whether wget ran and reported success, for a line that holds a URL.
  bool completed() const {
    return kind == Kind::wget && wget == WgetOutcome::Kind::exited &&
           value == 0 && fault == LineFault::none;
  }
  /// Whether wget was started for it and ended on its own, or could not
  /// be started: then what the line shows may be why it failed.
  bool wget_tried() const {
    return kind == Kind::wget && (wget == WgetOutcome::Kind::exited ||
                                  wget == WgetOutcome::Kind::killed ||
                                  wget == WgetOutcome::Kind::interrupted ||
                                  wget == WgetOutcome::Kind::not_started);
  }
};

/// Says how `ended` went, in words: "wget exit status 8 (server error
/// response)", "wget ended by SIGINT", "cannot start wget: No such file or
/// directory", "another process is writing the file", "its file is a
/// FIFO", "cannot open its file: Too many open files" or "wget's status is
/// lost: No child processes".
std::string describe(const WgetOutcome& ended);

/// Why an entry that did not complete did not, as the closing report says
/// it: describe's words for wget, "not fetched: ..." for the rest.
std::string reason_text(const Outcome& outcome);

/// What the user does about an entry that ended as `outcome`, from what
/// listget knows (wget's status and its own reasons; it does not read
/// wget's output), and the words for it: "the next run takes it up
/// again", "check the URL or the server", "fix the list: ...".
/// `file`, the entry's destination as shown_path shows it, is named where
/// the advice is about the file; `line`, the entry's line, where the advice
/// is about that line (a header is line 1).
/// `own_record`, for a file whose record lacks the user name, is what this
/// entry's URL records, for the command that gives it that record.
NextStep next_step(const Outcome& outcome);
std::string advice(const Outcome& outcome, std::string_view file = {},
                   size_t line = 0, std::string_view own_record = {});

/// A record as listget shows it: with any password hidden (listget records
/// none, another program may have), and past 256 bytes (another program
/// may have written anything there) cut to its first 256 bytes, whole
/// characters of UTF-8, and "... (N bytes)", N the record's own size.
std::string shown_record(std::string_view recorded);

/// Where the files of a move to another place were and are: the part of
/// two URLs before the last path they share, each ending in "/", as
/// "http://old.example/pub/" and "https://mirror.example/data/" for
/// ".../pub/data/a.bin" and ".../data/a.bin"... of one file name.
struct Move {
  std::string from;
  std::string to;
};

/// The move that takes the file recorded as `recorded` to `url` (a URL
/// less its password): the same name, and the longest path after a "/"
/// that both share, under another scheme, host, port or folder prefix.
/// None when the two share no "/" and name after it, or when either place
/// is longer than 512 bytes (too long to show, or to match in a command).
std::optional<Move> move_of(std::string_view recorded, std::string_view url);

/// Whether the report line of an entry that ended as `outcome` names its
/// file: the file is what the user must look at (a lock lost while wget
/// ran, a file that holds another URL's bytes).
bool names_its_file(const Outcome& outcome);

#endif  // LISTGET_ADVICE_H_

// How listget names an entry in what it says: its line, its id and its
// file, with the password of a URL hidden wherever one could show.

#ifndef LISTGET_NAMING_H_
#define LISTGET_NAMING_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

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

/// Says "line N (ID)" followed by `rest` as one message of listget's own
/// (say), with the id as entry_name shows it, written from where it
/// stands: a line of many megabytes is its own id.
void say_about(size_t line, std::string_view id, std::string_view urlStr,
               std::initializer_list<std::string_view> rest);

#endif  // LISTGET_NAMING_H_

// How listget names an entry in what it says: its line, its id and its
// file, with the password of a URL hidden wherever one could show.

#ifndef LISTGET_NAMING_H_
#define LISTGET_NAMING_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

/// Where the authority of `url` stands, as wget reads a URL: after
/// "scheme://", or from the start for a URL without a scheme (which wget
/// takes as http), up to the first "/", "?" or "#" after it. The user
/// info, when there is one, runs from `start` to the last "@" of the
/// authority, and the host (with its port) from `host` to `end`.
struct UrlAuthority {
  bool has_scheme = false;  ///< "scheme://" starts the URL
  size_t start = 0;         ///< where the authority starts
  size_t host = 0;  ///< where its host starts: `start` without user info
  size_t end = 0;   ///< where the authority ends
};
UrlAuthority authority_of(std::string_view url);

/// `url` without its user info: "http://host/f" for
/// "http://user:secret@host/f", "host/f" for "user@host/f". Anything
/// else stays as it is.
std::string without_user_info(std::string_view url);

/// `url` without the password of its user info, and the ":" before it:
/// "http://user@host/f" for "http://user:secret@host/f". The user name
/// stays: on many servers it chooses what a path names (a home folder,
/// per-user files), while the password is a secret that changes. This is
/// a URL's identity wherever listget compares URLs: a changed password is
/// the same URL, another user name another URL. Anything else stays as it
/// is.
std::string without_password(std::string_view url);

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

/// A name for the list at `input` that holds ".txt" where it has none:
/// its last extension replaced by ".txt", or ".txt" added ("urls.tsv"
/// gives "urls.txt", "notes_txt" "notes_txt.txt"), in the same folder.
std::string suggested_list_name(std::string_view input);

/// `base`, or the first of `base.2`, `base.3`, ... that names nothing
/// (lstat): a name that a command which listget advises may write
/// without putting anything the user has out of the way. `taken` more
/// names that count as taken (ones given out before for other commands).
std::string unused_name(const std::string& base,
                        const std::vector<std::string>& taken = {});

/// `text` quoted for a shell, whatever it holds, so that a command in a
/// message of listget's works as pasted: 'it'\''s'. Where listget's
/// messages go to a terminal that shows some of its bytes as escapes
/// (controls, invisible characters, and in the C locale every byte past
/// 0x7f), in bash's $'...' form instead, with every byte outside
/// printable ASCII as \xNN, which bash, ksh and zsh read back as those
/// bytes: $'caf\xc3\xa9'.
std::string shell_quoted(std::string_view text);

/// `path` as a word of a shell command: shell_quoted, with "./" before a
/// relative path that starts with "-", which a command would take for an
/// option.
std::string shell_path(std::string_view path);

/// Says "line N (ID)" followed by `rest` as one message of listget's own
/// (say), with the id as entry_name shows it, written from where it
/// stands: a line of many megabytes is its own id.
void say_about(size_t line, std::string_view id, std::string_view urlStr,
               std::initializer_list<std::string_view> rest);

#endif  // LISTGET_NAMING_H_

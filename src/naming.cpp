#include "naming.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "console.h"

namespace {

// Whether `text` can be a URL's scheme: a letter, then letters, digits,
// "+", "-" and ".".
bool is_scheme(std::string_view text) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [&letter](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

// Where the password of `url`'s user info stands: from just after the
// user's ":" to just before the last "@" of the authority. Empty (both 0)
// when there is none: a password always ends after position 0.
struct Span {
  size_t from = 0;
  size_t to = 0;
};
Span password_span(std::string_view url) {
  const UrlAuthority where = authority_of(url);
  if (where.host == where.start) return {};  // no user info
  const size_t colon = url.find(':', where.start);
  if (colon >= where.host - 1) return {};  // a user without a password
  return {colon + 1, where.host - 1};
}

}  // namespace

UrlAuthority authority_of(std::string_view url) {
  // The authority stands after "scheme://" (or from the start, for a URL
  // without a scheme, which wget takes as http) up to the path, query or
  // fragment; the user info, when there is one, up to its last "@".
  UrlAuthority where;
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos &&
      is_scheme(url.substr(0, scheme_end))) {
    where.has_scheme = true;
    where.start = scheme_end + 3;
  }
  where.end = std::min(url.find_first_of("/?#", where.start), url.size());
  const size_t at = url.substr(where.start, where.end - where.start).rfind('@');
  where.host =
      at == std::string_view::npos ? where.start : where.start + at + 1;
  return where;
}

std::string without_user_info(std::string_view url) {
  const UrlAuthority where = authority_of(url);
  if (where.host == where.start) return std::string(url);
  std::string kept(url.substr(0, where.start));
  kept.append(url.substr(where.host));
  return kept;
}

std::string without_password(std::string_view url) {
  const Span span = password_span(url);
  if (span.to == 0) return std::string(url);
  std::string kept(url.substr(0, span.from - 1));  // without the ":" too
  kept.append(url.substr(span.to));
  return kept;
}

bool holds_password(std::string_view url) { return password_span(url).to != 0; }

std::string hide_password(std::string_view url) {
  const Span span = password_span(url);
  if (span.to == 0) return std::string(url);
  std::string hidden(url.substr(0, span.from));
  hidden.append("***").append(url.substr(span.to));
  return hidden;
}

std::string_view shown_id(std::string_view id, std::string_view urlStr,
                          std::string& holder) {
  if (id != urlStr || !holds_password(urlStr)) return id;
  holder = hide_password(urlStr);
  return holder;
}

std::string shown_path(std::string_view downname, std::string_view urlStr) {
  // The file name is what follows the URL's last "/"; it holds a password
  // only when that "/" stands before the user info (or there is none).
  if (!holds_password(urlStr)) return std::string(downname);
  const std::string hidden = hide_password(urlStr);
  const size_t slash = urlStr.rfind('/');
  const size_t name_size = slash == std::string_view::npos
                               ? urlStr.size()
                               : urlStr.size() - slash - 1;
  const size_t hidden_slash = hidden.rfind('/');
  const std::string_view hidden_name = std::string_view(hidden).substr(
      hidden_slash == std::string::npos ? 0 : hidden_slash + 1);
  if (name_size > downname.size() ||
      hidden_name == urlStr.substr(urlStr.size() - name_size)) {
    return std::string(downname);  // the password is not in the file name
  }
  std::string path(downname.substr(0, downname.size() - name_size));
  path.append(hidden_name);
  return path;
}

namespace {

// The id as an entry's name shows it: as shown_id gives it, or empty when
// it is empty or holds a NUL character.
std::string_view named_id(std::string_view id, std::string_view urlStr,
                          std::string& holder) {
  if (id.find('\0') != std::string_view::npos) return {};
  return shown_id(id, urlStr, holder);
}

}  // namespace

std::string suggested_list_name(std::string_view input) {
  const size_t slash = input.rfind('/');
  const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = input.rfind('.');
  // A name's own dot, not its first character (".list") nor a folder's.
  if (dot == std::string_view::npos || dot <= name) dot = input.size();
  std::string suggested(input.substr(0, dot));
  return suggested.append(".txt");
}

std::string shell_quoted(std::string_view text) {
  if (!shown_as_is(text)) {
    static const char kDigits[] = "0123456789abcdef";
    std::string quoted = "$'";
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\'' || c == '\\') {
        quoted.push_back('\\');
        quoted.push_back(c);
      } else if (byte < 0x20 || byte >= 0x7F) {
        quoted.append("\\x");
        quoted.push_back(kDigits[byte >> 4]);
        quoted.push_back(kDigits[byte & 0xF]);
      } else {
        quoted.push_back(c);
      }
    }
    quoted.push_back('\'');
    return quoted;
  }
  std::string quoted = "'";
  for (const char c : text) {
    // cppcheck-suppress useStlAlgorithm
    quoted.append(c == '\'' ? "'\\''" : std::string(1, c));
  }
  quoted.push_back('\'');
  return quoted;
}

std::string unused_name(const std::string& base,
                        const std::vector<std::string>& taken) {
  for (unsigned number = 1;; ++number) {
    std::string name = number == 1 ? base : base + "." + std::to_string(number);
    // Only a name that something stands under is taken: one that can't be
    // looked at leaves the command to fail there, with nothing lost.
    struct stat info;
    if (lstat(name.c_str(), &info) != 0 &&
        std::find(taken.begin(), taken.end(), name) == taken.end()) {
      return name;
    }
  }
}

std::string shell_path(std::string_view path) {
  if (!path.empty() && path.front() == '-') {
    return shell_quoted("./" + std::string(path));
  }
  return shell_quoted(path);
}

void say_about(size_t line, std::string_view id, std::string_view urlStr,
               std::initializer_list<std::string_view> rest) {
  std::string hidden;
  const std::string_view shown_as = named_id(id, urlStr, hidden);
  const std::string number = "line " + std::to_string(line);
  std::vector<std::string_view> parts{number};
  if (!shown_as.empty()) parts.insert(parts.end(), {" (", shown_as, ")"});
  parts.insert(parts.end(), rest);
  say_parts(parts.data(), parts.size());
}

std::string entry_name(size_t line, std::string_view id,
                       std::string_view urlStr) {
  std::string name = "line " + std::to_string(line);
  std::string hidden;
  const std::string_view shown_as = named_id(id, urlStr, hidden);
  if (!shown_as.empty()) {
    // One allocation: no growing copy of a long id.
    name.reserve(name.size() + shown_as.size() + 3);
    name.append(" (").append(shown_as).append(")");
  }
  return name;
}

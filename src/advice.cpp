#include "advice.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "destination_record.h"
#include "naming.h"
#include "stall_watch.h"

namespace {

// What wget's exit statuses mean, as its manual gives them.
const char* wget_status_meaning(int status) {
  switch (status) {
    case 1:
      return "generic error";
    case 2:
      return "parse error";
    case 3:
      return "file I/O error";
    case 4:
      return "network failure, a host name that does not resolve, or a "
             "refused connection";
    case 5:
      return "SSL verification failure";
    case 6:
      return "username/password authentication failure";
    case 7:
      return "protocol error";
    case 8:
      return "server error response";
    default:
      return nullptr;
  }
}

// The name of signal `number` without its "SIG", as kill -l gives it, or
// null for one without a name of its own (a real-time signal). Kept here
// rather than asked of the C library, whose sigabbrev_np is newer than
// the oldest glibc listget builds against.
const char* signal_name(int number) {
  static const struct {
    int number;
    const char* name;
  } kNames[] = {
      {SIGHUP, "HUP"},       {SIGINT, "INT"},       {SIGQUIT, "QUIT"},
      {SIGILL, "ILL"},       {SIGTRAP, "TRAP"},     {SIGABRT, "ABRT"},
      {SIGBUS, "BUS"},       {SIGFPE, "FPE"},       {SIGKILL, "KILL"},
      {SIGUSR1, "USR1"},     {SIGSEGV, "SEGV"},     {SIGUSR2, "USR2"},
      {SIGPIPE, "PIPE"},     {SIGALRM, "ALRM"},     {SIGTERM, "TERM"},
      {SIGSTKFLT, "STKFLT"}, {SIGCHLD, "CHLD"},     {SIGCONT, "CONT"},
      {SIGSTOP, "STOP"},     {SIGTSTP, "TSTP"},     {SIGTTIN, "TTIN"},
      {SIGTTOU, "TTOU"},     {SIGURG, "URG"},       {SIGXCPU, "XCPU"},
      {SIGXFSZ, "XFSZ"},     {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"},
      {SIGWINCH, "WINCH"},   {SIGIO, "IO"},         {SIGPWR, "PWR"},
      {SIGSYS, "SYS"},
  };
  for (const auto& known : kNames) {
    // cppcheck-suppress useStlAlgorithm
    if (known.number == number) return known.name;
  }
  return nullptr;
}

// "SIGINT", or "signal 99" for a number without a name.
std::string signal_text(int number) {
  const char* name = signal_name(number);
  return name != nullptr ? std::string("SIG") + name
                         : "signal " + std::to_string(number);
}

}  // namespace

std::string describe(const WgetOutcome& ended) {
  switch (ended.kind) {
    case WgetOutcome::Kind::exited: {
      std::string text = "wget exit status " + std::to_string(ended.code);
      if (const char* meaning = wget_status_meaning(ended.code)) {
        text.append(" (").append(meaning).append(")");
      }
      return text;
    }
    case WgetOutcome::Kind::killed:
      return "wget ended by " + signal_text(ended.code);
    case WgetOutcome::Kind::interrupted:
      return describe({WgetOutcome::Kind::exited,
                       WgetOutcome::status_of(ended.code)}) +
             " after " + signal_text(WgetOutcome::interrupt_of(ended.code));
    case WgetOutcome::Kind::not_started:
      return std::string("cannot start wget: ") + std::strerror(ended.code);
    case WgetOutcome::Kind::busy:
      return "another run or process was writing its file";
    case WgetOutcome::Kind::refused:
      return static_cast<mode_t>(ended.code) == S_IFSOCK
                 ? "its file is a socket"
                 : "its file is a FIFO";
    case WgetOutcome::Kind::no_lock:
      return std::string("cannot open its file: ") + std::strerror(ended.code);
    case WgetOutcome::Kind::lock_failed:
      return std::string("cannot lock its file: ") + std::strerror(ended.code);
    case WgetOutcome::Kind::lost:
      return std::string("wget's status is lost: ") + std::strerror(ended.code);
    case WgetOutcome::Kind::taken:
      return "its file is taken by line " + std::to_string(ended.taken_by) +
             " for another URL";
    case WgetOutcome::Kind::the_list:
      return "its file is the list file";
    case WgetOutcome::Kind::lock_lost:
      return "its lock was lost while wget ran";
    case WgetOutcome::Kind::other_url:
      return "its file holds another URL's bytes";
    case WgetOutcome::Kind::record_failed:
      return std::string("cannot check the URL its file holds: ") +
             std::strerror(ended.code);
    case WgetOutcome::Kind::stalled:
      return "no byte for " + std::to_string(StallWatch::kBound.count()) +
             " minutes: listget ended wget as a Ctrl-C does";
  }
  return {};
}

std::string reason_text(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::wget:
      if (outcome.wget == WgetOutcome::Kind::refused ||
          outcome.wget == WgetOutcome::Kind::the_list ||
          outcome.wget == WgetOutcome::Kind::busy ||
          outcome.wget == WgetOutcome::Kind::other_url) {
        return "not fetched: " +
               describe({outcome.wget, static_cast<int>(outcome.value)});
      }
      return describe({outcome.wget, static_cast<int>(outcome.value)});
    case Outcome::Kind::name_taken:
      return "not fetched: its file name is taken by line " +
             std::to_string(outcome.value) + " for another URL";
    case Outcome::Kind::unreadable_line:
      return "not fetched: its line can't be read";
    case Outcome::Kind::no_folder:
      return "not fetched: its folder can't be made";
    case Outcome::Kind::nul_in_url:
      return "not fetched: the URL holds a NUL character";
    case Outcome::Kind::url_in_field:
      return "not fetched: its last field is no URL";
  }
  return {};
}

namespace {

// Whether `text`, read in `encoding`, holds white space (is_white). Bytes
// that don't decode count as no white space.
bool holds_white(std::string_view text, TextEncoding encoding) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  Decoder decoder(encoding);
  for (size_t i = 0; i < text.size();) {
    char32_t c = bytes[i];
    size_t length = 1;
    if (c >= 0x80 || !decoder.ascii_is_plain()) {
      length = decoder.next(bytes + i, bytes + text.size(), c);
    }
    if (length == 0) {
      length = 1;
    } else if (is_white(c)) {
      return true;
    }
    i += length;
  }
  return false;
}

// Whether `part`, one of the URLs that a field joins, looks like one: a
// scheme and a host, or a host with a "." before a path.
bool looks_like_url(std::string_view part) {
  const UrlAuthority where = authority_of(part);
  if (where.has_scheme) return where.end > where.host;
  const size_t slash = part.find('/');
  return slash != std::string_view::npos && slash > 0 &&
         part.substr(0, slash).find('.') != std::string_view::npos;
}

// Whether `field` is two URLs or more joined by ";".
bool joins_urls(std::string_view field) {
  size_t parts = 0;
  for (size_t from = 0;; ++parts) {
    const size_t semicolon = field.find(';', from);
    if (!looks_like_url(field.substr(from, semicolon - from))) return false;
    if (semicolon == std::string_view::npos) return parts >= 1;
    from = semicolon + 1;
  }
}

// `field` less the double quotes of a spreadsheet's cell around it.
std::string_view unquoted(std::string_view field) {
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    return field.substr(1, field.size() - 2);
  }
  return field;
}

// Whether `field`, quotes around it aside, is what a list's URL column
// holds: a URL with a scheme and a host, or a host with a "." and a path
// (as a sequencing archive's report gives its files), or several of them
// joined by ";" (`joined`); no blanks.
bool holds_url(std::string_view field, TextEncoding encoding, bool& joined) {
  field = unquoted(field);
  joined = false;
  if (field.empty() || holds_white(field, encoding)) return false;
  const UrlAuthority where = authority_of(field);
  if (where.has_scheme && where.end > where.host) return true;
  if (joins_urls(field)) {
    joined = true;
    return true;
  }
  return looks_like_url(field);
}

}  // namespace

bool no_url_at_all(LineFault fault, size_t line) {
  return fault == LineFault::no_url || fault == LineFault::comment ||
         (fault == LineFault::not_a_url && line == 1);
}

LineFault line_fault(std::string_view id, std::string_view urlStr,
                     TextEncoding encoding) {
  if (urlStr.empty()) return LineFault::no_url;
  // A comment marks its start so in many a list; this one reads it as an
  // entry all the same.
  if (!id.empty() && id.front() == '#') return LineFault::comment;
  // Without a TAB, the reader hands the one field over as both.
  const bool no_tab = id.data() == urlStr.data() && id.size() == urlStr.size();
  // The line was trimmed: white space in it stands inside.
  if (holds_white(urlStr, encoding)) {
    return no_tab ? LineFault::blanks_no_tab : LineFault::url_blanks;
  }
  if (urlStr.size() >= 2 && urlStr.front() == '"' && urlStr.back() == '"') {
    return LineFault::quoted_url;
  }
  if (joins_urls(urlStr)) return LineFault::joined_urls;
  // wget takes a URL without a scheme as http, and what stands before its
  // first "/" as the host: a word without a dot or a colon there ("url",
  // the header of a spreadsheet's column) is no host it can reach.
  const UrlAuthority where = authority_of(urlStr);
  if (!where.has_scheme) {
    const std::string_view host =
        urlStr.substr(where.host, where.end - where.host);
    if (host.find_first_of(".:") == std::string_view::npos) {
      return LineFault::not_a_url;
    }
  }
  if (urlStr.back() == '/') return LineFault::no_file_name;
  return LineFault::none;
}

size_t url_field(std::string_view id, std::string_view urlStr,
                 TextEncoding encoding, bool* joined) {
  // A line without a TAB has one field. A last field with a scheme, or a
  // host and a path without blanks, is a URL that wget may fetch; one
  // without a "/" (a size, a checksum, a name) or with blanks in its host
  // (a note) is none.
  if (id.data() == urlStr.data() || urlStr.empty()) return 0;
  if (authority_of(urlStr).has_scheme ||
      (urlStr.find('/') != std::string_view::npos &&
       !holds_white(urlStr.substr(0, urlStr.find('/')), encoding))) {
    return 0;
  }
  // The fields before the last, as the reader split them: the line runs
  // from the first field to the end of the last.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): sized view
  const std::string_view before(id.data(),
                                static_cast<size_t>(urlStr.data() - id.data()));
  size_t field = 0;
  size_t found = 0;
  bool found_joined = false;
  for (size_t from = 0; from < before.size(); ++field) {
    const size_t tab = before.find('\t', from);
    if (tab == std::string_view::npos) break;
    bool field_joined = false;
    if (holds_url(before.substr(from, tab - from), encoding, field_joined)) {
      found = field + 1;
      found_joined = field_joined;
    }
    from = tab + 1;
  }
  if (joined != nullptr) *joined = found != 0 && found_joined;
  return found;
}

NextStep next_step(const Outcome& outcome) {
  if (outcome.fault != LineFault::none) return NextStep::fix_list;
  switch (outcome.kind) {
    case Outcome::Kind::name_taken:
    case Outcome::Kind::unreadable_line:
    case Outcome::Kind::nul_in_url:
    case Outcome::Kind::url_in_field:
      return NextStep::fix_list;
    case Outcome::Kind::no_folder:
      return NextStep::check;
    case Outcome::Kind::wget:
      break;
  }
  const auto code = static_cast<int>(outcome.value);
  switch (outcome.wget) {
    case WgetOutcome::Kind::exited:
      return code == 4 ? NextStep::run_again : NextStep::check;
    case WgetOutcome::Kind::not_started:
      if (code == E2BIG) return NextStep::fix_list;
      return code == ENOENT || code == EACCES ? NextStep::check
                                              : NextStep::run_again;
    case WgetOutcome::Kind::killed:
    case WgetOutcome::Kind::interrupted:
    case WgetOutcome::Kind::stalled:
    case WgetOutcome::Kind::busy:
    case WgetOutcome::Kind::no_lock:
    case WgetOutcome::Kind::lock_failed:
    case WgetOutcome::Kind::lost:
      return NextStep::run_again;
    case WgetOutcome::Kind::record_failed:
      // No right to read the record stays so; anything else may pass. (A
      // file that may not be given a record, EPERM, is one that can't
      // keep it: wget runs.)
      return code == EACCES ? NextStep::check : NextStep::run_again;
    case WgetOutcome::Kind::refused:
    case WgetOutcome::Kind::lock_lost:
    case WgetOutcome::Kind::other_url:  // the list names the URL wanted
      return NextStep::check;
    case WgetOutcome::Kind::taken:
    case WgetOutcome::Kind::the_list:
      return NextStep::fix_list;
  }
  return NextStep::check;
}

std::string advice(const Outcome& outcome, std::string_view file, size_t line,
                   std::string_view own_record) {
  switch (outcome.fault) {
    case LineFault::no_url:
      return "fix the list: the line has no URL";
    case LineFault::comment:
      return "fix the list: a comment line (listget reads every line as an "
             "entry): take it out";
    case LineFault::quoted_url:
      return "fix the list: its URL is in quotes (see below)";
    case LineFault::joined_urls:
      return "fix the list: its field joins URLs with \";\": one URL a "
             "line (see below)";
    case LineFault::name_too_long:
      return "fix the list: its file name, all that follows the URL's last "
             "\"/\", is longer than the folder takes (" +
             std::to_string(outcome.detail) + " bytes)";
    case LineFault::blanks_no_tab:
      return "fix the list: the line has no TAB, but blanks where one may be "
             "meant";
    case LineFault::url_blanks:
      return "fix the list: its URL holds blanks";
    case LineFault::not_a_url:
      if (line == 1) {
        return "fix the list: line 1 looks like a header (its URL has no "
               "scheme, and no \".\" or \":\" in its host): remove it";
      }
      return "fix the list: its URL can't be one (no scheme, and no \".\" or "
             "\":\" in its host)";
    case LineFault::no_file_name:
      return "fix the list: its URL names no file (it ends in \"/\")";
    case LineFault::list_name:
      return "rename the list to a name with \".txt\" in it, as said before";
    case LineFault::none:
      break;
  }
  const auto code = static_cast<int>(outcome.value);
  if (outcome.kind == Outcome::Kind::url_in_field) {
    return "fix the list: the URL is field " + std::to_string(outcome.value) +
           "; listget takes the last field";
  }
  if (outcome.kind == Outcome::Kind::wget) {
    switch (outcome.wget) {
      case WgetOutcome::Kind::exited:
        switch (code) {
          case 2:
            return "check wget's settings (its startup file) and the URL";
          case 3:
            return "check the folder: room on its disk, and the right to "
                   "write there";
          case 4:
            return "run again, and if it fails the same way, check the host";
          case 5:
            return "check the server's certificate";
          case 6:
            return "check the user name and password";
          case 7:
          case 8:
            return "check the URL or the server";
          default:
            break;
        }
        break;
      case WgetOutcome::Kind::not_started:
        if (code == ENOENT) return "install GNU Wget";
        if (code == EACCES) return "check the wget found on PATH";
        if (code == E2BIG) return "fix the list: the URL is too long";
        break;
      case WgetOutcome::Kind::refused:
        return "check what is in the file's place";
      case WgetOutcome::Kind::lock_lost:
        return "check the file, which may hold bytes of two downloads, or "
               "remove it and fetch it again";
      case WgetOutcome::Kind::taken:
      case WgetOutcome::Kind::the_list:
        return "fix the list";
      case WgetOutcome::Kind::other_url: {
        // The list names the URL the user wants; what to do lies with the
        // file. Removing the record alone is right only for the same file
        // at another place, and is offered only so.
        const std::string path =
            file.empty() ? std::string("FILE") : shell_path(file);
        if (outcome.record_without_user) {
          return "it records this URL without its user name, as listget "
                 "1.6.0 recorded every URL: if it was fetched as this user, "
                 "give it this URL's record: setfattr -n " +
                 std::string(kRecordAttribute) + " -v " +
                 shell_quoted(own_record) + " " + path +
                 "; if not, remove it to fetch it from this URL: rm " + path;
        }
        return "to fetch it from this line's URL, remove it: rm " + path +
               "; only if it is the same file, moved to this URL (a mirror), "
               "keep it and clear its record instead: setfattr -x " +
               std::string(kRecordAttribute) + " " + path;
      }
      case WgetOutcome::Kind::busy:
        return "run listget again once that has ended";
      case WgetOutcome::Kind::record_failed:
        if (code == EACCES) return "check the file's permissions";
        break;
      default:
        break;
    }
  }
  switch (next_step(outcome)) {
    case NextStep::run_again:
      return "the next run takes it up again";
    case NextStep::fix_list:
      return "fix the list";
    case NextStep::check:
      break;
  }
  return outcome.kind == Outcome::Kind::no_folder
             ? "check the folder's path"
             : "check wget's message about it";
}

bool names_its_file(const Outcome& outcome) {
  return outcome.kind == Outcome::Kind::wget &&
         (outcome.wget == WgetOutcome::Kind::lock_lost ||
          outcome.wget == WgetOutcome::Kind::other_url);
}

std::string shown_record(std::string_view recorded) {
  constexpr size_t kShown = 256;
  std::string hidden = hide_password(recorded);
  if (hidden.size() <= kShown) return hidden;
  size_t cut = kShown;
  // Whole characters: not within a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(hidden[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string shown = hidden.substr(0, cut);
  return shown.append("... (")
      .append(std::to_string(recorded.size()))
      .append(" bytes)");
}

std::optional<Move> move_of(std::string_view recorded, std::string_view url) {
  constexpr size_t kLongest = 512;
  size_t shared = 0;  // the length of the tail that both end in
  while (shared < recorded.size() && shared < url.size() &&
         recorded[recorded.size() - 1 - shared] ==
             url[url.size() - 1 - shared]) {
    ++shared;
  }
  // Back to a "/" that starts a path and a name both have.
  while (shared > 0 && recorded[recorded.size() - shared] != '/') --shared;
  if (shared <= 1) return std::nullopt;  // no name after the "/"
  // Each place keeps the "/", so that it matches whole folders only.
  Move move{std::string(recorded.substr(0, recorded.size() - shared + 1)),
            std::string(url.substr(0, url.size() - shared + 1))};
  if (move.from.size() > kLongest || move.to.size() > kLongest ||
      move.from == move.to) {
    return std::nullopt;
  }
  return move;
}

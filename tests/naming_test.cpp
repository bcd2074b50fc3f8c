#include "naming.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "console.h"
#include "test_util.h"

namespace {

TEST(HidePassword, HidesOnlyThePasswordOfTheUserInfo) {
  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {"http://user:secret@host/f", "http://user:***@host/f"},
      {"https://u:p@h:8080/a/b?x=1", "https://u:***@h:8080/a/b?x=1"},
      // A password holding "@": the user info ends at the last one.
      {"ftp://u:p@ss@h/f", "ftp://u:***@h/f"},
      // No scheme: wget takes it as http, user info and all.
      {"u:pw@h/r?to=http://x/f", "u:***@h/r?to=http://x/f"},
      {"u:secret@host:8080?dl=1", "u:***@host:8080?dl=1"},
      // No password: a user alone, a colon after the "@" (the port).
      {"http://user@h:8080/f", "http://user@h:8080/f"},
      {"user@h:8080/f", "user@h:8080/f"},
      // An "@" after the authority is no user info.
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://h?u:p@x", "http://h?u:p@x"},
      {"http://h#u:p@x", "http://h#u:p@x"},
      // Not a scheme: a digit first, or a character no scheme has.
      {"1http://u:p@h/f", "1http://u:p@h/f"},
      {"", ""},
      {"http://", "http://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hide_password(c.url), c.shown) << c.url;
  }
}

TEST(ShownId, HidesThePasswordOnlyWhenTheIdIsTheUrl) {
  std::string holder;
  EXPECT_EQ(shown_id("http://u:p@h/f", "http://u:p@h/f", holder),
            "http://u:***@h/f");
  EXPECT_EQ(shown_id("u:p@x", "http://h/f", holder), "u:p@x");
  EXPECT_EQ(shown_id("", "", holder), "");
}

TEST(ShownPath, HidesAPasswordThatTheFileNameHolds) {
  const struct {
    std::string downname;
    std::string url;
    std::string shown;
  } cases[] = {
      // No "/" after the host: the file name is the user info and host.
      {"l/u:secret@h:8080?dl=1", "http://u:secret@h:8080?dl=1",
       "l/u:***@h:8080?dl=1"},
      {"l/u:pw@h", "u:pw@h", "l/u:***@h"},
      // The password stands before the last "/": the name holds none.
      {"l/f", "http://u:secret@h/f", "l/f"},
      {"l/a:b@c", "http://h/a:b@c", "l/a:b@c"},
      {"l/", "http://u:p@h/", "l/"},
      // A password as long as "***" is hidden too.
      {"l/u:abc@h", "http://u:abc@h", "l/u:***@h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_path(c.downname, c.url), c.shown) << c.url;
  }
}

TEST(EntryName, NamesTheLineAndTheShownId) {
  EXPECT_EQ(entry_name(3, "S3", "http://h/f"), "line 3 (S3)");
  EXPECT_EQ(entry_name(7, "http://u:p@h/f", "http://u:p@h/f"),
            "line 7 (http://u:***@h/f)");
  EXPECT_EQ(entry_name(1, "", ""), "line 1");
  EXPECT_EQ(entry_name(2, std::string("a\0b", 3), "http://h/f"), "line 2");
}

// Standard error on a pseudo-terminal for as long as it lives, with
// listget's output set up for `encoding`: messages shown as a terminal
// shows them. Then standard error as it was.
class ErrorsOnTerminal {
 public:
  explicit ErrorsOnTerminal(TextEncoding encoding)
      : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)),
        terminal_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (saved_ < 0 || terminal_ < 0 || grantpt(terminal_) != 0 ||
        unlockpt(terminal_) != 0) {
      std::abort();
    }
    const int side = open(ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (side < 0 || dup2(side, STDERR_FILENO) < 0) std::abort();
    close(side);
    set_up_output(encoding);
  }
  ~ErrorsOnTerminal() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(terminal_);
    set_up_output(TextEncoding::utf8);
  }
  ErrorsOnTerminal(const ErrorsOnTerminal&) = delete;
  ErrorsOnTerminal& operator=(const ErrorsOnTerminal&) = delete;

 private:
  const int saved_;
  const int terminal_;
};

// What bash makes of `word`, the bytes it hands to a command.
std::string as_bash_reads(const TempFolder& folder, const std::string& word) {
  const std::string out = folder.path() + "/word";
  if (run_program({"bash", "-c", "printf %s " + word + " >'" + out + "'"}) !=
      0) {
    return "<bash failed on " + word + ">";
  }
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path in one of listget's commands is pasted as it was shown: quoted
// on a terminal, it is shown as is, and bash gives back its bytes.
TEST(ShellQuoted, GivesBackTheBytesAsPastedFromWhereItWasShown) {
  const std::string names[] = {
      "links/f05.bin",
      "links/it's a.bin",
      "links/caf\xc3\xa9.bin",
      "links/back\\new\xc3\xa9",  // a backslash before a letter of $'...'
      "links/del\x7f.bin",
      "links/tab\there",
      "links/new\nline",
      "links/\xff\xfe",
      "links/S\u200B1",  // an invisible character (ZERO WIDTH SPACE)
      "links/$HOME `id` \"q\" *",
      "-x",
  };
  TempFolder folder;
  const struct {
    const char* where;
    bool terminal;
    TextEncoding encoding;
  } places[] = {
      {"off a terminal", false, TextEncoding::utf8},
      {"on a terminal in UTF-8", true, TextEncoding::utf8},
      {"on a terminal in the C locale", true, TextEncoding::ascii},
  };
  for (const auto& place : places) {
    for (const std::string& name : names) {
      std::string quoted;
      if (place.terminal) {
        const ErrorsOnTerminal terminal(place.encoding);
        quoted = shell_quoted(name);
        EXPECT_TRUE(shown_as_is(quoted)) << place.where << ": " << quoted;
      } else {
        quoted = shell_quoted(name);
      }
      EXPECT_EQ(as_bash_reads(folder, quoted), name)
          << place.where << ": " << quoted;
    }
  }
  EXPECT_EQ(shell_path("-x"), "'./-x'");
}

TEST(UnusedName, TakesTheFirstNameThatNamesNothing) {
  TempFolder folder;
  const std::string base = folder.path() + "/urls.txt.orig";
  EXPECT_EQ(unused_name(base), base);
  folder.write("urls.txt.orig", "the list as it was");
  EXPECT_EQ(unused_name(base), base + ".2");
  // A link that leads nowhere stands under its name too.
  ASSERT_EQ(symlink("nowhere", (base + ".2").c_str()), 0);
  EXPECT_EQ(unused_name(base), base + ".3");
  // Names given out before, to other commands of the same report.
  EXPECT_EQ(unused_name(base, {base + ".3"}), base + ".4");
  const std::string free = folder.path() + "/free";
  EXPECT_EQ(unused_name(free, {free}), free + ".2");
}

}  // namespace

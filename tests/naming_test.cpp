#include "naming.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

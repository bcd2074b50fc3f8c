#include "destination_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_util.h"
#include "unique_fd.h"

namespace {

TEST(RecordOf, KeepsTheUrlWithoutItsPassword) {
  const struct {
    std::string url;
    std::string record;
  } cases[] = {
      {"http://h/one/x.bin", "http://h/one/x.bin"},
      {"http://user:secret@h/x.bin", "http://user@h/x.bin"},
      {"https://user@h:8080/f?a=1", "https://user@h:8080/f?a=1"},
      // An empty password goes with its ":".
      {"http://user:@h/x.bin", "http://user@h/x.bin"},
      // A password holding "@": the user info ends at the last one.
      {"ftp://u:p@ss@h/f", "ftp://u@h/f"},
      // No scheme: wget takes it as http, user info and all.
      {"u:pw@h/x", "u@h/x"},
      {"u:secret@host:8080?dl=1", "u@host:8080?dl=1"},
      // An "@" after the authority is no user info.
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://h?u:p@x", "http://h?u:p@x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_of(c.url), c.record) << c.url;
  }
  // A changed password is the same URL to the record; another user name
  // is another URL, which on many servers names other files.
  EXPECT_EQ(record_of("http://a:old@h/f"), record_of("http://a:new@h/f"));
  EXPECT_NE(record_of("http://alice:p@h/f"), record_of("http://bob:p@h/f"));
  EXPECT_NE(record_of("http://alice:p@h/f"), record_of("http://h/f"));
}

TEST(RecordOf, KeepsALongUrlAsItsHeadAndItsDigest) {
  const std::string start = "http://h/";
  const std::string fits = start + std::string(kRecordHead - start.size(), 'a');
  EXPECT_EQ(record_of(fits), fits);
  // The SHA-256 of the whole, as `sha256sum` gives it.
  const std::string longer = start + std::string(1100, 'a');
  EXPECT_EQ(
      record_of(longer),
      longer.substr(0, kRecordHead) +
          " sha256:"
          "9261e6409320ace22856747732c54d9ee13a1b711565cd45824d76d9a16b65e6");
  // One byte past the head: the long form, which is longer than any URL
  // kept as it stands, so that no short URL can read as a long one's.
  EXPECT_EQ(record_of(fits + "b").size(), kRecordHead + 8 + 64);
  // URLs that differ only past the head differ in their records; the
  // password goes before the digest is taken, the user name stays.
  EXPECT_NE(record_of(longer + "1"), record_of(longer + "2"));
  EXPECT_EQ(record_of("http://u:p@h/" + std::string(1100, 'a')),
            record_of("http://u@h/" + std::string(1100, 'a')));
  EXPECT_NE(record_of("http://u:p@h/" + std::string(1100, 'a')),
            record_of(longer));
}

// The record of the file at `path`, or "(none)", or "(error N)".
std::string recorded_at(const std::string& path) {
  char value[4096];
  const ssize_t size =
      getxattr(path.c_str(), kRecordAttribute, value, sizeof value);
  if (size < 0) {
    return errno == ENODATA ? "(none)"
                            : "(error " + std::to_string(errno) + ")";
  }
  return std::string(value, static_cast<size_t>(size));
}

class CheckRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = folder_.write("x.bin", "partial");
    if (setxattr(file_.c_str(), "user.listget-probe", "1", 1, 0) != 0) {
      GTEST_SKIP() << folder_.path()
                   << " keeps no user attributes here: " << strerror(errno);
    }
    fd_ = UniqueFd(open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
  }

  TempFolder folder_;
  std::string file_;
  UniqueFd fd_;
};

TEST_F(CheckRecord, RecordsTheFirstUrlAndTellsAnotherApart) {
  // A file without a record (an earlier version's, another program's) is
  // taken as this URL's, and says that it was written just now.
  RecordCheck check = check_record(fd_.get(), "http://u:secret@h/one/x.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::same);
  EXPECT_TRUE(check.written);
  EXPECT_EQ(recorded_at(file_), "http://u@h/one/x.bin");

  check = check_record(fd_.get(), "http://u:changed@h/one/x.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::same);
  EXPECT_FALSE(check.written);

  for (const char* other :
       {"http://h/two/x.bin", "http://bob:secret@h/one/x.bin",
        "http://h/one/x.bin"}) {
    check = check_record(fd_.get(), other);
    EXPECT_EQ(check.kind, RecordCheck::Kind::other) << other;
    EXPECT_EQ(check.recorded, "http://u@h/one/x.bin") << other;
    EXPECT_FALSE(check.without_user) << other;
  }
  // Nothing is written to a file of another URL's.
  EXPECT_EQ(recorded_at(file_), "http://u@h/one/x.bin");

  // Taken off, the file has none again.
  EXPECT_EQ(remove_record(fd_.get()), 0);
  EXPECT_EQ(recorded_at(file_), "(none)");
  EXPECT_EQ(remove_record(fd_.get()), ENODATA);
}

TEST_F(CheckRecord, TellsARecordThatLostItsUserName) {
  // listget 1.6.0 recorded every URL without its user info: such a record
  // may be this user's URL, or the URL without a user, or another user's.
  ASSERT_EQ(
      setxattr(file_.c_str(), kRecordAttribute, "http://h/me/r.bin", 17, 0), 0);
  RecordCheck check = check_record(fd_.get(), "http://alice:pw@h/me/r.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::other);
  EXPECT_EQ(check.recorded, "http://h/me/r.bin");
  EXPECT_TRUE(check.without_user);
  // The URL without a user is the one it records.
  check = check_record(fd_.get(), "http://h/me/r.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::same);
  // Another path is simply another URL.
  check = check_record(fd_.get(), "http://alice:pw@h/you/r.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::other);
  EXPECT_FALSE(check.without_user);
}

TEST_F(CheckRecord, ReadsARecordOfAnySize) {
  // Another program's record, longer than any of listget's.
  const std::string huge(3000, 'z');
  ASSERT_EQ(
      setxattr(file_.c_str(), kRecordAttribute, huge.data(), huge.size(), 0),
      0);
  const RecordCheck check = check_record(fd_.get(), "http://h/x.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::other);
  EXPECT_EQ(check.recorded, huge);
}

TEST_F(CheckRecord, MatchesALongUrlByItsDigest) {
  const std::string longer = "http://h/" + std::string(2000, 'a');
  EXPECT_EQ(check_record(fd_.get(), longer + "/x.bin").kind,
            RecordCheck::Kind::same);
  EXPECT_EQ(check_record(fd_.get(), longer + "/x.bin").kind,
            RecordCheck::Kind::same);
  EXPECT_EQ(check_record(fd_.get(), longer + "/other/x.bin").kind,
            RecordCheck::Kind::other);
}

TEST(CheckRecordWithout, TellsAFileThatCanKeepNoRecord) {
  // A pipe takes no user attribute (EPERM): the entry goes on without one.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd reading(ends[0]);
  const UniqueFd writing(ends[1]);
  const RecordCheck check = check_record(writing.get(), "http://h/x.bin");
  EXPECT_EQ(check.kind, RecordCheck::Kind::unkept);
  EXPECT_EQ(check.error, EPERM);
  // A descriptor that is no file at all is the system's failure.
  EXPECT_EQ(check_record(-1, "http://h/x.bin").kind, RecordCheck::Kind::failed);
}

}  // namespace

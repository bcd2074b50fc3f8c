#include "destination_claims.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

TEST(SipHash, GivesTheReferenceValues) {
  // The reference implementation's vectors: key 00..0f, messages 00..N-1.
  const uint64_t key[2] = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (char c = 0; c < 16; ++c) message.push_back(c);
  EXPECT_EQ(siphash_2_4(key, std::string_view()), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash_2_4(key, message.substr(0, 7)), 0xab0200f58b01d137ULL);
  EXPECT_EQ(siphash_2_4(key, message.substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(siphash_2_4(key, message.substr(0, 15)), 0xa129ca6149be45e5ULL);
}

TEST(FoldName, FoldsWhatCaseFoldingFoldersFold) {
  // Each group is one name to a folder that folds case: the pairs that
  // exFAT through FUSE was seen to fold, and the whole ASCII alphabet.
  const std::vector<std::vector<std::string>> one_name = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.bin", "abcdefghijklmnopqrstuvwxyz.bin"},
      {"\u00e9.bin", "\u00c9.bin"},                          // é É
      {"\u03c3.bin", "\u03a3.bin", "\u03c2.bin"},            // σ Σ ς
      {"\u03c9.bin", "\u03a9.bin"},                          // ω Ω
      {"\u00ff.bin", "\u0178.bin"},                          // ÿ Ÿ
      {"\uff41.bin", "\uff21.bin"},                          // ａ Ａ
      {"\U00010428.bin", "\U00010400.bin"},                  // Deseret
      {"stra\u00dfe", "STRASSE", "stra\u1e9ee", "strasse"},  // ß ẞ SS
      // An overlong form is its character: U+0434 and U+0414, "A".
      {"x\xd0\xb4", "x\xe0\x90\xb4", "x\xd0\x94"},
      {"a", "\xc1\x81"},
      // Not UTF-8: its ASCII letters only, all of them.
      {"\xff"
       "ABCXYZ",
       "\xff"
       "abcxyz"},
  };
  for (const auto& names : one_name) {
    for (const std::string& name : names) {
      EXPECT_EQ(fold_name(name), fold_name(names.front())) << name;
    }
  }
  // Names that stay apart: other letters, another normalisation of é
  // (FUSE exFAT keeps both), Latin-1's É and é (which exfat-fuse 1.3.0
  // reads as two other characters), and names that make nothing, whose
  // bytes above 0x7f are not folded.
  const std::vector<std::pair<std::string, std::string>> two_names = {
      {"a.bin", "b.bin"},
      {"\u00e9.bin", "e\u0301.bin"},
      {"\xc9.bin", "\xe9.bin"},
      {"\xff\xc9.bin", "\xff\xe9.bin"},
  };
  for (const auto& [first, second] : two_names) {
    EXPECT_NE(fold_name(first), fold_name(second)) << first << " " << second;
  }
  // The folded bytes themselves, in characters of two, three and four.
  EXPECT_EQ(fold_name("links/\u00c9T\u00c9.bin"), "links/\u00e9t\u00e9.bin");
  EXPECT_EQ(fold_name("\u0414\uff21\U00010400"), "\u0434\uff41\U00010428");
  EXPECT_EQ(fold_name(""), "");
}

TEST(FoldName, ReadsNamesAsExfatFuseDoes) {
  // exfat-fuse reads a name as UTF-8 whatever the locale, and leniently;
  // in a locale such as Latin-1 a list may hold any of these bytes. Each
  // group is one file there, as seen on a mount (but for the last two
  // groups, which exfat-fuse 1.3.0 reads as one, and later versions
  // refuse).
  const std::vector<std::vector<std::string>> one_name = {
      // "A" in forms of 1 to 6 bytes.
      {"xa", "xA", "x\xc1\x81", "x\xe0\x81\x81", "x\xf0\x80\x81\x81",
       "x\xf8\x80\x80\x81\x81", "x\xfc\x80\x80\x80\x81\x81"},
      // U+10400 and U+10428 in 4 bytes and in CESU-8 (each surrogate in 3
      // bytes).
      {"x\U00010428", "x\U00010400", "x\xed\xa0\x81\xed\xb0\x80",
       "x\xed\xa0\x81\xed\xb0\xa8"},
      // A high surrogate alone, then U+10400 in either form.
      {"x\xed\xa0\x81\xf0\x90\x90\x80",
       "x\xed\xa0\x81\xed\xa0\x81\xed\xb0\x80"},
      // Values past U+10FFFF stand for characters of the supplementary
      // planes: 0x110000 and 0x210000 for U+10000, 0x7FFFFFFF for U+FFFFF.
      {"x\U00010000", "x\xf4\x90\x80\x80", "x\xf8\x88\x90\x80\x80"},
      {"x\U000FFFFF", "x\xfd\xbf\xbf\xbf\xbf\xbf"},
      // A NUL written overlong ends the name of its part, whatever follows
      // up to the next slash.
      {"x", "x\xc0\x80", "X\xc0\x80yz", "x\xe0\x80\x80.bin", "x\xc0\x80\xff"},
      {"l/a", "l\xc0\x80x/A", "L/a\xfc\x80\x80\x80\x80\x80"},
      // Any byte after a first byte, as exfat-fuse 1.3.0 takes it:
      // "\xd0\xd0" is U+0410, "\xd0A" U+0401.
      {"x\xd0\xb0.bin", "x\xd0\xd0.bin", "X\xd0\x90.bin"},
      {"x\xd1\x91",
       "x\xd0"
       "A",
       "x\xd0\x81"},
  };
  for (const auto& names : one_name) {
    for (const std::string& name : names) {
      EXPECT_EQ(fold_name(name), fold_name(names.front())) << name;
    }
  }
  // Apart: surrogates alone (low before high) that are not a pair, and the
  // files of two names after a NUL in the folder's name.
  const std::vector<std::pair<std::string, std::string>> two_names = {
      {"x\xed\xb0\x80\xed\xa0\x81", "x\U00010400"},
      {"x\xed\xb0\x80\xed\xa0\x81", "x\xed\xb0\xa8\xed\xa0\x81"},
      {"x\xed\xa0\x81/\xed\xb0\x80", "x/\U00010400"},
      {"l\xc0\x80/a", "l\xc0\x80/b"},
      {"l\xc0\x80x/a", "l\xc0\x80x/b"},
  };
  for (const auto& [first, second] : two_names) {
    EXPECT_NE(fold_name(first), fold_name(second)) << first << " " << second;
  }
  EXPECT_EQ(fold_name("x\xf8\x80\x80\x81\x81"), "xa");
  EXPECT_EQ(fold_name("l/X\xc0\x80yz/\xed\xa0\x81\xed\xb0\x80"),
            "l/x/\U00010428");
  EXPECT_EQ(fold_name("x\xed\xa0\x81"), "x\xed\xa0\x81");
}

// Whether `folder` holds a name that starts with `prefix`.
bool holds_name_starting(const std::string& folder, const std::string& prefix) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) found = true;
  }
  closedir(listing);
  return found;
}

TEST(FoldsCase, LooksWithAFileOfItsOwnAndLeavesNothing) {
  const TempFolder folder;
  folder.write("A", "");
  EXPECT_FALSE(folds_case(folder.path()));
  EXPECT_FALSE(holds_name_starting(folder.path(), ".listget-case-"))
      << "the probe's file stayed";
}

TEST(FoldsCase, LeavesTheSignalMaskAsItFoundIt) {
  // The stops are held during the look only: afterwards a Ctrl-C ends
  // listget again, and a signal blocked before stays blocked.
  const TempFolder folder;
  const int unchanged = in_child([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigset_t before;
    sigset_t after;
    if (sigprocmask(SIG_SETMASK, &blocked, &before) != 0) return 100;
    folds_case(folder.path());
    if (sigprocmask(SIG_SETMASK, nullptr, &after) != 0) return 101;
    for (const int stop : {SIGINT, SIGQUIT, SIGTERM}) {
      if (sigismember(&after, stop) != 0) return 1;
    }
    return sigismember(&after, SIGHUP) == 1 ? 0 : 2;
  });
  EXPECT_EQ(unchanged, 0);
}

TEST(FoldsCase, AFolderItCanNotWriteIsNotTakenToFold) {
  // The probe can't make its file: nothing is known, and names are
  // compared as they stand. As root, the check runs as nobody.
  const TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
  const int folds = in_child([&] {
    if (!become_nobody()) return 100;
    return folds_case(folder.path()) ? 1 : 0;
  });
  EXPECT_EQ(folds, 0);
}

TEST(Destinations, KeepsEachNameForTheUrlThatClaimedItFirst) {
  Destinations claimed;
  claimed.claim("l/a.bin", nullptr, "http://h/one/a.bin", 1);
  EXPECT_EQ(claimed.name_taken("l/a.bin", "http://h/one/a.bin"), 0U);
  EXPECT_EQ(claimed.name_taken("l/a.bin", "http://h/two/a.bin"), 1U);
  EXPECT_EQ(claimed.name_taken("l/A.bin", "http://h/two/A.bin"), 0U)
      << "a folder that tells case apart";
  // A later claim of the same name keeps the first.
  claimed.claim("l/a.bin", nullptr, "http://h/two/a.bin", 2);
  EXPECT_EQ(claimed.name_taken("l/a.bin", "http://h/two/a.bin"), 1U);
  // No file name at all: never held back.
  claimed.claim("l/", nullptr, "http://h/one/", 3);
  EXPECT_EQ(claimed.name_taken("l/", "http://h/two/"), 0U);
}

TEST(Destinations, FoldsNamesWhereTheFolderFoldsCase) {
  Destinations claimed;
  claimed.fold_case();
  claimed.claim("l/\u00c9.bin", nullptr, "http://h/one/\u00c9.bin", 4);
  EXPECT_EQ(claimed.name_taken("l/\u00e9.bin", "http://h/two/\u00e9.bin"), 4U);
  EXPECT_EQ(claimed.name_taken("l/e.bin", "http://h/two/e.bin"), 0U);
}

TEST(Destinations, KnowsAFileUnderAnyName) {
  Destinations claimed;
  const FileId file{1, 2, 3, 4};
  FileId reborn = file;  // the inode number of a removed file, given again
  reborn.born_ns = 5;
  claimed.claim("l/a.bin", &file, "http://h/a.bin", 7);
  // A claim whose name is known still claims its new file, and the other
  // way round.
  const FileId second{1, 9, 0, 0};
  claimed.claim("l/a.bin", &second, "http://h/a.bin", 8);
  claimed.claim("l/b.bin", &file, "http://h/b.bin", 9);
  EXPECT_EQ(claimed.file_taken(file, "http://h/other"), 7U);
  EXPECT_EQ(claimed.file_taken(file, "http://h/a.bin"), 0U);
  EXPECT_EQ(claimed.file_taken(second, "http://h/other"), 8U);
  EXPECT_EQ(claimed.file_taken(reborn, "http://h/other"), 0U);
  EXPECT_EQ(claimed.name_taken("l/b.bin", "http://h/other"), 9U);
}

// The birth time that statx gives for `path`, or false when the file
// system gives none.
bool birth_time(const std::string& path, statx_timestamp& born) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) !=
          0 ||
      (info.stx_mask & STATX_BTIME) == 0) {
    return false;
  }
  born = info.stx_btime;
  return true;
}

TEST(Destinations, TellsANewFileFromARemovedOneWhoseInodeNumberItGot) {
  // A file claimed for one URL is removed, and a new file gets its inode
  // number, as ext4 gives a freed one to the next new file: the birth time
  // tells them apart, so that the new file is neither the claimed one nor
  // the list. In the build tree's file system, not /tmp, which may be a
  // tmpfs that never gives an inode number again.
  const TempFolder folder(std::filesystem::current_path().string());
  const std::string first_path = folder.write("first", "");
  statx_timestamp first_born{};
  if (!birth_time(first_path, first_born)) {
    GTEST_SKIP() << "the file system of " << folder.path()
                 << " gives no birth time";
  }
  FileId first;
  {
    const int fd = open(first_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(identify(fd, first), 0);
    close(fd);
  }
  Destinations claimed;
  claimed.claim("l/first", &first, "http://h/one/first", 1);
  Destinations list;
  list.claim_list(first);
  ASSERT_EQ(unlink(first_path.c_str()), 0);
  // New files until one has the inode number and another birth time: one
  // born in the same tick of a coarse clock goes, and its inode number
  // with it, for the next try.
  constexpr int kOtherInodes = 10;
  constexpr int kTries = 100000;
  int other_inodes = 0;
  bool reborn = false;
  FileId second;
  const std::string second_path = folder.path() + "/second";
  for (int tries = 0; tries < kTries; ++tries) {
    const int fd = open(second_path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(identify(fd, second), 0);
    close(fd);
    statx_timestamp second_born{};
    ASSERT_TRUE(birth_time(second_path, second_born));
    if (second.inode != first.inode) {
      if (++other_inodes == kOtherInodes) break;
    } else if (second_born.tv_sec != first_born.tv_sec ||
               second_born.tv_nsec != first_born.tv_nsec) {
      reborn = true;
      break;
    }
    ASSERT_EQ(unlink(second_path.c_str()), 0);
  }
  if (other_inodes == kOtherInodes) {
    GTEST_SKIP() << "in " << folder.path() << ", " << kOtherInodes
                 << " new files got other inode numbers than the removed"
                 << " file's: the file system gives them out otherwise (as"
                 << " tmpfs and btrfs do)";
  }
  if (!reborn) {
    GTEST_SKIP() << "in " << folder.path()
                 << ", the new files with the removed file's inode number had"
                 << " its birth time too, in " << kTries << " tries";
  }
  EXPECT_FALSE(same_file(second, first));
  EXPECT_EQ(claimed.file_taken(second, "http://h/two/second"), 0U);
  EXPECT_FALSE(list.is_list(second));
  // The claimed file itself is still known.
  EXPECT_EQ(claimed.file_taken(first, "http://h/two/second"), 1U);
  EXPECT_TRUE(list.is_list(first));
}

TEST(Destinations, HoldsManyClaims) {
  // Far past the first sizes of the index: every claim is found, and a
  // name never claimed is not.
  constexpr uint64_t kClaims = 5000;
  Destinations claimed;
  for (uint64_t line = 1; line <= kClaims; ++line) {
    const FileId file{1, static_cast<ino_t>(line), 0, 0};
    claimed.claim("l/" + std::to_string(line), &file,
                  "http://h/" + std::to_string(line), line);
  }
  for (uint64_t line = 1; line <= kClaims; ++line) {
    const FileId file{1, static_cast<ino_t>(line), 0, 0};
    ASSERT_EQ(claimed.name_taken("l/" + std::to_string(line), "other"), line);
    ASSERT_EQ(claimed.file_taken(file, "other"), line);
  }
  EXPECT_EQ(claimed.name_taken("l/never", "other"), 0U);
  EXPECT_EQ(claimed.file_taken(FileId{2, 1, 0, 0}, "other"), 0U);
}

TEST(Destinations, KnowsTheListFile) {
  Destinations claimed;
  const FileId list{5, 6, 7, 8};
  EXPECT_FALSE(claimed.is_list(FileId{}));
  claimed.claim_list(list);
  EXPECT_TRUE(claimed.is_list(list));
  EXPECT_FALSE(claimed.is_list(FileId{5, 7, 7, 8}));
}

TEST(Destinations, KnowsTheListByItsNameInItsOwnFolder) {
  // Paths as the run makes them: the folder is the list's path without
  // ".txt", a name FOLDER/NAME. Where the folder is the list's own (the
  // same folder, whatever the paths), the list's name there is the list,
  // folded where the folder folds case; elsewhere no name is.
  const TempFolder folder;
  const InFolder inside(folder.path());
  ASSERT_EQ(mkdir("lt", 0777), 0);
  ASSERT_EQ(mkdir("a", 0777), 0);
  ASSERT_EQ(symlink(".", "links"), 0);
  struct Case {
    std::string list;
    std::string save_path;
    std::string same;   // the list's name, as the run spells it
    std::string other;  // another case of it
    bool own;           // whether the folder is the list's
  };
  const std::vector<Case> cases = {
      {"lt/.txt", "lt/", "lt//.txt", "lt//.TXT", true},
      {"lt/.txt.txt", "lt/", "lt//.txt.txt", "lt//.Txt.TXT", true},
      {folder.path() + "/lt/.txt", folder.path() + "/lt/",
       folder.path() + "/lt//.txt", folder.path() + "/lt//.tXt", true},
      // Spellings that exfat-fuse reads as the list's name too: an
      // overlong "x", a NUL written overlong that ends the name.
      {"lt/.txt", "lt/", "lt//.txt", "lt//.t\xc1\xb8t", true},
      {"lt/.txt", "lt/", "lt//.txt", "lt//.TXT\xc0\x80.bin", true},
      {"links.txt", "links", "links/links.txt", "links/LINKS.TXT", true},
      {"a.txt", "a", "a/a.txt", "a/A.TXT", false},
      {"lt.txt", "lt", "lt/lt.txt", "lt/LT.txt", false},
  };
  for (const Case& each : cases) {
    Destinations claimed;
    claimed.claim_list_name(each.list, each.save_path);
    EXPECT_EQ(claimed.is_list_name(each.same), each.own) << each.list;
    EXPECT_FALSE(claimed.is_list_name(each.other)) << each.list;
    EXPECT_FALSE(claimed.is_list_name(each.save_path + "/b")) << each.list;
    claimed.fold_case();
    EXPECT_EQ(claimed.is_list_name(each.same), each.own) << each.list;
    EXPECT_EQ(claimed.is_list_name(each.other), each.own) << each.list;
    EXPECT_FALSE(claimed.is_list_name(each.save_path + "/b")) << each.list;
  }
}

}  // namespace

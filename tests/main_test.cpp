#include "main.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "failure.h"
#include "naming.h"
#include "report.h"
#include "test_util.h"

namespace {

TEST(DestinationFolder, TakesOutEveryDotTxt) {
  const struct {
    const char* input;
    const char* save_path;
  } cases[] = {
      {"links.txt", "links"},
      {"data.txt/list.txt", "data/list"},
      {"a.txt.txt", "a"},
      {"/abs/path/l.txt", "/abs/path/l"},
      {"list.tsv", "list.tsv"},
      {"notes_txt", "notes_txt"},
      {"LIST.TXT", "LIST.TXT"},
      {".txt", ""},
      {"a.txtb", "ab"},
      {"dir/", "dir/"},
      // One pass from the left: what a removal joins is not looked at again.
      {".t.txtxt", ".txt"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination_folder(c.input), c.save_path) << c.input;
  }
}

// A list without ".txt" in its name: the name proposed for it is one whose
// folder is not the list itself.
TEST(SuggestedListName, PutsTxtWhereTheNameHasNone) {
  const struct {
    const char* input;
    const char* suggested;
  } cases[] = {
      {"urls.tsv", "urls.txt"},
      {"notes_txt", "notes_txt.txt"},
      {"list", "list.txt"},
      {"a.b/urls", "a.b/urls.txt"},      // a folder's dot is not the name's
      {"x/b.c/urls", "x/b.c/urls.txt"},  // one further up neither
      {"dir/.list", "dir/.list.txt"},    // nor a hidden name's first
      {"/data/urls.csv", "/data/urls.txt"},
      {"a.tar.gz", "a.tar.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggested_list_name(c.input), c.suggested) << c.input;
    EXPECT_NE(destination_folder(c.suggested), c.suggested) << c.input;
  }
}

TEST(DestinationPath, JoinsTheLastUrlSegment) {
  const struct {
    const char* save_path;
    const char* url;
    const char* downname;
  } cases[] = {
      {"links", "http://h/d/a.gz", "links/a.gz"},
      {"links", "http://h/d/", "links/"},
      {"links", "no-slash", "links/no-slash"},
      {"links", "", "links/"},
      {"links", "http://h/get?f=a/b.gz", "links/b.gz"},
      {"links", "http://h/a%20b.gz?x=1#top", "links/a%20b.gz?x=1#top"},
      {"links/", "http://h/a", "links//a"},
      {"", "http://h/a", "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination_path(c.save_path, c.url), c.downname) << c.url;
  }
}

TEST(ChooseListFile, FirstArgumentAsItStands) {
  EXPECT_EQ(choose_list_file({"x.txt", "y.txt"}, "/nonexistent"), "x.txt");
  EXPECT_EQ(choose_list_file({"", "y.txt"}, "/nonexistent"), "");
  EXPECT_EQ(choose_list_file({"../a/./b.lst"}, "/nonexistent"), "../a/./b.lst");
}

TEST(ChooseListFile, TakesTheFirstNameEndingInTxt) {
  TempFolder folder;
  const InFolder inside(folder.path());
  folder.write("LIST.TXT", "");
  folder.write("list.tsv", "");
  mkdir((folder.path() + "/sub").c_str(), 0777);
  EXPECT_THROW(choose_list_file({}, folder.path()), Failure);

  for (const char* name : {"notes_txt", "txt", ".hidden.txt", "links.txt"}) {
    folder.write(name, "");
  }
  mkdir((folder.path() + "/old.txt").c_str(), 0777);
  // The folder's own order decides, not the alphabet; the others follow
  // in the same order.
  std::vector<std::string> candidates;
  DIR* dir = opendir(folder.path().c_str());
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "txt") == 0) {
      candidates.push_back(name);
    }
  }
  closedir(dir);
  ASSERT_EQ(candidates.size(), 5U);
  EXPECT_EQ(choose_list_file({}, folder.path()), candidates.front());
  std::vector<std::string> others;
  EXPECT_EQ(choose_list_file({}, folder.path(), &others), candidates.front());
  EXPECT_EQ(others,
            std::vector<std::string>(candidates.begin() + 1, candidates.end()));
  // An argument names the list: there is nothing else to tell.
  others.clear();
  EXPECT_EQ(choose_list_file({"x.txt"}, folder.path(), &others), "x.txt");
  EXPECT_TRUE(others.empty());
}

TEST(ChoiceNotice, NamesTheChoiceAFewOthersAndHowToReadOne) {
  const std::string kStart =
      "reading 'a.txt', the first name here that ends in \"txt\"; also here: ";
  // Three others are named; "and N more" counts only those beyond them.
  const struct {
    std::vector<std::string> others;
    std::string notice;
  } cases[] = {
      {{"b.txt", "c.txt", "d.txt"},
       kStart + "'b.txt', 'c.txt', 'd.txt'; to read another, name it: "
                "listget 'b.txt'"},
      {{"b.txt", "c.txt", "d.txt", "e.txt"},
       kStart + "'b.txt', 'c.txt', 'd.txt' and 1 more; to read another, "
                "name it: listget 'b.txt'"},
      // Each name as a shell takes it, also one that starts with "-".
      {{"it's.txt", "-c.txt", "d.txt", "e.txt", "f.txt"},
       kStart + "'it'\\''s.txt', './-c.txt', 'd.txt' and 2 more; to read "
                "another, name it: listget 'it'\\''s.txt'"},
      {{"-b.txt"},
       kStart + "'./-b.txt'; to read another, name it: listget './-b.txt'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choice_notice("a.txt", c.others), c.notice)
        << c.others.size() << " others";
  }
  EXPECT_EQ(choice_notice("readme.txt", {"links.txt"}),
            "reading 'readme.txt', the first name here that ends in \"txt\"; "
            "also here: 'links.txt'; to read another, name it: listget "
            "'links.txt'");
}

TEST(ChooseListFile, TakesANameThatIsTxtAlone) {
  // The only candidate, so the folder's order can't hide it.
  TempFolder folder;
  folder.write("notes.md", "");
  folder.write("txt", "");
  folder.write("TXT", "");
  const std::string work = current_folder();
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  const std::string chosen = choose_list_file({}, folder.path());
  ASSERT_EQ(chdir(work.c_str()), 0);
  EXPECT_EQ(chosen, "txt");
}

TEST(ChooseListFile, Failures) {
  TempFolder folder;
  const InFolder inside(folder.path());
  try {
    choose_list_file({}, folder.path());
    ADD_FAILURE() << "found a list in an empty folder";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "no list file in '" + folder.path() +
                                     "': no name there ends in \"txt\"");
    EXPECT_EQ(failure.hint, "usage: listget [LIST_FILE]");
  }
  // The current folder, removed: "." lists as empty.
  const std::string gone = folder.path() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0777), 0);
  const InFolder in_gone(gone);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  try {
    choose_list_file({}, gone);
    ADD_FAILURE() << "found a list in a removed folder";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "no list file in '" + gone + "': no name there ends in \"txt\"");
  }
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(EnsureFolder, MakesMissingParents) {
  TempFolder folder;
  const std::string deep = folder.path() + "/a/b//c/";
  ensure_folder(deep);
  EXPECT_TRUE(is_folder(folder.path() + "/a/b/c"));
  ensure_folder(deep);  // already there
}

TEST(EnsureFolder, LeavesWhateverExists) {
  TempFolder folder;
  const std::string file = folder.write("list.tsv", "keep");
  ensure_folder(file);
  std::ifstream kept(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  const std::string target = folder.write("target", "");
  ASSERT_EQ(symlink(target.c_str(), (folder.path() + "/link").c_str()), 0);
  ensure_folder(folder.path() + "/link");
  struct stat info;
  ASSERT_EQ(lstat((folder.path() + "/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(EnsureFolder, Failures) {
  TempFolder folder;
  folder.write("data", "a plain file");
  ASSERT_EQ(symlink("nowhere", (folder.path() + "/dangling").c_str()), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "cannot make folder '': No such file or directory"},
      {folder.path() + "/data/list",
       "cannot make folder '" + folder.path() + "/data/list': Not a directory"},
      {folder.path() + "/data/x/y",
       "cannot make folder '" + folder.path() + "/data/x/y': Not a directory"},
      {folder.path() + "/dangling",
       "cannot make folder '" + folder.path() +
           "/dangling': a symbolic link to a missing target is in the way"},
  };
  for (const auto& c : cases) {
    try {
      ensure_folder(c.path);
      ADD_FAILURE() << c.path << ": made";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

}  // namespace

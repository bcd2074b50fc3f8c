/*
 * Checks how list lines become pairs of id and URL, first with parse_line on single strings, then
 * with ListReader on files. The reader tests call next_entry until it returns false or throws
 * Failure, and compare the entries, line numbers, messages or guessed encoding with tables of
 * cases. The MultibyteLocale tests go over the same ground in Latin-1 and EUC-JP, with locales
 * built for the run. They change state of the whole process, LC_CTYPE and LOCPATH, so each test
 * switches the locale before it parses, and the fixture sets both back.
 */
#include "list_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "report.h"
#include "test_util.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reads every entry of `path`, with reads of `read_size` bytes.
Pairs read_all(const std::string& path, size_t read_size) {
  ListReader reader(path, TextEncoding::utf8, read_size);
  Pairs entries;
  ListEntry entry;
  while (reader.next_entry(entry)) {
    // Copied into strings of their own, because the next call of next_entry fills the same entry
    // again.
    entries.emplace_back(std::string(entry.id), std::string(entry.urlStr));
  }
  return entries;
}

// The texts are std::string and not char pointers so that a case can hold a NUL byte:
// std::string("S1\tu\0", 5) keeps all five bytes.
struct LineCase {
  const char* name;
  std::string line;
  std::string id;
  std::string url;
};

TEST(ParseLine, TrimsAndSplitsAtTabs) {
  // Trimming comes before the split, and the split takes the first and the last TAB. "X \t\t" is
  // trimmed to "X", which has no TAB left, so id and URL are both "X". In "P \t R" the blanks are
  // inside the trimmed line and stay, giving "P " and " R".
  const LineCase cases[] = {
      {"id and url", "S1\thttp://h/a.gz", "S1", "http://h/a.gz"},
      {"middle fields read past", "P\tQ\tR", "P", "R"},
      {"leading tab", "\tX", "X", "X"},
      {"trailing tab", "X\t", "X", "X"},
      {"tabs around", "\t\tX\t\t", "X", "X"},
      {"blank and tabs after", "X \t\t", "X", "X"},
      {"no tab", "just-one", "just-one", "just-one"},
      {"blanks beside a tab stay", "P \t R", "P ", " R"},
      {"empty", "", "", ""},
      {"white space only", " \t\v\f ", "", ""},
      {"line ends are white space", "S1\thttp://h/a\r\n", "S1", "http://h/a"},
      {"empty middle field", "P\t\tR", "P", "R"},
      {"blank first field inside", "P \t\t R ", "P ", " R"},
      {"no-break space trimmed", "\u00A0P\tR\u00A0", "P", "R"},
      {"ideographic space trimmed", "\u3000P\tR\u3000", "P", "R"},
      {"no-break space inside stays", "P\u00A0Q\tR", "P\u00A0Q", "R"},
      {"next line and separators", "\u0085\u2028P\tR\u2029\u205F", "P", "R"},
      {"en quad to hair space", "\u2000\u200AP\tR\u202F\u1680", "P", "R"},
      {"file separators", "\x1C\x1DP\tR\x1E\x1F", "P", "R"},
      {"byte-order mark is not white", "\uFEFFS1\tu", "\uFEFFS1", "u"},
      {"zero-width space is not white", "\u200BS1\tu", "\u200BS1", "u"},
      {"NUL is not white", std::string("S1\tu\0", 5), "S1",
       std::string("u\0", 2)},
      {"invalid bytes count as text", "\xFF\tR\xC3", "\xFF", "R\xC3"},
  };
  for (const LineCase& c : cases) {
    const ListEntry entry = parse_line(c.line);
    EXPECT_EQ(entry.id, c.id) << c.name;
    EXPECT_EQ(entry.urlStr, c.url) << c.name;
  }
}

// One pair for each line in file order, a blank line giving a pair of empty strings. An empty
// `entries` means that the first next_entry already returns false.
struct FileCase {
  const char* name;
  std::string content;
  Pairs entries;
};

TEST(ListReader, ReadsLinesAtAnyReadSize) {
  // A last line without a line end still counts, but a line end at the very end starts no further
  // entry. "a\r\r\nb" gives three entries: the first CR ends "a", the CRLF ends an empty line, and
  // "b" ends with the file.
  const FileCase cases[] = {
      {"empty file", "", {}},
      {"one line end only", "\n", {{"", ""}}},
      {"lone CR only", "\r", {{"", ""}}},
      {"CRLF only", "\r\n", {{"", ""}}},
      {"LF lines", "a\tx\nb\ty\n", {{"a", "x"}, {"b", "y"}}},
      {"CRLF lines", "a\tx\r\nb\ty\r\n", {{"a", "x"}, {"b", "y"}}},
      {"lone CR lines",
       "a\tx\rb\ty\rc\tz\r",
       {{"a", "x"}, {"b", "y"}, {"c", "z"}}},
      {"no line end at the end", "a\tx\nb\ty", {{"a", "x"}, {"b", "y"}}},
      {"blank lines are entries",
       "a\tx\n\n \nb\ty\n",
       {{"a", "x"}, {"", ""}, {"", ""}, {"b", "y"}}},
      {"LF CR is two line ends", "a\n\rb", {{"a", "a"}, {"", ""}, {"b", "b"}}},
      {"CR CR LF is two line ends",
       "a\r\r\nb",
       {{"a", "a"}, {"", ""}, {"b", "b"}}},
      {"vertical tab, form feed, NEL end no line",
       "a\vb\fc\u0085d\u2028e\tz\n",
       {{"a\vb\fc\u0085d\u2028e", "z"}}},
      {"multi-byte characters",
       "\u00A0S\u00E9\t\U0001F600\u3000\r\n",
       {{"S\u00E9", "\U0001F600"}}},
      // A byte-order mark at the very start is no part of the first id:
      // editors on other systems put it there, and it can't be seen.
      {"byte-order mark at the start left out",
       "\xEF\xBB\xBFS1\tu\n",
       {{"S1", "u"}}},
      {"a byte-order mark alone is an empty list", "\xEF\xBB\xBF", {}},
      {"byte-order mark and a line end", "\xEF\xBB\xBF\n", {{"", ""}}},
      {"a character that starts as a byte-order mark does kept",
       "\xEF\xBB\x80S1\tu",
       {{"\uFEC0S1", "u"}}},
      {"byte-order mark further on kept",
       "a\tx\n\xEF\xBB\xBFS2\tu\n",
       {{"a", "x"}, {"\uFEFFS2", "u"}}},
      {"two byte-order marks: the second kept",
       "\xEF\xBB\xBF\xEF\xBB\xBFS1\tu",
       {{"\uFEFFS1", "u"}}},
      {"long line",
       std::string(300000, 'x') + "\tu\nb",
       {{std::string(300000, 'x'), "u"}, {"b", "b"}}},
  };
  TempFolder folder;
  for (const FileCase& c : cases) {
    const std::string path = folder.write("list.txt", c.content);
    // Small reads put every line end and character across a boundary.
    for (size_t read_size : {1, 2, 3, 5, 7, 64 * 1024}) {
      // The result must not depend on the read size. With reads of 1 byte the CR and LF of a CRLF
      // come separately, and the LF must not add a blank entry. The long line has 300002 bytes
      // before its LF, so it spans several reads even at 65536 bytes.
      EXPECT_EQ(read_all(path, read_size), c.entries)
          << c.name << ", reads of " << read_size;
    }
  }
}

TEST(ListReader, CountsLines) {
  TempFolder folder;
  const std::string path = folder.write("l.txt", "a\r\nb\rc\n\nd");
  ListReader reader(path, TextEncoding::utf8, 2);
  ListEntry entry;
  std::vector<std::pair<size_t, std::string>> seen;
  while (reader.next_entry(entry)) {
    seen.emplace_back(reader.line_number(), std::string(entry.id));
  }
  const std::vector<std::pair<size_t, std::string>> expected = {
      {1, "a"}, {2, "b"}, {3, "c"}, {4, ""}, {5, "d"}};
  EXPECT_EQ(seen, expected);
}

TEST(ListReader, RejectsInvalidUtf8AtItsLine) {
  // Some of these have the shape of UTF-8 but a value it forbids. C0 AF would be U+002F, which
  // fits in one byte; ED A0 80 would be U+D800, a surrogate; F4 90 80 80 would be U+110000, one
  // past the last code point.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stray continuation byte", "\x80"},
      {"lead byte without continuation", "\xC3z"},
      {"sequence cut short by the line end", "\xE2\x82"},
      {"overlong two bytes", "\xC0\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"invalid lead byte", "\xF8\x88\x80\x80\x80"},
      {"byte FF", "\xFF"},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const std::string path =
        folder.write("bad.txt", "ok\tu\nS2\thttp://h/" + c.bytes + "\nS3\tv\n");
    for (size_t read_size : {1, 3, 64 * 1024}) {
      ListReader reader(path, TextEncoding::utf8, read_size);
      ListEntry entry;
      ASSERT_TRUE(reader.next_entry(entry)) << c.name;
      EXPECT_EQ(entry.id, "ok");
      try {
        reader.next_entry(entry);
        ADD_FAILURE() << c.name << ": no failure";
      } catch (const Failure& failure) {
        // The text after the colon is the GNU C library's message for EILSEQ, so this comparison
        // depends on that library's wording.
        EXPECT_EQ(failure.message(),
                  "cannot read line 2 of list file '" + path +
                      "': Invalid or incomplete multibyte or wide character")
            << c.name;
      }
    }
  }
}

// What a list that fails to decode as UTF-8 may be, for the hint that
// converts it: only what its bytes show.
TEST(ListReader, GuessesTheEncodingOfAListItCannotRead) {
  using std::string_literals::operator""s;
  // The UTF-16 cases hold NUL bytes, so they need the s suffix: as a plain literal, the first
  // would end after its third byte.
  const struct {
    const char* name;
    std::string bytes;
    ListEncoding guessed;
  } cases[] = {
      {"UTF-16LE with its mark", "\xFF\xFES\0\t\0h\0\n\0"s,
       ListEncoding::utf16},
      {"UTF-16BE with its mark", "\xFE\xFF\0S\0\t\0h\0\n"s,
       ListEncoding::utf16},
      {"CP1252", "S1\thttp://h/caf\xE9\nS2\thttp://h/b\n",
       ListEncoding::cp1252},
      {"CP1252 on a later line", "S1\thttp://h/a\nS2\t\x93q\x94\n",
       ListEncoding::cp1252},
      // Bytes that CP1252 gives no character.
      {"byte 81", "S1\thttp://h/\x81\n", ListEncoding::unknown},
      {"byte 8D", "S1\thttp://h/\x8D\n", ListEncoding::unknown},
      {"byte 8F", "S1\thttp://h/\x8F\n", ListEncoding::unknown},
      {"byte 90", "S1\thttp://h/\x90\n", ListEncoding::unknown},
      {"byte 9D", "S1\thttp://h/\x9D\n", ListEncoding::unknown},
      // UTF-8 with a bad byte: its mark, or its characters before, in or
      // after the line.
      {"UTF-8's mark", "\xEF\xBB\xBFS1\tcaf\xE9\n", ListEncoding::unknown},
      {"UTF-8 before", "S0\tcaf\xC3\xA9\nS1\tcaf\xE9\n", ListEncoding::unknown},
      {"UTF-8 in the line", "S1\t\xC3\xA9 caf\xE9\n", ListEncoding::unknown},
      {"UTF-8 after", "S1\tcaf\xE9\nS2\tcaf\xC3\xA9\n", ListEncoding::unknown},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = folder.write("list.txt", c.bytes);
    ListReader reader(path, TextEncoding::utf8);
    ListEntry entry;
    try {
      // The entries don't matter here; the loop only drives the reader to its failure.
      while (reader.next_entry(entry)) {
      }
      ADD_FAILURE() << c.name << ": read without a failure";
    } catch (const Failure&) {
      EXPECT_EQ(reader.guessed_encoding(), c.guessed) << c.name;
    }
  }
}

TEST(ListReader, FailsToOpen) {
  TempFolder folder;
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {folder.path() + "/missing.txt",
       "cannot open list file '" + folder.path() +
           "/missing.txt': No such file or directory"},
      {"", "cannot open list file '': No such file or directory"},
      {folder.path(),
       "cannot open list file '" + folder.path() + "': Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      // The constructor itself has to throw, for a folder as well as for a missing file:
      // next_entry is never called here.
      ListReader reader(c.path);
      ADD_FAILURE() << c.path << ": opened";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

TEST(ListReader, ReportsReadErrors) {
  // Reading the process's memory from offset 0 fails with EIO.
  ListReader reader("/proc/self/mem");
  ListEntry entry;
  try {
    // The reader is made outside the try block, so opening must succeed and the failure must come
    // from this first read. Its message names no line, unlike the one for a line that can't be
    // decoded.
    reader.next_entry(entry);
    ADD_FAILURE() << "read succeeded";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "cannot read list file '/proc/self/mem': Input/output error");
  }
}

// The C library's conversion, in locales made for the test with localedef
// (the list of installed locales is not to be relied on).
class MultibyteLocale : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, since making locales takes a program run for each.
  // LOCPATH tells the C library to look for locales in the folder.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    setenv("LOCPATH", folder_->path().c_str(), 1);
    const char* const locales[][2] = {{"en_US", "ISO-8859-1"},
                                      {"ja_JP", "EUC-JP"}};
    for (const auto& [source, charset] : locales) {
      std::string target = folder_->path();
      // The folder of each locale is named as setlocale will be asked for it, such as
      // en_US.ISO-8859-1. A path with a slash makes localedef write there and not among the
      // system's locales.
      target.append("/").append(source).append(".").append(charset);
      ASSERT_EQ(run_program({"localedef", "-i", source, "-f", charset, target}),
                0)
          << "localedef could not make " << target;
    }
  }
  static void TearDownTestSuite() {
    // The process leaves the test locale before LOCPATH and the folder it came from go.
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
    delete folder_;
    folder_ = nullptr;
  }
  // Switches LC_CTYPE to `name` for the rest of the test.
  static void use(const char* name) {
    // setlocale returns null when it can't load the locale, and then LC_CTYPE stays as it was.
    ASSERT_NE(std::setlocale(LC_CTYPE, name), nullptr) << name;
    // Makes sure that the library sees this locale as neither UTF-8 nor anything else but
    // multibyte, the encoding the tests pass on.
    ASSERT_EQ(current_encoding(), TextEncoding::multibyte) << name;
  }
  // Runs after a failed test too, so that no later test inherits the locale.
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

  // Static because googletest makes a new fixture object for each test, while the folder with the
  // locales serves the whole suite.
  static TempFolder* folder_;
};
TempFolder* MultibyteLocale::folder_ = nullptr;

struct MultibyteCase {
  const char* locale;
  const char* name;
  std::string line;
  std::string id;
  std::string url;
};

TEST_F(MultibyteLocale, TrimsAndSplits) {
  const MultibyteCase cases[] = {
      {"en_US.ISO-8859-1", "no-break space trimmed", "\xa0S\xe9\tu\xa0",
       "S\xe9", "u"},
      {"en_US.ISO-8859-1", "NEL trimmed", "\x85P\tR\x85", "P", "R"},
      // C2 is a letter in Latin-1, and A0 between letters stays.
      {"en_US.ISO-8859-1", "UTF-8 bytes read as Latin-1", "\xc2\xa0S1\tu",
       "\xc2\xa0S1", "u"},
      {"ja_JP.EUC-JP", "ideographic space trimmed",
       "\xa1\xa1\xa4\xa2\tu\xa1\xa1", "\xa4\xa2", "u"},
      {"ja_JP.EUC-JP", "two-byte characters kept", "\xa4\xa2\xa4\xa4\t\xa4\xa6",
       "\xa4\xa2\xa4\xa4", "\xa4\xa6"},
  };
  for (const MultibyteCase& c : cases) {
    // Set for each row, as the same bytes mean different things: A1 A1 is one ideographic space in
    // EUC-JP, but two letters or signs in Latin-1.
    use(c.locale);
    const ListEntry entry = parse_line(c.line, TextEncoding::multibyte);
    EXPECT_EQ(entry.id, c.id) << c.locale << ": " << c.name;
    EXPECT_EQ(entry.urlStr, c.url) << c.locale << ": " << c.name;
  }
}

TEST_F(MultibyteLocale, TellsBlanksWhereATabMayBeMeant) {
  // In Latin-1, 0xa0 is the no-break space and 0xe9 a letter.
  use("en_US.ISO-8859-1");
  // This line and the next one differ in one byte, A0 against E9. Neither has a TAB, so id and URL
  // are both the whole line, and only the blank inside the first makes it a fault.
  const ListEntry blank =
      parse_line("S\xe9\xa0http://h/x", TextEncoding::multibyte);
  EXPECT_EQ(line_fault(blank.id, blank.urlStr, TextEncoding::multibyte),
            LineFault::blanks_no_tab);
  const ListEntry letters =
      parse_line("S\xe9\xe9http://h/x", TextEncoding::multibyte);
  EXPECT_EQ(line_fault(letters.id, letters.urlStr, TextEncoding::multibyte),
            LineFault::none);
}

TEST_F(MultibyteLocale, KeepsWhatLooksLikeAByteOrderMark) {
  // In Latin-1 the bytes of a UTF-8 byte-order mark are three letters.
  use("en_US.ISO-8859-1");
  const std::string path = folder_->write("latin1.txt", "\xef\xbb\xbfS1\tu\n");
  // The UTF-8 reader drops these same three bytes at the start of a file, so here the encoding
  // passed in decides that they stay in the id.
  ListReader reader(path, TextEncoding::multibyte);
  ListEntry entry;
  ASSERT_TRUE(reader.next_entry(entry));
  EXPECT_EQ(entry.id, "\xef\xbb\xbfS1");
}

TEST_F(MultibyteLocale, RejectsInvalidSequenceAtItsLine) {
  use("ja_JP.EUC-JP");
  const std::string path =
      folder_->write("euc.txt", "\xa4\xa2\tu\nS2\tv\x8e\nS3\tw\n");
  for (size_t read_size : {1, 64 * 1024}) {
    ListReader reader(path, TextEncoding::multibyte, read_size);
    ListEntry entry;
    ASSERT_TRUE(reader.next_entry(entry));
    EXPECT_EQ(entry.id, "\xa4\xa2");
    EXPECT_THROW(reader.next_entry(entry), Failure) << "reads of " << read_size;
  }
}

TEST_F(MultibyteLocale, EscapesControls) {
  // Only controls, invisible characters and bytes that don't decode are written as \xNN; A4 A2
  // stays as it is, but A4 alone becomes "\xa4". Some literals are in two parts because a hex
  // escape takes in every hex digit after it: "\x9b2J" would be read as the escape 9b2.
  const struct {
    const char* locale;
    std::string text;
    std::string shown;
  } cases[] = {
      {"en_US.ISO-8859-1", "S\xe9\x1b[2J", "S\xe9\\x1b[2J"},
      {"en_US.ISO-8859-1",
       "a\x9b"
       "2J",
       "a\\x9b2J"},  // C1 as one byte
      {"en_US.ISO-8859-1", "\xa0\xff", "\xa0\xff"},
      {"en_US.ISO-8859-1",
       "S\xad"
       "1",
       "S\\xad1"},  // the soft hyphen, invisible
      {"ja_JP.EUC-JP", "\xa4\xa2\x1b]0;t\x07", "\xa4\xa2\\x1b]0;t\\x07"},
      {"ja_JP.EUC-JP", "\xa4", "\\xa4"},  // cut short
  };
  for (const auto& c : cases) {
    use(c.locale);
    EXPECT_EQ(escape_controls(c.text, TextEncoding::multibyte), c.shown)
        << c.locale;
  }
}

}  // namespace

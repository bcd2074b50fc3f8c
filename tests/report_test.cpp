#include "report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "list_file.h"
#include "test_util.h"

namespace {

// The whole report of `record`, one line each.
std::vector<std::string> report_of(const RunRecord& record) {
  std::vector<std::string> lines;
  lines.reserve(record.report_size());
  for (size_t i = 0; i < record.report_size(); ++i) {
    lines.push_back(record.report_line(i));
  }
  return lines;
}

Outcome wget_outcome(WgetOutcome::Kind kind, int code) {
  return Outcome::of(WgetOutcome{kind, code});
}

TEST(RunRecord, CountsFailuresAndSkipsApart) {
  using Kind = WgetOutcome::Kind;
  RunRecord never_opened;
  EXPECT_TRUE(report_of(never_opened).empty());
  RunRecord none;
  none.list_opened();
  for (size_t line = 1; line <= 4; ++line) {
    none.note(line, "S", wget_outcome(Kind::exited, 0));
  }
  EXPECT_EQ(none.handled(), 4U);
  EXPECT_EQ(report_of(none),
            std::vector<std::string>{"4 of 4 entries complete"});
  RunRecord empty;
  empty.list_opened();
  EXPECT_EQ(report_of(empty),
            std::vector<std::string>{"0 of 0 entries complete"});

  RunRecord failed;
  failed.list_opened();
  failed.note(1, "S1", wget_outcome(Kind::exited, 0));
  failed.note(2, "S2", wget_outcome(Kind::exited, 8));
  failed.note(3, "S3", wget_outcome(Kind::exited, 0));
  failed.note(4, "S4", wget_outcome(Kind::exited, 0));
  failed.note(5, "", wget_outcome(Kind::killed, SIGINT));
  EXPECT_EQ(report_of(failed),
            (std::vector<std::string>{
                "2 of 5 entries did not complete:",
                "  line 2 (S2): wget exit status 8 (server error response); "
                "check the URL or the server",
                "  line 5: wget ended by SIGINT; the next run takes it up "
                "again",
                "3 of 5 entries complete; 1 to run again, 1 to check"}));

  // An entry skipped because another run was writing its file is named
  // by its line, so that a retry finds it.
  RunRecord skipped_one;
  skipped_one.list_opened();
  skipped_one.note(1, "S1", wget_outcome(Kind::exited, 0));
  skipped_one.note(2, "S2", wget_outcome(Kind::busy, 0));
  EXPECT_EQ(report_of(skipped_one),
            (std::vector<std::string>{
                "1 of 2 entries did not complete:",
                "  line 2 (S2): not fetched: another run or process was "
                "writing its file; run listget again once that has ended",
                "1 of 2 entries complete; 1 to run again"}));

  // A file that the report names, and the shell command that uses it.
  RunRecord named;
  named.list_opened();
  named.note(4, "S4", wget_outcome(Kind::other_url, 0), "l/it's.bin");
  named.note(5, "S5", wget_outcome(Kind::lock_lost, 0), "l/b.bin");
  named.note(6, "S6", wget_outcome(Kind::exited, 8), "l/c.bin");
  // The list names the URL wanted: the advice is about the file.
  const std::string other_url =
      "  line 4 (S4): not fetched: 'l/it'\\''s.bin' holds another URL's "
      "bytes; to fetch it from this line's URL, remove it: rm "
      "'l/it'\\''s.bin'; only if it is the same file, moved to this URL (a "
      "mirror), keep it and clear its record instead: setfattr -x "
      "user.listget.url 'l/it'\\''s.bin'";
  const std::string lost =
      "  line 5 (S5): the lock on 'l/b.bin' was lost while wget ran; check "
      "the file, which may hold bytes of two downloads, or remove it and "
      "fetch it again";
  const std::string status_8 =
      "  line 6 (S6): wget exit status 8 (server error response); check the "
      "URL or the server";
  EXPECT_EQ(report_of(named),
            (std::vector<std::string>{
                "3 of 3 entries did not complete:", other_url, lost, status_8,
                "0 of 3 entries complete; 3 to check"}));
}

// Files that hold the bytes of another place's URLs, the same way, are
// one move: said in one line, with one command for exactly those files.
TEST(RunRecord, SaysAMoveOnce) {
  const Outcome other = wget_outcome(WgetOutcome::Kind::other_url, 0);
  const Move to_mirror{"http://old.example/pub/", "https://mirror.example/"};
  const Move elsewhere{"http://old.example/pub/", "https://else.example/"};
  RunRecord record;
  record.list_opened();
  EXPECT_FALSE(record.moved_before(to_mirror));
  record.note(2, "A", other, "l/a.bin", {}, to_mirror);
  EXPECT_TRUE(record.moved_before(to_mirror));
  record.note(3, "B", other, "l/b b.bin", {}, to_mirror);
  record.note(4, "C", wget_outcome(WgetOutcome::Kind::exited, 8));
  record.note(5, "D", other, "l/it's.bin", {}, to_mirror);
  record.note(7, "E", other, "l/e.bin", {}, elsewhere);  // a move of one
  record.note(8, "F", other, "l/-f.bin", {}, to_mirror);
  const std::vector<std::string> report = report_of(record);
  ASSERT_EQ(report.size(), 5U);
  EXPECT_EQ(report[0], "6 of 6 entries did not complete:");
  EXPECT_EQ(
      report[1],
      "  lines 2-3, 5 and 8 (4 entries): not fetched: their files hold the "
      "bytes of the same names at http://old.example/pub/, and the list names "
      "them at https://mirror.example/; if that is a move (the same files at "
      "another place), keep them and clear their records: for f in 'l/a.bin' "
      "'l/b b.bin' 'l/it'\\''s.bin' 'l/-f.bin'; do case \"$(getfattr "
      "--only-values -n user.listget.url -- \"$f\" 2>/dev/null)\" in "
      "'http://old.example/pub/'*) setfattr -x user.listget.url -- \"$f\";; "
      "esac; done; if not, remove the files to fetch them from the list's "
      "URLs");
  EXPECT_EQ(report[2],
            "  line 4 (C): wget exit status 8 (server error response); check "
            "the URL or the server");
  EXPECT_EQ(report[3].substr(0, 63),
            "  line 7 (E): not fetched: 'l/e.bin' holds another URL's bytes;");
  EXPECT_EQ(report[4], "0 of 6 entries complete; 6 to check");
}

// A file that 1.6.0 recorded without the user name may be this user's:
// the advice says how to give it this URL's record, and when not to.
TEST(RunRecord, GivesTheRecordThatLacksTheUserName) {
  Outcome other = wget_outcome(WgetOutcome::Kind::other_url, 0);
  other.record_without_user = true;
  RunRecord record;
  record.list_opened();
  record.note(1, "S1", other, "l/r.bin", "http://alice@h/me/r.bin");
  EXPECT_EQ(report_of(record)[1],
            "  line 1 (S1): not fetched: 'l/r.bin' holds another URL's bytes; "
            "it records this URL without its user name, as listget 1.6.0 "
            "recorded every URL: if it was fetched as this user, give it this "
            "URL's record: setfattr -n user.listget.url -v "
            "'http://alice@h/me/r.bin' 'l/r.bin'; if not, remove it to fetch "
            "it from this URL: rm 'l/r.bin'");
}

TEST(MoveOf, FindsTheOldAndTheNewPlace) {
  const struct {
    const char* recorded;
    const char* url;
    const char* from;  // null: no move
    const char* to;
  } cases[] = {
      {"http://old/pub/data/a.bin", "https://new/data/a.bin", "http://old/pub/",
       "https://new/"},
      {"http://h/a/x.bin", "http://h/b/a/x.bin", "http://h/", "http://h/b/"},
      {"http://h:80/x.bin", "http://h:8080/x.bin", "http://h:80/",
       "http://h:8080/"},
      {"http://u@h/x.bin", "http://v@h/x.bin", "http://u@h/", "http://v@h/"},
      // Only the name shared, and not after a "/": no move.
      {"http://h/one/x.bin", "http://h/one/y.bin", nullptr, nullptr},
      {"x.bin", "y/x.bin", nullptr, nullptr},
      {"http://h/x.bin?a", "http://h/x.bin?b", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<Move> move = move_of(c.recorded, c.url);
    if (c.from == nullptr) {
      EXPECT_FALSE(move) << c.recorded << " " << c.url;
      continue;
    }
    if (!move) {
      ADD_FAILURE() << "no move: " << c.recorded << " " << c.url;
      continue;
    }
    EXPECT_EQ(move->from, c.from);
    EXPECT_EQ(move->to, c.to);
  }
  // A place too long to show or match is no move.
  const std::string deep = "http://h/" + std::string(600, 'd') + "/x.bin";
  EXPECT_FALSE(move_of(deep, "http://g/x.bin"));
}

TEST(ShownRecord, CutsARecordToALengthALineTakes) {
  EXPECT_EQ(shown_record("http://h/x.bin"), "http://h/x.bin");
  EXPECT_EQ(shown_record("http://u:secret@h/x.bin"), "http://u:***@h/x.bin");
  const std::string crafted(65536, 'z');
  EXPECT_EQ(shown_record(crafted), std::string(256, 'z') + "... (65536 bytes)");
  // Never inside a character: "é" is two bytes, across byte 256.
  const std::string accented =
      std::string(255, 'a') + "\xc3\xa9" + "tail" + std::string(300, 'b');
  EXPECT_EQ(shown_record(accented), std::string(255, 'a') + "... (561 bytes)");
  // The size is the record's own, whatever was hidden of it.
  const std::string with_password =
      "http://u:secret@h/" + std::string(300, 'z');
  EXPECT_EQ(shown_record(with_password),
            "http://u:***@h/" + std::string(241, 'z') + "... (318 bytes)");
}

// Where some lines join two URLs in the URL's field and others do not,
// the one command for the field still splits the joined ones.
TEST(RunRecord, SplitsJoinedUrlsWhereSomeLinesJoinThem) {
  Outcome joined{Outcome::Kind::url_in_field, {}, 2};
  joined.detail = 1;
  const Outcome single{Outcome::Kind::url_in_field, {}, 2};
  for (const bool joined_first : {true, false}) {
    RunRecord record;
    record.list_opened("urls.tsv");
    record.note(1, "S1", joined_first ? joined : single);
    record.note(2, "S2", joined_first ? single : joined);
    const std::vector<std::string> lines = report_of(record);
    const bool splits =
        std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
          return line.find("split($2, u, \";\")") != std::string::npos &&
                 line.find("one URL a line") != std::string::npos;
        });
    EXPECT_TRUE(splits) << (joined_first ? "joined first" : "joined last");
  }
}

// The list is kept as it was under a name that holds nothing yet.
TEST(EncodingHint, KeepsTheListUnderAFreeName) {
  TempFolder folder;
  const std::string list = folder.write("urls.txt", "\xff\xfe");
  folder.write("urls.txt.orig", "an older copy");
  std::string keeping = "mv '";
  keeping.append(list).append("' '").append(list).append(".orig.2' && iconv");
  for (const ListEncoding encoding :
       {ListEncoding::utf16, ListEncoding::cp1252}) {
    const std::string hint = encoding_hint(list, encoding);
    EXPECT_NE(hint.find(keeping), std::string::npos) << hint;
    EXPECT_EQ(hint.find(".orig'"), std::string::npos) << hint;
  }
}

// A run that a failure of listget's own ended early says where.
TEST(RunRecord, SaysWhereARunStopped) {
  using Kind = WgetOutcome::Kind;
  RunRecord at_line;
  at_line.list_opened();
  at_line.note(1, "S1", wget_outcome(Kind::exited, 0));
  at_line.note(2, "S2", Outcome{Outcome::Kind::no_folder});
  at_line.stopped(2);
  EXPECT_EQ(report_of(at_line).back(),
            "1 of 2 entries complete; 1 to check; the run stopped at line 2: "
            "the lines after it were not read");
  // A read error falls on no entry: after the last line read.
  RunRecord after_line;
  after_line.list_opened();
  after_line.note(1, "S1", wget_outcome(Kind::exited, 0));
  after_line.stopped(1);
  EXPECT_EQ(report_of(after_line).back(),
            "1 of 1 entries complete; the run stopped after line 1: the lines "
            "after it were not read");
  RunRecord before_any;
  before_any.list_opened();
  before_any.stopped(0);
  EXPECT_EQ(report_of(before_any).back(),
            "0 of 0 entries complete; the run stopped before line 1: no line "
            "was read");
}

TEST(RunRecord, KeepsEveryIdWholeAcrossItsBlocks) {
  // Ids of every size, many blocks' worth, some far larger than a block:
  // each comes back as it was given.
  RunRecord record;
  record.list_opened();
  std::vector<std::string> ids;
  for (size_t i = 0; i < 3000; ++i) {
    std::string id = "id" + std::to_string(i);
    if (i % 7 == 0) id.append(i * 13 % 900, 'x');
    if (i % 1000 == 500) id.append(size_t{200} * 1024, 'y');
    ids.push_back(id);
    record.note(i + 1, ids.back(), Outcome{Outcome::Kind::unreadable_line});
  }
  record.note(3001, std::string("a\0b", 3),
              Outcome{Outcome::Kind::unreadable_line});
  const std::vector<std::string> lines = report_of(record);
  ASSERT_EQ(lines.size(), 3003U);
  const std::string fix = "; fix the list";
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(lines[i + 1], "  line " + std::to_string(i + 1) + " (" + ids[i] +
                                "): not fetched: its line can't be read" + fix)
        << i;
  }
  EXPECT_EQ(lines[3001],
            "  line 3001: not fetched: its line can't be read" + fix);
}

TEST(ReasonText, WordsEveryOutcome) {
  using Kind = WgetOutcome::Kind;
  const struct {
    Outcome outcome;
    std::string text;
  } cases[] = {
      {wget_outcome(Kind::exited, 0), "wget exit status 0"},
      {wget_outcome(Kind::exited, 4),
       "wget exit status 4 (network failure, a host name that does not "
       "resolve, or a refused connection)"},
      {wget_outcome(Kind::stalled, 0),
       "no byte for 20 minutes: listget ended wget as a Ctrl-C does"},
      {wget_outcome(Kind::interrupted,
                    WgetOutcome::interrupted_code(SIGTERM, 1)),
       "wget exit status 1 (generic error) after SIGTERM"},
      {Outcome{Outcome::Kind::url_in_field, {}, 2},
       "not fetched: its last field is no URL"},
      {wget_outcome(Kind::exited, 8),
       "wget exit status 8 (server error response)"},
      {wget_outcome(Kind::exited, 42), "wget exit status 42"},
      {wget_outcome(Kind::killed, SIGINT), "wget ended by SIGINT"},
      {wget_outcome(Kind::killed, SIGKILL), "wget ended by SIGKILL"},
      {wget_outcome(Kind::killed, SIGTERM), "wget ended by SIGTERM"},
      {wget_outcome(Kind::killed, SIGSEGV), "wget ended by SIGSEGV"},
      {wget_outcome(Kind::killed, SIGSYS), "wget ended by SIGSYS"},
      {wget_outcome(Kind::killed, SIGRTMIN + 1),
       "wget ended by signal " + std::to_string(SIGRTMIN + 1)},
      {wget_outcome(Kind::killed, 0), "wget ended by signal 0"},
      {wget_outcome(Kind::interrupted,
                    WgetOutcome::interrupted_code(SIGINT, 7)),
       "wget exit status 7 (protocol error) after SIGINT"},
      {wget_outcome(Kind::interrupted,
                    WgetOutcome::interrupted_code(SIGQUIT, 42)),
       "wget exit status 42 after SIGQUIT"},
      {wget_outcome(Kind::not_started, ENOENT),
       "cannot start wget: No such file or directory"},
      {wget_outcome(Kind::busy, 0),
       "not fetched: another run or process was writing its file"},
      {wget_outcome(Kind::other_url, 0),
       "not fetched: its file holds another URL's bytes"},
      {wget_outcome(Kind::record_failed, ESTALE),
       "cannot check the URL its file holds: Stale file handle"},
      {wget_outcome(Kind::refused, S_IFIFO), "not fetched: its file is a FIFO"},
      {wget_outcome(Kind::refused, S_IFSOCK),
       "not fetched: its file is a socket"},
      {wget_outcome(Kind::no_lock, EMFILE),
       "cannot open its file: Too many open files"},
      {wget_outcome(Kind::lock_failed, EIO),
       "cannot lock its file: Input/output error"},
      {wget_outcome(Kind::lost, ECHILD),
       "wget's status is lost: No child processes"},
      {Outcome::of(WgetOutcome{Kind::taken, 0, {}, 3}),
       "not fetched: its file name is taken by line 3 for another URL"},
      {Outcome{Outcome::Kind::name_taken, {}, 12},
       "not fetched: its file name is taken by line 12 for another URL"},
      {Outcome{Outcome::Kind::unreadable_line},
       "not fetched: its line can't be read"},
      {Outcome{Outcome::Kind::no_folder},
       "not fetched: its folder can't be made"},
      {Outcome{Outcome::Kind::nul_in_url},
       "not fetched: the URL holds a NUL character"},
      {wget_outcome(Kind::the_list, 0),
       "not fetched: its file is the list file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_text(c.outcome), c.text);
  }
}

TEST(Describe, NamesEverySignalAsKillDoes) {
  // Signals 1 to 31, by the shell's own names for them: the shell is the
  // reference here.
  // NOLINTNEXTLINE(cert-env33-c)
  FILE* names = popen("bash -c 'kill -l {1..31}'", "r");
  ASSERT_NE(names, nullptr);
  char name[32];
  int number = 0;
  while (std::fscanf(names, "%31s", name) == 1) {
    ++number;
    EXPECT_EQ(describe({WgetOutcome::Kind::killed, number}),
              std::string("wget ended by SIG") + name);
  }
  EXPECT_EQ(pclose(names), 0);
  EXPECT_EQ(number, 31);
}

TEST(NextStep, SaysWhatToDoAboutEveryOutcome) {
  using Kind = WgetOutcome::Kind;
  const auto with_fault = [](Outcome outcome, LineFault fault) {
    outcome.fault = fault;
    return outcome;
  };
  const std::string again = "the next run takes it up again";
  const struct {
    Outcome outcome;
    NextStep step;
    std::string advice;
  } cases[] = {
      // A host that does not resolve, or refuses, may be one that is down
      // for now: run again, then look.
      {wget_outcome(Kind::exited, 4), NextStep::run_again,
       "run again, and if it fails the same way, check the host"},
      {wget_outcome(Kind::stalled, 0), NextStep::run_again, again},
      {wget_outcome(Kind::killed, SIGINT), NextStep::run_again, again},
      {wget_outcome(Kind::interrupted,
                    WgetOutcome::interrupted_code(SIGINT, 8)),
       NextStep::run_again, again},
      {wget_outcome(Kind::busy, 0), NextStep::run_again,
       "run listget again once that has ended"},
      {wget_outcome(Kind::record_failed, EIO), NextStep::run_again, again},
      {wget_outcome(Kind::record_failed, EACCES), NextStep::check,
       "check the file's permissions"},
      {wget_outcome(Kind::no_lock, EIO), NextStep::run_again, again},
      {wget_outcome(Kind::lock_failed, ESTALE), NextStep::run_again, again},
      {wget_outcome(Kind::lost, ECHILD), NextStep::run_again, again},
      {wget_outcome(Kind::not_started, EINTR), NextStep::run_again, again},
      {wget_outcome(Kind::exited, 8), NextStep::check,
       "check the URL or the server"},
      {wget_outcome(Kind::exited, 7), NextStep::check,
       "check the URL or the server"},
      {wget_outcome(Kind::exited, 6), NextStep::check,
       "check the user name and password"},
      {wget_outcome(Kind::exited, 5), NextStep::check,
       "check the server's certificate"},
      {wget_outcome(Kind::exited, 3), NextStep::check,
       "check the folder: room on its disk, and the right to write there"},
      {wget_outcome(Kind::exited, 2), NextStep::check,
       "check wget's settings (its startup file) and the URL"},
      {wget_outcome(Kind::exited, 1), NextStep::check,
       "check wget's message about it"},
      {wget_outcome(Kind::not_started, ENOENT), NextStep::check,
       "install GNU Wget"},
      {wget_outcome(Kind::not_started, EACCES), NextStep::check,
       "check the wget found on PATH"},
      {wget_outcome(Kind::refused, S_IFIFO), NextStep::check,
       "check what is in the file's place"},
      {wget_outcome(Kind::lock_lost, 0), NextStep::check,
       "check the file, which may hold bytes of two downloads, or remove it "
       "and fetch it again"},
      {Outcome{Outcome::Kind::no_folder}, NextStep::check,
       "check the folder's path"},
      {wget_outcome(Kind::not_started, E2BIG), NextStep::fix_list,
       "fix the list: the URL is too long"},
      {wget_outcome(Kind::the_list, 0), NextStep::fix_list, "fix the list"},
      {wget_outcome(Kind::other_url, 0), NextStep::check,
       "to fetch it from this line's URL, remove it: rm FILE; only if it is "
       "the same file, moved to this URL (a mirror), keep it and clear its "
       "record instead: setfattr -x user.listget.url FILE"},
      {Outcome::of(WgetOutcome{Kind::taken, 0, {}, 3}), NextStep::fix_list,
       "fix the list"},
      {Outcome{Outcome::Kind::name_taken, {}, 12}, NextStep::fix_list,
       "fix the list"},
      {Outcome{Outcome::Kind::unreadable_line}, NextStep::fix_list,
       "fix the list"},
      {Outcome{Outcome::Kind::nul_in_url}, NextStep::fix_list, "fix the list"},
      // What the line shows comes first.
      {with_fault(wget_outcome(Kind::exited, 1), LineFault::no_url),
       NextStep::fix_list, "fix the list: the line has no URL"},
      {with_fault(wget_outcome(Kind::exited, 8), LineFault::blanks_no_tab),
       NextStep::fix_list,
       "fix the list: the line has no TAB, but blanks where one may be "
       "meant"},
      {with_fault(wget_outcome(Kind::exited, 8), LineFault::url_blanks),
       NextStep::fix_list, "fix the list: its URL holds blanks"},
      // A network failure as wget saw it ("url" is no host it finds): the
      // line is what is wrong, not the network.
      {with_fault(wget_outcome(Kind::exited, 4), LineFault::not_a_url),
       NextStep::fix_list,
       "fix the list: its URL can't be one (no scheme, and no \".\" or "
       "\":\" in its host)"},
      {with_fault(wget_outcome(Kind::exited, 3), LineFault::no_file_name),
       NextStep::fix_list,
       "fix the list: its URL names no file (it ends in \"/\")"},
      {with_fault(wget_outcome(Kind::exited, 3), LineFault::list_name),
       NextStep::fix_list,
       "rename the list to a name with \".txt\" in it, as said before"},
      {with_fault(wget_outcome(Kind::exited, 4), LineFault::comment),
       NextStep::fix_list,
       "fix the list: a comment line (listget reads every line as an "
       "entry): take it out"},
      {with_fault(wget_outcome(Kind::exited, 1), LineFault::quoted_url),
       NextStep::fix_list, "fix the list: its URL is in quotes (see below)"},
      {with_fault(wget_outcome(Kind::exited, 8), LineFault::joined_urls),
       NextStep::fix_list,
       "fix the list: its field joins URLs with \";\": one URL a line (see "
       "below)"},
      {Outcome{Outcome::Kind::url_in_field, {}, 2}, NextStep::fix_list,
       "fix the list: the URL is field 2; listget takes the last field"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_step(c.outcome), c.step) << reason_text(c.outcome);
    EXPECT_EQ(advice(c.outcome), c.advice) << reason_text(c.outcome);
  }
  // On line 1, a line that is no entry is a header.
  EXPECT_EQ(
      advice(with_fault(wget_outcome(Kind::exited, 4), LineFault::not_a_url),
             {}, 1),
      "fix the list: line 1 looks like a header (its URL has no scheme, "
      "and no \".\" or \":\" in its host): remove it");
}

TEST(LineFault, TellsWhatTheLineShowsIsWrong) {
  const struct {
    const char* line;
    LineFault fault;
  } cases[] = {
      {"S1\thttp://h/a", LineFault::none},
      {"http://h/a", LineFault::none},
      {"S\texample.org/x", LineFault::none},     // wget's http
      {"S\tlocalhost:8080/x", LineFault::none},  // a port
      {"S\tu:p@h.org/x", LineFault::none},       // user info, then a host
      {"S\tftp://h", LineFault::none},           // a scheme: any host
      {"S\thttp://h/a?to=b/", LineFault::no_file_name},
      {"", LineFault::no_url},
      {" \t ", LineFault::no_url},
      {"S1 http://h/a", LineFault::blanks_no_tab},
      {"S1\u00A0http://h/a", LineFault::blanks_no_tab},
      {"S1\u3000http://h/a", LineFault::blanks_no_tab},
      // A TAB, and blanks in the URL: prose, or a pasted sentence.
      {"S1\thttp://h/a b", LineFault::url_blanks},
      {"S1\tDownload the file here", LineFault::url_blanks},
      // No scheme, and nothing like a host: a spreadsheet's header line.
      {"id\turl", LineFault::not_a_url},
      {"P\tP", LineFault::not_a_url},
      {"S1\t", LineFault::not_a_url},  // S1 is both: trimmed, no TAB inside
      {"S\tu:p@host/x", LineFault::not_a_url},
      {"S\tfiles/a.bin", LineFault::not_a_url},
      // A URL that ends in "/" names no file.
      {"S\thttp://h/dir/", LineFault::no_file_name},
      {"S\thttp://h/", LineFault::no_file_name},
      // A comment, in a list of URLs alone or of ids and URLs.
      {"# mirrors of 2026", LineFault::comment},
      {"#http://h/a", LineFault::comment},
      {"#S1\thttp://h/a", LineFault::comment},
      // A spreadsheet's quoted cells.
      {"\"S01\"\t\"https://h/a.gz\"", LineFault::quoted_url},
      {"S\t\"\"", LineFault::quoted_url},
      {"S\t\"https://h/a b\"", LineFault::url_blanks},  // a quoted note
      // URLs joined by ";", with a scheme or a host and path each; a ";"
      // of the URL's own stays the URL's.
      {"S\tftp.example.org/a_1.fq.gz;ftp.example.org/a_2.fq.gz",
       LineFault::joined_urls},
      {"S\thttp://h/a;http://h/b;http://h/c", LineFault::joined_urls},
      {"S\thttp://h/a;jsessionid=12", LineFault::none},
      {"S\thttp://h/a;", LineFault::none},
  };
  for (const auto& c : cases) {
    const ListEntry entry = parse_line(c.line);
    EXPECT_EQ(line_fault(entry.id, entry.urlStr), c.fault) << c.line;
  }
  // Lines that hold no URL at all: blank, a comment, a header on line 1.
  EXPECT_TRUE(no_url_at_all(LineFault::no_url, 7));
  EXPECT_TRUE(no_url_at_all(LineFault::comment, 7));
  EXPECT_TRUE(no_url_at_all(LineFault::not_a_url, 1));
  EXPECT_FALSE(no_url_at_all(LineFault::not_a_url, 2));
  EXPECT_FALSE(no_url_at_all(LineFault::url_blanks, 1));
}

TEST(UrlField, FindsTheUrlWhereTheLastFieldIsNone) {
  const struct {
    const char* line;
    size_t field;
  } cases[] = {
      // A file report: the URL, its checksum, its size.
      {"ftp://h/a.fq.gz\tmd5:0cc175b9c0f1b6a831c399e269772661\t269781", 1},
      {"a.gz\thttp://h/a.gz\t269781", 2},
      {"a.gz\thttp://h/a.gz\t0.2", 2},
      {"S01\t\"https://h/a.gz\"\tchecked by Ann", 2},
      {"S\thttp://h/one.gz\thttp://h/two.gz\tsize", 3},
      // A last field that wget could fetch is always handed to it.
      {"S\thttp://h/a.gz", 0},
      {"S\thttp://h/a.gz\th/b.gz", 0},
      {"S\thttp://h/a.gz\texample.org/b", 0},
      {"S\thttp://h/a.gz\tsee notes/2024", 2},
      {"S\thttp://h/a.gz\tftp://h/b", 0},
      // A scheme with no host is no URL.
      {"S\thttp://\t269781", 0},
      // No other field with a scheme: the line's own advice.
      {"name\turl\tsize", 0},
      {"a.gz\th/a.gz\t269781", 0},
      {"http://h/a.gz", 0},  // no TAB
      {"", 0},
  };
  for (const auto& c : cases) {
    const ListEntry entry = parse_line(c.line);
    EXPECT_EQ(url_field(entry.id, entry.urlStr), c.field) << c.line;
  }
  // A sequencing archive's report as it comes: hosts with a path, no
  // scheme, and paired files joined by ";".
  const struct {
    const char* line;
    size_t field;
    bool joined;
  } reports[] = {
      {"SRR1\tftp.sra.example.org/vol1/SRR1.fq.gz\t0cc175b9\t269781", 2, false},
      {"SRR2\th.org/v/a_1.fq.gz;h.org/v/a_2.fq.gz\tmd5;md5\t2345;3456", 2,
       true},
      {"SRR3\t127.0.0.1:8080/v/a.fq.gz\t2345", 2, false},
  };
  for (const auto& c : reports) {
    const ListEntry entry = parse_line(c.line);
    bool joined = !c.joined;
    EXPECT_EQ(url_field(entry.id, entry.urlStr, TextEncoding::utf8, &joined),
              c.field)
        << c.line;
    EXPECT_EQ(joined, c.joined) << c.line;
  }
}

}  // namespace

# The closing report on standard error: which entries did not complete and
# why, never a URL; the messages that name an entry; write errors of the
# trail; --help and --version.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# A wget that ends as its URL asks: ".../exit-N" exits with N,
# ".../signal-N" is ended by signal N; an empty URL fails as GNU Wget's
# "missing URL" does; anything else succeeds.
mkdir "$TOP/outcome-bin"
cat >"$TOP/outcome-bin/wget" <<SCRIPT
#!/bin/bash
"$FAKE_WGET" "\$@"
case \${!#} in
  '') exit 1 ;;
  */exit-*) exit "\${_##*/exit-}" ;;
  */signal-*) kill -s "\${_##*/signal-}" \$\$ ;;
esac
SCRIPT
chmod +x "$TOP/outcome-bin/wget"
with_outcomes() { PATH="$TOP/outcome-bin:$PATH" "$@"; }

new_case "the report names exactly the entries that did not complete"
printf '%s\n' \
  $'S1\thttp://h/a/f' \
  $'S2\thttp://user:secret@h/b/exit-8' \
  $'S3\thttp://h/c/g' \
  $'S4\thttp://h/d/signal-15' \
  'http://user:secret@h/e/exit-4' \
  $'S6\thttp://other/f' \
  $'S7\thttp://h/g/exit-0' >l.txt
with_outcomes run_listget l.txt
expect_status 0
expect "trail ends as usual" "S7 finished" "$(tail -n 1 "$W/out")"
grep -v '^fake wget: ' "$W/out" | cat - "$W/err" | grep -q secret &&
  fail "a URL's password in the trail or a message"
expect_err "listget: line 6 (S6): not fetched: 'l/f' is the file of line 1, which has another URL
listget: 4 of 7 entries did not complete:
listget:   line 2 (S2): wget exit status 8 (server error response); check the URL or the server
listget:   line 4 (S4): wget ended by SIGTERM; the next run takes it up again
listget:   line 5 (http://user:***@h/e/exit-4): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); run again, and if it fails the same way, check the host
listget:   line 6 (S6): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 3 of 7 entries complete; 2 to run again, 1 to check, 1 to fix in the list"

new_case "only the counts when every entry completes"
printf 'S1\thttp://h/a\nS2\thttp://h/exit-0\n' >l.txt
with_outcomes run_listget l.txt
expect_status 0
expect_err "listget: 2 of 2 entries complete"

# Mistakes in the list that the report points at; a byte-order mark at
# the start, which an editor may have put there, is no part of the first id.
new_case "the list's own mistakes, and a byte-order mark"
printf '\xef\xbb\xbfS1\thttp://h/a\n\nS3 http://h/c/exit-1\n' >l.txt
with_outcomes run_listget l.txt
expect_status 0
expect "the first URL" "http://h/a" "$(args_of 1 | tail -n 1)"
expect "the first id" "S1 start ..." "$(sed -n 2p "$W/out")"
expect_err "listget: 2 of 3 entries did not complete:
listget:   line 2: wget exit status 1 (generic error); fix the list: the line has no URL
listget:   line 3 (S3 http://h/c/exit-1): wget exit status 1 (generic error); fix the list: the line has no TAB, but blanks where one may be meant
listget: 1 of 3 entries complete; 2 to fix in the list, 1 of them no URL at all (blank, comment or header lines)"

new_case "the report comes before a run-ending failure's message"
printf 'S1\thttp://h/exit-3\nS2\thttp://h/b\nS3\thttp://user:secret@h/x\0y\n' >l.txt
with_outcomes run_listget l.txt
expect_status 1
expect "trail up to the failing entry" "S3 start ..." "$(tail -n 1 "$W/out")"
expect_err "listget: 2 of 3 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); check the folder: room on its disk, and the right to write there
listget:   line 3 (S3): not fetched: the URL holds a NUL character; fix the list
listget: 1 of 3 entries complete; 1 to check, 1 to fix in the list; the run stopped at line 3: the lines after it were not read
listget: cannot fetch line 3 (S3) of list file 'l.txt': the URL holds a NUL character"
grep -q secret "$W/err" && fail "a URL's password in listget's messages"

# What listget says about an entry names it, and only what is true.
new_case "messages"
# message_case LIST_CONTENT EXPECTED_STDERR [PATH [SETUP]]
message_case() {
  rm -rf "$W/run" "${FAKE_WGET_LOG:?}"/* && mkdir "$W/run" && cd "$W/run"
  # The list's bytes are written with printf's escapes: \t, \0 and so on.
  # shellcheck disable=SC2059
  printf "$1" >l.txt
  ${4:-}
  if [[ -n ${3:-} ]]; then PATH=$3 run_listget l.txt; else run_listget l.txt; fi
  expect "standard error for $(printf %q "${1:0:40}")" "$2" "$(cat "$W/err")"
}
long_url="http://h/$(head -c 200000 /dev/zero | tr '\0' a)/f"
# An entry that wget was never started for still claims its file name:
# a later URL of that name is not fetched in its place.
message_case "S1\t$long_url\nS2\thttp://h/f\n" \
  "listget: line 1 (S1): cannot start wget: Argument list too long
listget: line 2 (S2): not fetched: 'l/f' is the file of line 1, which has another URL
listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): cannot start wget: Argument list too long; fix the list: the URL is too long
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 0 of 2 entries complete; 2 to fix in the list"
expect "no wget started" 0 "$(calls)"
message_case 'S1\thttp://h/a\n' \
  "listget: line 1 (S1): cannot start wget: No such file or directory
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): cannot start wget: No such file or directory; install GNU Wget
listget: wget was not found on PATH: install GNU Wget (Debian, Ubuntu: apt-get install wget; Fedora, RHEL: dnf install wget)
listget: 0 of 1 entries complete; 1 to check" "$TOP/empty-bin"
message_case 'http://user:secret@h/x\0y\n' \
  "listget: 1 of 1 entries did not complete:
listget:   line 1: not fetched: the URL holds a NUL character; fix the list
listget: 0 of 1 entries complete; 1 to fix in the list; the run stopped at line 1: the lines after it were not read
listget: cannot fetch line 1 of list file 'l.txt': the URL holds a NUL character"
message_case 'S\0x\thttp://h/x\0y\n' \
  "listget: 1 of 1 entries did not complete:
listget:   line 1: not fetched: the URL holds a NUL character; fix the list
listget: 0 of 1 entries complete; 1 to fix in the list; the run stopped at line 1: the lines after it were not read
listget: cannot fetch line 1 of list file 'l.txt': the URL holds a NUL character"
message_case 'S1\thttp://h/a\n' \
  "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: its folder can't be made; check the folder's path
listget: 0 of 1 entries complete; 1 to check; the run stopped at line 1: the lines after it were not read
listget: cannot make folder 'l': a symbolic link to a missing target is in the way" \
  "$PATH" "ln -s missing-target l"

new_case "standard output on a full disk"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
"$LISTGET" l.txt >/dev/full 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 1
expect "both downloads happen" 2 "$(calls)"
expect_err "listget: 2 of 2 entries complete
listget: write error: No space left on device"

new_case "standard output a pipe nobody reads, SIGPIPE ignored"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkfifo pipe
# A writing end whose reader is gone: opened read-write, then for writing,
# then the read-write end closed.
# shellcheck disable=SC2094
exec 3<>pipe 4>pipe 3<&-
(trap '' PIPE; exec "$LISTGET" l.txt >&4 2>"$W/err" </dev/null 4>&-) && STATUS=0 || STATUS=$?
exec 4>&-
expect_status 1
expect "both downloads happen" 2 "$(calls)"
expect_err "listget: 2 of 2 entries complete
listget: write error: Broken pipe"

# The reader of a pipe leaves, and listget starts with SIGPIPE's default
# handling, as from a shell: standard output alone into the pipe, both
# streams (as in `listget l.txt 2>&1 | tee log`, where a Ctrl-C ends tee
# too), or standard error alone. The lost output is a write error and
# makes the status 1, never the end of the downloads: every wget starts,
# with /dev/null for each stream whose reader has gone (the stand-in
# writes to both, and would die of SIGPIPE or fail).
for streams in output both error; do
  new_case "a pipe whose reader leaves: standard $streams"
  mkfifo pipe list.txt
  # The reader takes the first byte; with nothing on the way (standard
  # error alone), it goes as soon as listget has opened the pipe.
  if [[ $streams == error ]]; then (: <pipe) & else (head -c 1 <pipe >/dev/null) & fi
  reader=$!
  started "$reader"
  (
    close_inherited_fds
    case $streams in
      output) exec >pipe 2>"$W/err" ;;
      both) exec >pipe 2>&1 ;;
      error) exec >"$W/out" 2>pipe ;;
    esac
    FAKE_WGET_EXIT=8 with_signals DEFAULT=PIPE "$LISTGET" list.txt </dev/null
  ) &
  pid=$!
  started "$pid"
  # listget waits for the list: it comes once the reader has gone.
  wait_bounded "$reader" "the reader of the pipe"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >list.txt
  wait_bounded "$pid" "listget, writing into a pipe whose reader left"
  expect_status 1
  expect "every wget started" 3 "$(calls)"
  case $streams in
    output) gone="1 -> /dev/null" ;;
    both) gone=$'1 -> /dev/null\n2 -> /dev/null' ;;
    error) gone="2 -> /dev/null" ;;
  esac
  for n in 1 2 3; do
    expect "call $n: its streams" "$gone" "$(grep -F /dev/null "$FAKE_WGET_LOG/call.$n.streams")"
    # wget writes there: /dev/null open for writing, not read-only.
    while read -r fd _; do
      flags=$(awk -v fd="$fd" '$1 == fd { print $2 }' "$FAKE_WGET_LOG/call.$n.streamflags")
      (((8#${flags:-0} & 3) != 0)) || fail "call $n: /dev/null on $fd is read-only (flags ${flags:-none})"
    done < <(grep -F /dev/null "$FAKE_WGET_LOG/call.$n.streams")
  done
  case $streams in
    output) expect_err "listget: 3 of 3 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (S2): wget exit status 8 (server error response); check the URL or the server
listget:   line 3 (S3): wget exit status 8 (server error response); check the URL or the server
listget: 0 of 3 entries complete; 3 to check
listget: write error: Broken pipe" ;;
    error) expect "the trail is whole" "S3 finished" "$(tail -n 1 "$W/out")" ;;
  esac
done

for option in -h --help --version; do
  new_case "$option on a full disk"
  "$LISTGET" "$option" >/dev/full 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
  expect_status 1
  expect_err "listget: write error: No space left on device"
done

# After the first failed write, nothing more goes to standard output:
# listget's own system calls, traced, show one write to descriptor 1.
new_case "one write to a full standard output, then none"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
# (LeakSanitizer, in the sanitizer build, can't work under a tracer.)
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  strace -o "$W/trace" -e trace=write,writev -e signal=none "$LISTGET" l.txt >/dev/full 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 1
expect "calls" 3 "$(calls)"
expect "writes to standard output" 1 "$(grep -c '^write[v]*(1,' "$W/trace")"
expect_err "listget: 3 of 3 entries complete
listget: write error: No space left on device"

# -h is --help's short form; arguments after either are not read, nor
# named.
for option in --help -h "--help extra" "-h extra"; do
  new_case "$option"
  # shellcheck disable=SC2086 # the option and its extra argument
  run_listget $option
  expect_status 0
  expect "first line of $option" "Usage: listget [LIST_FILE]" "$(head -n 1 "$W/out")"
  grep -q -x -F "  -h, --help     show this help and exit" "$W/out" || fail "-h not shown in the usage"
  # The manual page by both of its names: installed, and in the source
  # tree as README says.
  expect "last lines of $option" "The whole story, in the manual page:
  man listget              once installed
  man ./build/listget.1    in the source tree, before that" "$(tail -n 3 "$W/out")"
  expect_err ""
done
new_case "--version"
run_listget --version extra
expect_status 0
expect_out "listget ${PROJECT_VERSION:?}"
expect_err ""
expect "calls" 0 "$(calls)"

for option in --help -h; do
  new_case "a list named $option is read as the list"
  printf 'S1\thttp://h/a\n' >"$option"
  run_listget "$option"
  expect_status 0
  expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"
done

# "--" ends the options: what follows is the list, even --version.
new_case "-- before --version reads a list of that name"
run_listget -- --version
expect_status 1
expect "the first message" "listget: cannot open list file '--version': No such file or directory" "$(head -n 1 "$W/err")"
expect "calls" 0 "$(calls)"
printf 'S1\thttp://h/a\n' >--version
run_listget -- --version
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"

new_case "a missing list whose name looks like an option"
for name in -x -V --hel; do
  run_listget "$name"
  expect_status 1
  expect_err "listget: cannot open list file '$name': No such file or directory
listget takes no options but --help (-h) and --version; for a list named '$name' use './$name'"
done

# README's way to retry only the lines that failed, as it stands there:
# the report's line numbers make a list of those lines, whose folder is a
# link to the list's own.
new_case "README: retry only what failed"
readme="$(dirname "$0")/../../README.md"
retry=$(awk '/run them again, into the same folder:$/ { found = 1; next }
  found && /^    / { sub(/^    /, ""); print; inside = 1; next }
  inside { exit }' "$readme")
[[ $retry == *"retry/links.txt"* ]] || fail "no recipe found in README"
printf 'S1\thttp://h/a\nS2\thttp://h/b/exit-8\n\nS4\thttp://h/d/exit-4\n' >links.txt
with_outcomes run_listget links.txt
cp "$W/err" run.err
rm -f "$FAKE_WGET_LOG"/call.*
mkdir "$W/listget-bin" && ln -s "$LISTGET" "$W/listget-bin/listget"
(PATH="$W/listget-bin:$PATH" with_outcomes eval "$retry") >"$W/out" 2>"$W/err" || fail "the recipe failed: $(tail -n 3 "$W/err")"
expect "the lines retried" $'S2\thttp://h/b/exit-8\n\nS4\thttp://h/d/exit-4' "$(cat retry/links.txt)"
expect "wget started again" 3 "$(calls)"
expect "into the list's folder" "--output-document=links/exit-8" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"

# README's loop that runs a list until nothing is left to run again, as
# it stands there: it goes round while an entry is to run again, and ends
# when only entries to check are left (a 404 never goes away), when
# listget itself fails, or after its tenth round, while a host stays down.
new_case "README: the loop that runs a list until done"
loop=$(grep -m 1 '^    for round in .*listget links.txt' "$readme" | sed 's/^    //')
[[ -n $loop ]] || fail "no loop found in README"
# A wget whose first call for ".../flaky" fails as a network failure (4).
mkdir "$W/flaky-bin"
cat >"$W/flaky-bin/wget" <<SCRIPT
#!/bin/bash
case \${!#} in
  */flaky) [[ -e "$W/flaky.once" ]] || { : >"$W/flaky.once"; exit 4; } ;;
  */down) exit 4 ;;
esac
exec "$TOP/outcome-bin/wget" "\$@"
SCRIPT
chmod +x "$W/flaky-bin/wget"
ln -s "$LISTGET" "$W/flaky-bin/listget"
# run_loop: runs the loop with a sleep that counts the rounds instead of
# waiting, for at most 60 s; $rounds is how many.
run_loop() {
  rm -f "$W/rounds" "$W/flaky.once" "$FAKE_WGET_LOG"/call.*
  # shellcheck disable=SC2317 # the loop that eval runs calls it
  (sleep() { echo >>"$W/rounds"; }
    PATH="$W/flaky-bin:$PATH"
    eval "$loop") >"$W/out" 2>"$W/loop.err" </dev/null &
  local pid=$!
  started "$pid"
  wait_bounded "$pid" "the retry loop"
  rounds=0
  [[ ! -f $W/rounds ]] || rounds=$(wc -l <"$W/rounds")
}
printf 'S1\thttp://h/a\nS2\thttp://h/b/flaky\n' >links.txt
run_loop
expect "rounds with an entry to run again" 1 "$rounds"
expect "the closing line" "listget: 2 of 2 entries complete" "$(tail -n 1 run.err)"
printf 'S1\thttp://h/a\nS2\thttp://h/b/exit-8\n' >links.txt
run_loop
expect "rounds with a 404 left" 0 "$rounds"
expect "the closing line" "listget: 1 of 2 entries complete; 1 to check" "$(tail -n 1 run.err)"
printf 'S1\thttp://h/b/flaky\nS2\thttp://h/x\0y\n' >links.txt
run_loop
expect "rounds when listget fails" 0 "$rounds"
printf 'S1\thttp://h/a\nS2\thttp://h/b/down\n' >links.txt
run_loop
expect "rounds while a host stays down" 10 "$rounds"
expect "the closing line" "listget: 1 of 2 entries complete; 1 to run again" "$(tail -n 1 run.err)"

# Lines that never were downloads get advice that fits them, whatever
# wget made of them: a header line (wget takes "url" for a host it can't
# find, a network failure), a URL that ends in "/", one with blanks, one
# without a host.
new_case "advice that fits the line"
printf 'id\turl\nS2\thttp://h/dir/\nS3\thttp://h/a b\nS4\tfiles/x.bin\nS5\thttp://h/e\n' >l.txt
FAKE_WGET_EXIT=4 run_listget l.txt
expect_status 0
expect_err "listget: 5 of 5 entries did not complete:
listget:   line 1 (id): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); fix the list: line 1 looks like a header (its URL has no scheme, and no \".\" or \":\" in its host): remove it
listget:   line 2 (S2): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); fix the list: its URL names no file (it ends in \"/\")
listget:   line 3 (S3): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); fix the list: its URL holds blanks
listget:   line 4 (S4): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); fix the list: its URL can't be one (no scheme, and no \".\" or \":\" in its host)
listget:   line 5 (S5): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); run again, and if it fails the same way, check the host
listget: 0 of 5 entries complete; 1 to run again, 4 to fix in the list, 1 of them no URL at all (blank, comment or header lines)"
# The same lines, fetched: nothing to say.
FAKE_WGET_EXIT=0 run_listget l.txt
expect_err "listget: 5 of 5 entries complete"

# A list whose name holds no ".txt" has its files go below itself: one
# line says so before the first download and how to rename it, and each
# entry's advice points there. A name that is taken is never proposed.
new_case "a list whose name holds no .txt"
for name in urls.tsv notes_txt; do
  printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >"$name"
  case $name in
    urls.tsv) rename="mv 'urls.tsv' 'urls.txt'" ;;
    notes_txt) rename="mv 'notes_txt' 'notes_txt.txt'" ;;
  esac
  FAKE_WGET_EXIT=3 run_listget "$name"
  expect_status 0
  expect_err "listget: '$name' has no \".txt\" in its name, so its files would go into a folder of that same name, which is the list itself: every download fails; rename the list: $rename
listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); rename the list to a name with \".txt\" in it, as said before
listget:   line 2 (S2): wget exit status 3 (file I/O error); rename the list to a name with \".txt\" in it, as said before
listget: 0 of 2 entries complete; 2 to fix in the list"
  expect "calls" 2 "$(calls)"
  rm -f "$FAKE_WGET_LOG"/call.*
done
: >urls.txt
FAKE_WGET_EXIT=3 run_listget urls.tsv
expect "with urls.txt taken" "listget: 'urls.tsv' has no \".txt\" in its name, so its files would go into a folder of that same name, which is the list itself: every download fails; rename the list to a name with \".txt\" in it" \
  "$(head -n 1 "$W/err")"
# What a line itself shows is said first: renamed, the list would still
# hold it.
printf 'id\turl\nS2\thttp://h/b/\nS3\thttp://h/c\n' >urls.tsv
FAKE_WGET_EXIT=3 run_listget urls.tsv
expect "the report, with lines that are no entries" "listget: 3 of 3 entries did not complete:
listget:   line 1 (id): wget exit status 3 (file I/O error); fix the list: line 1 looks like a header (its URL has no scheme, and no \".\" or \":\" in its host): remove it
listget:   line 2 (S2): wget exit status 3 (file I/O error); fix the list: its URL names no file (it ends in \"/\")
listget:   line 3 (S3): wget exit status 3 (file I/O error); rename the list to a name with \".txt\" in it, as said before
listget: 0 of 3 entries complete; 3 to fix in the list, 1 of them no URL at all (blank, comment or header lines)" "$(tail -n +2 "$W/err")"

# README's check that every entry completed, as it stands there, on a run
# that completed and on one that did not.
new_case "README: a script's check of the closing line"
check=$(grep -m 1 '^    if tail -n 1 run.err' "$readme" | sed 's/^    //')
[[ -n $check ]] || fail "no check found in README"
for outcome in exit-0 exit-8; do
  printf 'S1\thttp://h/a\nS2\thttp://h/b/%s\n' "$outcome" >links.txt
  with_outcomes "$LISTGET" links.txt 2>run.err >/dev/null </dev/null
  said=$(eval "$check")
  case $outcome in
    exit-0) expect "after a run that completed" "all fetched" "$said" ;;
    exit-8) expect "after a run that did not" "" "$said" ;;
  esac
done

# README's check that every URL was fetched, for a list with lines that
# are no URL at all: a comment, a blank line, a header.
new_case "README: a script's check that every URL was fetched"
check=$(grep '^    if tail -n 1 run.err' "$readme" | sed -n 2p | sed 's/^    //')
[[ $check == *"every URL fetched"* ]] || fail "no such check found in README"
for row in "exit-0|exit-0|every URL fetched" "exit-0|exit-8|" "exit-0|exit-4|" \
  "exit-0|exit-8 now|"; do
  IFS='|' read -r first second wanted <<<"$row"
  printf 'id\turl\n# mirrors\nS1\thttp://h/b/%s\n\nS2\thttp://h/b/%s\n' "$first" "$second" >links.txt
  with_outcomes "$LISTGET" links.txt 2>run.err >/dev/null </dev/null
  expect "after a run whose URLs went $first, $second" "$wanted" "$(eval "$check")"
done

# A wget that says it fetched a comment line or a blank line, as Wget2
# does ("nothing to do", status 0), fetched nothing: each stays a line to
# fix. A commented-out entry with a URL is still an entry.
new_case "a comment and a blank line that wget says it fetched"
printf '# my photos\nS1\thttp://h/a\n\n#S2\thttp://h/b\n' >links.txt
run_listget links.txt
expect_status 0
expect "calls" 4 "$(calls)"
expect_err "listget: 2 of 4 entries did not complete:
listget:   line 1 (# my photos): wget exit status 0; fix the list: a comment line (listget reads every line as an entry): take it out
listget:   line 3: wget exit status 0; fix the list: the line has no URL
listget: 2 of 4 entries complete; 2 to fix in the list, 2 of them no URL at all (blank, comment or header lines)"

finish

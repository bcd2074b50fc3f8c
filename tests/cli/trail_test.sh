# The trail, the arguments handed to wget, folder making and the choice of
# the list.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

new_case "trail and arguments"
printf '%s\n' \
  $'S1\thttp://127.0.0.1:1/d/a.gz' \
  $'S2\textra\thttp://h/it'"'"$'s "a" $HOME `id` \\ ; b.gz' \
  '' \
  $'-D\t-http://h/x/-dash' \
  $'S5\thttp://h/dir/' >links.txt
run_listget links.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://127.0.0.1:1/d/a.gz

S1 finished
S2 start ...
fake wget: http://h/it's \"a\" \$HOME \`id\` \\ ; b.gz

S2 finished
 start ...
fake wget: 

 finished
-D start ...
fake wget: -http://h/x/-dash

-D finished
S5 start ...
fake wget: http://h/dir/

S5 finished"
# The stand-in wget says every entry was fetched, as Wget2 2.2 says of a
# blank URL ("nothing to do"); a blank line stays one to fix all the same.
expect_err "listget: 1 of 5 entries did not complete:
listget:   line 3: wget exit status 0; fix the list: the line has no URL
listget: 4 of 5 entries complete; 1 to fix in the list, 1 of them no URL at all (blank, comment or header lines)"
expect "call count" 5 "$(calls)"
expect "arguments of S1" "wget
--continue
--tries=0
--output-document=links/a.gz
--
http://127.0.0.1:1/d/a.gz" "$(args_of 1)"
expect "arguments of S2" "wget
--continue
--tries=0
--output-document=links/it's \"a\" \$HOME \`id\` \\ ; b.gz
--
http://h/it's \"a\" \$HOME \`id\` \\ ; b.gz" "$(args_of 2)"
expect "arguments of the blank line" "wget
--continue
--tries=0
--output-document=links/
--" "$(args_of 3)"
expect "argument count of the blank line" 6 "$(wc -l <"$FAKE_WGET_LOG/call.3.args")"
expect "arguments of a leading dash" "wget
--continue
--tries=0
--output-document=links/-dash
--
-http://h/x/-dash" "$(args_of 4)"
expect "downname ending in a slash" "--output-document=links/" "$(sed -n 4p "$FAKE_WGET_LOG/call.5.args")"
[[ -d links ]] || fail "folder links not made"

# wget's signal state as it starts: SIGINT and SIGQUIT at their default
# handling and never blocked, so that a Ctrl-C ends it; SIGPIPE as listget
# found it (listget itself ignores it for its own writes); the rest of the
# mask as listget found it. Of listget's own descriptors, only the
# destination's.
# state_case HOW EXPECT_PIPE_IGNORED EXPECT_BLOCKED
state_case() {
  new_case "wget's state as it starts: $1"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
  (close_inherited_fds; with_signals "$1" "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
  expect_status 0
  expect "calls" 3 "$(calls)"
  local n ignored blocked name int_quit
  int_quit=$(($(signal_bit INT) | $(signal_bit QUIT)))
  for n in 1 2 3; do
    ignored=0x$(awk '/^SigIgn:/ { print $2 }' "$FAKE_WGET_LOG/call.$n.signals")
    blocked=0x$(awk '/^SigBlk:/ { print $2 }' "$FAKE_WGET_LOG/call.$n.signals")
    expect "call $n: SIGINT and SIGQUIT ignored by wget" 0 $((ignored & int_quit))
    expect "call $n: SIGPIPE ignored by wget" "$2" $(((ignored & $(signal_bit PIPE)) != 0))
    expect "call $n: signals blocked in wget" "$3" $((blocked))
    name=$(sed -n 4p "$FAKE_WGET_LOG/call.$n.args")
    expect "call $n: descriptors beyond 0-2 in wget" "$W/run/${name#--output-document=}" "$(sed 's/^[0-9]* -> //' "$FAKE_WGET_LOG/call.$n.fds")"
  done
}
state_case "IGNORE=INT,QUIT DEFAULT=PIPE" 0 "$((0))"
state_case "IGNORE=PIPE" 1 "$((0))"
# As a job runner may start it: wget keeps SIGUSR1 blocked, but not
# SIGINT and SIGQUIT.
state_case "BLOCK=INT,QUIT,USR1 DEFAULT=PIPE" 0 "$(signal_bit USR1)"

new_case "wget fails"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
FAKE_WGET_EXIT=8 run_listget l.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished"

new_case "empty list"
: >links.txt
run_listget links.txt
expect_status 0
expect_out "Download tool start:"
[[ ! -e links ]] || fail "folder made for an empty list"

new_case "only the first argument counts"
printf 'S1\thttp://h/a\n' >one.txt
printf 'S9\thttp://h/z\n' >two.txt
run_listget one.txt two.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect "destination" "--output-document=one/a" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"

# The arguments not read are named once, right after the start line and
# before anything else of the run: before the run's own messages, and
# before the failure of a list that can't be read. The trail, the exit
# status and what is fetched stay as with the first argument alone.
not_read="listget: only the first argument names the list; not read:"
while IFS='|' read -r how status err; do
  new_case "arguments not read: $how"
  printf 'S1\thttp://h/a\n' >one.txt
  printf 'S9\thttp://h/z\n' >two.txt
  eval "set -- $how"
  err=${err//NOT_READ/$not_read}
  err=${err//\\n/$'\n'}
  run_listget "$@"
  expect_status "$status"
  expect_err "$err"
  called=$(calls)
  "$LISTGET" "$@" >"$W/all" 2>&1 </dev/null || true
  if [[ $1 == one.txt ]]; then
    expect "calls" 1 "$called"
    expect "list read" "http://h/a" "$(args_of 1 | tail -n 1)"
    expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"
    expect "combined output" "Download tool start:
${err%%$'\n'*}
S1 start ...
fake wget: http://h/a

S1 finished
listget: 1 of 1 entries complete" "$(cat "$W/all")"
  else
    expect "calls" 0 "$called"
    expect_out "Download tool start:"
    expect "combined output" "Download tool start:
$err" "$(cat "$W/all")"
  fi
done <<'CASES'
one.txt two.txt|0|NOT_READ 'two.txt'\nlistget: 1 of 1 entries complete
one.txt two.txt '' 'a b' --help|0|NOT_READ 'two.txt', '', 'a b', '--help'\nlistget: 1 of 1 entries complete
missing.txt one.txt|1|NOT_READ 'one.txt'\nlistget: cannot open list file 'missing.txt': No such file or directory
CASES

new_case ".txt in folder names too"
mkdir -p data.txt
printf 'S1\thttp://h/a\n' >data.txt/list.txt
run_listget data.txt/list.txt
expect_status 0
[[ -d data/list ]] || fail "data/list not made"
expect "destination" "--output-document=data/list/a" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"

new_case "a folder removed during the run is made again"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >links.txt
mkdir -p links
# wget is a script here that removes the destination folder, with what
# it holds, once.
mkdir "$W/bin"
cat >"$W/bin/wget" <<SCRIPT
#!/bin/sh
"$FAKE_WGET" "\$@"
if [ ! -e "$W/removed" ]; then rm -r "$W/run/links" && : >"$W/removed"; fi
SCRIPT
chmod +x "$W/bin/wget"
PATH="$W/bin:$PATH" run_listget links.txt
expect_status 0
expect "calls" 2 "$(calls)"
[[ -e "$W/removed" ]] || fail "the folder was never removed"
[[ -d links ]] || fail "folder not made again"
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished"
expect_err "listget: 2 of 2 entries complete"
# The second download had its file, and its lock, in the new folder.
grep -qx "[0-9]* -> $W/run/links/b" "$FAKE_WGET_LOG/call.2.fds" ||
  fail "the second wget did not hold links/b: $(cat "$FAKE_WGET_LOG/call.2.fds")"

# Started in a folder whose absolute path is longer than PATH_MAX: the
# folder is listed as ".", so the list is still found.
new_case "list chosen from a folder deeper than PATH_MAX"
# Every step relative: the whole path is too long for any one call.
(
  step=$(printf 'x%.0s' {1..250})
  for _ in $(seq 1 20); do mkdir "$step" && cd "$step"; done
  depth=$(pwd | wc -c)
  ((depth > 4096)) || { echo "only $depth characters deep" >"$W/err"; exit 99; }
  printf 'S1\thttp://h/a\n' >l.txt
  exec "$LISTGET" >"$W/out" 2>"$W/err" </dev/null
) && STATUS=0 || STATUS=$?
expect_status 0
expect_err "listget: 1 of 1 entries complete"
expect "calls" 1 "$(calls)"

# A Wget2 older than 2.2 truncates the file it is asked to resume. listget
# asks wget for its version once a run, when the first file to resume
# turns up, and only then.
wget2_case() {  # wget2_case NAME VERSION_LINE EXISTING_FILES EXPECTED_ERR CHECKS
  new_case "wget's version: $1"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >links.txt
  mkdir links
  local name
  for name in $3; do echo partial >"links/$name"; done
  FAKE_WGET_VERSION=$2 run_listget links.txt
  expect_status 0
  expect_err "$4${4:+$'\n'}listget: 3 of 3 entries complete"
  local asked=0
  [[ ! -e $FAKE_WGET_LOG/version.calls ]] || asked=$(wc -l <"$FAKE_WGET_LOG/version.calls")
  expect "wget --version calls" "$5" "$asked"
  expect "downloads" 3 "$(calls)"
}
old="GNU Wget2 1.99.1 - multithreaded metalink/file/website downloader"
warning="listget: wget is GNU Wget2 1.99.1, which starts a file it is asked to resume afresh; GNU Wget 1.x or GNU Wget2 2.2 or later resumes it"
wget2_case "old Wget2, files to resume" "$old" "b c" "$warning" 1
wget2_case "old Wget2, nothing to resume" "$old" "" "" 0
# Asked once a run, also when it had nothing to say and more files to
# resume turn up.
wget2_case "Wget2 2.2" "GNU Wget2 2.2.0 - multithreaded metalink/file/website downloader" "a b c" "" 1
wget2_case "GNU Wget" "GNU Wget 1.21.3 built on linux-gnu." "a b c" "" 1

new_case "list chosen from the current folder"
printf 'S1\thttp://h/a\n' >notes_txt
: >LIST.TXT
: >list.tsv
run_listget
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"
# notes_txt itself is the destination folder: wget is asked to write below
# a plain file, which fails inside wget only.
expect "destination" "--output-document=notes_txt/a" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"
expect "list left as it was" $'S1\thttp://h/a' "$(cat notes_txt)"

new_case "several candidates: the folder's own order"
for name in b.txt a.txt c.txt; do printf '%s\thttp://h/%s\n' "$name" "$name" >"$name"; done
# ls -f lists in the folder's own order, unsorted; these names are plain.
# shellcheck disable=SC2010
first=$(ls -f | grep -v -x -e . -e .. | grep 'txt$' | head -n 1)
# shellcheck disable=SC2010
candidates=$(ls -f | grep -v -x -e . -e .. | grep 'txt$')
others=$(tail -n +2 <<<"$candidates" | sed "s/.*/'&'/" | paste -s -d, - | sed 's/,/, /g')
second=$(sed -n 2p <<<"$candidates")
run_listget
expect_status 0
expect "chosen list" "$first start ..." "$(sed -n 2p "$W/out")"
# Which one was read, the others, and how to read one of them.
expect "the notice" "listget: reading '$first', the first name here that ends in \"txt\"; also here: $others; to read another, name it: listget '$second'" \
  "$(head -n 1 "$W/err")"

new_case "two candidates: the notice names the other"
printf 'S1\thttp://h/a\n' >a.txt
printf 'S1\thttp://h/b\n' >b.txt
# shellcheck disable=SC2010
candidates=$(ls -f | grep -v -x -e . -e .. | grep 'txt$')
run_listget
expect_status 0
expect "the notice" "listget: reading '$(head -n 1 <<<"$candidates")', the first name here that ends in \"txt\"; also here: '$(tail -n 1 <<<"$candidates")'; to read another, name it: listget '$(tail -n 1 <<<"$candidates")'" \
  "$(head -n 1 "$W/err")"

# A line without a TAB is both id and URL: the trail shows it with the
# password of its user info hidden, and wget still gets it exactly.
new_case "passwords hidden in the trail"
# LINE|SHOWN: what the trail shows for each line of the list.
rows=(
  'http://h/f1|http://h/f1'
  'http://user@h/f2|http://user@h/f2'
  'http://user:s3cret@h/f3|http://user:***@h/f3'
  'http://user:@h/f4|http://user:***@h/f4'
  'ftp://u:p@ss@h/f5|ftp://u:***@h/f5'
  'http://h/a@b/f6|http://h/a@b/f6'
  'http://h/f7?to=u:p@x|http://h/f7?to=u:p@x'
  'http://h/f8#u:p@x|http://h/f8#u:p@x'
  'http://u:pw@h:8080/f9|http://u:***@h:8080/f9'
  'http://h:8080/f10|http://h:8080/f10'
  'http://u:pw@[::1]:80/f11|http://u:***@[::1]:80/f11'
  'http://[::1]:80/f12|http://[::1]:80/f12'
  'u:pw@h/f13|u:***@h/f13'
  $'ID\thttp://u:pw@h/f14|ID'
  $'http://u:pw@h/f\thttp://other/f15|http://u:pw@h/f'
)
for row in "${rows[@]}"; do printf '%s\n' "${row%%|*}"; done >l.txt
run_listget l.txt
expect_status 0
n=0
for row in "${rows[@]}"; do
  n=$((n + 1))
  line=${row%%|*}
  expect "start line of $line" "${row#*|} start ..." "$(grep -- ' start ...$' "$W/out" | sed -n "${n}p")"
  expect "finished line of $line" "${row#*|} finished" "$(grep -- ' finished$' "$W/out" | sed -n "${n}p")"
  expect "wget's URL for $line" "${line##*$'\t'}" "$(args_of "$n" | tail -n 1)"
done

new_case "trail order with wget's output in one file"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
"$LISTGET" l.txt >"$W/all" 2>&1 </dev/null
expect "combined output" "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished
listget: 2 of 2 entries complete" "$(cat "$W/all")"

finish

# A file knows its URL: each file records the URL it is fetched from
# (user.listget.url, with its user name and never its password), and a
# later run whose entry has another URL for that file leaves it alone and
# says what to do: an edited list, two lists that fill one folder, a
# retry, a part of a list, a move to a mirror, a record from 1.6.0. A
# file is an entry's once wget writes to it. The commands that listget
# prints work as printed, and "--" ends its options. The arguments wget
# gets are the same as ever.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# expect_said TEXT: what listget said on standard error (the stand-in
# wget's own lines left out).
expect_said() { expect "what listget said" "$1" "$(grep -v '^fake wget' "$W/err")"; }

# recorded FILE: what FILE records, or "(none)".
recorded() {
  getfattr --only-values -n user.listget.url "$1" 2>/dev/null || echo "(none)"
}

new_case "this folder keeps user attributes"
: >probe
if ! setfattr -n user.probe -v 1 probe 2>"$W/err"; then
  echo "SKIP [$CASE] the test folder keeps no user attributes: $(cat "$W/err")"
  finish
  exit 0
fi

new_case "a run records each file's URL, with its user name and without its password"
printf 'S1\thttp://user:secret@h/one/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect_said "listget: 2 of 2 entries complete"
expect "x.bin's record" "http://user@h/one/x.bin" "$(recorded l/x.bin)"
expect "y.bin's record" "http://h/two/y.bin" "$(recorded l/y.bin)"
getfattr -d -m - l 2>/dev/null | grep -q secret && fail "a password on the disk"
# wget gets the URL as the list gives it, and the same six arguments.
expect "wget's arguments" "wget
--continue
--tries=0
--output-document=l/x.bin
--
http://user:secret@h/one/x.bin" "$(args_of 1)"

new_case "a list edited between runs: another URL for a file is not fetched"
printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
rm "$FAKE_WGET_LOG"/call.*
printf 'S1\thttp://h/mirror/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
touch -d @1000000000 l/x.bin
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect "the URL fetched" "http://h/two/y.bin" "$(args_of 1 | tail -n 1)"
expect_out "Download tool start:
S1 start ...

S1 finished
S2 start ...
fake wget: http://h/two/y.bin

S2 finished"
expect_said "listget: line 1 (S1): not fetched: 'l/x.bin' holds the bytes of another URL: http://h/one/x.bin
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): not fetched: 'l/x.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/x.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/x.bin'
listget: 1 of 2 entries complete; 1 to check"
expect "the file untouched" "payload" "$(cat l/x.bin)"
expect "its time untouched" 1000000000 "$(stat -c %Y l/x.bin)"
expect "its record untouched" "http://h/one/x.bin" "$(recorded l/x.bin)"

# The report's own command, as it stands there, lets the new URL take the
# file over (a move to a mirror).
command=$(sed -n "s/.*keep it and clear its record instead: \(setfattr .*\)$/\1/p" "$W/err")
(eval "$command") || fail "the report's command failed: $command"
rm "$FAKE_WGET_LOG"/call.*
FAKE_WGET_WRITE=1 run_listget l.txt
expect_said "listget: 2 of 2 entries complete"
expect "the URL fetched" "http://h/mirror/x.bin" "$(args_of 1 | tail -n 1)"
expect "the new record" "http://h/mirror/x.bin" "$(recorded l/x.bin)"

# A file that holds another URL's bytes is that URL's: a later line with
# that URL, in the same run, resumes it. (A mirror's line put before the
# line that fetched the file.)
new_case "a file refused for its record is still its own URL's in the run"
printf 'S1\thttp://h/one/x.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
rm "$FAKE_WGET_LOG"/call.*
printf 'M\thttp://h/mirror/x.bin\nS1\thttp://h/one/x.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect "the URL fetched" "http://h/one/x.bin" "$(args_of 1 | tail -n 1)"
expect_said "listget: line 1 (M): not fetched: 'l/x.bin' holds the bytes of another URL: http://h/one/x.bin
listget: 1 of 2 entries did not complete:
listget:   line 1 (M): not fetched: 'l/x.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/x.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/x.bin'
listget: 1 of 2 entries complete; 1 to check"
expect "the file" "payload
payload" "$(cat l/x.bin)"

new_case "a changed password is the same URL"
printf 'S1\thttp://u:old@h/one/x.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
printf 'S1\thttp://u:new@h/one/x.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_said "listget: 1 of 1 entries complete"
expect "calls" 2 "$(calls)"

new_case "two lists whose folders meet"
# links.txt and links.txt.txt both fill links/.
printf 'A\thttp://h/one/x.bin\n' >links.txt
printf 'B\thttp://h/two/x.bin\nC\thttp://h/two/z.bin\n' >links.txt.txt
FAKE_WGET_WRITE=1 run_listget links.txt
FAKE_WGET_WRITE=1 run_listget links.txt.txt
expect_status 0
expect "calls" 2 "$(calls)"
expect "the second list's report" "listget: line 1 (B): not fetched: 'links/x.bin' holds the bytes of another URL: http://h/one/x.bin" \
  "$(head -n 1 "$W/err")"
expect "the file" "payload" "$(cat links/x.bin)"

new_case "a file from before the record is taken as the entry's"
printf 'S1\thttp://h/one/x.bin\n' >l.txt
mkdir l
printf 'partial' >l/x.bin
FAKE_WGET_WRITE=1 run_listget l.txt
expect_said "listget: 1 of 1 entries complete"
expect "the record" "http://h/one/x.bin" "$(recorded l/x.bin)"
expect "the file resumed" "partialpayload" "$(cat l/x.bin)"

new_case "a file that failed keeps its record for the next run"
printf 'S1\thttp://h/one/x.bin\n' >l.txt
mkdir l
printf 'partial' >l/x.bin
FAKE_WGET_WRITE=1 FAKE_WGET_EXIT=4 run_listget l.txt
expect "the record" "http://h/one/x.bin" "$(recorded l/x.bin)"
printf 'S1\thttp://h/two/x.bin\n' >l.txt
run_listget l.txt
expect "calls" 1 "$(calls)"
expect "the report" "listget:   line 1 (S1): not fetched: 'l/x.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/x.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/x.bin'" \
  "$(grep '^listget:   line' "$W/err")"

new_case "a long URL: its head and its digest"
head=$(head -c 1100 /dev/zero | tr '\0' a)
printf 'S1\thttp://h/%s/one/x.bin\n' "$head" >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_said "listget: 1 of 1 entries complete"
record=$(recorded l/x.bin)
digest=$(printf 'http://h/%s/one/x.bin' "$head" | sha256sum | cut -d ' ' -f 1)
expect "the record" "$(printf 'http://h/%s' "$head" | head -c 1024) sha256:$digest" "$record"
# Another URL that differs only past the head is another URL.
printf 'S1\thttp://h/%s/two/x.bin\n' "$head" >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect "calls" 1 "$(calls)"
grep -q "^listget:   line 1 (S1): not fetched: 'l/x.bin' holds another URL's bytes" "$W/err" ||
  fail "the second long URL was not refused: $(cat "$W/err")"

# strace makes the record's system calls fail, as a file system may.
# record_fault CALL ERROR [N]: runs listget with the Nth (default first)
# CALL failing with ERROR.
record_fault() {
  FAKE_WGET_WRITE=1 traced -e trace="$1" -e inject="$1:error=$2:when=${3:-1}"
  grep -q INJECTED "$W/trace" || fail "no $1 was made to fail"
}

new_case "a record that can't be read or written: the entry fails"
if strace_injects; then
  for call in fgetxattr fsetxattr; do
    rm -rf l "$FAKE_WGET_LOG"/call.*
    printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
    record_fault "$call" EIO
    expect "$call: exit status" 0 "$STATUS"
    expect "$call: calls" 1 "$(calls)"
    expect "$call: standard error" "listget: line 1 (S1): cannot check the URL its file holds: Input/output error
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): cannot check the URL its file holds: Input/output error; the next run takes it up again
listget: 1 of 2 entries complete; 1 to run again" "$(grep -v '^fake wget' "$W/err")"
    [[ -e l/x.bin ]] && fail "$call: the empty file made for the entry stays"
  done
else
  echo "SKIP [$CASE] strace can't inject faults here"
fi

new_case "a folder whose files keep no URL: said once, fetched all the same"
if strace_injects; then
  printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
  FAKE_WGET_WRITE=1 traced -e trace=fgetxattr -e inject=fgetxattr:error=EOPNOTSUPP
  expect_status 0
  expect "calls" 2 "$(calls)"
  expect_said "listget: files in 'l' can't keep the URL they come from (Operation not supported): this run gives each file one URL, but a later run, a part of the list or an edited list may add another URL's bytes to a file there
listget: 2 of 2 entries complete"
else
  echo "SKIP [$CASE] strace can't inject faults here"
fi

# No room for the record: on the file's disk (ENOSPC), in the user's
# quota (EDQUOT), or for a value of its size on that file system (E2BIG).
# Each is said for its file, which is fetched all the same.
for row in "ENOSPC|No space left on device" "EDQUOT|Disk quota exceeded" \
  "E2BIG|Argument list too long"; do
  IFS='|' read -r error text <<<"$row"
  new_case "a file without room for its record ($error): said for that file"
  if strace_injects; then
    printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
    rm -rf l "$FAKE_WGET_LOG"/call.*
    record_fault fsetxattr "$error" 2
    expect_status 0
    expect "calls" 2 "$(calls)"
    expect_said "listget: line 2 (S2): 'l/y.bin' can't keep the URL it comes from ($text): a later run, a part of the list or an edited list may add another URL's bytes to it
listget: 2 of 2 entries complete"
  else
    echo "SKIP [$CASE] strace can't inject faults here"
  fi
done

# Another program may record a URL on the file between listget's look,
# which found none, and its write: the write never replaces it, and the
# look is made again.
new_case "a record that comes between the look and the write is kept"
if strace_injects; then
  printf 'S1\thttp://h/one/x.bin\n' >l.txt
  mkdir l
  printf 'partial' >l/x.bin
  setfattr -n user.listget.url -v http://h/other/x.bin l/x.bin
  # The first look says that there is none, as it was just before.
  record_fault fgetxattr ENODATA
  expect_status 0
  expect "calls" 0 "$(calls)"
  expect_said "listget: line 1 (S1): not fetched: 'l/x.bin' holds the bytes of another URL: http://h/other/x.bin
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: 'l/x.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/x.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/x.bin'
listget: 0 of 1 entries complete; 1 to check"
  expect "its record" "http://h/other/x.bin" "$(recorded l/x.bin)"
  expect "the file" "partial" "$(cat l/x.bin)"
else
  echo "SKIP [$CASE] strace can't inject faults here"
fi

# A URL is itself less its password, in the run's claims as in the
# record: a line that changes only the password resumes the file of the
# line before it; another user's line for that file name is held back.
new_case "within a run: a changed password is the same URL, another user another"
printf 'A\thttp://alice:one@h/me/r.bin\nB\thttp://alice:two@h/me/r.bin\nC\thttp://bob:x@h/me/r.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect "calls" 2 "$(calls)"
expect_said "listget: line 3 (C): not fetched: 'l/r.bin' is the file of line 1, which has another URL
listget: 1 of 3 entries did not complete:
listget:   line 3 (C): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 2 of 3 entries complete; 1 to fix in the list"
expect "the record" "http://alice@h/me/r.bin" "$(recorded l/r.bin)"
expect "the file" "payload
payload" "$(cat l/r.bin)"

# Files that listget 1.6.0 recorded, without the user name: each is said
# on its own line (no move), with the command that gives it this URL's
# record, and that command, run as printed, lets the next run resume it.
new_case "records without the user name, as 1.6.0 wrote them"
printf 'A\thttp://alice:pa@h/me/report.bin\nB\thttp://alice:pa@h/me/data.bin\n' >l.txt
mkdir l
for name in report.bin data.bin; do
  printf 'partial' >"l/$name"
  setfattr -n user.listget.url -v "http://h/me/$name" "l/$name"
done
run_listget l.txt
expect_status 0
expect "calls" 0 "$(calls)"
expect_said "listget: line 1 (A): not fetched: 'l/report.bin' holds the bytes of another URL: http://h/me/report.bin
listget: line 2 (B): not fetched: 'l/data.bin' holds the bytes of another URL: http://h/me/data.bin
listget: 2 of 2 entries did not complete:
listget:   line 1 (A): not fetched: 'l/report.bin' holds another URL's bytes; it records this URL without its user name, as listget 1.6.0 recorded every URL: if it was fetched as this user, give it this URL's record: setfattr -n user.listget.url -v 'http://alice@h/me/report.bin' 'l/report.bin'; if not, remove it to fetch it from this URL: rm 'l/report.bin'
listget:   line 2 (B): not fetched: 'l/data.bin' holds another URL's bytes; it records this URL without its user name, as listget 1.6.0 recorded every URL: if it was fetched as this user, give it this URL's record: setfattr -n user.listget.url -v 'http://alice@h/me/data.bin' 'l/data.bin'; if not, remove it to fetch it from this URL: rm 'l/data.bin'
listget: 0 of 2 entries complete; 2 to check"
sed -n "s/.*give it this URL's record: \(setfattr .*\); if not, remove it .*/\1/p" "$W/err" >"$W/commands"
expect "commands found" 2 "$(wc -l <"$W/commands")"
bash "$W/commands" || fail "the report's commands failed: $(cat "$W/commands")"
FAKE_WGET_WRITE=1 run_listget l.txt
expect_said "listget: 2 of 2 entries complete"
for name in report.bin data.bin; do
  expect "$name" "partialpayload" "$(cat "l/$name")"
  expect "$name: its record" "http://alice@h/me/$name" "$(recorded "l/$name")"
done

# Only bytes make a file an entry's: a record that this run wrote, on a
# file that had none, comes off again when wget ended without writing to
# it and without success, whatever ended it, with a lock or without one.
# WAY: how the entry ends.
for way in "exit status 8" "SIGKILL" "no wget on PATH" "exit status 8 on an SMB share"; do
  new_case "a file from before, and wget ended ($way) without writing: no record stays"
  printf 'S1\thttp://h/one/x.bin\n' >l.txt
  mkdir l
  printf 'partial' >l/x.bin
  touch -d @1000000000 l/x.bin
  case $way in
    "exit status 8") FAKE_WGET_EXIT=8 run_listget l.txt ;;
    "SIGKILL")
      set -m
      FAKE_WGET_HANG=1 "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null &
      pid=$!
      STARTED+=("$pid")
      set +m
      wait_for "$FAKE_WGET_LOG/call.1.ready" && kill -KILL "$(cat "$FAKE_WGET_LOG/call.1.ready")"
      wait_bounded "$pid" "listget, its wget ended by SIGKILL"
      ;;
    "no wget on PATH") PATH="$TOP/empty-bin" run_listget l.txt ;;
    *) FAKE_WGET_EXIT=8 shimmed SHIM_FS_TYPE=0xFF534D42 -- l.txt ;;
  esac
  expect_status 0
  grep -q "^listget: 0 of 1 entries complete" "$W/err" || fail "the entry completed: $(cat "$W/err")"
  expect "its record" "(none)" "$(recorded l/x.bin)"
  expect "its bytes" "partial" "$(cat l/x.bin)"
  expect "its time" 1000000000 "$(stat -c %Y l/x.bin)"
done

new_case "a record that was there before stays when wget fails"
printf 'S1\thttp://h/one/x.bin\n' >l.txt
mkdir l
printf 'partial' >l/x.bin
setfattr -n user.listget.url -v http://h/one/x.bin l/x.bin
FAKE_WGET_EXIT=8 run_listget l.txt
expect "calls" 1 "$(calls)"
expect "its record" "http://h/one/x.bin" "$(recorded l/x.bin)"

# Where listget takes no lock, it still reads the record: a folder that
# keeps none is said once there too.
new_case "a folder that keeps no URL and no locks: said once"
if strace_injects; then
  printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/y.bin\n' >l.txt
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    traced -E LD_PRELOAD="$LOCK_SHIM" -E SHIM_FLOCK_FAILS_WITH=ENOLCK \
    -e trace=fgetxattr -e inject=fgetxattr:error=EOPNOTSUPP
  expect_status 0
  expect "calls" 2 "$(calls)"
  expect_said "listget: files in 'l' are not locked: No locks available; runs that overlap there are not kept apart
listget: files in 'l' can't keep the URL they come from (Operation not supported): this run gives each file one URL, but a later run, a part of the list or an edited list may add another URL's bytes to a file there
listget: 2 of 2 entries complete"
else
  echo "SKIP [$CASE] strace can't inject faults here"
fi

# Refusals that are one move (the same names, under another place) are
# said once at the time and as one line in the report, whose command,
# run as printed, clears the records of those files alone, and only
# where they still record the old place. Line 7's file comes from
# another place: its refusal is one of its own.
new_case "refusals that are one move: one line, one command"
mkdir l
: >l.txt
for row in "A|a.bin|" "B|b.bin|http://old/pub/" "C|c.bin|http://old/pub/" "D|d.bin|" \
  "E|e.bin|http://old/pub/" "F|f.bin|" "G|g.bin|http://x/y/" "H|h.bin|http://old/pub/"; do
  IFS='|' read -r id name place <<<"$row"
  printf '%s\thttp://new/data/%s\n' "$id" "$name" >>l.txt
  if [[ -n $place ]]; then
    printf 'partial' >"l/$name"
    setfattr -n user.listget.url -v "$place$name" "l/$name"
  fi
done
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect "calls" 3 "$(calls)"
expect_said "listget: line 2 (B): not fetched: 'l/b.bin' holds the bytes of another URL: http://old/pub/b.bin
listget: line 7 (G): not fetched: 'l/g.bin' holds the bytes of another URL: http://x/y/g.bin
listget: 5 of 8 entries did not complete:
listget:   lines 2-3, 5 and 8 (4 entries): not fetched: their files hold the bytes of the same names at http://old/pub/, and the list names them at http://new/data/; if that is a move (the same files at another place), keep them and clear their records: for f in 'l/b.bin' 'l/c.bin' 'l/e.bin' 'l/h.bin'; do case \"\$(getfattr --only-values -n user.listget.url -- \"\$f\" 2>/dev/null)\" in 'http://old/pub/'*) setfattr -x user.listget.url -- \"\$f\";; esac; done; if not, remove the files to fetch them from the list's URLs
listget:   line 7 (G): not fetched: 'l/g.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/g.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/g.bin'
listget: 3 of 8 entries complete; 5 to check"
command=$(sed -n "s/.*keep them and clear their records: \(for f in .*; done\); if not, remove the files .*/\1/p" "$W/err")
# Meanwhile e.bin was fetched again, from elsewhere.
setfattr -n user.listget.url -v http://elsewhere/e.bin l/e.bin
bash -c "$command" || fail "the report's command failed: $command"
for row in "b.bin|(none)" "c.bin|(none)" "e.bin|http://elsewhere/e.bin" \
  "g.bin|http://x/y/g.bin" "h.bin|(none)" "a.bin|http://new/data/a.bin"; do
  IFS='|' read -r name record <<<"$row"
  expect "$name: its record" "$record" "$(recorded "l/$name")"
done

# A record that another program wrote may hold a password: the line said
# at the time hides it, and the report names no such place: those files
# are said one by one, each with its own commands, never in a move's line.
new_case "files whose records hold a password: no move line, the password hidden"
mkdir l
for name in a.bin b.bin; do
  printf 'partial' >"l/$name"
  setfattr -n user.listget.url -v "http://u:secret@old/pub/$name" "l/$name"
  printf '%s\thttp://new/data/%s\n' "${name%.bin}" "$name" >>l.txt
done
run_listget l.txt
expect "calls" 0 "$(calls)"
grep -q secret "$W/err" && fail "the password shows: $(grep secret "$W/err")"
grep -q "^listget:   lines " "$W/err" && fail "a move line for records with a password: $(cat "$W/err")"
expect_said "listget: line 1 (a): not fetched: 'l/a.bin' holds the bytes of another URL: http://u:***@old/pub/a.bin
listget: line 2 (b): not fetched: 'l/b.bin' holds the bytes of another URL: http://u:***@old/pub/b.bin
listget: 2 of 2 entries did not complete:
listget:   line 1 (a): not fetched: 'l/a.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/a.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/a.bin'
listget:   line 2 (b): not fetched: 'l/b.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/b.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/b.bin'
listget: 0 of 2 entries complete; 2 to check"

# "--" ends listget's options: what follows is the list, whatever its
# name.
for list in -x.txt --help.txt; do
  new_case "listget -- $list reads the list $list"
  printf 'S1\thttp://h/a\n' >"./$list"
  run_listget -- "$list"
  expect_status 0
  expect "calls" 1 "$(calls)"
  expect "the file wget writes" "--output-document=${list%.txt}/a" "$(args_of 1 | sed -n 4p)"
  expect_said "listget: 1 of 1 entries complete"
done

# A list whose folder would be the list itself: by its name (no ".txt"
# in it, and a leading "-"), or by another path to it ("a.txt/.." leads
# back to where the list is, and so does "a/.."). The rename command,
# run as printed, gives a list that fills a folder of its own.
for row in "-x|./-x|./-x.txt|-x.txt" \
  "a.txt/../urls.tsv|a.txt/../urls.tsv|a.txt/../urls.txt|a.txt/../urls.txt"; do
  IFS='|' read -r list shown renamed next <<<"$row"
  new_case "the list $list is its own folder: the rename said works as printed"
  mkdir -p a a.txt
  printf 'S1\thttp://h/x\n' >"./${list#a.txt/../}"
  args=("$list")
  if [[ $list == -* ]]; then args=(-- "$list"); fi
  run_listget "${args[@]}"
  expect_status 0
  expect "the notice" "listget: '$shown' has no \".txt\" in its name, so its files would go into a folder of that same name, which is the list itself: every download fails; rename the list: mv '$shown' '$renamed'" \
    "$(head -n 1 "$W/err")"
  command=$(sed -n 's/.*; rename the list: \(mv .*\)$/\1/p' "$W/err")
  bash -c "$command" || fail "the rename failed: $command"
  rm -f "$FAKE_WGET_LOG"/call.*
  FAKE_WGET_WRITE=1 run_listget "${args[@]:0:${#args[@]}-1}" "$next"
  expect_said "listget: 1 of 1 entries complete"
  expect "the file" "payload" "$(cat "./${next%.txt}/x")"
done

# A record that another program wrote may be as long as a file system
# takes (64 KiB): the line said at the time shows its head, and how long
# it is, with any password hidden and no character cut. ext4 keeps no
# value that size; tmpfs does.
new_case "a crafted record of 64 KiB"
big=$(head -c 65527 /dev/zero | tr '\0' a)
: >probe
if ! setfattr -n user.probe -v "$big" probe 2>/dev/null; then
  shm=$(mktemp -d /dev/shm/listget-record.XXXXXX) || shm=""
  if [[ -n $shm ]]; then
    trap 'rm -rf "$shm"; cleanup' EXIT
    cd "$shm"
    : >probe
    setfattr -n user.probe -v "$big" probe 2>/dev/null || shm=""
  fi
  if [[ -z $shm ]]; then
    echo "SKIP [$CASE] no folder here keeps a user attribute of 64 KiB"
    finish
    exit 0
  fi
fi
e_acute=$'\xc3\xa9'
for record in "http://h/$big" "http://u:secret@h/$(printf "%.0s$e_acute" $(seq 32759))"; do
  rm -rf l
  mkdir l
  printf 'partial' >l/x.bin
  setfattr -n user.listget.url -v "$record" l/x.bin
  printf 'S1\thttp://h/x.bin\n' >l.txt
  run_listget l.txt
  expect "calls" 0 "$(calls)"
  said=$(head -n 1 "$W/err")
  if [[ $record != *secret* ]]; then
    expect "the line said" "listget: line 1 (S1): not fetched: 'l/x.bin' holds the bytes of another URL: ${record:0:256}... (65536 bytes)" "$said"
  else
    [[ $said == *"http://u:***@h/$e_acute$e_acute"* ]] || fail "the password is not hidden: ${said:0:200}"
    [[ $said == *"$e_acute... (655"[0-9][0-9]" bytes)" ]] || fail "the record is not cut after a whole character: ${said: -40}"
    iconv -f UTF-8 -t UTF-8 <<<"$said" >/dev/null 2>&1 || fail "the line is no UTF-8"
    ((${#said} < 400)) || fail "the line has ${#said} characters"
  fi
done

finish

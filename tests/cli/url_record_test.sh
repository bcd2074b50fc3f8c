# A file knows its URL: each file records the URL it is fetched from
# (user.listget.url, never with user info), and a later run whose entry
# has another URL for that file leaves it alone and says what to do:
# an edited list, two lists that fill one folder, a retry, a part of a
# list. The arguments wget gets are the same as ever.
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

finish

# A lock on NFS can be lost while wget writes: a host cut off from the
# server longer than its lease loses it to another host that asks. On
# NFSv4.2, lseek(SEEK_DATA) on the locked descriptor then fails with EIO.
# listget asks so while wget runs and once after; on EIO it ends wget,
# names the entry and its file, keeps the file, and counts the entry as
# not complete. Elsewhere it never asks. The lock shim stands in for NFS
# (SHIM_FS_TYPE) and for the server's answer (SHIM_SEEK_DATA_FAILS_WITH).
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

nfs=0x6969
# How often listget asked whether the lock was lost (SHIM_LOG="$W/shim.log").
asked() { grep -c '^seek data$' "$W/shim.log" || true; }
asked_at_least() { (($(asked) >= $1)); }
report="listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): the lock on 'l/a' was lost while wget ran; check the file, which may hold bytes of two downloads, or remove it and fetch it again
listget:   line 2 (S2): the lock on 'l/b' was lost while wget ran; check the file, which may hold bytes of two downloads, or remove it and fetch it again
listget: 0 of 2 entries complete; 2 to check"

lost="listget: line 1 (S1): the lock on 'l/a' was lost while wget ran (the NFS server gave it to another host): the file may hold bytes of two downloads; check it, or remove it and fetch it again"

# FILE SYSTEM|ANSWER|WHAT IS SAID: a wget that ends at once.
for row in "local||" "nfs||" "nfs|ENXIO|" "nfs|EIO|lost"; do
  IFS='|' read -r where answer said <<<"$row"
  new_case "a download on $where, the lock's question answered ${answer:-0}"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
  settings=(FAKE_WGET_WRITE=1)
  [[ $where == nfs ]] && settings+=("SHIM_FS_TYPE=$nfs")
  [[ -n $answer ]] && settings+=(SHIM_SEEK_DATA_FAILS_WITH="$answer")
  shimmed "${settings[@]}" SHIM_LOG="$W/shim.log" -- l.txt
  expect_status 0
  expect "calls" 2 "$(calls)"
  if [[ $where == local ]]; then
    expect "questions asked" 0 "$(asked)"
  else
    # Once when wget has ended; a wget that ends at once is not asked
    # about while it runs.
    expect "questions asked" 2 "$(asked)"
  fi
  # Standard error is a file of its own here: a line end comes first.
  if [[ $said == lost ]]; then
    expect_err "fake wget log: l/a

$lost
fake wget log: l/b

listget: line 2 (S2): the lock on 'l/b' was lost while wget ran (the NFS server gave it to another host): the file may hold bytes of two downloads; check it, or remove it and fetch it again
$report"
  else
    expect_err "fake wget log: l/a
fake wget log: l/b
listget: 2 of 2 entries complete"
  fi
  expect "the file" "payload" "$(cat l/a)"
done

# A wget still writing when the lock is lost is ended (it would run 60 s
# and say "not interrupted"), and its file stays, even empty: another host
# may be writing it now.
new_case "the lock is lost while wget runs"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
SHIM_BACKGROUND=1 shimmed SHIM_FS_TYPE=$nfs SHIM_SEEK_DATA_FAILS_WITH=EIO FAKE_WGET_HANG=1 -- l.txt
wait_bounded "$pid" "listget, whose lock is lost under each wget"
expect_status 0
grep -q "not interrupted" "$W/out" && fail "a wget ran to its end: the lost lock did not end it"
expect "calls" 2 "$(calls)"
[[ -f l/a ]] || fail "the file whose lock was lost was removed"
for n in 1 2; do
  [[ -e $FAKE_WGET_LOG/call.$n.ready ]] || fail "call $n did not run"
done
expect "what is said of line 1" "
$lost" "$(head -n 2 "$W/err")"
expect "the report" "$report" "$(tail -n 4 "$W/err")"

# wget, ended in the middle of its progress line: the message stands on a
# line of its own, after the trail's empty line, in one log.
new_case "the message after a progress line that wget left unfinished"
printf 'S1\thttp://h/a\n' >l.txt
mkdir "$W/bin"
printf '#!/bin/bash\nprintf "     0K ...." >&2\nexec sleep 60\n' >"$W/bin/wget"
chmod +x "$W/bin/wget"
PATH="$W/bin:$PATH" SHIM_LIMIT=50 SHIM_ONE_LOG=1 \
  shimmed SHIM_FS_TYPE=$nfs SHIM_SEEK_DATA_FAILS_WITH=EIO -- l.txt
expect_status 0
expect "one log" "Download tool start:
S1 start ...
     0K ....
$lost
S1 finished" "$(head -n 5 "$W/all")"
# Standard error a file of its own: the message starts a line there too.
PATH="$W/bin:$PATH" SHIM_LIMIT=50 \
  shimmed SHIM_FS_TYPE=$nfs SHIM_SEEK_DATA_FAILS_WITH=EIO -- l.txt
expect_status 0
expect "standard error" "     0K ....
$lost" "$(head -n 2 "$W/err")"

# A wget that ignores SIGTERM is killed 10 s after it: not sooner, and
# long before it would end on its own (60 s; timeout ends listget at 50).
new_case "the lock is lost under a wget that ignores SIGTERM"
printf 'S1\thttp://h/a\n' >l.txt
mkdir "$W/bin"
printf '#!/bin/bash\ntrap "" TERM\nexec sleep 60\n' >"$W/bin/wget"
chmod +x "$W/bin/wget"
start=$SECONDS
PATH="$W/bin:$PATH" SHIM_LIMIT=50 \
  shimmed SHIM_FS_TYPE=$nfs SHIM_SEEK_DATA_FAILS_WITH=EIO -- l.txt
took=$((SECONDS - start))
expect_status 0
((took >= 9 && took <= 45)) || fail "wget was ended after $took s, not about 11"
grep -q "^listget:   line 1 (S1): the lock on 'l/a' was lost while wget ran" "$W/err" ||
  fail "the report does not name the lost lock: $(cat "$W/err")"

# Line 2 has line 1's file name and another URL: it is refused as taken,
# and only line 1 is the lost lock's.
new_case "after a lost lock, the next entry is its own"
printf 'S1\thttp://h/one/a\nS2\thttp://h/two/a\n' >l.txt
shimmed SHIM_FS_TYPE=$nfs SHIM_SEEK_DATA_FAILS_WITH=EIO -- l.txt
expect_status 0
expect "the report" "listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): the lock on 'l/a' was lost while wget ran; check the file, which may hold bytes of two downloads, or remove it and fetch it again
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 0 of 2 entries complete; 1 to check, 1 to fix in the list" "$(grep '^listget:' "$W/err" | tail -n 4)"
expect "the lost lock said once" 1 "$(grep -c 'was lost while wget ran (the NFS server' "$W/err")"

# A file name made of a URL's user info shows its password hidden, in the
# message and in the report alike.
new_case "the lost lock of a file named after a password"
printf 'S1\thttp://user:secret@h\n' >l.txt
shimmed FAKE_WGET_WRITE=1 SHIM_FS_TYPE=$nfs SHIM_SEEK_DATA_FAILS_WITH=EIO -- l.txt
expect_status 0
grep "secret" "$W/err" | grep -q "^listget" && fail "the password shows: $(grep secret "$W/err")"
expect "the lines naming the file" "2" "$(grep -c "'l/user:\*\*\*@h' was lost" "$W/err")"

new_case "a lock that stays held is asked about while wget runs, and nothing is said"
printf 'S1\thttp://h/a\n' >l.txt
SHIM_BACKGROUND=1 shimmed SHIM_FS_TYPE=$nfs FAKE_WGET_HANG=1 SHIM_LOG="$W/shim.log" -- l.txt
if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
  wait_until 30 asked_at_least 2
  kill -INT -- "-$pid"
fi
wait_bounded "$pid" "listget, after the interrupt"
expect_status 0
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget ended by SIGINT; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again"

finish

# One writer per destination file: listget locks the file with flock(2)
# and hands wget that one descriptor, open for writing; an entry whose file
# another process holds is skipped, and is not this run's failure. A file
# made for the lock is removed again when the entry does not complete.
# Closed standard streams are opened on /dev/null first.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# fds_of N: the descriptors beyond 0-2 that the Nth wget held.
fds_of() { cat "$FAKE_WGET_LOG/call.$1.fds"; }
# held_by N: the files that the Nth wget held open, one a line.
held_by() { fds_of "$1" | sed 's/^[0-9]* -> //'; }
locked() { ! flock --nonblock "$1" true; }

# Both of listget's locks, as /proc/locks shows them for PATH's inode.
lock_kinds() {
  local device inode
  device=$(stat -L -c %d "$1")
  inode=$(stat -L -c %i "$1")
  # /proc/locks names the file as MAJOR:MINOR:INODE, the first two in hex.
  local id
  id=$(printf '%02x:%02x:%d' $(((device >> 8) & 0xfff)) $(((device & 0xff) | ((device >> 12) & 0xfff00))) "$inode")
  awk -v id="$id" '$6 == id { print $2, $4 } $7 == id { print $3, $5 }' /proc/locks | sort
}

new_case "wget holds the destination's descriptor and nothing else"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
(close_inherited_fds; exec "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
for n in 1 2; do
  name=$(sed -n 4p "$FAKE_WGET_LOG/call.$n.args")
  expect "call $n: one descriptor, on its file" "$W/run/l/${name##*/}" "$(fds_of "$n" | sed 's/^[0-9]* -> //')"
done
# listget closed its copy: nothing holds the lock now.
flock --nonblock l/a true || fail "l/a still locked after the run"
expect "the file is left as wget left it" 0 "$(stat -c %s l/a)"

new_case "a file locked by another process is skipped, and is no failure"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
mkdir l
echo "partial" >l/b
echo "partial" >l/c
FAKE_WGET_EXIT=8 flock l/b "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...

S2 finished
S3 start ...
fake wget: http://h/c

S3 finished"
expect_err "listget: line 2 (S2): not fetched: another process is writing 'l/b'
listget: 3 of 3 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (S2): not fetched: another run or process was writing its file; run listget again once that has ended
listget:   line 3 (S3): wget exit status 8 (server error response); check the URL or the server
listget: 0 of 3 entries complete; 1 to run again, 2 to check"
expect "calls" 2 "$(calls)"
expect "the locked file is untouched" "partial" "$(cat l/b)"
# Made for the lock and still empty: removed. There before: kept.
[[ ! -e l/a ]] || fail "the failed entry left an empty l/a"
expect "a file that was there before stays" "partial" "$(cat l/c)"

# A skipped entry is one to run again, whatever its line looks like.
new_case "a skipped entry on a line without a TAB is to run again"
printf 'S1 http://h/a\n' >l.txt
mkdir l
: >l/a
flock l/a "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect "the counts" "listget: 0 of 1 entries complete; 1 to run again" "$(tail -n 1 "$W/err")"

# Named by their lines, so that a retry of the lines that failed (README)
# finds them.
new_case "entries skipped as busy are named by their lines"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
: >l/a
: >l/b
flock l/a flock l/b "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect "the report" "listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget:   line 2 (S2): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 0 of 2 entries complete; 2 to run again" "$(tail -n 4 "$W/err")"

new_case "a name skipped as busy is claimed for its URL"
printf 'S1\thttp://h/one/f\nS2\thttp://h/b\nS3\thttp://h/two/f\n' >l.txt
mkdir l
: >l/f
flock l/f "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 1 "$(calls)"
expect_err "listget: line 1 (S1): not fetched: another process is writing 'l/f'
listget: line 3 (S3): not fetched: 'l/f' is the file of line 1, which has another URL
listget: 2 of 3 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget:   line 3 (S3): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 1 of 3 entries complete; 1 to run again, 1 to fix in the list"

# While wget runs: its descriptor on the file is open for writing (an
# exclusive lock over NFS needs that), and the lock is taken, for the
# file that a symbolic link at the destination leads to as well.
new_case "the lock is held, for writing, as long as wget runs"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
ln -s ../b-target l/b  # dangling: wget would create l/../b-target
export FAKE_WGET_HANG=1
set -m
(close_inherited_fds; exec "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) &
pid=$!
started "$pid"
for n in 1 2; do
  file=l/a
  ((n == 1)) || file=b-target
  if wait_for "$FAKE_WGET_LOG/call.$n.ready"; then
    locked "$file" || fail "call $n: $file not locked while wget runs"
    flags=$(cut -d' ' -f2 "$FAKE_WGET_LOG/call.$n.fdflags")
    (((8#$flags & 3) != 0)) || fail "call $n: descriptor open with flags $flags, not for writing"
    expect "call $n: wget's descriptor" "$W/run/$file" "$(fds_of "$n" | sed 's/^[0-9]* -> //')"
    kill -INT -- "-$pid"
  fi
done
wait_bounded "$pid" "listget, after the interrupts of both downloads"
set +m
unset FAKE_WGET_HANG
expect_status 0
# Both downloads were interrupted before writing: the files made for the
# lock are gone, the link stays.
[[ ! -e l/a && ! -e b-target ]] || fail "files made for the lock stayed: $(ls l b-target 2>&1)"
[[ -L l/b ]] || fail "the symbolic link is gone"

new_case "a dangling link's target is removed again when wget can't start"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
ln -s missing l/a
PATH="$TOP/empty-bin" run_listget l.txt
expect_status 0
[[ ! -e l/missing ]] || fail "l/missing was left behind"
[[ -L l/a ]] || fail "the symbolic link is gone"
expect_out "Download tool start:
S1 start ...

S1 finished"
expect_err "listget: line 1 (S1): cannot start wget: No such file or directory
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): cannot start wget: No such file or directory; install GNU Wget
listget: wget was not found on PATH: install GNU Wget (Debian, Ubuntu: apt-get install wget; Fedora, RHEL: dnf install wget)
listget: 0 of 1 entries complete; 1 to check"

# A file system without locks (flock failing as NFS with nolock, or a FUSE
# file system, may): everything is fetched, unlocked, with one warning.
for error in ENOLCK EBADF; do
  new_case "flock fails with $error"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
  shimmed SHIM_FLOCK_FAILS_WITH="$error" -- l.txt
  expect_status 0
  expect "calls" 3 "$(calls)"
  reason=$([[ $error == ENOLCK ]] && echo "No locks available" || echo "Bad file descriptor")
  expect_err "listget: files in 'l' are not locked: $reason; runs that overlap there are not kept apart
listget: 3 of 3 entries complete"
  for n in 1 2 3; do expect "call $n: no descriptor" "" "$(fds_of "$n")"; done
done

# Another run removes the file (an empty one it made, for a download that
# failed) between listget's look and its open: listget looks again, makes
# the file and locks it. wget never runs unlocked.
new_case "the file vanishes between the look and the open"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
: >l/a
SHIM_BACKGROUND=1 shimmed SHIM_VANISH=1 FAKE_WGET_HANG=1 -- l.txt
if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
  locked l/a || fail "l/a not locked while wget runs"
  expect "wget's descriptor" "$W/run/l/a" "$(held_by 1)"
  # The flock, and the record lock that an NFS server's own locks meet.
  expect "the locks on l/a" "FLOCK WRITE
OFDLCK WRITE" "$(lock_kinds l/a)"
  kill -INT -- "-$pid"
fi
wait_bounded "$pid" "listget, after the interrupt"
expect_status 0
expect "the report" "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget ended by SIGINT; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again" "$(cat "$W/err")"
[[ ! -e l/a ]] || fail "the empty file made for the lock stayed"

# Another run puts a new file in the place of the one listget opened,
# before listget's lock: the lock on the old one is worth nothing, so
# listget opens and locks again, and wget writes the file the name holds.
new_case "the file is replaced between the open and the lock"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
echo partial >l/a
SHIM_BACKGROUND=1 shimmed SHIM_REPLACE=1 FAKE_WGET_HANG=1 -- l.txt
if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
  locked l/a || fail "the file the name holds is not locked"
  expect "wget's descriptor" "$W/run/l/a" "$(held_by 1)"
  kill -INT -- "-$pid"
fi
wait_bounded "$pid" "listget, after the interrupt"
expect_status 0

# Another run removes the file between listget's open and its lock: the
# lock on the removed file is worth nothing, so listget makes the file
# again and locks that.
new_case "the file is removed between the open and the lock"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
echo partial >l/a
shimmed SHIM_REMOVE_AT_FLOCK=1 FAKE_WGET_WRITE=1 -- l.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect "wget's descriptor" "$W/run/l/a" "$(held_by 1)"
expect "the file" "payload" "$(cat l/a)"

new_case "a name that keeps changing is skipped as busy, never fetched unlocked"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
echo partial >l/a
shimmed SHIM_REPLACE=1000 -- l.txt
expect_status 0
expect "calls" 0 "$(calls)"
expect_err "listget: line 1 (S1): not fetched: another process is writing 'l/a'
listget: line 2 (S2): not fetched: another process is writing 'l/b'
listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget:   line 2 (S2): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 0 of 2 entries complete; 2 to run again"

new_case "an SMB share: no lock is taken at all"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
shimmed SHIM_FS_TYPE=0xFF534D42 SHIM_LOG="$W/shim.log" -- l.txt
expect_status 0
expect "calls" 2 "$(calls)"
expect_err "listget: files in 'l' are not locked: an SMB share turns a lock into one that stops wget's own writes; runs that overlap there are not kept apart
listget: 2 of 2 entries complete"
grep -q '^flock$' "$W/shim.log" 2>/dev/null && fail "flock was called on an SMB share"
for n in 1 2; do expect "call $n: no descriptor" "" "$(fds_of "$n")"; done

new_case "an SMB share: a file made for a download that failed does not stay"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
FAKE_WGET_EXIT=8 shimmed SHIM_FS_TYPE=0xFF534D42 -- l.txt
expect_status 0
expect "calls" 2 "$(calls)"
[[ ! -e l/a && ! -e l/b ]] || fail "files made for downloads that failed stayed"

new_case "the size is asked of the file system once the lock is held"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
shimmed SHIM_LOG="$W/shim.log" -- l.txt
expect_status 0
# The list's identity first, then each entry's file.
expect "the calls" "statx cached
statx cached
flock
statx force-sync
statx cached
flock
statx force-sync" "$(grep -v "^mountinfo$" "$W/shim.log")"

# A stop that comes after the file is made and before wget starts.
# SIGTERM, or a Ctrl-C's SIGINT, while the lock is taken: listget ends by
# it (128 + its number), the entry stops there, and its file goes. A
# SIGTERM stops the run with the entry's end and the report written.
for stop in "TERM 143" "INT 130"; do
  read -r signal status <<<"$stop"
  new_case "SIG$signal while the lock is taken: the entry stops there, its file goes"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
  shimmed SHIM_RAISE_AT_FLOCK="$signal" -- l.txt
  expect "ended by SIG$signal" "$status" "$STATUS"
  expect "calls" 0 "$(calls)"
  if [[ $signal == TERM ]]; then
    expect_out "Download tool start:
S1 start ...

S1 finished"
    expect_err "listget: line 1 (S1): cannot start wget: Interrupted system call
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): cannot start wget: Interrupted system call; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again; the run stopped at line 1 by SIGTERM: the lines after it were not read"
  else
    expect_out "Download tool start:
S1 start ..."
  fi
  [[ ! -e l/a ]] || fail "the file made for the lock stayed"
done

# A stop that listget was started with ignored (a script's background job
# ignores SIGINT and SIGQUIT, nohup SIGHUP, trap '' TERM) ends nothing, and
# one it was started with blocked stays pending: either way the entry goes
# on with its lock, and wget writes the file that the lock is on, never a
# removed one. With a handler that something preloaded set, the stop ends
# the entry without starting wget, and listget goes on.
for how in IGNORE=INT IGNORE=QUIT IGNORE=HUP IGNORE=TERM BLOCK=TERM BLOCK=USR1 CATCH=TERM; do
  signal=${how#*=}
  new_case "SIG$signal while the lock is taken, with $how at the start"
  printf 'S1\thttp://h/a\n' >l.txt
  start=$how catch=()
  if [[ $how == CATCH=* ]]; then start="" catch=(SHIM_CATCH="$signal"); fi
  shimmed_with "$start" SHIM_RAISE_AT_FLOCK="$signal" \
    "${catch[@]}" FAKE_WGET_WRITE=1 -- l.txt
  expect_status 0
  if [[ $how == CATCH=* ]]; then
    expect "calls" 0 "$(calls)"
    expect_err "listget: line 1 (S1): cannot start wget: Interrupted system call
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): cannot start wget: Interrupted system call; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again"
    [[ ! -e l/a ]] || fail "the file made for the lock stayed"
  else
    expect "calls" 1 "$(calls)"
    expect "wget's descriptor" "$W/run/l/a" "$(held_by 1)"
    expect "the file" "payload" "$(cat l/a 2>&1)"
    expect_err "fake wget log: l/a
listget: 1 of 1 entries complete"
  fi
done

new_case "SIGINT while the lock on a file that was there is taken: the file stays"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
printf 'partial' >l/a
shimmed SHIM_RAISE_AT_FLOCK=INT -- l.txt
expect "ended by SIGINT" 130 "$STATUS"
expect "calls" 0 "$(calls)"
expect "the file that was there" "partial" "$(cat l/a)"

new_case "a file another process locks just after listget made it stays"
printf 'S1\thttp://h/a\n' >l.txt
shimmed SHIM_FLOCK_FAILS_WITH=EWOULDBLOCK -- l.txt
expect_status 0
expect "calls" 0 "$(calls)"
expect_err "listget: line 1 (S1): not fetched: another process is writing 'l/a'
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 0 of 1 entries complete; 1 to run again"
[[ -f l/a ]] || fail "the file that another process now holds was removed"

# It can't be given the URL it comes from (an attribute is a change that
# append-only forbids), and listget says so.
new_case "an append-only file is locked like any other"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
printf 'partial' >l/a
if chattr +a l/a 2>/dev/null; then
  run_listget l.txt
  chattr -a l/a
  expect_status 0
  expect "calls" 1 "$(calls)"
  grep -qx "$PWD/l/a" <(held_by 1) || fail "wget did not hold l/a: $(held_by 1)"
  if setfattr -n user.probe -v 1 l 2>/dev/null; then  # user attributes kept here
    expect_err "listget: line 1 (S1): 'l/a' can't keep the URL it comes from (Operation not permitted): a later run, a part of the list or an edited list may add another URL's bytes to it
listget: 1 of 1 entries complete"
  fi
else
  echo "SKIP [$CASE] this file system takes no chattr +a"
fi

new_case "an immutable file is left to wget, which can't write it either"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
printf 'partial' >l/a
if chattr +i l/a 2>/dev/null; then
  (close_inherited_fds
    FAKE_WGET_EXIT=3 exec "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
  chattr -i l/a
  expect_status 0
  expect "calls" 1 "$(calls)"
  expect "wget's descriptors" "" "$(held_by 1)"
  expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); check the folder: room on its disk, and the right to write there
listget: 0 of 1 entries complete; 1 to check"
else
  echo "SKIP [$CASE] this file system takes no chattr +i"
fi

new_case "one file under two names: a hard link, a symbolic link, its own name"
# Each time line 2's URL is another, and its name leads to line 1's file.
for how in hard symbolic same; do
  rm -rf l "$FAKE_WGET_LOG"/call.*
  mkdir l
  printf 'partial' >l/data.bin
  second=other.bin
  case $how in
    hard) ln l/data.bin l/other.bin ;;
    symbolic) ln -s data.bin l/other.bin ;;
    same) second=data.bin ;;
  esac
  printf 'S1\thttp://h/one/data.bin\nS2\thttp://h/two/%s\n' "$second" >l.txt
  run_listget l.txt
  expect "$how: exit status" 0 "$STATUS"
  expect "$how: calls" 1 "$(calls)"
  expect "$how: standard error" "listget: line 2 (S2): not fetched: 'l/$second' is the file of line 1, which has another URL
listget: 1 of 2 entries did not complete:
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list" "$(cat "$W/err")"
  expect "$how: the file" "partial" "$(cat l/data.bin)"
done

new_case "two URLs whose std::hash values are one are still two URLs"
printf '%s\n' $'S1\thttp://127.0.0.1:18431/c/pppppppAAAAAAAAAAAAAAAA/data.bin' \
  $'S2\thttp://127.0.0.1:18431/c/pppppppqGo7Bo8xqh8O1X4W/data.bin' >l.txt
run_listget l.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect_err "listget: line 2 (S2): not fetched: 'l/data.bin' is the file of line 1, which has another URL
listget: 1 of 2 entries did not complete:
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list"

new_case "a link to an existing file is locked on its target"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
echo partial >l/target
ln -s target l/a
flock l/target "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 0 "$(calls)"
expect_err "listget: line 1 (S1): not fetched: another process is writing 'l/a'
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 0 of 1 entries complete; 1 to run again"

new_case "an empty file that was there before is never removed"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
: >l/a
FAKE_WGET_EXIT=8 run_listget l.txt
expect_status 0
[[ -f l/a ]] || fail "the user's empty l/a was removed"

new_case "a password in a file name stays hidden in the messages"
printf 'S1\thttp://u:secret@h:8080?dl=1\nS2\thttp://v:other@h:8080?dl=1\n' >l.txt
mkdir l
: >'l/u:secret@h:8080?dl=1'
flock 'l/u:secret@h:8080?dl=1' "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect_err "listget: line 1 (S1): not fetched: another process is writing 'l/u:***@h:8080?dl=1'
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 1 of 2 entries complete; 1 to run again"
printf 'S1\thttp://u:secret@h:8080?dl=1\nS2\thttps://u:secret@h:8080?dl=1\n' >l.txt
rm -rf l
run_listget l.txt
expect "the name-taken message" "listget: line 2 (S2): not fetched: 'l/u:***@h:8080?dl=1' is the file of line 1, which has another URL" "$(head -n 1 "$W/err")"
grep -q secret "$W/err" && fail "a password shows: $(cat "$W/err")"

new_case "a socket at the destination: not fetched, with the reason"
printf 'S1\thttp://h/s\n' >l.txt
mkdir l
perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => "l/s") or die "$!"'
run_listget l.txt
expect_status 0
expect "calls" 0 "$(calls)"
expect_err "listget: line 1 (S1): not fetched: 'l/s' is a socket, which wget can't write
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: its file is a socket; check what is in the file's place
listget: 0 of 1 entries complete; 1 to check"

new_case "a long chain of relative links through long folder names"
long=$(printf 'd%.0s' {1..200})
mkdir "$long"
for n in $(seq 0 20); do
  next=l$((n + 1))
  ((n < 20)) || next=target
  ln -s "../$long/$next" "$long/l$n"
done
mkdir l
ln -s "../$long/l0" l/a
printf 'S1\thttp://h/a\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect_err "fake wget log: l/a
listget: 1 of 1 entries complete"
expect "the target's content" "payload" "$(cat "$long/target")"

new_case "locks that stay on this host: said once a run, looked up once"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
mkdir l
# The mount table of a host where the folder is on NFS with local_lock=all,
# its device as MAJOR:MINOR, split from st_dev as glibc's major() and
# minor() do (stat's %Hd and %Ld are newer than Debian 11).
device=$(stat -c %d l)
major=$(((device >> 8 & 0xfff) | (device >> 32 & ~0xfff)))
minor=$(((device & 0xff) | (device >> 12 & ~0xff)))
printf '36 25 %s:%s / %s rw,relatime - nfs4 server:/export rw,local_lock=all\n' \
  "$major" "$minor" "$PWD" >mountinfo
shimmed SHIM_MOUNTINFO="$PWD/mountinfo" SHIM_LOG="$W/shim.log" -- l.txt
expect_status 0
expect "calls" 3 "$(calls)"
expect_err "listget: files in 'l' are locked on this host only (nfs4, local_lock=all); runs on other hosts are not kept apart
listget: 3 of 3 entries complete"
expect "mount table reads" 1 "$(grep -c '^mountinfo$' "$W/shim.log")"

new_case "a local file system: no warning about other hosts"
printf 'S1\thttp://h/a\n' >l.txt
run_listget l.txt
expect_status 0
expect_err "listget: 1 of 1 entries complete"

new_case "the skip message follows the trail in one log"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
: >l/a
flock l/a "$LISTGET" l.txt >"$W/all" 2>&1 </dev/null
expect "combined output" "Download tool start:
S1 start ...
listget: line 1 (S1): not fetched: another process is writing 'l/a'

S1 finished
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 0 of 1 entries complete; 1 to run again" "$(cat "$W/all")"

new_case "a folder at the destination: wget runs unlocked"
printf 'S1\thttp://h/dir\nS2\thttp://h/\n' >l.txt
mkdir -p l/dir
(close_inherited_fds; exec timeout 60 "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 2 "$(calls)"
for n in 1 2; do expect "call $n: no descriptor" "" "$(fds_of "$n")"; done

new_case "a FIFO at the destination: not fetched, and the run goes on"
printf 'S1\thttp://h/fifo\nS2\thttp://h/b\n' >l.txt
mkdir l
mkfifo l/fifo
ln -s fifo l/b
printf 'S3\thttp://h/c\n' >>l.txt
(close_inherited_fds; exec timeout 60 "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 1 "$(calls)"
expect "the one wget" "http://h/c" "$(args_of 1 | tail -n 1)"
expect_err "listget: line 1 (S1): not fetched: 'l/fifo' is a FIFO, on which wget would wait for a reader
listget: line 2 (S2): not fetched: 'l/b' is a FIFO, on which wget would wait for a reader
listget: 2 of 3 entries did not complete:
listget:   line 1 (S1): not fetched: its file is a FIFO; check what is in the file's place
listget:   line 2 (S2): not fetched: its file is a FIFO; check what is in the file's place
listget: 1 of 3 entries complete; 2 to check"
[[ -p l/fifo ]] || fail "the FIFO was replaced"

new_case "wget missing from PATH leaves no file behind"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
echo "partial" >l/b
PATH="$TOP/empty-bin" run_listget l.txt
expect_status 0
[[ ! -e l/a ]] || fail "an empty l/a was left behind"
expect "an existing file stays" "partial" "$(cat l/b)"
expect_out "Download tool start:
S1 start ...

S1 finished
S2 start ...

S2 finished"
expect_err "listget: line 1 (S1): cannot start wget: No such file or directory
listget: line 2 (S2): cannot start wget: No such file or directory
listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): cannot start wget: No such file or directory; install GNU Wget
listget:   line 2 (S2): cannot start wget: No such file or directory; install GNU Wget
listget: wget was not found on PATH: install GNU Wget (Debian, Ubuntu: apt-get install wget; Fedora, RHEL: dnf install wget)
listget: 0 of 2 entries complete; 2 to check"

# Standard streams closed when listget starts: no byte of the trail or of
# wget's log may land in a downloaded file.
streams_case() {
  local how=$1
  new_case "standard streams closed: $how"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
  export FAKE_WGET_WRITE=1
  case $how in
    stdout) (close_inherited_fds; exec "$LISTGET" l.txt >&- 2>"$W/err" </dev/null) ;;
    stderr) (close_inherited_fds; exec "$LISTGET" l.txt >"$W/out" 2>&- </dev/null) ;;
    stdin) (close_inherited_fds; exec "$LISTGET" l.txt >"$W/out" 2>"$W/err" <&-) ;;
    all) (close_inherited_fds; exec "$LISTGET" l.txt >&- 2>&- <&-) ;;
  esac && STATUS=0 || STATUS=$?
  expect_status 0
  expect "calls" 2 "$(calls)"
  for name in a b; do expect "l/$name holds wget's payload only" "payload" "$(cat "l/$name")"; done
  expect "the list is unchanged" $'S1\thttp://h/a\nS2\thttp://h/b' "$(cat l.txt)"
  if [[ $how == stdin ]]; then
    expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished"
  fi
}
for how in stdout stderr stdin all; do streams_case "$how"; done

finish

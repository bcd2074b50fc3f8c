# One writer per destination file: listget locks the file with flock(2)
# and hands wget that one descriptor, open for writing; an entry whose file
# another process holds is skipped, and is not this run's failure. A file
# made for the lock is removed again when the entry does not complete.
# Closed standard streams are opened on /dev/null first.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# fds_of N: the descriptors beyond 0-2 that the Nth wget held.
fds_of() { cat "$FAKE_WGET_LOG/call.$1.fds"; }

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
listget: 2 of 3 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response)
listget:   line 3 (S3): wget exit status 8 (server error response)
listget: 1 entry was not fetched: another run or process was writing its file; run listget again once that has ended, to check it"
expect "calls" 2 "$(calls)"
expect "the locked file is untouched" "partial" "$(cat l/b)"
# Made for the lock and still empty: removed. There before: kept.
[[ ! -e l/a ]] || fail "the failed entry left an empty l/a"
expect "a file that was there before stays" "partial" "$(cat l/c)"

new_case "entries skipped as busy are counted on one line"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
: >l/a
: >l/b
flock l/a flock l/b "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect "the report" "listget: 2 entries were not fetched: another run or process was writing their files; run listget again once those have ended, to check them" "$(tail -n 1 "$W/err")"
grep -q "did not complete" "$W/err" && fail "skipped entries reported as failures"

new_case "a name skipped as busy is claimed for its URL"
printf 'S1\thttp://h/one/f\nS2\thttp://h/b\nS3\thttp://h/two/f\n' >l.txt
mkdir l
: >l/f
flock l/f "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 1 "$(calls)"
expect_err "listget: line 1 (S1): not fetched: another process is writing 'l/f'
listget: line 3 (S3): not fetched: 'l/f' already holds the download of line 1 from another URL
listget: 1 of 3 entries did not complete:
listget:   line 3 (S3): not fetched: its file name is taken by line 1 for another URL
listget: 1 entry was not fetched: another run or process was writing its file; run listget again once that has ended, to check it"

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
STARTED+=("$pid")
locked() { ! flock --nonblock "$1" true; }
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
wait_bounded "$pid"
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

# A file system without locks (flock failing as NFS with nolock, or a FUSE
# file system, may): everything is fetched, unlocked, with one warning.
for error in ENOLCK EBADF; do
  new_case "flock fails with $error"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
  (
    close_inherited_fds
    export FLOCK_FAILS_WITH=$error LD_PRELOAD=${FLOCK_FAILS:?}
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
    exec "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null
  ) && STATUS=0 || STATUS=$?
  expect_status 0
  expect "calls" 3 "$(calls)"
  reason=$([[ $error == ENOLCK ]] && echo "No locks available" || echo "Bad file descriptor")
  expect_err "listget: files in 'l' are not locked: $reason; runs that overlap there are not kept apart"
  for n in 1 2 3; do expect "call $n: no descriptor" "" "$(fds_of "$n")"; done
done

new_case "the skip message follows the trail in one log"
printf 'S1\thttp://h/a\n' >l.txt
mkdir l
: >l/a
flock l/a "$LISTGET" l.txt >"$W/all" 2>&1 </dev/null
expect "combined output" "Download tool start:
S1 start ...
listget: line 1 (S1): not fetched: another process is writing 'l/a'

S1 finished
listget: 1 entry was not fetched: another run or process was writing its file; run listget again once that has ended, to check it" "$(cat "$W/all")"

new_case "a folder at the destination: wget runs unlocked"
printf 'S1\thttp://h/dir\nS2\thttp://h/\n' >l.txt
mkdir -p l/dir
(close_inherited_fds; exec timeout 20 "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 2 "$(calls)"
for n in 1 2; do expect "call $n: no descriptor" "" "$(fds_of "$n")"; done

new_case "a FIFO at the destination: not fetched, and the run goes on"
printf 'S1\thttp://h/fifo\nS2\thttp://h/b\n' >l.txt
mkdir l
mkfifo l/fifo
ln -s fifo l/b
printf 'S3\thttp://h/c\n' >>l.txt
(close_inherited_fds; exec timeout 20 "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 1 "$(calls)"
expect "the one wget" "http://h/c" "$(args_of 1 | tail -n 1)"
expect_err "listget: line 1 (S1): not fetched: 'l/fifo' is a FIFO, on which wget would wait for a reader
listget: line 2 (S2): not fetched: 'l/b' is a FIFO, on which wget would wait for a reader
listget: 2 of 3 entries did not complete:
listget:   line 1 (S1): not fetched: its file is a FIFO
listget:   line 2 (S2): not fetched: its file is a FIFO"
[[ -p l/fifo ]] || fail "the FIFO was replaced"

new_case "wget missing from PATH leaves no file behind"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
mkdir l
echo "partial" >l/b
PATH="$TOP/empty-bin" run_listget l.txt
expect_status 0
[[ ! -e l/a ]] || fail "an empty l/a was left behind"
expect "an existing file stays" "partial" "$(cat l/b)"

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

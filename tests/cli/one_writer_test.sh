# One writer per destination file: listget locks the file with flock(2)
# and hands wget that one descriptor; an entry whose file another process
# holds is skipped. Closed standard streams are opened on /dev/null first.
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

new_case "a file locked by another process is skipped"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
mkdir l
echo "partial" >l/b
flock l/b "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null && STATUS=0 || STATUS=$?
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
listget: 1 of 3 entries did not complete:
listget:   line 2 (S2): not fetched: another process was writing its file"
expect "calls" 2 "$(calls)"
expect "the locked file is untouched" "partial" "$(cat l/b)"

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
listget:   line 1 (S1): not fetched: another process was writing its file" "$(cat "$W/all")"

new_case "a folder or a FIFO at the destination: wget runs unlocked"
printf 'S1\thttp://h/dir\nS2\thttp://h/fifo\nS3\thttp://h/\n' >l.txt
mkdir -p l/dir
mkfifo l/fifo
(close_inherited_fds; exec timeout 20 "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 3 "$(calls)"
for n in 1 2 3; do expect "call $n: no descriptor" "" "$(fds_of "$n")"; done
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

# One writer per file with the real wget: a wget left over from a run that
# was hung up or killed, and two runs of one list at once, never write a
# file twice; closed standard streams never send a log into a download.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"
set -m  # each listget runs in a process group of its own, as in a terminal

SLOW_RATE=2m
head -c $((8 * 1024 * 1024)) /dev/urandom >"$WWW/slow/big.bin"
for n in 1 2 3 4; do head -c $((1024 * 1024)) /dev/urandom >"$WWW/slow/f$n.bin"; done
head -c 100000 /dev/urandom >"$WWW/small.bin"
start_server
base="http://127.0.0.1:$PORT"

partly_written() { (($(file_size links/big.bin) > 1024 * 1024)); }
unlocked() { flock --nonblock "$1" true; }

# left_over_case HOW: listget is ended HOW mid-download; its wget goes on
# (wget takes a hang-up as the sign to go on in the background). A second
# run at once must skip the file; the file ends byte-identical. listget,
# which made the file, sees to it before it ends: after a hang-up it waits
# for wget, then ends by SIGHUP.
left_over_case() {
  new_case "$1"
  printf 'BIG\t%s\n' "$base/slow/big.bin" >links.txt
  "$LISTGET" links.txt >"$W/out1" 2>"$W/err1" </dev/null &
  local pid=$!
  started "$pid"
  wait_until 60 partly_written || return 0
  case $1 in
    hang-up) kill -HUP -- "-$pid" ;;  # what a closed terminal sends
    kill) kill -KILL "$pid" ;;       # listget alone, as a crash would
  esac
  local first_status=$(($(kill -l "${1/hang-up/HUP}") + 128))
  if [[ $1 == hang-up ]] && wget_is_wget2; then
    # Wget2 ends on a hang-up instead of going on in the background: the
    # file stays partial, and the next run finishes it.
    wait_bounded "$pid" "listget, after the hang-up"
    expect "the first run's status" "$first_status" "$STATUS"
    run_listget links.txt
    expect_status 0
    expect "what the run after the hang-up said" "listget: 1 of 1 entries complete" "$(grep listget: "$W/err")"
    cmp -s links/big.bin "$WWW/slow/big.bin" ||
      fail "big.bin is $(file_size links/big.bin) bytes, not the served file"
    return 0
  fi
  run_listget links.txt
  expect_status 0
  expect_err "listget: line 1 (BIG): not fetched: another process is writing 'links/big.bin'
listget: 1 of 1 entries did not complete:
listget:   line 1 (BIG): not fetched: another run or process was writing its file; run listget again once that has ended
listget: 0 of 1 entries complete; 1 to run again"
  # The wget left over holds the lock until it has ended.
  wait_until 120 unlocked links/big.bin
  wait_bounded "$pid" "listget, after its left-over wget ended"
  expect "the first run's status" "$first_status" "$STATUS"
  cmp -s links/big.bin "$WWW/slow/big.bin" ||
    fail "big.bin is $(file_size links/big.bin) bytes, not the served file"
}
left_over_case hang-up
left_over_case kill

new_case "two runs of one list at once"
for n in 1 2 3 4; do printf 'F%d\t%s\n' "$n" "$base/slow/f$n.bin"; done >links.txt
: >"$TOP/nginx/logs/access.log"
"$LISTGET" links.txt >"$W/out1" 2>"$W/err1" </dev/null &
first=$!
"$LISTGET" links.txt >"$W/out2" 2>"$W/err2" </dev/null &
second=$!
started "$first" "$second"
wait_bounded "$first" "the first of two runs of one list"
expect "first run's status" 0 "$STATUS"
wait_bounded "$second" "the second of two runs of one list"
expect "second run's status" 0 "$STATUS"
# Each run skipped what the other was fetching, and names only those.
grep -h '^listget:   line' "$W/err1" "$W/err2" |
  grep -v ': not fetched: another run or process was writing its file; run listget again once that has ended$' &&
  fail "a run reports a failure of its own"
for n in 1 2 3 4; do
  cmp -s "links/f$n.bin" "$WWW/slow/f$n.bin" || fail "f$n.bin differs from the served file"
  # Every response that carried the file's body (a 416 for a complete
  # file carries none): one, and in full.
  expect "f$n.bin's bodies sent" "$((1024 * 1024))" "$(bodies_sent "/slow/f$n.bin")"
done

# Another run removes the empty file it made (its download failed) just
# as this one opens it: this run looks again, makes the file, locks it
# and fetches it, once.
new_case "the file vanishes between the look and the open"
printf 'F1\t%s\n' "$base/slow/f1.bin" >links.txt
mkdir links
: >links/f1.bin
: >"$TOP/nginx/logs/access.log"
run_command env SHIM_VANISH=1 LD_PRELOAD="${LOCK_SHIM:?}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  "$LISTGET" links.txt
expect_status 0
cmp -s links/f1.bin "$WWW/slow/f1.bin" || fail "f1.bin differs from the served file"
expect "f1.bin's bodies sent" "$((1024 * 1024))" "$(bodies_sent /slow/f1.bin)"
expect "what listget said" "listget: 1 of 1 entries complete" "$(grep listget: "$W/err")"

# streams_case WHICH: a run with standard error, or all three standard
# streams, closed. wget must not write its log into the download.
streams_case() {
  new_case "closed: $1"
  printf 'S1\t%s\n' "$base/small.bin" >links.txt
  case $1 in
    stderr) (close_inherited_fds; exec "$LISTGET" links.txt >"$W/out" 2>&- </dev/null) ;;
    all) (close_inherited_fds; exec "$LISTGET" links.txt >&- 2>&- <&-) ;;
  esac && STATUS=0 || STATUS=$?
  expect_status 0
  cmp -s links/small.bin "$WWW/small.bin" ||
    fail "small.bin differs: $(head -c 40 links/small.bin | tr -c '[:print:]' .)"
  # What the user still has: the trail, where standard output was open.
  if [[ $1 == stderr ]]; then
    expect "the trail" "Download tool start:
S1 start ...

S1 finished" "$(trail_of "$W/out")"
  fi
  # wget wrote its log nowhere else: not into the folder, not as wget-log.
  expect "the folder holds the download alone" "small.bin" "$(ls links)"
  [[ ! -e wget-log ]] || fail "wget wrote a wget-log"
}
streams_case stderr
streams_case all

finish

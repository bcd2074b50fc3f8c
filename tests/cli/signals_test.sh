# A terminal's interrupt and quit signals go to the whole foreground
# process group. During a download they end wget only; at any other
# moment they end listget.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
set -m  # background jobs get a process group of their own, as in a terminal
ulimit -c 0

new_case "SIGINT and SIGQUIT during downloads"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >links.txt
export FAKE_WGET_HANG=1
"$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
wait_for "$FAKE_WGET_LOG/call.1.ready" && kill -INT -- "-$pid"
wait_for "$FAKE_WGET_LOG/call.2.ready" && kill -QUIT -- "-$pid"
wait_for "$FAKE_WGET_LOG/call.3.ready" && kill -INT -- "-$pid"
wait_bounded "$pid" "listget, after the interrupts of its three downloads"
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished
S3 start ...
fake wget: http://h/c

S3 finished"
expect "the report names each interrupted download" "listget: 3 of 3 entries did not complete:
listget:   line 1 (S1): wget ended by SIGINT; the next run takes it up again
listget:   line 2 (S2): wget ended by SIGQUIT; the next run takes it up again
listget:   line 3 (S3): wget ended by SIGINT; the next run takes it up again
listget: 0 of 3 entries complete; 3 to run again" "$(cat "$W/err")"

# As GNU Wget2 does: it catches SIGINT and exits 7. An interrupt from the
# terminal, which goes to wget too, makes the entry one to run again; a
# failure without one, next to it, is not. A real terminal (tmux) sends
# them: a signal sent with kill(1) does not say whether wget got it.
new_case "a wget that catches the terminal's interrupt and fails: named as interrupted"
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && TERM=xterm
SOCKET="$TOP/tmux.socket"
in_tmux() { tmux -S "$SOCKET" -f /dev/null "$@"; }
shows() { in_tmux capture-pane -p -t sig -S -200 | grep -q -x -F -- "$1"; }
printf 'S1\thttp://h/slow-a\nS2\thttp://h/b\nS3\thttp://h/slow-c\n' >links.txt
in_tmux new-session -d -s sig -x 150 -y 40 -c "$W/run" "bash --norc --noprofile -i"
started "$(in_tmux display-message -p '#{pid}')"
in_tmux send-keys -t sig "FAKE_WGET_HANG_FOR=slow FAKE_WGET_CATCH=7 FAKE_WGET_EXIT=7 '$LISTGET' links.txt 2>'$W/err'; echo \"exited with \$?\"" Enter
wait_for "$FAKE_WGET_LOG/call.1.ready" && in_tmux send-keys -t sig C-c
wait_for "$FAKE_WGET_LOG/call.3.ready" && in_tmux send-keys -t sig "C-\\"
wait_until 60 shows "exited with 0"
in_tmux kill-server
expect "the report tells the interrupted from the failed" "listget: 3 of 3 entries did not complete:
listget:   line 1 (S1): wget exit status 7 (protocol error) after SIGINT; the next run takes it up again
listget:   line 2 (S2): wget exit status 7 (protocol error); check the URL or the server
listget:   line 3 (S3): wget exit status 7 (protocol error) after SIGQUIT; the next run takes it up again
listget: 0 of 3 entries complete; 2 to run again, 1 to check" "$(grep '^listget:' "$W/err")"

# kill -INT to the whole group, as a script or timeout -s INT sends it: a
# wget that catches it and fails at once is named as interrupted.
new_case "an interrupt sent with kill to the group, caught by wget: named as interrupted"
printf 'S1\thttp://h/a\n' >links.txt
FAKE_WGET_HANG=1 FAKE_WGET_CATCH=7 "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
wait_for "$FAKE_WGET_LOG/call.1.ready" && kill -INT -- "-$pid"
wait_bounded "$pid" "listget, after the interrupt to its group"
expect_status 0
expect "the report" "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 7 (protocol error) after SIGINT; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again" "$(grep '^listget:' "$W/err")"

# kill -INT to listget alone: listget goes on, as during any download,
# and wget never gets it. When wget then fails on its own, more than 2 s
# later (here: a catching wget that a signal of its own ends with status
# 8, as a 404 would), the failure is wget's, not the interrupt's.
new_case "an interrupt sent to listget alone is not taken for wget's"
printf 'S1\thttp://h/a\n' >links.txt
FAKE_WGET_HANG=1 FAKE_WGET_CATCH=8 "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
  kill -INT "$pid"
  # Taken once no longer pending: by then a wrong handling has ended
  # listget, however busy the machine.
  wait_until 30 not_pending "$pid" INT
  running "$pid" || fail "listget ended by an interrupt while wget ran"
  sleep 2.8  # past the 2 s in which a wget that got it would have ended
  kill -INT "$(cat "$FAKE_WGET_LOG/call.1.ready")"
fi
wait_bounded "$pid" "listget, after its wget failed on its own"
expect_status 0
expect "the report" "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server
listget: 0 of 1 entries complete; 1 to check" "$(grep '^listget:' "$W/err")"

# The same interrupt within 2 s of wget's failure is taken for its cause,
# also when its handler runs only once wget has ended: listget looks for
# one once more after its wait for wget. Here listget is stopped (SIGSTOP)
# in that wait, which looked for an interrupt before it slept; the
# interrupt, sent to listget alone, stays pending; wget fails on its own
# and stays unreaped. On SIGCONT the handler runs as the wait wakes
# (SIGINT is not blocked, SIGCHLD is), and the wait finds wget ended and
# returns without another look: only the look after it sees the
# interrupt.
new_case "an interrupt sent to listget alone whose handler runs after wget's end"
printf 'S1\thttp://h/a\n' >links.txt
FAKE_WGET_HANG=1 FAKE_WGET_CATCH=8 "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
  wget_pid=$(cat "$FAKE_WGET_LOG/call.1.ready")
  kill -STOP "$pid"
  if wait_until 30 in_state "$pid" T; then
    kill -INT "$pid"
    wait_until 30 pending "$pid" INT
    kill -INT "$wget_pid"
    wait_until 30 in_state "$wget_pid" Z
  fi
  kill -CONT "$pid"
fi
wait_bounded "$pid" "listget, continued after its wget had ended"
expect_status 0
expect "the report" "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response) after SIGINT; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again" "$(grep '^listget:' "$W/err")"

new_case "a wget that catches the interrupt and succeeds: complete"
printf 'S1\thttp://h/slow-a\n' >links.txt
FAKE_WGET_HANG_FOR=slow FAKE_WGET_CATCH=0 \
  "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
wait_for "$FAKE_WGET_LOG/call.1.ready" && kill -INT -- "-$pid"
wait_bounded "$pid" "listget, after the interrupt that its wget caught"
expect_status 0
expect "the report" "listget: 1 of 1 entries complete" "$(grep '^listget:' "$W/err")"

new_case "SIGINT between downloads ends the run"
mkfifo links.txt
"$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
exec 3>links.txt
printf 'S1\thttp://h/a\n' >&3
# Once S1 is finished, listget waits for the next line of the list.
wait_until 30 grep -q '^S1 finished$' "$W/out" && kill -INT -- "-$pid"
wait_bounded "$pid" "listget, after SIGINT between downloads"
exec 3>&-
expect "ended by SIGINT" $((128 + 2)) "$STATUS"
expect "calls" 1 "$(calls)"

new_case "started with SIGINT and SIGQUIT ignored, listget keeps them ignored between downloads"
mkfifo links.txt
(trap '' INT QUIT; exec "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null) &
pid=$!
started "$pid"
exec 3>links.txt
printf 'S1\thttp://h/a\n' >&3
# Between downloads, listget waits for the next line of the list.
if wait_until 30 grep -q '^S1 finished$' "$W/out"; then
  ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$pid/status")
  expect "SIGINT and SIGQUIT ignored between downloads" 6 $((0x$ignored & 0x6))
  kill -INT "$pid"
  kill -QUIT "$pid"
  printf 'S2\thttp://h/b\n' >&3
  wait_until 30 grep -q '^S2 finished$' "$W/out"
fi
exec 3>&-
wait_bounded "$pid" "listget, at the end of its list"
expect_status 0
expect "calls" 2 "$(calls)"
# The signals between downloads ended nothing: both entries ran in full.
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished"
expect_err "listget: 2 of 2 entries complete"

# The documented way to stop a run: SIGTERM to its process group. wget
# ends; listget removes the empty file it made for the lock, writes the
# entry's end and the report, which says where the run stopped, then ends
# by the same signal.
new_case "SIGTERM to the group during the download of a new file"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >links.txt
export FAKE_WGET_HANG=1
"$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
wait_for "$FAKE_WGET_LOG/call.1.ready" && kill -TERM -- "-$pid"
wait_bounded "$pid" "listget, after SIGTERM to its group"
unset FAKE_WGET_HANG
expect "ended by SIGTERM" 143 "$STATUS"
expect "calls" 1 "$(calls)"
[[ ! -e links/a ]] || fail "the empty file made for the lock stayed"
# The report starts on a line of its own: wget, ended, may have left its
# last line unfinished on standard error.
stopped_by_term="
listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget ended by SIGTERM; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again; the run stopped at line 1 by SIGTERM: the lines after it were not read"
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"
expect_err "$stopped_by_term"

# SIGTERM to listget alone (kill PID, as a job runner or `timeout` sends
# it): one rule, whatever the file. listget passes it on to wget, waits
# for wget's end, removes a file it made that is still empty, writes the
# report, and ends by SIGTERM soon; no wget is left writing.
for file in new partial; do
  new_case "SIGTERM to listget alone during the download of a $file file"
  printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >links.txt
  rm -rf links
  if [[ $file == partial ]]; then mkdir links && printf 'partial' >links/a; fi
  FAKE_WGET_HANG=1 "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
  pid=$!
  started "$pid"
  wget_pid=""
  if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
    wget_pid=$(cat "$FAKE_WGET_LOG/call.1.ready")
    kill -TERM "$pid"
  fi
  wait_bounded "$pid" "listget, after SIGTERM to it alone"
  expect "ended by SIGTERM" 143 "$STATUS"
  expect "calls" 1 "$(calls)"
  [[ -n $wget_pid ]] && kill -0 "$wget_pid" 2>/dev/null && fail "wget still runs"
  if [[ $file == new ]]; then
    [[ ! -e links/a ]] || fail "the empty file made for the lock stayed"
  else
    expect "the partial file" "partial" "$(cat links/a)"
  fi
  expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"
  expect_err "$stopped_by_term"
done

# term_wget TRAP: a wget in $W/bin that runs TRAP on SIGTERM (nothing
# for '': it ignores SIGTERM), writes its pid to $W/wget.pid, and else
# waits 60 s, a second at a time, so that a trap runs within one.
term_wget() {
  mkdir -p "$W/bin"
  cat >"$W/bin/wget" <<END_OF_WGET
#!/bin/bash
trap $(printf '%q' "$1") TERM
echo "\$\$" >"$W/wget.pid.new" && mv "$W/wget.pid.new" "$W/wget.pid"
for _ in {1..60}; do sleep 1 & wait "\$!"; done
END_OF_WGET
  chmod +x "$W/bin/wget"
}
# own_wget_listget: listget over links.txt with $W/bin first on PATH, in
# the background ($pid).
own_wget_listget() {
  PATH="$W/bin:$PATH" "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
  pid=$!
  started "$pid"
}

# A wget that ignores SIGTERM gets SIGKILL 10 s later.
new_case "SIGTERM to listget alone, under a wget that ignores it"
printf 'S1\thttp://h/a\n' >links.txt
term_wget ''
own_wget_listget
wait_for "$W/wget.pid" && kill -TERM "$pid"
# Within the 10 s grace and what a busy machine adds to it.
wait_bounded "$pid" "listget, after the grace for a wget that ignores SIGTERM"
expect "ended by SIGTERM" 143 "$STATUS"
kill -0 "$(cat "$W/wget.pid")" 2>/dev/null && fail "wget still runs"

# A second SIGTERM leaves wget no grace: SIGKILL at once, and listget
# ends at once too, without its report, once the file it made for the
# lock is gone. This wget takes 8 s to end on SIGTERM, and marks its end;
# the grace would have let it.
new_case "a second SIGTERM during a download ends wget at once"
printf 'S1\thttp://h/a\n' >links.txt
term_wget "echo TERM >'$W/wget.got'; sleep 8; : >'$W/wget.late'; exit 0"
own_wget_listget
wait_for "$W/wget.pid" && kill -TERM "$pid"
wait_for "$W/wget.got" && kill -TERM "$pid"
wait_bounded "$pid" "listget, after a second SIGTERM during a download"
expect "ended by SIGTERM" 143 "$STATUS"
[[ ! -e $W/wget.late ]] || fail "wget had its grace after the second SIGTERM"
kill -0 "$(cat "$W/wget.pid")" 2>/dev/null && fail "wget still runs"
[[ ! -e links/a ]] || fail "the empty file made for the lock stayed"
grep -q "entries" "$W/err" && fail "a report after the second SIGTERM: $(cat "$W/err")"

# What wget gets is SIGTERM itself, so that a wget that ends cleanly on
# it can; SIGKILL comes only after the grace.
new_case "SIGTERM to listget alone reaches wget as SIGTERM"
printf 'S1\thttp://h/a\n' >links.txt
term_wget "echo TERM >'$W/wget.got'; exit 0"
own_wget_listget
wait_for "$W/wget.pid" && kill -TERM "$pid"
wait_bounded "$pid" "listget, after it passed SIGTERM on to wget"
expect "ended by SIGTERM" 143 "$STATUS"
expect "the signal wget got" "TERM" "$(cat "$W/wget.got" 2>/dev/null)"

# A wget that catches SIGTERM and ends with a failure of its own, as
# Wget2 does: the SIGTERM is the cause, said with wget's status.
new_case "a wget that ends with a status of its own on SIGTERM"
printf 'S1\thttp://h/a\n' >links.txt
term_wget 'exit 3'
own_wget_listget
wait_for "$W/wget.pid" && kill -TERM "$pid"
wait_bounded "$pid" "listget, after wget ended on the SIGTERM passed on"
expect "ended by SIGTERM" 143 "$STATUS"
grep -q -F "listget:   line 1 (S1): wget exit status 3 (file I/O error) after SIGTERM; the next run takes it up again" "$W/err" ||
  fail "the report does not give the SIGTERM as the cause: $(cat "$W/err")"

# The first SIGTERM stops the run; a second ends listget at once, so that
# one stuck writing its report to a pipe that no one reads can be ended.
new_case "a second SIGTERM ends listget stuck writing to a pipe no one reads"
long_id=$(head -c 10000 /dev/zero | tr '\0' x)
for i in {1..10}; do printf '%s%s\thttp://h/%s\n' "$long_id" "$i" "$i"; done >links.txt
mkfifo "$W/pipe"
# Holds the pipe open for reading, and reads nothing.
sleep 120 <>"$W/pipe" &
started "$!"
FAKE_WGET_EXIT=8 "$LISTGET" links.txt >"$W/out" 2>"$W/pipe" </dev/null &
pid=$!
started "$pid"
all_called() { [[ -e $FAKE_WGET_LOG/call.10.args ]]; }
wait_until 30 all_called && kill -TERM "$pid"
wait_until 30 not_pending "$pid" TERM && kill -TERM "$pid"
wait_bounded "$pid" "listget stuck writing, after a second SIGTERM"
expect "ended by SIGTERM" 143 "$STATUS"

# SIGHUP is held only while the file is one made for the lock: during the
# download of a partial file it ends listget at once, and wget, which goes
# on after a hang-up, is left to end its download.
new_case "SIGHUP to listget alone during the download of a partial file"
printf 'S1\thttp://h/a\n' >links.txt
mkdir -p links "$W/bin"
printf 'partial' >links/a
# (Asked for its version first, as a file is there to resume.)
cat >"$W/bin/wget" <<END_OF_WGET
#!/bin/bash
[[ \$1 == --version ]] && { echo "GNU Wget 1.21.3 built on linux-gnu."; exit 0; }
echo "\$\$" >"$W/wget.pid.new" && mv "$W/wget.pid.new" "$W/wget.pid"
exec sleep 40
END_OF_WGET
chmod +x "$W/bin/wget"
own_wget_listget
wget_pid=""
if wait_for "$W/wget.pid"; then
  wget_pid=$(cat "$W/wget.pid")
  started "$wget_pid"
  kill -HUP "$pid"
fi
wait_bounded "$pid" "listget, after SIGHUP"
expect "ended by SIGHUP" 129 "$STATUS"
if [[ -n $wget_pid ]]; then
  kill -0 "$wget_pid" 2>/dev/null || fail "wget did not go on"
  kill "$wget_pid" 2>/dev/null || true
fi

# A SIGTERM that listget was started with blocked stops nothing: it stays
# pending, and wget goes on.
new_case "started with SIGTERM blocked, a SIGTERM during a download ends nothing"
printf 'S1\thttp://h/a\n' >links.txt
FAKE_WGET_HANG=1 "${WITH_SIGNALS[@]}" BLOCK=TERM "$LISTGET" links.txt \
  >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
if wait_for "$FAKE_WGET_LOG/call.1.ready"; then
  wget_pid=$(cat "$FAKE_WGET_LOG/call.1.ready")
  kill -TERM "$pid"
  wait_until 30 pending "$pid" TERM
  kill -0 "$wget_pid" 2>/dev/null || fail "wget was ended"
  kill -INT "$wget_pid"
fi
wait_bounded "$pid" "listget, after its wget ended by SIGINT"
expect_status 0
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget ended by SIGINT; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again"

# Some job runners start their commands with SIGCHLD ignored; the kernel
# would then reap wget itself and its status would be lost.
new_case "started with SIGCHLD ignored"
printf 'S1\thttp://h/a\n' >links.txt
FAKE_WGET_EXIT=8 run_command with_signals IGNORE=CHLD "$LISTGET" links.txt
expect_status 0
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server
listget: 0 of 1 entries complete; 1 to check"
[[ ! -e links/a ]] || fail "the empty file made for the lock stayed"
ignored=$(awk '/^SigIgn:/ { print $2 }' "$FAKE_WGET_LOG/call.1.signals")
expect "wget starts with SIGCHLD at its default" 0 $((0x$ignored & $(signal_bit CHLD)))

finish

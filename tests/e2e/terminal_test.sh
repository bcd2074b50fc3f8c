# listget in a real terminal (a tmux pane): Ctrl-C typed there ends the
# running download and the run goes on; Ctrl-Z and `kill %%` stop it all.
# Every wait is bounded so that all of them together stay well inside
# ctest's limit for this test (180 s): a broken step fails with its name,
# and the tmux server is ended on every way out.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && TERM=xterm

head -c $((32 * 1024 * 1024)) /dev/urandom >"$WWW/slow/big.bin"
head -c 1000 /dev/urandom >"$WWW/small.bin"
head -c 2000 /dev/urandom >"$WWW/small2.bin"
start_server
base="http://127.0.0.1:$PORT"

SOCKET="$TOP/tmux.socket"
# in_tmux ARGS...: a tmux command on this test's private server.
in_tmux() { tmux -S "$SOCKET" -f /dev/null "$@"; }
# screen: what the pane shows, with its history.
screen() { in_tmux capture-pane -p -t listget -S -500; }
shows() { screen | grep -q -x -F -- "$1"; }
partly_written() { (($(file_size "$W/run/links/big.bin") > 2 * 1024 * 1024)); }

# open_terminal: a shell in a fresh pane, in the case's work folder.
open_terminal() {
  in_tmux new-session -d -s listget -x 150 -y 50 -c "$W/run" "bash --norc --noprofile -i"
  STARTED+=("$(in_tmux display-message -p '#{pid}')")
  in_tmux set-option -t listget history-limit 5000 >/dev/null
}
close_terminal() { in_tmux kill-server 2>/dev/null || true; }
# The tmux server goes with the test, also when a step fails or the test
# is stopped.
trap 'close_terminal; cleanup' EXIT
trap 'exit 1' TERM INT HUP

# step NAME SECONDS COMMAND...: waits for COMMAND as wait_until does, and
# names the step when it times out.
step() {
  local name=$1
  shift
  wait_until "$@" && return 0
  fail "step '$name' did not happen; the pane shows:"
  screen | grep -v '^$' | tail -n 15 | sed 's/^/    | /'
  return 1
}

new_case "Ctrl-C ends one download"
printf '%s\n' $'BIG\t'"$base/slow/big.bin" $'SMALL\t'"$base/small.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt; echo \"listget exited with \$?\"" Enter
step "BIG partly written" 15 partly_written && in_tmux send-keys -t listget C-c
step "listget exited" 20 shows "listget exited with 0"
screen >"$W/screen"
shows "BIG finished" || fail "no finished line for BIG"
shows "SMALL start ..." || fail "no start line for SMALL"
shows "SMALL finished" || fail "no finished line for SMALL"
finished=$(grep -n -x -F "BIG finished" "$W/screen" | cut -d: -f1)
next=$(grep -n -x -F "SMALL start ..." "$W/screen" | cut -d: -f1)
((finished < next)) || fail "BIG finished (line $finished) not before SMALL start (line $next)"
# Ctrl-C ended wget itself: the file is shorter than what is served.
size=$(file_size "$W/run/links/big.bin")
((size < 32 * 1024 * 1024)) || fail "big.bin was fetched in full ($size bytes): Ctrl-C did not end wget"
close_terminal

# Ctrl-C goes to tee too, which ends; listget's trail then meets a closed
# pipe, and the run still goes on to the end.
new_case "Ctrl-C with the trail piped to tee"
printf '%s\n' $'BIG\t'"$base/slow/big.bin" $'SMALL\t'"$base/small.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt | tee run.log" Enter
step "BIG partly written" 15 partly_written && in_tmux send-keys -t listget C-c
# The interrupted pipeline ends the shell's command line: its statuses
# are asked for on the next.
if step "the write error shown" 20 shows "listget: write error: Broken pipe"; then
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  in_tmux send-keys -t listget 'echo "statuses ${PIPESTATUS[*]}"' Enter
  step "the statuses shown" 10 shows "statuses 1 130"
fi
cmp -s "$W/run/links/small.bin" "$WWW/small.bin" || fail "SMALL was not fetched after the Ctrl-C"
expect "the trail tee kept" "Download tool start:
BIG start ..." "$(cat "$W/run/run.log")"
close_terminal

# The same with wget's messages in the log too (2>&1): once tee has gone,
# every later wget gets /dev/null for its messages instead of failing on
# them, and listget, whose own output was lost, ends with status 1.
new_case "Ctrl-C with standard output and error piped to tee"
printf '%s\n' $'BIG\t'"$base/slow/big.bin" $'SMALL\t'"$base/small.bin" $'SMALL2\t'"$base/small2.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt 2>&1 | tee run.log" Enter
if step "BIG partly written" 15 partly_written; then
  in_tmux send-keys -t listget C-c
  # The Ctrl-C ends the command line; the shell reads the next one once
  # the whole pipeline has ended.
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  in_tmux send-keys -t listget 'echo "statuses ${PIPESTATUS[*]}"' Enter
  step "the statuses shown" 20 shows "statuses 1 130"
fi
for name in small small2; do
  cmp -s "$W/run/links/$name.bin" "$WWW/$name.bin" || fail "$name.bin was not fetched after the Ctrl-C"
done
expect "the log tee kept begins with the trail" "Download tool start:
BIG start ..." "$(head -n 2 "$W/run/run.log")"
close_terminal

new_case "Ctrl-Z and kill %% stop the whole run"
printf '%s\n' $'BIG\t'"$base/slow/big.bin" $'SMALL\t'"$base/small.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt" Enter
step "BIG partly written" 15 partly_written && in_tmux send-keys -t listget C-z
step "the job stopped" 10 shows "[1]+  Stopped                 '$LISTGET' links.txt"
in_tmux send-keys -t listget 'kill %%; sleep 0.5; jobs; echo "jobs listed"' Enter
step "the jobs listed" 10 shows "jobs listed"
screen >"$W/screen"
grep -q "Terminated" "$W/screen" || fail "the job was not terminated"
shows "SMALL start ..." && fail "the run went on after kill %%"
close_terminal

finish

# listget in a real terminal (a tmux pane): Ctrl-C typed there ends the
# running download and the run goes on; Ctrl-Z and `kill %%` stop it all.
#
# The waits follow what happens, not the clock: BIG is served from
# $WWW/held/, whose first MiB comes at once and the rest at 1 KiB a
# second, so once that MiB is written the download is certainly still
# running when the keys are sent, however busy the machine. Each wait is
# bounded only to catch a hang, and a broken step fails at once with its
# name where it can (a status other than the one expected). The tmux
# server, one per case, is ended on every way out.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && TERM=xterm

head -c $((32 * 1024 * 1024)) /dev/urandom >"$WWW/held/big.bin"
head -c 1000 /dev/urandom >"$WWW/small.bin"
head -c 2000 /dev/urandom >"$WWW/small2.bin"
head -c 3000 /dev/urandom >"$WWW/small3.bin"
start_server
base="http://127.0.0.1:$PORT"
# The longest any one step may take: only a hang comes near it.
LIMIT=60

SOCKET=""
TMUX_PID=""
# in_tmux ARGS...: a tmux command on this case's private server.
in_tmux() { tmux -S "$SOCKET" -f /dev/null "$@"; }
# screen: what the pane shows, with its history.
screen() { in_tmux capture-pane -p -t listget -S -500; }
shows() { screen | grep -q -x -F -- "$1"; }
# shows_start TEXT: whether a line of the pane starts with TEXT (the
# command line that echoes it starts with the prompt).
shows_start() { screen | awk -v text="$1" 'index($0, text) == 1 { found = 1 } END { exit !found }'; }
# last_start TEXT: the last line of the pane that starts with TEXT.
last_start() { screen | awk -v text="$1" 'index($0, text) == 1 { line = $0 } END { print line }'; }
# show_group PGID: the processes of that group, their state and their
# signal masks, under a failed step.
show_group() {
  local process
  ps -e -o pid,pgid,ppid,stat,wchan:20,args | awk -v group="$1" 'NR == 1 || $2 == group' | sed 's/^/    ! /'
  for process in $(ps -e -o pid=,pgid= | awk -v group="$1" '$2 == group { print $1 }'); do
    grep -H 'State\|Sig' "/proc/$process/status" | sed 's/^/    ! /'
  done
}
# group_gone PGID: whether no process of that group is left running: an
# ended one that its shell has not reaped yet counts as gone. (Under load,
# bash 5.2 has been seen to miss the end of a job that `kill %%` went on
# and ended, and to keep listing it as stopped.)
group_gone() {
  ! ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
# ended_by_term PID: whether that process ended by SIGTERM, as its shell
# says it or, before the shell has reaped it, as its exit code in
# /proc/PID/stat does.
ended_by_term() {
  screen | grep -q "Terminated" && return 0
  local code
  code=$(awk '{ print $NF }' "/proc/$1/stat" 2>/dev/null) || return 1
  (((${code:-0} & 0x7f) == 15))
}
held_started() { (($(file_size "$W/run/links/big.bin") >= 1024 * 1024)); }

# open_terminal: a shell in a fresh pane, on a fresh tmux server, in the
# case's work folder.
open_terminal() {
  SOCKET="$W/tmux.socket"
  in_tmux new-session -d -s listget -x 150 -y 50 -c "$W/run" "bash --norc --noprofile -i"
  TMUX_PID=$(in_tmux display-message -p '#{pid}')
  started "$TMUX_PID"
  in_tmux set-option -t listget history-limit 5000 >/dev/null
}
# close_terminal: ends the tmux server and waits until it has gone.
close_terminal() {
  [[ -n $TMUX_PID ]] || return 0
  in_tmux kill-server 2>/dev/null || true
  local deadline=$((SECONDS + 6))
  while running "$TMUX_PID" && ((SECONDS < deadline)); do sleep 0.05; done
  kill -KILL "$TMUX_PID" 2>/dev/null || true
  TMUX_PID=""
}
# The tmux server goes with the test, also when a step fails or the test
# is stopped.
trap 'close_terminal; cleanup' EXIT
trap 'exit 1' TERM INT HUP

# Wget2 draws its progress in a region of the screen that a stopped or
# killed Wget2 leaves behind: a line written later may keep old text to
# its right. So lines are found by how they start.

# show_pane: the pane's last lines, under a failed step.
show_pane() { screen | grep -v '^$' | tail -n 15 | sed 's/^/    | /'; }

# step NAME COMMAND...: waits for COMMAND as wait_until does, and names
# the step when it does not happen.
step() {
  local name=$1
  shift
  wait_until "$LIMIT" "$@" && return 0
  fail "step '$name' did not happen; the pane shows:"
  show_pane
  return 1
}

# step_shows NAME START REST: waits for a line that starts with START,
# and fails the step at once when the rest of it is not REST ("listget
# exited with 130" where 0 was expected).
step_shows() {
  local name=$1 start=$2 rest=$3 line
  step "$name" shows_start "$start" || return 1
  line=$(last_start "$start")
  [[ $line == "$start$rest"* ]] && return 0
  fail "step '$name': the pane shows '$line', not '$start$rest':"
  show_pane
  return 1
}

# step_statuses NAME: waits for the line "statuses LISTGET TEE" that the
# shell prints once an interrupted pipeline has ended. tee must have been
# ended by the Ctrl-C (130); listget ends with 1 when its output met the
# closed pipe, or 0 when tee, ended by the same Ctrl-C, was not gone yet
# at listget's last write, as on a busy machine. Sets $listget_status.
step_statuses() {
  local line
  listget_status=""
  step "$1" shows_start "statuses " || return 1
  line=$(last_start "statuses ")
  if [[ $line =~ ^statuses\ ([01])\ 130 ]]; then
    listget_status=${BASH_REMATCH[1]}
    return 0
  fi
  fail "step '$1': the pane shows '$line', not listget's 0 or 1 and tee's 130:"
  show_pane
  return 1
}

# press_ctrl_c_in_big: waits until BIG's download runs, then types Ctrl-C.
press_ctrl_c_in_big() {
  step "BIG started" held_started && in_tmux send-keys -t listget C-c
}

# big_was_cut: Ctrl-C ended wget itself: the file is shorter than the
# source.
big_was_cut() {
  local size
  size=$(file_size "$W/run/links/big.bin")
  ((size < 32 * 1024 * 1024)) || fail "big.bin was fetched in full ($size bytes): Ctrl-C did not end wget"
}

new_case "Ctrl-C ends one download"
printf '%s\n' $'BIG\t'"$base/held/big.bin" $'SMALL\t'"$base/small.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt; echo \"listget exited with \$?\"" Enter
press_ctrl_c_in_big
step_shows "listget exited" "listget exited with " 0
screen >"$W/screen"
shows "BIG finished" || fail "no finished line for BIG"
shows "SMALL start ..." || fail "no start line for SMALL"
shows "SMALL finished" || fail "no finished line for SMALL"
finished=$(grep -n -x -F "BIG finished" "$W/screen" | cut -d: -f1)
next=$(grep -n -x -F "SMALL start ..." "$W/screen" | cut -d: -f1)
((${finished:-0} < ${next:-0})) || fail "BIG finished (line ${finished:-none}) not before SMALL start (line ${next:-none})"
cmp -s "$W/run/links/small.bin" "$WWW/small.bin" || fail "SMALL was not fetched after the Ctrl-C"
big_was_cut
close_terminal

# Ctrl-C goes to tee too, which ends; listget's trail then meets a closed
# pipe, and the run still goes on to the end.
new_case "Ctrl-C with the trail piped to tee"
printf '%s\n' $'BIG\t'"$base/held/big.bin" $'SMALL\t'"$base/small.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt | tee run.log" Enter
if press_ctrl_c_in_big; then
  # The Ctrl-C ends the command line; the shell reads the next one, which
  # asks for the statuses, once the whole pipeline has ended.
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  in_tmux send-keys -t listget 'echo "statuses ${PIPESTATUS[*]}"' Enter
  if step_statuses "the statuses shown" && [[ $listget_status == 1 ]]; then
    shows "listget: write error: Broken pipe" || fail "status 1, but no write error shown"
  fi
fi
cmp -s "$W/run/links/small.bin" "$WWW/small.bin" || fail "SMALL was not fetched after the Ctrl-C"
expect "the log tee kept begins with the trail" "Download tool start:
BIG start ..." "$(head -n 2 "$W/run/run.log")"
big_was_cut
close_terminal

# The same with wget's messages in the log too (2>&1): once tee has gone,
# every later wget gets /dev/null for its messages instead of failing on
# them, and listget, whose own output was lost, ends with status 1. tee
# ends at the Ctrl-C as BIG's wget does, but not always before listget
# starts SMALL's: a wget started while tee is still there gets the pipe,
# and its next message ends it, as for any download running when the
# reader goes. So SMALL may go either way; those after it are fetched.
new_case "Ctrl-C with standard output and error piped to tee"
printf '%s\n' $'BIG\t'"$base/held/big.bin" $'SMALL\t'"$base/small.bin" \
  $'SMALL2\t'"$base/small2.bin" $'SMALL3\t'"$base/small3.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt 2>&1 | tee run.log" Enter
if press_ctrl_c_in_big; then
  # The Ctrl-C ends the command line; the shell reads the next one once
  # the whole pipeline has ended.
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  in_tmux send-keys -t listget 'echo "statuses ${PIPESTATUS[*]}"' Enter
  step_statuses "the statuses shown"
fi
for name in small2 small3; do
  cmp -s "$W/run/links/$name.bin" "$WWW/$name.bin" || fail "$name.bin was not fetched after the Ctrl-C"
done
expect "the log tee kept begins with the trail" "Download tool start:
BIG start ..." "$(head -n 2 "$W/run/run.log")"
big_was_cut
close_terminal

# The job's processes (listget and its wget) are one process group, led
# by listget: its pid, as the shell in the pane tells it, names the group.
new_case "Ctrl-Z and kill %% stop the whole run"
printf '%s\n' $'BIG\t'"$base/held/big.bin" $'SMALL\t'"$base/small.bin" >links.txt
open_terminal
in_tmux send-keys -t listget "'$LISTGET' links.txt" Enter
step "BIG started" held_started && in_tmux send-keys -t listget C-z
step "the job stopped" shows "[1]+  Stopped                 '$LISTGET' links.txt"
# shellcheck disable=SC2016 # expanded by the shell in the pane
in_tmux send-keys -t listget 'echo "job $(jobs -p %%)"' Enter
job=""
step "the job's pid shown" shows_start "job " && job=$(last_start "job ")
if [[ $job =~ ^job\ ([0-9]+) ]]; then
  job=${BASH_REMATCH[1]}
  in_tmux send-keys -t listget 'kill %%' Enter
  # Gone, and reaped by the shell: no process of the group is left.
  # When they don't end, what they are doing and which signals they
  # hold is shown under the failure.
  step "the job's processes ended" group_gone "$job" || show_group "$job"
  in_tmux send-keys -t listget 'jobs; echo "jobs listed"' Enter
  step "the jobs listed" shows_start "jobs listed"
  screen >"$W/screen"
  ended_by_term "$job" || { fail "the job was not terminated"; show_pane; }
  shows "SMALL start ..." && fail "the run went on after kill %%"
fi
close_terminal

finish

# Shared set-up for the tests that run the built binary: a temporary
# folder, the stand-in wget first on PATH (unless USE_REAL_WGET=1), a fresh
# work folder per case, and checks that count failures instead of stopping
# at the first.

set -euo pipefail
: "${LISTGET:?the listget binary to test}"
export LC_ALL=C.UTF-8
unset LANGUAGE

TOP=$(mktemp -d /tmp/listget-cli.XXXXXX)
chmod 755 "$TOP"  # cases that drop privileges must be able to enter it

# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

# What a later sweep (tests/sweep_leftovers.sh, run by ctest before and
# after the script tests) needs when this test is killed before its EXIT
# trap can run, as ctest's timeout kills: the folder's owner, this shell,
# in .owner; the processes it started, in .started (see started); and
# the folder in LISTGET_TEST_TOP, which every process started from here
# inherits.
echo "$$ $(start_time $$) $0" >"$TOP/.owner"
export LISTGET_TEST_TOP="$TOP"

STARTED=()
# started PID...: notes processes that the test started, for cleanup to
# end on the way out, and with their start times in .started for the
# sweep after a killed run.
started() {
  local pid
  for pid; do
    STARTED+=("$pid")
    echo "$pid $(start_time "$pid")" >>"$TOP/.started"
  done
}

# Ends what a test started and is still running: its process group when
# it has one of its own, else the process alone (nginx ends its workers).
cleanup() {
  local pid deadline=$((SECONDS + 6))
  for pid in "${STARTED[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${STARTED[@]}"; do
    while running "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$TOP"
}
trap cleanup EXIT
mkdir "$TOP/bin" "$TOP/empty-bin"
if [[ ${USE_REAL_WGET:-0} != 1 ]]; then
  : "${FAKE_WGET:?the stand-in wget}"
  ln -s "$FAKE_WGET" "$TOP/bin/wget"
  export PATH="$TOP/bin:$PATH"
fi
FAILED=0
CASES=0

# new_case NAME: a fresh work folder (the current folder) and wget log.
new_case() {
  CASE=$1
  CASES=$((CASES + 1))
  W="$TOP/case.$CASES"
  mkdir -p "$W/log" "$W/run"
  chmod 777 "$W/log"
  export FAKE_WGET_LOG="$W/log"
  unset FAKE_WGET_EXIT FAKE_WGET_HANG FAKE_WGET_HANG_FOR FAKE_WGET_CATCH FAKE_WGET_WRITE
  cd "$W/run"
}

# run_command CMD...: runs CMD to the end; stdout goes to $W/out, stderr
# to $W/err, the exit status to $STATUS.
run_command() {
  set +e
  "$@" >"$W/out" 2>"$W/err" </dev/null
  STATUS=$?
  set -e
}

# run_listget ARGS...: runs listget as run_command does.
run_listget() { run_command "$LISTGET" "$@"; }

# close_inherited_fds: closes every descriptor above 2 of the calling
# (sub)shell, so that a child sees only what listget itself opens.
close_inherited_fds() {
  local fd
  for fd in /proc/"$BASHPID"/fd/*; do
    fd=${fd##*/}
    if ((fd > 2)); then eval "exec $fd>&-" 2>/dev/null || true; fi
  done
}

# strace_injects: whether strace can make a system call fail here (it
# can't where ptrace is refused).
strace_injects() { strace -o /dev/null -e inject=getpid:error=EIO true 2>/dev/null; }

# traced [--holding FILE] STRACE_OPTION...: runs listget over l.txt under
# strace with those options (which system calls to trace, which to make
# fail), the calls written to $W/trace, as run_listget does otherwise:
# sets STATUS, and $W/out and $W/err hold its output. With --holding,
# flock(1) holds FILE's lock meanwhile, as another run would. Variables
# set before the call reach listget and its wget. LeakSanitizer, in the
# sanitizer build, can't work under a tracer: it is off here.
traced() {
  local holding=()
  if [[ $1 == --holding ]]; then
    holding=(flock "$2")
    shift 2
  fi
  (close_inherited_fds
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      exec "${holding[@]}" strace -o "$W/trace" "$@" "$LISTGET" l.txt \
      >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
}

# with_signals 'BLOCK=INT,QUIT IGNORE=PIPE DEFAULT=PIPE' CMD...: runs CMD
# with those signals blocked, ignored or set to their default handling
# (which bash can't do for one ignored when it started). Perl's POSIX
# module comes with perl-base, which every Debian has.
# WITH_SIGNALS: the same as a command to exec: "${WITH_SIGNALS[@]}" HOW CMD...
# shellcheck disable=SC2016 # perl's variables, not the shell's
WITH_SIGNALS=(perl -MPOSIX -e '
    my %how = map { split /=/ } split " ", shift;
    sigprocmask(SIG_BLOCK, POSIX::SigSet->new(map { POSIX->can("SIG$_")->() } split /,/, ($how{BLOCK} // ""))) or die "sigprocmask: $!";
    $SIG{$_} = "IGNORE" for split /,/, ($how{IGNORE} // "");
    $SIG{$_} = "DEFAULT" for split /,/, ($how{DEFAULT} // "");
    exec { $ARGV[0] } @ARGV or die "exec $ARGV[0]: $!";
  ')
with_signals() { "${WITH_SIGNALS[@]}" "$@"; }

# shimmed VAR=VALUE... -- ARGS...: runs listget ARGS with the lock shim
# preloaded and those variables set, as run_listget does (standard output
# to $W/out, or with both streams to $W/all when SHIM_ONE_LOG=1, and
# under `timeout SHIM_LIMIT` when that is set); in the background (its
# pid in $pid, in a process group of its own) when SHIM_BACKGROUND=1.
shimmed() { shimmed_with "" "$@"; }
# shimmed_with SIGNALS VAR=VALUE... -- ARGS...: shimmed, with listget
# started with the signal handling SIGNALS says (see with_signals).
shimmed_with() {
  local signals=$1 settings=()
  shift
  while [[ $1 != -- ]]; do settings+=("$1"); shift; done
  shift
  local run=(
    "${WITH_SIGNALS[@]}" "$signals"
    env "${settings[@]}" LD_PRELOAD="${LOCK_SHIM:?}"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    ${SHIM_LIMIT:+timeout "$SHIM_LIMIT"} "$LISTGET" "$@")
  if [[ ${SHIM_BACKGROUND:-0} == 1 ]]; then
    set -m
    (close_inherited_fds; exec_logged "${run[@]}") &
    pid=$!
    started "$pid"
    set +m
  else
    (close_inherited_fds; exec_logged "${run[@]}") && STATUS=0 || STATUS=$?
  fi
}
# exec_logged CMD...: execs CMD with standard input from /dev/null and
# its output where shimmed says.
exec_logged() {
  if [[ ${SHIM_ONE_LOG:-0} == 1 ]]; then
    exec "$@" >"$W/all" 2>&1 </dev/null
  fi
  exec "$@" >"$W/out" 2>"$W/err" </dev/null
}

# signal_bit NAME: the bit of signal NAME in /proc/PID/status's masks.
signal_bit() { echo $((1 << ($(kill -l "$1") - 1))); }
# pending PID NAME: whether signal NAME, sent to process PID with kill,
# waits there to be taken; not_pending PID NAME: whether it does not.
pending() {
  local mask
  mask=$(awk '/^ShdPnd:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
  (((0x${mask:-0} & $(signal_bit "$2")) != 0))
}
not_pending() { ! pending "$@"; }
# in_state PID LETTERS: whether process PID is in one of those states of
# /proc/PID/stat (T stopped, Z ended but not reaped yet).
in_state() {
  local state
  state=$(state_of "$1") && [[ $2 == *"$state"* ]]
}

fail() {
  echo "FAIL [$CASE] $*"
  FAILED=$((FAILED + 1))
}

# expect WHAT EXPECTED ACTUAL
expect() {
  if [[ "$2" != "$3" ]]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' || true
  fi
}

expect_status() { expect "exit status" "$1" "$STATUS"; }
expect_out() { expect "standard output" "$1" "$(cat "$W/out")"; }
expect_err() { expect "standard error" "$1" "$(cat "$W/err")"; }

# calls: how many times wget was started.
calls() { find "$FAKE_WGET_LOG" -name 'call.*.args' | wc -l; }
# args_of N: the arguments of the Nth wget call, one a line.
args_of() { cat "$FAKE_WGET_LOG/call.$1.args"; }

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds, for at
# most SECONDS by the clock, however long each try takes on a busy
# machine; when time runs out, fails the case, naming COMMAND, and
# returns 1. The bound only catches a hang: it costs nothing when all is
# well.
wait_until() {
  local limit=$1 deadline=$((SECONDS + $1 + 1))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "timed out after $limit s waiting for: $*"
      return 1
    fi
    sleep 0.05
  done
}

# wait_for PATH: waits up to 30 s for PATH to exist.
wait_for() { wait_until 30 test -e "$1"; }

# wait_bounded PID WHAT [SECONDS]: waits up to SECONDS (60) for the
# background job PID, which is WHAT ("listget", "exfat-fuse after the
# unmount"), to end, and sets $STATUS. When it does not end in time, fails
# the case, naming WHAT, and kills it: its process group when it leads
# one, else the process alone.
wait_bounded() {
  local pid=$1 what=$2 limit=${3:-60} deadline
  deadline=$((SECONDS + limit + 1))
  while running "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
  if running "$pid"; then
    fail "$what (process $pid) did not end within $limit s"
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 11))
    while running "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
    if running "$pid"; then
      fail "$what (process $pid) did not end on SIGKILL either: $(cat "/proc/$pid/stat" 2>/dev/null)"
      STATUS=""
      return 0
    fi
  fi
  set +e
  wait "$pid"
  STATUS=$?
  set -e
}

finish() {
  if ((FAILED > 0)); then
    echo "$FAILED check(s) failed in $CASES case(s)"
    exit 1
  fi
  echo "$CASES case(s) passed"
}

# The look at `wget --version`, made once a run when a file to resume
# turns up, lasts at most 10 s in all, wget's end included: a wget that
# takes longer is ended, whatever signals it ignores, and the run goes on.
# A first line it said in time counts, also without its line end when its
# output ends there; one said later does not. The cases
# run side by side, so that the test takes about 10 s, not 50.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

old="GNU Wget2 2.1.0 - multithreaded metalink/file/website downloader"
warning="listget: wget is GNU Wget2 2.1.0, which starts a file it is asked to resume afresh; GNU Wget 1.x or GNU Wget2 2.2 or later resumes it"
# HOW|SHELL CODE for --version|EXPECTED STANDARD ERROR|SECONDS AT MOST
# (for a run that waits out the look, its 10 s and what a busy machine
# adds, short of the 60 s of a wget never ended; else short of the 10 s);
# the code writes to $pid_file the pid of the process that holds the look
# up, which listget must end when it is the wget it started.
cases=(
  "hangs|echo \$\$ >\"\$pid_file\"; exec sleep 60||45"
  "ignores SIGTERM|trap '' TERM; echo \$\$ >\"\$pid_file\"; exec sleep 60||45"
  "leaves a child that holds the pipe|sleep 60 & echo \$! >\"\$pid_file\"; exit 0||45"
  "says its version, closes its output and lingers|echo '$old'; echo \$\$ >\"\$pid_file\"; exec sleep 60 >&-|$warning|45"
  "ends its first line too late|echo \$\$ >\"\$pid_file\"; printf %s '$old'; sleep 20; echo; exec sleep 60||45"
  "says its version without a line end, and ends|echo \$\$ >\"\$pid_file\"; printf %s '$old'; exit 0|$warning|8"
)
folders=() pids=()
for row in "${cases[@]}"; do
  IFS='|' read -r how code expected _ <<<"$row"
  new_case "wget --version that $how"
  printf 'S1\thttp://h/a\n' >l.txt
  mkdir l "$W/bin"
  printf 'partial' >l/a
  cat >"$W/bin/wget" <<SCRIPT
#!/bin/bash
pid_file="$W/pid"
if [ "\$1" = --version ]; then $code; fi
exec "$FAKE_WGET" "\$@"
SCRIPT
  chmod +x "$W/bin/wget"
  (
    start=$SECONDS
    PATH="$W/bin:$PATH" run_command timeout 50 "$LISTGET" l.txt
    echo "$STATUS $((SECONDS - start))" >"$W/result"
  ) &
  folders+=("$W") pids+=($!)
  started "$!"
done
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r how code expected most <<<"$row"
  CASE="wget --version that $how" W=${folders[n]}
  FAKE_WGET_LOG="$W/log"
  wait_bounded "${pids[n]}" "listget, under a wget --version that $how"
  n=$((n + 1))
  [[ -s $W/pid ]] && started "$(cat "$W/pid")"
  read -r STATUS took <"$W/result" || fail "no result"
  expect_status 0
  expect "calls" 1 "$(calls)"
  expect_err "$expected${expected:+$'\n'}listget: 1 of 1 entries complete"
  if ((most > 10)); then
    ((took >= 9 && took <= most)) || fail "the run took $took s, not about 10"
  else
    ((took <= most)) || fail "the run took $took s, not a moment"
  fi
  if [[ $how != *child* ]] && kill -0 "$(cat "$W/pid")" 2>/dev/null; then
    fail "the wget that held the look at its version was not ended"
  fi
done

finish

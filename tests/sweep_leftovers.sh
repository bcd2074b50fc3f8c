# Removes what script tests that were killed left behind. A test killed
# at ctest's limit (SIGKILL, to it and its children) never runs its EXIT
# trap: its folder /tmp/listget-cli.XXXXXX stays, and so does what it had
# not ended yet and ctest's kill does not reach or undo: a tmux server
# (which leaves its parent), a mount (exFAT through FUSE, whose dead
# connection stays mounted, and the loop device under it), or, when the
# test's shell alone was killed, every process it started.
#
# Each test's folder names its owner, the test's shell, in .owner
# ("PID START-TIME SCRIPT", see tests/lib.sh); a folder whose owner has
# gone is a killed run's, whoever started it, and a folder whose owner
# still runs is left alone. For each killed run's folder this ends the
# processes the test noted in .started ("PID START-TIME" a line, each
# only while that pid is still the process started then) and then every
# process that carries the folder in LISTGET_TEST_TOP, unmounts what is
# mounted under it, detaches the loop devices of files in it, and removes
# it, saying what it did.
#
# ctest runs it before the script tests and after them (a fixture):
#   bash tests/sweep_leftovers.sh [--strict]
# With --strict (after them) it fails when something stays: a run that
# leaves something behind is not a clean run.
set -uo pipefail
strict=0
[[ ${1:-} == --strict ]] && strict=1

# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
# marked DIR: the processes (but this one) that carry DIR in
# LISTGET_TEST_TOP, one pid a line. (nginx writes its title over its
# environment: it is found through .started.)
marked() {
  grep -l -z -x -F "LISTGET_TEST_TOP=$1" /proc/[0-9]*/environ 2>/dev/null |
    awk -F/ -v self="$$" '$3 != self { print $3 }'
}

# sweep DIR: as the top of this file says; returns 1 when something stays.
sweep() {
  local dir=$1 owner owner_start script pid start deadline said=() pids=()
  read -r owner owner_start script <"$dir/.owner" || return 0
  [[ -n $owner_start && $(start_time "$owner") != "$owner_start" ]] || return 0
  # Another sweep may be at it (ctest runs tests side by side).
  local lock
  { exec {lock}<"$dir/.owner"; } 2>/dev/null || return 0
  if ! flock --nonblock "$lock" || [[ ! -e $dir/.owner ]]; then
    exec {lock}<&-
    return 0
  fi
  swept=$((swept + 1))
  # What the test started: asked to end (its process group when it leads
  # one, as tests/lib.sh's cleanup does), then killed.
  if [[ -f $dir/.started ]]; then
    while read -r pid start; do
      [[ -n $start && $(start_time "$pid") == "$start" ]] || continue
      running "$pid" || continue
      pids+=("$pid ($(cat "/proc/$pid/comm" 2>/dev/null))")
      kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    done <"$dir/.started"
    deadline=$((SECONDS + 6))
    for pid in "${pids[@]}"; do
      pid=${pid%% *}
      while running "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
  fi
  # Whatever else came from it.
  for _ in 1 2 3 4 5; do
    local marked_now
    mapfile -t marked_now < <(marked "$dir")
    ((${#marked_now[@]} > 0)) || break
    for pid in "${marked_now[@]}"; do
      pids+=("$pid ($(cat "/proc/$pid/comm" 2>/dev/null))")
    done
    kill -KILL "${marked_now[@]}" 2>/dev/null || true
    sleep 0.2
  done
  ((${#pids[@]} == 0)) || said+=("ended ${pids[*]}")
  # Mounts under the folder, the innermost first; a dead FUSE connection
  # is unmounted as any other. A loop device that mount -o loop set up,
  # or that losetup -d marked while in use, goes with its last user.
  local point
  while read -r point; do
    if umount "$point" 2>/dev/null || umount -l "$point"; then
      said+=("unmounted $point")
    fi
  done < <(awk -v dir="$dir/" 'index($5, dir) == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  # Loop devices still attached to a file in it.
  local device file
  if command -v losetup >/dev/null; then
    while read -r device file; do
      [[ $file == "$dir/"* ]] || continue
      losetup -d "$device" && said+=("detached $device ($file)")
    done < <(losetup --list --noheadings --raw --output NAME,BACK-FILE 2>/dev/null)
  fi
  rm -rf "$dir"
  exec {lock}<&-
  if [[ -e $dir ]]; then
    echo "sweep: $dir, left by $script (pid $owner), stays: ${said[*]:-}" >&2
    return 1
  fi
  said+=("removed it")
  local IFS=';'
  echo "sweep: $dir, left by $script (pid $owner): ${said[*]}" | sed 's/;/; /g'
}

status=0
swept=0
for dir in /tmp/listget-cli.*; do
  [[ -d $dir && -f $dir/.owner ]] || continue
  sweep "$dir" || status=1
done
((swept > 0)) || echo "sweep: no killed test left anything behind"
((strict)) || status=0
exit "$status"

# What the script tests and their sweep (tests/sweep_leftovers.sh) know
# of a process from /proc: sourced by tests/lib.sh and by the sweep.

# start_time PID: when process PID started, in clock ticks since boot
# (field 22 of /proc/PID/stat), which tells it from a later process with
# the same pid; nothing when there is no such process.
start_time() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a fields <<<"${stat##*) }"  # after the name, which may hold spaces
  echo "${fields[19]}"
}

# state_of PID: the state of process PID, as the letter of /proc/PID/stat
# (R running, S sleeping, T stopped, Z ended but not reaped yet, ...);
# status 1 when there is no such process.
state_of() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }  # after the name, which may hold spaces
  echo "${stat:0:1}"
}

# running PID: whether process PID exists and has not ended (an ended
# one that its parent has not reaped yet has ended).
running() {
  local state
  state=$(state_of "$1") && [[ $state != [ZX] ]]
}

#!/usr/bin/env bash
# What several runs of one list gain over one, in two cases, with the
# real wget and runs of `listget links.txt` started together in one
# folder:
#   long downloads: nginx on 127.0.0.1 serves FILES files of 2 MiB at
#     1 MiB/s to each request, so each download is bound by its own
#     connection. For each count N of RUNS (default "1 2 4"), beside N
#     runs of the whole list: `xargs -P N wget -c`, which hands each URL
#     to one wget (the machine's own limit for the work), and N runs each
#     over its own Nth of the list, whose folders are links to one
#     folder. Each line gives the requests that reached nginx, how many
#     were answered 416 (a file another run had finished), and the CPU
#     seconds the runs and their wgets took;
#   many small files: a small server of the bench's own (delay_server.py)
#     serves SMALL_FILES files of 4 KiB and waits DELAY seconds (0.03)
#     before each answer, as a far or busy server does. Every run visits
#     every entry, and an entry another run has finished costs a wget
#     start and a request (answered 416) like a download; `xargs -P 4
#     wget -c`, which gives each URL to one wget, is measured beside it,
#     and so is a second run over the finished list.
# Prints the median of each over ROUNDS rounds and the speed-up against
# one wget fetching the files one after another (FILES x 2 s); every
# round checks that every file arrived intact.
# Not a test; nothing here is timed against a limit. Needs cmake, c++,
# nginx, wget and python3. Usage: bash bench/share.sh [FILES] [ROUNDS]
# (RUNS="1 2 4" SMALL_FILES=400 DELAY=0.03; SMALL_FILES=0 leaves the
# small files out; LISTGET=PATH measures that build instead of this
# source's). The runs of one round are many processes on few
# cores: RUNS="16 64" with FILES=128 shows what that costs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-8}
rounds=${2:-3}
small_files=${SMALL_FILES:-400}
read -r -a run_counts <<<"${RUNS:-1 2 4}"
delay=${DELAY:-0.03}

if [[ -n ${LISTGET:-} ]]; then
  listget=$LISTGET  # another build (an earlier version's), as it stands
else
  cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$repo/build-bench" -j "$(nproc)" --target listget >/dev/null
  listget=$repo/build-bench/listget
fi

TOP=$(mktemp -d /tmp/listget-share.XXXXXX)
chmod 755 "$TOP"  # nginx's workers run as nobody when started by root
STARTED=()
cleanup() {
  local pid
  for pid in "${STARTED[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$TOP"
}
trap cleanup EXIT
SLOW_RATE=1m
# Room for every download of the largest run count at once.
SERVER_CONNECTIONS=1024
# shellcheck source=../tests/e2e/server.sh
source "$repo/tests/e2e/server.sh"
for ((n = 1; n <= files; n++)); do head -c $((2 * 1024 * 1024)) /dev/urandom >"$WWW/slow/f$n.bin"; done
start_server

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# since START: the seconds since $EPOCHREALTIME was START.
since() { awk -v end="$EPOCHREALTIME" -v start="$1" 'BEGIN { print end - start }'; }
# together RUNS DIR SECONDS: RUNS runs of `listget links.txt` in DIR at
# once, each given SECONDS at most; waits for all.
together() {
  local n pids=()
  for ((n = 1; n <= $1; n++)); do
    (cd "$2" && exec timeout "$3" "$listget" links.txt >/dev/null 2>&1) &
    pids+=($!)
  done
  for n in "${pids[@]}"; do wait "$n" || echo "bench/share.sh: a run failed" >&2; done
}

# cpu_seconds: the user and system seconds of this shell's waited-for
# children so far (the runs, and the wgets they waited for).
# Sets $CPU. `times` runs in this shell, not in a subshell that has
# waited for none of them.
cpu_seconds() {
  times >"$TOP/times.now"
  CPU=$(awk 'NR == 2 { gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }' "$TOP/times.now")
}

# long_list DIR: the list of the long downloads in DIR.
long_list() {
  local n
  mkdir -p "$1"
  for ((n = 1; n <= files; n++)); do
    printf 'F%d\thttp://127.0.0.1:%d/slow/f%d.bin\n' "$n" "$PORT" "$n"
  done >"$1/links.txt"
}

# share HOW RUNS DIR: fetches the long downloads into DIR/links, with
# RUNS runs of the whole list (HOW "whole"), RUNS runs of a part each
# ("parts"), or xargs -P RUNS wget -c ("xargs"). Prints the wall time,
# the requests nginx got, how many it answered 416, and the CPU seconds.
# parts_recipe N: the shell code of doc/clusters.md that splits links.txt
# into parts, for N parts.
parts_recipe() {
  awk '/tests\/cli\/parts_recipe_test.sh/ { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$repo/doc/clusters.md" | sed "s/^n=64$/n=$1/"
}

share() {
  local how=$1 runs=$2 dir=$3 n start cpu_before log_from
  long_list "$dir"
  log_from=$(($(wc -l <"$TOP/nginx/logs/access.log") + 1))
  cpu_seconds
  cpu_before=$CPU
  start=$EPOCHREALTIME
  case $how in
    whole) together "$runs" "$dir" 300 ;;
    parts)
      # The parts as doc/clusters.md makes them, with RUNS parts: each
      # part's folder "links" is a link to the shared one, so every part
      # fetches into it.
      mkdir -p "$dir/links"
      (cd "$dir" && eval "$(parts_recipe "$runs")")
      local pids=()
      for ((n = 1; n <= runs; n++)); do
        (cd "$dir/part$n" && exec timeout 300 "$listget" links.txt >/dev/null 2>&1) &
        pids+=($!)
      done
      for n in "${pids[@]}"; do wait "$n" || echo "bench/share.sh: a run failed" >&2; done
      ;;
    xargs)
      mkdir -p "$dir/links"
      awk -F '\t' '{ print $NF }' "$dir/links.txt" |
        (cd "$dir/links" && xargs -P "$runs" -n 1 wget -q -c --tries=0 >/dev/null 2>&1)
      ;;
  esac
  local took
  took=$(since "$start")
  cpu_seconds
  printf '%s %s %s\n' "$took" \
    "$(tail -n +"$log_from" "$TOP/nginx/logs/access.log" |
      awk '{ all++ } $9 == 416 { done++ } END { print all + 0, done + 0 }')" \
    "$(awk -v a="$CPU" -v b="$cpu_before" 'BEGIN { print a - b }')"
  for ((n = 1; n <= files; n++)); do
    cmp -s "$dir/links/f$n.bin" "$WWW/slow/f$n.bin" || echo "bench/share.sh: f$n.bin differs ($how, $runs)" >&2
  done
}

# many RUNS DIR: RUNS runs over the small files at once (RUNS "xargs":
# xargs -P 4 wget -c instead); prints the wall time.
many() {
  local runs=$1 dir=$2 n start
  mkdir -p "$dir/links"
  for ((n = 1; n <= small_files; n++)); do
    printf 'S%d\thttp://127.0.0.1:%d/s%d.bin\n' "$n" "$small_port" "$n"
  done >"$dir/links.txt"
  start=$EPOCHREALTIME
  if [[ $runs == xargs ]]; then
    awk -F '\t' '{ print $NF }' "$dir/links.txt" |
      (cd "$dir/links" && xargs -P 4 -n 1 wget -q -c --tries=0 >/dev/null 2>&1)
  else
    together "$runs" "$dir" 600
  fi
  since "$start"
  for ((n = 1; n <= small_files; n++)); do
    cmp -s "$dir/links/s$n.bin" "$TOP/small/s$n.bin" || { echo "bench/share.sh: s$n.bin differs" >&2; break; }
  done
}

ways=()
for runs in "${run_counts[@]}"; do
  ways+=("whole $runs")
  ((runs > 1)) && ways+=("parts $runs" "xargs $runs")
done
for ((round = 1; round <= rounds; round++)); do
  for way in "${ways[@]}"; do
    read -r how runs <<<"$way"
    share "$how" "$runs" "$TOP/round$round.$how.$runs" >>"$TOP/long.$how.$runs"
  done
done
# median_of FILE COLUMN
median_of() { awk -v c="$2" '{ print $c }' "$1" | median; }
serial=$((files * 2))
printf '%-44s %8s %8s %9s %6s %7s\n' "$files files of 2 MiB, 1 MiB/s each" \
  "seconds" "speed-up" "requests" "416s" "CPU s"
for way in "${ways[@]}"; do
  read -r how runs <<<"$way"
  case $how in
    whole) label="$runs runs of the whole list" ;;
    parts) label="$runs runs of a part each" ;;
    xargs) label="xargs -P $runs wget -c" ;;
  esac
  file="$TOP/long.$how.$runs"
  t=$(median_of "$file" 1)
  printf '%-44s %8.2f %8.2f %9d %6d %7.2f\n' "$label" "$t" \
    "$(awk -v a="$serial" -v b="$t" 'BEGIN { print a / b }')" \
    "$(median_of "$file" 2)" "$(median_of "$file" 3)" "$(median_of "$file" 4)"
done
((small_files > 0)) || exit 0

mkdir -p "$TOP/small"
for ((n = 1; n <= small_files; n++)); do head -c 4096 /dev/urandom >"$TOP/small/s$n.bin"; done
small_port=$(closed_port)
python3 "$repo/bench/delay_server.py" "$small_port" "$TOP/small" "$delay" &
STARTED+=($!)
for ((tries = 0; tries < 100; tries++)); do port_open "$small_port" && break; sleep 0.05; done
for runs in 1 2 4 xargs again; do : >"$TOP/small.$runs"; done
for ((round = 1; round <= rounds; round++)); do
  for runs in 1 2 4 xargs; do
    many "$runs" "$TOP/many$round.$runs" >>"$TOP/small.$runs"
  done
  # A second run over the list that the single run finished.
  start=$EPOCHREALTIME
  together 1 "$TOP/many$round.1" 600
  since "$start" >>"$TOP/small.again"
done
one=$(median <"$TOP/small.1")
echo
printf '%-44s %10s %10s\n' "$small_files files of 4 KiB, ${delay} s before each answer" "seconds" "speed-up"
for runs in 1 2 4 xargs again; do
  case $runs in
    xargs) label="xargs -P 4 wget -c" ;;
    again) label="1 run again over the finished list" ;;
    *) label="$runs" ;;
  esac
  t=$(median <"$TOP/small.$runs")
  printf '%-44s %10.2f %10.2f\n' "$label" "$t" "$(awk -v a="$one" -v b="$t" 'BEGIN { print a / b }')"
done

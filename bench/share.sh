#!/usr/bin/env bash
# What several runs of one list gain over one, where each download is
# bound by its own connection: nginx on 127.0.0.1 serves FILES files of
# 2 MiB at 1 MiB/s to each request, and 1, 2 and 4 runs of `listget
# links.txt` start together in one folder, with the real wget. Prints the
# median wall time of each over ROUNDS rounds and the speed-up against
# one run; every round checks that every file arrived intact.
# Not a test; nothing here is timed against a limit. Needs cmake, c++,
# nginx and wget. Usage: bash bench/share.sh [FILES] [ROUNDS]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-8}
rounds=${2:-3}

cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$repo/build-bench" -j "$(nproc)" --target listget >/dev/null
listget=$repo/build-bench/listget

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
# shellcheck source=../tests/e2e/server.sh
source "$repo/tests/e2e/server.sh"
for ((n = 1; n <= files; n++)); do head -c $((2 * 1024 * 1024)) /dev/urandom >"$WWW/slow/f$n.bin"; done
start_server

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# share RUNS DIR: RUNS runs of one list at once in DIR; prints the wall
# time once all have ended.
share() {
  local runs=$1 dir=$2 n pids=() start
  mkdir -p "$dir"
  for ((n = 1; n <= files; n++)); do
    printf 'F%d\thttp://127.0.0.1:%d/slow/f%d.bin\n' "$n" "$PORT" "$n"
  done >"$dir/links.txt"
  start=$EPOCHREALTIME
  for ((n = 1; n <= runs; n++)); do
    (cd "$dir" && exec timeout 300 "$listget" links.txt >/dev/null 2>&1) &
    pids+=($!)
  done
  for n in "${pids[@]}"; do wait "$n" || echo "bench/share.sh: a run failed" >&2; done
  awk -v end="$EPOCHREALTIME" -v start="$start" 'BEGIN { print end - start }'
  for ((n = 1; n <= files; n++)); do
    cmp -s "$dir/links/f$n.bin" "$WWW/slow/f$n.bin" || echo "bench/share.sh: f$n.bin differs" >&2
  done
}

for runs in 1 2 4; do : >"$TOP/times.$runs"; done
for ((round = 1; round <= rounds; round++)); do
  for runs in 1 2 4; do
    share "$runs" "$TOP/round$round.$runs" >>"$TOP/times.$runs"
  done
done
one=$(median <"$TOP/times.1")
printf '%-44s %10s %10s\n' "runs of one list ($files files of 2 MiB, 1 MiB/s each)" "seconds" "speed-up"
for runs in 1 2 4; do
  t=$(median <"$TOP/times.$runs")
  printf '%-44s %10.2f %10.2f\n' "$runs" "$t" "$(awk -v a="$one" -v b="$t" 'BEGIN { print a / b }')"
done

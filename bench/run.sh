#!/usr/bin/env bash
# listget's own cost per entry and its memory. Builds listget (Release) and
# small helpers, then prints a table. Not a test; nothing here is timed
# against a limit. Needs cmake, cc, c++ and awk; strace for the system-call
# counts. Usage: bash bench/run.sh [ENTRIES] [ROUNDS]
# BASELINE=PATH measures another build of listget (an earlier version's)
# beside this one, alternately, in each round.
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-3000}
rounds=${2:-7}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target listget >/dev/null
listget=$PWD/build-bench/listget

work=$(mktemp -d /tmp/listget-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cc -O2 -static -o "$work/bin/wget" bench/stub_wget.c
c++ -O2 -o "$work/spawn_limit" bench/spawn_limit.cpp
cc -O2 -o "$work/peak_rss" bench/peak_rss.c
export PATH="$work/bin:$PATH"
cd "$work"

make_list() {  # make_list FILE N [URL_PREFIX]
  local i
  for ((i = 1; i <= $2; i++)); do printf 'E%d\thttp://127.0.0.1/f%d\n' "$i" "$i"; done >"$1"
}
make_list list.txt "$entries"

# seconds CMD...: wall time of one run, output discarded.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  awk -v end="$EPOCHREALTIME" -v start="$start" 'BEGIN { print end - start }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

: >limit.times
: >listget.times
: >shell.times
: >baseline.times
# Each run starts from an empty folder: a file made for an entry stays
# when its wget succeeds.
fresh() { rm -rf list; }
for ((round = 1; round <= rounds; round++)); do
  seconds ./spawn_limit "$entries" >>limit.times
  fresh
  seconds "$listget" list.txt >>listget.times
  if [[ -n ${BASELINE:-} ]]; then
    fresh
    seconds "$BASELINE" list.txt >>baseline.times
  fi
  seconds bash "$OLDPWD/bench/shell_loop.sh" list.txt >>shell.times
done
limit=$(median <limit.times)
mine=$(median <listget.times)
shell=$(median <shell.times)

make_list small.txt 200
make_list large.txt 20000
{
  printf 'L\thttp://127.0.0.1/'
  head -c $((40 * 1000 * 1000)) /dev/zero | tr '\0' a
  printf '\n'
} >long.txt
rss_small=$(./peak_rss "$listget" small.txt 2>/dev/null | tail -n 1)
rss_large=$(./peak_rss "$listget" large.txt 2>/dev/null | tail -n 1)
rss_long=$(./peak_rss "$listget" long.txt 2>/dev/null | tail -n 1)
# The same line without a TAB: its URL is its id too.
{
  printf 'http://127.0.0.1/'
  head -c $((40 * 1000 * 1000)) /dev/zero | tr '\0' a
  printf '\n'
} >long_notab.txt
rss_notab=$(./peak_rss "$listget" long_notab.txt 2>/dev/null | tail -n 1)

# System calls of the parent alone: steady where wall time is noisy.
syscalls() {
  strace -c -o "$work/strace.out" "$@" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$work/strace.out"
}
make_list calls.txt 300
if command -v strace >/dev/null; then
  rm -rf calls
  calls_mine=$(syscalls "$listget" calls.txt)
  calls_limit=$(syscalls ./spawn_limit 300)
  if [[ -n ${BASELINE:-} ]]; then
    rm -rf calls
    calls_baseline=$(syscalls "$BASELINE" calls.txt)
  fi
fi

printf '%-40s %12s\n' "measure ($entries entries, median of $rounds)" "value"
printf '%-40s %12.3f\n' "limit: posix_spawnp + waitpid, s" "$limit"
printf '%-40s %12.3f\n' "listget, s" "$mine"
printf '%-40s %12.3f\n' "shell while-read loop, s" "$shell"
calc() { awk "BEGIN { print $1 }"; }
printf '%-40s %12.1f\n' "listget per entry beyond limit, us" "$(calc "($mine - $limit) * 1000000 / $entries")"
printf '%-40s %12.3f\n' "ratio listget / limit (target <= 1.05)" "$(calc "$mine / $limit")"
printf '%-40s %12.2f\n' "ratio shell / listget (target >= 2)" "$(calc "$shell / $mine")"
if [[ -n ${BASELINE:-} ]]; then
  baseline=$(median <baseline.times)
  printf '%-40s %12.3f\n' "baseline, s" "$baseline"
  printf '%-40s %12.3f\n' "ratio baseline / limit" "$(calc "$baseline / $limit")"
fi
printf '%-40s %12d\n' "peak RSS, 200 entries, KiB" "$rss_small"
printf '%-40s %12d\n' "peak RSS, 20000 entries, KiB" "$rss_large"
printf '%-40s %12d\n' "peak RSS, one 40 MB line, KiB" "$rss_long"
printf '%-40s %12.2f\n' "40 MB line: peak RSS / line size" "$(calc "$rss_long * 1024 / 40000000")"
printf '%-40s %12d\n' "peak RSS, one 40 MB line, no TAB, KiB" "$rss_notab"
printf '%-40s %12.2f\n' "no TAB: peak RSS / line size (<= 3)" "$(calc "$rss_notab * 1024 / 40000000")"
if [[ -n ${calls_mine:-} ]]; then
  printf '%-40s %12.1f\n' "system calls per entry, listget" "$(calc "$calls_mine / 300")"
  printf '%-40s %12.1f\n' "system calls per entry, limit" "$(calc "$calls_limit / 300")"
  if [[ -n ${calls_baseline:-} ]]; then
    printf '%-40s %12.1f\n' "system calls per entry, baseline" "$(calc "$calls_baseline / 300")"
  fi
fi

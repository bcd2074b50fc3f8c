#!/usr/bin/env bash
# What a run keeps per entry: the peak resident size of one run over a
# list of N entries (1,000,000 by default), less that of a run over one
# entry of the same kind, divided by N. One list for each kind of entry:
#   completed  wget succeeds (the file stays, claimed for its URL)
#   failed     wget exits 8 (the report keeps the entry)
#   same-name  every URL ends in one file name (all but the first are
#              not fetched, and the report keeps them)
# The wget is a static stub that exits at once. Not a test; the goal is at
# most 100 bytes per entry of any kind. Needs cmake, cc and awk.
# Usage: bash bench/memory.sh [ENTRIES]
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-1000000}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target listget >/dev/null
listget=$PWD/build-bench/listget

work=$(mktemp -d /tmp/listget-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/ok" "$work/fail"
cc -O2 -static -o "$work/ok/wget" bench/stub_wget.c
printf 'int main(void) { return 8; }\n' >"$work/failing.c"
cc -O2 -static -o "$work/fail/wget" "$work/failing.c"
cc -O2 -o "$work/peak_rss" bench/peak_rss.c
cd "$work"

# make_list FILE N KIND: ids E1.., URLs with a file name of their own, or
# (same-name) one file name under many folders.
make_list() {
  awk -v n="$2" -v kind="$3" 'BEGIN {
    for (i = 1; i <= n; i++) {
      if (kind == "same-name") printf "E%d\thttp://127.0.0.1/d%d/data.bin\n", i, i
      else printf "E%d\thttp://127.0.0.1/f%d\n", i, i
    }
  }' >"$1"
}

# peak KIND N: peak RSS in KiB of a run over a fresh list of N entries.
peak() {
  local kind=$1 n=$2 bin=ok
  [[ $kind == failed ]] && bin=fail
  rm -rf "list-$kind" "list-$kind.txt"
  make_list "list-$kind.txt" "$n" "$kind"
  PATH="$work/$bin:$PATH" ./peak_rss "$listget" "list-$kind.txt" 2>/dev/null | tail -n 1
}

printf '%-12s %10s %12s %12s %14s\n' kind entries "base, KiB" "peak, KiB" "bytes/entry"
for kind in completed failed same-name; do
  base=$(peak "$kind" 1)
  top=$(peak "$kind" "$entries")
  printf '%-12s %10d %12d %12d %14.1f\n' "$kind" "$entries" "$base" "$top" \
    "$(awk -v t="$top" -v b="$base" -v n="$entries" 'BEGIN { print (t - b) * 1024 / n }')"
done

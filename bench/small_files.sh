#!/usr/bin/env bash
# Many small files from a far server: what each way of fetching them
# costs when every request waits. listget starts one wget per entry, and
# each wget makes one connection and one request, so one run pays the
# server's delay once per file, one after another; several runs overlap
# those waits, and so does `xargs -P`, while `wget -i` pays the delay
# once per file too but keeps one connection and starts one process.
#
# A small server of the bench's own (delay_server.py) serves FILES files
# of 2,000 to 20,000 bytes (sizes spread over that range, the same on
# every run) on 127.0.0.1, and waits a set time before each answer: one
# server for each of DELAYS. In each round, for each delay, each way
# fetches every file into an empty folder, the ways in an order that
# turns by one each round:
#   - one run of `listget links.txt` over the whole list;
#   - the list in N parts for each N of PARTS, split by the recipe in
#     doc/clusters.md as it stands there (each part's folder a link to
#     the shared one), and the N runs started at once; the split and the
#     starts are timed in. After the first of PARTS, the recipe's closing
#     run over the whole list (every file then there, each answered 416)
#     is timed on its own;
#   - `xargs -P JOBS -n 1 wget -c --tries=0 -P FOLDER` over the URLs
#     (listget hands wget the same --continue and --tries=0);
#   - `wget -c --tries=0 -P FOLDER -i -` over the URLs: one process, one
#     kept-alive connection.
# Every way's files are checked against the served ones (SHA-256) in
# every round, and the listget runs' closing lines must count every
# entry complete; anything else ends the bench with a message. Prints a
# table: each way and delay, the median wall time over the rounds (the
# lower middle one for an even count), the fastest and slowest round, and
# files per second at the median; and the load averages (uptime) before
# the build and after the last round.
#
# Not a test; nothing here is timed against a limit. Needs cmake, c++,
# wget, python3 and sha256sum. Usage:
#   bash bench/small_files.sh [FILES] [ROUNDS]    (2000 and 3)
# with DELAYS="0.02 0.1" (seconds before each answer), PARTS="8 32",
# JOBS=8 (for xargs -P), LISTGET=PATH to measure that build instead of
# building this source's in build-bench. 2000 files at 0.02 and 0.1 s
# take about 20 minutes a round on 2 cores.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-2000}
rounds=${2:-3}
read -r -a delays <<<"${DELAYS:-0.02 0.1}"
read -r -a part_counts <<<"${PARTS:-8 32}"
jobs=${JOBS:-8}
me=bench/small_files.sh
load_before=$(uptime)  # before the build too: what other work loads the machine with

if [[ -n ${LISTGET:-} ]]; then
  listget=$LISTGET  # another build, as it stands
else
  cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$repo/build-bench" -j "$(nproc)" --target listget >/dev/null
  listget=$repo/build-bench/listget
fi

TOP=$(mktemp -d "${TMPDIR:-/tmp}/listget-small.XXXXXX")
STARTED=()
cleanup() {
  local pid
  for pid in "${STARTED[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$TOP"
}
trap cleanup EXIT

# fail WHAT: says what went wrong, and ends the bench.
fail() {
  echo "$me: FAILED: $*" >&2
  exit 1
}

# The served files: sizes spread from 2,000 to 20,000 bytes, and bytes
# from a generator seeded with the file's number, the same on every run.
mkdir -p "$TOP/files"
python3 - "$TOP/files" "$files" <<'PY'
import os
import random
import sys

folder, count = sys.argv[1], int(sys.argv[2])
for n in range(1, count + 1):
    size = 2000 + n * 7919 % 18001
    with open(os.path.join(folder, "s%d.bin" % n), "wb") as f:
        f.write(random.Random(n).getrandbits(size * 8).to_bytes(size, "little"))
PY
(cd "$TOP/files" && sha256sum -- *.bin) >"$TOP/sums"
bytes=$(cat "$TOP/files"/*.bin | wc -c)

# One server for each delay, on a port of its own.
ports=()
for delay in "${delays[@]}"; do
  port_file="$TOP/port.${#ports[@]}"
  python3 "$repo/bench/delay_server.py" 0 "$TOP/files" "$delay" >"$port_file" &
  STARTED+=($!)
  for ((tries = 0; tries < 100; tries++)); do
    [[ -s $port_file ]] && break
    kill -0 "${STARTED[-1]}" 2>/dev/null || fail "delay_server.py ended before it listened"
    sleep 0.05
  done
  [[ -s $port_file ]] || fail "delay_server.py did not listen within 5 s"
  ports+=("$(head -n 1 "$port_file")")
done

# since START: the seconds since $EPOCHREALTIME was START.
since() { awk -v end="$EPOCHREALTIME" -v start="$1" 'BEGIN { print end - start }'; }

# parts_recipe N: the shell code of doc/clusters.md that splits links.txt
# into parts, for N parts.
parts_recipe() {
  awk '/tests\/cli\/parts_recipe_test.sh/ { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$repo/doc/clusters.md" | sed "s/^n=64$/n=$1/"
}
[[ $(parts_recipe 8) == *"n=8"* ]] || fail "no recipe with n=64 found in doc/clusters.md"

# check DIR WHAT: every file arrived in DIR/links, intact, and nothing
# else is there.
check() {
  local count
  count=$(find "$1/links/" -mindepth 1 -maxdepth 1 | wc -l)
  ((count == files)) || fail "$2: $count names in the folder, not $files"
  (cd "$1/links" && sha256sum --quiet --strict -c "$TOP/sums" >"$1/sums.out" 2>&1) ||
    fail "$2: files differ from the served ones: $(head -n 5 "$1/sums.out")"
}

# complete LOG WHAT: LOG, a listget run's output, ends with a closing
# line that counts every entry complete.
complete() {
  tail -n 1 "$1" | grep -Eqx 'listget: ([0-9]+) of \1 entries complete' ||
    fail "$2: the run's last line: $(tail -n 1 "$1")"
}

# listget_in DIR LOG WHAT: one run of `listget links.txt` in DIR, its
# output to LOG, in the background; sets $!.
listget_in() {
  (cd "$1" && exec timeout "$limit" "$listget" links.txt >"$2" 2>&1) &
}

# fetch WAY DIR PORT WHAT: fetches every file into DIR/links the way WAY
# says; prints the wall time (and, after the first of PARTS, the closing
# run's as a second line, "closing SECONDS").
fetch() {
  local way=$1 dir=$2 port=$3 what=$4 n start took pids=() status=0
  mkdir -p "$dir"
  for ((n = 1; n <= files; n++)); do
    printf 'S%d\thttp://127.0.0.1:%d/s%d.bin\n' "$n" "$port" "$n"
  done >"$dir/links.txt"
  start=$EPOCHREALTIME
  case $way in
    whole)
      listget_in "$dir" "$dir/log" && wait $! || status=$?
      ;;
    parts*)
      (cd "$dir" && eval "$(parts_recipe "${way#parts}")") || fail "$what: the split failed"
      for ((n = 1; n <= ${way#parts}; n++)); do
        listget_in "$dir/part$n" "$dir/log.$n"
        pids+=($!)
      done
      for n in "${pids[@]}"; do wait "$n" || status=$?; done
      ;;
    xargs)
      mkdir -p "$dir/links"
      awk -F '\t' '{ print $NF }' "$dir/links.txt" |
        timeout "$limit" xargs -P "$jobs" -n 1 wget -c --tries=0 -P "$dir/links" >"$dir/log" 2>&1 ||
        status=$?
      ;;
    wget_i)
      mkdir -p "$dir/links"
      awk -F '\t' '{ print $NF }' "$dir/links.txt" |
        timeout "$limit" wget -c --tries=0 -P "$dir/links" -i - >"$dir/log" 2>&1 || status=$?
      ;;
  esac
  took=$(since "$start")
  ((status == 0)) || fail "$what: exit status $status; its output ends: $(tail -n 3 "$dir"/log*)"
  case $way in
    whole) complete "$dir/log" "$what" ;;
    parts*) for ((n = 1; n <= ${way#parts}; n++)); do complete "$dir/log.$n" "$what, part $n"; done ;;
  esac
  check "$dir" "$what"
  echo "$took"
  if [[ $way == "parts${part_counts[0]}" ]]; then
    start=$EPOCHREALTIME
    listget_in "$dir" "$dir/log.closing" && wait $! || status=$?
    took=$(since "$start")
    ((status == 0)) || fail "$what, the closing run: exit status $status"
    complete "$dir/log.closing" "$what, the closing run"
    check "$dir" "$what, the closing run"
    echo "closing $took"
  fi
  rm -rf "$dir"
}

# label WAY: how the table names WAY.
label() {
  case $1 in
    whole) echo "listget, one run" ;;
    parts*) echo "listget, ${1#parts} parts at once" ;;
    closing) echo "  its closing run over the whole list" ;;
    xargs) echo "xargs -P $jobs -n 1 wget -c" ;;
    wget_i) echo "wget -c -i (one process)" ;;
  esac
}

ways=(whole)
for n in "${part_counts[@]}"; do ways+=("parts$n"); done
ways+=(xargs wget_i)
echo "$me: $files files, $bytes bytes; delays ${delays[*]} s; $rounds rounds; $(nproc) cores; $(wget --version | head -n 1)" >&2
echo "$me: load before: $load_before" >&2
: >"$TOP/times"
for ((round = 1; round <= rounds; round++)); do
  for ((d = 0; d < ${#delays[@]}; d++)); do
    delay=${delays[d]}
    # Each run's bound: far more than a file at a time needs.
    limit=$(awk -v n="$files" -v d="$delay" 'BEGIN { print int(120 + n * (d + 0.5)) }')
    for ((i = 0; i < ${#ways[@]}; i++)); do
      way=${ways[(i + round - 1) % ${#ways[@]}]}
      what="round $round, delay $delay s, $(label "$way")"
      fetch "$way" "$TOP/r$round.$d.$way" "${ports[d]}" "$what" >"$TOP/took"
      while read -r a b; do
        if [[ $a == closing ]]; then
          echo "closing $delay $b" >>"$TOP/times"
          echo "$me: round $round, delay $delay s, $(label "$way"), closing run: $b s" >&2
        else
          echo "$way $delay $a" >>"$TOP/times"
          echo "$me: $what: $a s" >&2
        fi
      done <"$TOP/took"
    done
  done
done
load_after=$(uptime)

rows=()
for way in "${ways[@]}"; do
  rows+=("$way")
  [[ $way == "parts${part_counts[0]}" ]] && rows+=(closing)
done
printf '\n%s files of 2,000 to 20,000 bytes (%s bytes), %s rounds, every file checked\n' \
  "$files" "$bytes" "$rounds"
printf '%-40s %7s %9s %9s %9s %9s\n' "way" "delay s" "median s" "min s" "max s" "files/s"
for ((d = 0; d < ${#delays[@]}; d++)); do
  for way in "${rows[@]}"; do
    awk -v w="$way" -v d="${delays[d]}" '$1 == w && $2 == d { print $3 }' "$TOP/times" |
      sort -g | awk -v label="$(label "$way")" -v d="${delays[d]}" -v n="$files" '
        { t[NR] = $1 }
        END {
          m = t[int((NR + 1) / 2)]
          printf "%-40s %7s %9.2f %9.2f %9.2f %9.1f\n", label, d, m, t[1], t[NR], n / m
        }'
  done
done
echo "load before: $load_before"
echo "load after:  $load_after"

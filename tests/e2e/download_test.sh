# listget with the real wget against a real web server: interrupted and
# resumed downloads, failing URLs, two URLs with one name, and the order
# of the trail among wget's output.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"
set -m  # listget runs in a process group of its own, as in a terminal

head -c $((32 * 1024 * 1024)) /dev/urandom >"$WWW/slow/big.bin"
head -c 100000 /dev/urandom >"$WWW/small.bin"
mkdir -p "$WWW/a" "$WWW/b"
echo "first file" >"$WWW/a/same.txt"
echo "the second file, another one" >"$WWW/b/same.txt"
start_server
base="http://127.0.0.1:$PORT"

new_case "interrupted, then resumed"
printf '%s\n' \
  $'BIG\t'"$base/slow/big.bin" \
  $'SMALL\t'"$base/small.bin" \
  $'MISSING\t'"$base/missing.bin" \
  $'CLOSED\thttp://127.0.0.1:'"$(closed_port)/x.bin" >links.txt
"$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null &
pid=$!
started "$pid"
partly_written() { (($(file_size links/big.bin) > 2 * 1024 * 1024)); }
# As a terminal sends Ctrl-C: to the whole foreground process group.
wait_until 60 partly_written && kill -INT -- "-$pid"
wait_bounded "$pid" "listget, after SIGINT to its group"
expect_status 0
expect "trail" "Download tool start:
BIG start ...

BIG finished
SMALL start ...

SMALL finished
MISSING start ...

MISSING finished
CLOSED start ...

CLOSED finished" "$(trail_of "$W/out")"
size=$(file_size links/big.bin)
((size > 0 && size < 32 * 1024 * 1024)) || fail "big.bin not partly written: $size bytes"
cmp -s links/small.bin "$WWW/small.bin" || fail "small.bin differs"
served_with 404 /missing.bin || fail "the server did not answer 404 for missing.bin"
wget_said "ERROR 404: Not Found" "HTTP ERROR response 404 Not Found" ||
  fail "wget did not report the 404"

"$LISTGET" links.txt >"$W/out2" 2>"$W/err2" </dev/null &
pid=$!
started "$pid"
wait_bounded "$pid" "listget, resuming the interrupted download" 120
expect_status 0
cmp -s links/big.bin "$WWW/slow/big.bin" || fail "big.bin not completed byte for byte"
cmp -s links/small.bin "$WWW/small.bin" || fail "small.bin changed"
served_with 206 /slow/big.bin || fail "no ranged request for the rest of big.bin"
expect "second trail" 8 "$(grep -c -E '^(BIG|SMALL|MISSING|CLOSED) (start \.\.\.|finished)$' "$W/out2")"

new_case "two URLs, one name"
printf '%s\n' $'A\t'"$base/a/same.txt" $'B\t'"$base/b/same.txt" >links.txt
run_listget links.txt
expect_status 0
run_listget links.txt  # again: nothing appended on a second run either
expect_status 0
cmp -s links/same.txt "$WWW/a/same.txt" || fail "the first file changed"
grep -q "^listget: line 2 (B): not fetched: 'links/same.txt'" "$W/err" ||
  fail "no message for the held-back entry"

new_case "trail and wget's output in one file"
printf '%s\n' $'S1\t'"$base/small.bin" $'S2\t'"$base/a/same.txt" >links.txt
"$LISTGET" links.txt >"$W/all" 2>&1 </dev/null && STATUS=0 || STATUS=$?
expect_status 0
# Line numbers: each entry's start line, then wget's line naming its URL,
# its last line naming the file (GNU Wget's "saved", Wget2's "Saving"),
# an empty line, then its finished line.
line_of() { grep -n -F -m1 -- "$1" "$W/all" | cut -d: -f1; }
last_line_of() { grep -n -F -- "$1" "$W/all" | tail -n 1 | cut -d: -f1; }
for entry in "S1 small.bin" "S2 same.txt"; do
  id=${entry% *}
  name=${entry#* }
  start=$(line_of "$id start ...")
  request=$(line_of "/$name")
  saved=$(last_line_of "links/$name")
  finished=$(line_of "$id finished")
  if ! ((${start:-0} < ${request:-0} && ${request:-0} < ${saved:-0} && ${saved:-0} < ${finished:-0})); then
    fail "$id: start $start, request $request, saved $saved, finished $finished"
  fi
  expect "$id: empty line before the finished line" "" "$(sed -n "$((finished - 1))p" "$W/all")"
done

# wget's own settings: a startup file that WGETRC names (WGET2RC for
# Wget2), passed on with the environment, sets the user agent.
new_case "wget set up through WGETRC"
printf 'user_agent = listget-test-agent/1.0\n' >"$W/wgetrc"
printf 'user-agent = listget-test-agent/1.0\n' >"$W/wget2rc"
printf 'S1\t%s\n' "$base/small.bin" >links.txt
WGETRC="$W/wgetrc" WGET2RC="$W/wget2rc" run_listget links.txt
expect_status 0
grep -q '"GET /small.bin HTTP/1.1" [0-9]* [0-9]* "-" "listget-test-agent/1.0"' "$TOP/nginx/logs/access.log" ||
  fail "the user agent from WGETRC is not in nginx's access log"

# `background = on` in the startup file breaks what listget can tell, as
# README's wgetrc section warns: wget's parent exits 0 at once, so a 404
# looks complete, no report names it, the empty file made for it stays,
# and wget's messages go to wget-log. GNU Wget's setting; Wget2 has its
# own startup file.
if ! wget_is_wget2; then
  new_case "background = on hides a failure"
  printf 'background = on\n' >"$W/wgetrc"
  printf 'M1\t%s\n' "$base/missing.bin" >links.txt
  WGETRC="$W/wgetrc" run_listget links.txt
  expect_status 0
  grep -q "did not complete" "$W/err" && fail "a report named the 404"
  # The wget in the background ends on its own after the 404.
  wait_until 60 grep -q "404" wget-log
  [[ -f links/missing.bin && ! -s links/missing.bin ]] || fail "no empty file left for the 404"
fi

finish

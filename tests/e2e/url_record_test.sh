# One URL per file across runs, with the real wget against nginx: a retry
# of the lines that failed, the parts of a list, an edited list and two
# lists that fill one folder never put two URLs' bytes in one file. The
# retry and the parts are run by README's and doc/clusters.md's commands
# as they stand there, on a list whose lines end in lone CRs.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"

mkdir -p "$WWW/one" "$WWW/big/two"
head -c 20000 /dev/urandom >"$WWW/one/x.bin"
head -c 40000 /dev/urandom >"$WWW/big/two/x.bin"
head -c 3000 /dev/urandom >"$WWW/zzz.bin"
start_server
base="http://127.0.0.1:$PORT"
repo="$(dirname "$0")/../.."
mkdir "$TOP/listget-bin"
ln -s "$LISTGET" "$TOP/listget-bin/listget"
export PATH="$TOP/listget-bin:$PATH"

new_case "the test folder keeps user attributes"
: >probe
if ! setfattr -n user.probe -v 1 probe 2>"$W/err"; then
  echo "SKIP [$CASE] the test folder keeps no user attributes: $(cat "$W/err")"
  finish
  exit 0
fi

# x_bin_is_one: whether links/x.bin, where it is, holds /one/x.bin's bytes
# (all of them, or the first part of them) and nothing else.
x_bin_is_one() {
  local size
  size=$(file_size links/x.bin)
  ((size <= 20000)) && cmp -s -n "$size" links/x.bin "$WWW/one/x.bin"
}

# README's way to retry only the lines that failed. Line 3 is another URL
# for line 1's file: the first run refuses it by its claim, the retry (a
# run that never saw line 1) by the URL that the file records.
new_case "README's retry, on a list with lone CRs"
retry=$(awk '/run them again, into the same folder:$/ { found = 1; next }
  found && /^    / { sub(/^    /, ""); print; inside = 1; next }
  inside { exit }' "$repo/README.md")
[[ $retry == *"retry/links.txt"* ]] || fail "no recipe found in README"
printf 'A\t%s\rM\t%s\rB\t%s\r' "$base/one/x.bin" "$base/missing.bin" \
  "$base/big/two/x.bin" >links.txt
listget links.txt 2>run.err >/dev/null </dev/null || fail "the first run failed"
expect "the first run's report" "listget: 2 of 3 entries did not complete:
listget:   line 2 (M): wget exit status 8 (server error response); check the URL or the server
listget:   line 3 (B): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 1 of 3 entries complete; 1 to check, 1 to fix in the list" "$(grep '^listget:  \?[ 0-9]' run.err)"
(eval "$retry") >"$W/out" 2>"$W/err" </dev/null || fail "the recipe failed: $(tail -n 3 "$W/err")"
expect "the lines retried" "M	$base/missing.bin
B	$base/big/two/x.bin" "$(cat retry/links.txt)"
cmp -s links/x.bin "$WWW/one/x.bin" || fail "x.bin is not /one/x.bin: $(file_size links/x.bin) bytes"
expect "the retry's report" "listget: 2 of 2 entries did not complete:
listget:   line 1 (M): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (B): not fetched: 'links/x.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'links/x.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'links/x.bin'
listget: 0 of 2 entries complete; 2 to check" "$(grep '^listget:  \?[ 0-9]' "$W/err")"

# doc/clusters.md's split into parts, from a fresh job folder (no links/
# yet). awk ending lines at LF alone would send line 1 to line 2's part
# (zzz.bin's), away from line 3, which has line 1's file name.
parts_recipe=$(awk '/tests\/cli\/parts_recipe_test.sh/ { found = 1; next }
  found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$repo/doc/clusters.md")
parts_list() {
  printf 'A\t%s\rZ\t%s\nB\t%s\n' "$base/one/x.bin" "$base/zzz.bin" \
    "$base/big/two/x.bin" >links.txt
}
# run_parts MODE: the parts' runs one after another (serial), or all at
# once (parallel), then one run over the whole list; checks x.bin.
run_parts() {
  rm -rf links part* ./*.err "$W/parts.err"
  parts_list
  (eval "$parts_recipe") >"$W/out" 2>"$W/err" || fail "$1: the recipe failed: $(cat "$W/err")"
  local part pids=()
  for part in part*/; do
    [[ -s $part/links.txt ]] || continue
    if [[ $1 == serial ]]; then
      (cd "$part" && listget links.txt) >/dev/null 2>>"$W/parts.err" </dev/null ||
        fail "$1: $part: listget exited with $?"
    else
      (cd "$part" && exec listget links.txt) >/dev/null 2>>"$W/parts.err" </dev/null &
      pids+=("$!")
      started "$!"
    fi
  done
  for part in "${pids[@]}"; do
    wait_bounded "$part" "the run of a part of the list"
    expect "$1: a part's status" 0 "$STATUS"
  done
  grep -q "cannot make folder" "$W/parts.err" && fail "$1: a part could not make its folder"
  x_bin_is_one || fail "$1: x.bin holds more than /one/x.bin: $(file_size links/x.bin) bytes"
  listget links.txt >/dev/null 2>final.err </dev/null || fail "$1: the final run failed"
  cmp -s links/x.bin "$WWW/one/x.bin" || fail "$1: x.bin is not /one/x.bin after the final run"
  cmp -s links/zzz.bin "$WWW/zzz.bin" || fail "$1: zzz.bin is not complete"
  expect "$1: the final report" "listget: 1 of 3 entries did not complete:
listget:   line 3 (B): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 2 of 3 entries complete; 1 to fix in the list" "$(grep '^listget:  \?[ 0-9]' final.err)"
}
new_case "doc/clusters.md's parts, one after another, on a list with a lone CR"
run_parts serial
new_case "doc/clusters.md's parts, all at once, on a list with a lone CR"
for round in 1 2 3; do run_parts "parallel, round $round"; done

new_case "a list edited between runs"
printf 'A\t%s\n' "$base/one/x.bin" >links.txt
run_listget links.txt
printf 'A\t%s\n' "$base/big/two/x.bin" >links.txt
run_listget links.txt
expect_status 0
cmp -s links/x.bin "$WWW/one/x.bin" || fail "x.bin is not /one/x.bin: $(file_size links/x.bin) bytes"
expect "the report" "listget: 0 of 1 entries complete; 1 to check" "$(tail -n 1 "$W/err")"

new_case "two lists whose folders meet"
printf 'A\t%s\n' "$base/one/x.bin" >links.txt
printf 'B\t%s\n' "$base/big/two/x.bin" >links.txt.txt
run_listget links.txt
run_listget links.txt.txt
expect_status 0
cmp -s links/x.bin "$WWW/one/x.bin" || fail "x.bin is not /one/x.bin: $(file_size links/x.bin) bytes"
expect "the second list's report" "listget: 0 of 1 entries complete; 1 to check" "$(tail -n 1 "$W/err")"

finish

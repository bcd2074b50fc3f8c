# The recipe in doc/clusters.md that splits a list into a part for each of
# many runs, run as it stands there: every entry lands in exactly one
# part, entries whose file names a folder could take for one name land in
# one part (so that listget's claims keep their URLs apart), and a list
# of plain names is spread over every part.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

doc="$(dirname "$0")/../../doc/clusters.md"
# The shell block that follows the marker line naming this test.
recipe=$(awk '/tests\/cli\/parts_recipe_test.sh/ { found = 1; next }
  found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$doc")

new_case "the recipe is there"
[[ $recipe == *"awk"* && $recipe == *"links.txt links.txt"* ]] ||
  fail "no recipe found after the marker in $doc"

# part_of PATTERN: the part folders whose lists hold a line matching
# PATTERN (grep -F), one a line.
part_of() { grep -l -F -- "$1" part*/links.txt | sed 's|/links.txt||' | sort -u; }

new_case "names a folder may take for one go into one part"
{
  printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/x.bin\n'
  printf 'S3\thttp://h/one/X.BIN\r\n'         # another case, a CRLF line end
  printf 'S4\thttp://h/three/x.bin \n'        # trimmed by listget
  printf 'S5\thttp://h/one/\xc3\xa9t\xc3\xa9.bin\nS6\thttp://h/two/\xc3\x89T\xc3\x89.bin\n'
  printf 'S7\thttp://h/a/stra\xc3\x9fe-2.bin\nS8\thttp://h/b/STRASSE-2.bin\n'
  printf 'S9\thttp://h/a/e\xcc\x81-3.bin\nS10\thttp://h/b/\xc3\xa9-3.bin\n'  # NFD, NFC
  for n in $(seq 300); do printf 'F%d\thttp://h/f/file-%d.dat\n' "$n" "$n"; done
  for w in alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu; do
    printf 'W\thttp://h/w/%s.txt\n' "$w"
  done
} >links.txt
(eval "$recipe") >"$W/out" 2>"$W/err" || fail "the recipe failed: $(cat "$W/err")"
expect "what the recipe says" "" "$(cat "$W/out" "$W/err")"
# Lines end in the parts with LF alone.
expect "every line once" "$(tr -d '\r' <links.txt | sort)" "$(cat part*/links.txt | sort)"
for group in "x.bin X.BIN" "t$(printf '\xc3\xa9').bin T$(printf '\xc3\x89').bin" \
  "stra$(printf '\xc3\x9f')e-2 STRASSE-2" "-3.bin"; do
  first=${group%% *}
  expected=$(part_of "$first")
  for name in $group; do
    expect "the part of $name" "$expected" "$(part_of "$name")"
  done
  [[ $(wc -l <<<"$expected") == 1 ]] || fail "$first is in several parts: $expected"
done
expect "the part of S4" "$(part_of /one/x.bin)" "$(part_of /three/x.bin)"
used=$(for k in $(seq 64); do [[ -s part$k/links.txt ]] && echo "$k"; done | wc -l)
((used == 64)) || fail "only $used of 64 parts have entries"
expect "the names with letters alone" 12 "$(grep -c /w/ "$(part_of /w/alpha)/links.txt")"

# A lone CR ends a line for listget, so it must for the split too: read
# by LF alone, line 1 would go with line 2 (zzz.bin's part), apart from
# line 3, which has its file name.
new_case "lines that end in a lone CR"
printf 'A\thttp://h/one/x.bin\rZ\thttp://h/zzz.bin\nB\thttp://h/two/x.bin\n' >links.txt
(eval "$recipe") >"$W/out" 2>"$W/err" || fail "the recipe failed: $(cat "$W/err")"
expect "the part of line 1" "$(part_of /two/x.bin)" "$(part_of /one/x.bin)"
expect "every line once" $'A\thttp://h/one/x.bin\nB\thttp://h/two/x.bin\nZ\thttp://h/zzz.bin' \
  "$(cat part*/links.txt | sort)"

# From a fresh job folder, where the shared folder is not there yet.
new_case "the parts' runs keep two URLs of one name apart"
printf 'S1\thttp://h/one/x.bin\nS2\thttp://h/two/x.bin\nS3\thttp://h/three/y.bin\n' >links.txt
(eval "$recipe") >/dev/null 2>"$W/err" || fail "the recipe failed: $(cat "$W/err")"
for part in part*/; do
  [[ -s $part/links.txt ]] || continue
  (cd "$part" && FAKE_WGET_WRITE=1 "$LISTGET" links.txt) >>"$W/out" 2>>"$W/err" </dev/null ||
    fail "$part: listget exited with $?"
done
grep -h "http://h/two/x.bin" "$FAKE_WGET_LOG"/call.*.args && fail "line 2's URL was fetched"
expect "the report of the part with both" "listget: line 2 (S2): not fetched: 'links/x.bin' is the file of line 1, which has another URL" \
  "$(grep "^listget: line" "$W/err")"
expect "the file" "payload" "$(cat links/x.bin)"

finish

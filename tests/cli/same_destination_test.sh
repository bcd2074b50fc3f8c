# Two entries whose URLs end in the same name: a later entry with another
# URL is held back, so it can't append to or stand in for the first file.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

new_case "same name, other URL"
printf '%s\n' \
  $'S1\thttp://a/x/f.gz' \
  $'S2\thttp://b/y/f.gz' \
  $'S3\thttp://a/x/f.gz' \
  $'S4\thttp://a/' \
  $'S5\thttp://b/' \
  $'S6\tf.gz' >links.txt
run_listget links.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://a/x/f.gz

S1 finished
S2 start ...

S2 finished
S3 start ...
fake wget: http://a/x/f.gz

S3 finished
S4 start ...
fake wget: http://a/

S4 finished
S5 start ...
fake wget: http://b/

S5 finished
S6 start ...

S6 finished"
expect_err "listget: line 2 (S2): not fetched: 'links/f.gz' is the file of line 1, which has another URL
listget: line 6 (S6): not fetched: 'links/f.gz' is the file of line 1, which has another URL
listget: 2 of 6 entries did not complete:
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget:   line 6 (S6): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 4 of 6 entries complete; 2 to fix in the list"
expect "calls" 4 "$(calls)"

# A first entry that failed keeps its name all the same: its file went
# (it was empty), but the next run would resume line 1 there.
# Where the folder keeps the record, an entry whose wget failed and left
# no file gives its name up: the later URL of that name is fetched, and
# the record keeps the two apart in later runs. Where the folder keeps no
# record (the case below on exFAT), the name stays the first URL's.
new_case "same name, other URL, after the first failed and left no file"
printf 'S1\thttp://a/f.gz\nS2\thttp://b/f.gz\n' >links.txt
FAKE_WGET_EXIT=8 run_listget links.txt
expect_status 0
[[ ! -e links/f.gz ]] || fail "line 1's empty file stayed"
if setfattr -n user.probe -v 1 . 2>/dev/null; then
  expect "calls" 2 "$(calls)"
  expect_err "listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (S2): wget exit status 8 (server error response); check the URL or the server
listget: 0 of 2 entries complete; 2 to check"
else
  echo "SKIP [$CASE] the test folder keeps no user attributes"
fi

new_case "same name, other URL, after the first failed and left its file"
printf 'S1\thttp://a/f.gz\nS2\thttp://b/f.gz\n' >links.txt
mkdir links
printf 'partial' >links/f.gz
FAKE_WGET_EXIT=8 run_listget links.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect "the file" "partial" "$(cat links/f.gz)"
expect_err "listget: line 2 (S2): not fetched: 'links/f.gz' is the file of line 1, which has another URL
listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 0 of 2 entries complete; 1 to check, 1 to fix in the list"

new_case "same name, other URL: the message stands in its place in one log"
printf 'S1\thttp://a/f.gz\nS2\thttp://b/f.gz\n' >links.txt
"$LISTGET" links.txt >"$W/all" 2>&1 </dev/null
expect "combined output" "Download tool start:
S1 start ...
fake wget: http://a/f.gz

S1 finished
S2 start ...
listget: line 2 (S2): not fetched: 'links/f.gz' is the file of line 1, which has another URL

S2 finished
listget: 1 of 2 entries did not complete:
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list" "$(cat "$W/all")"

# No entry writes the list that is being read: neither a list named ".txt",
# whose folder is its own, nor one whose folder is a link back to it.
for how in dot-txt linked-folder; do
  new_case "an entry whose file is the list: $how"
  if [[ $how == dot-txt ]]; then
    mkdir sub
    list=sub/.txt
    file=sub//.txt
  else
    ln -s . links
    list=links.txt
    file=links/links.txt
  fi
  printf 'S1\thttp://h/x/%s\nS2\thttp://h/b\n' "${list##*/}" >"$list"
  before=$(cat "$list")
  FAKE_WGET_WRITE=1 run_listget "$list"
  expect_status 0
  expect "calls" 1 "$(calls)"
  expect "the one wget" "http://h/b" "$(args_of 1 | tail -n 1)"
  expect "the list" "$before" "$(cat "$list")"
  expect_err "listget: line 1 (S1): not fetched: '$file' is the list file itself
fake wget log: ${file%/*}/b
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): not fetched: its file is the list file; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list"
done

finish

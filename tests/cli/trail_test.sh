# The trail, the arguments handed to wget, folder making and the choice of
# the list.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

new_case "trail and arguments"
printf '%s\n' \
  $'S1\thttp://127.0.0.1:1/d/a.gz' \
  $'S2\textra\thttp://h/it'"'"$'s "a" $HOME `id` \\ ; b.gz' \
  '' \
  $'-D\t-http://h/x/-dash' \
  $'S5\thttp://h/dir/' >links.txt
run_listget links.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://127.0.0.1:1/d/a.gz

S1 finished
S2 start ...
fake wget: http://h/it's \"a\" \$HOME \`id\` \\ ; b.gz

S2 finished
 start ...
fake wget: 

 finished
-D start ...
fake wget: -http://h/x/-dash

-D finished
S5 start ...
fake wget: http://h/dir/

S5 finished"
expect_err ""
expect "call count" 5 "$(calls)"
expect "arguments of S1" "wget
--continue
--tries=0
--output-document=links/a.gz
--
http://127.0.0.1:1/d/a.gz" "$(args_of 1)"
expect "arguments of S2" "wget
--continue
--tries=0
--output-document=links/it's \"a\" \$HOME \`id\` \\ ; b.gz
--
http://h/it's \"a\" \$HOME \`id\` \\ ; b.gz" "$(args_of 2)"
expect "arguments of the blank line" "wget
--continue
--tries=0
--output-document=links/
--" "$(args_of 3)"
expect "argument count of the blank line" 6 "$(wc -l <"$FAKE_WGET_LOG/call.3.args")"
expect "arguments of a leading dash" "wget
--continue
--tries=0
--output-document=links/-dash
--
-http://h/x/-dash" "$(args_of 4)"
expect "downname ending in a slash" "--output-document=links/" "$(sed -n 4p "$FAKE_WGET_LOG/call.5.args")"
[[ -d links ]] || fail "folder links not made"

new_case "wget's state as it starts"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/c\n' >l.txt
# Started with SIGINT and SIGQUIT ignored, listget still gives every wget
# their default handling and an empty signal mask, and of its own
# descriptors only the destination's.
(trap '' INT QUIT; close_inherited_fds; exec "$LISTGET" l.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
expect "calls" 3 "$(calls)"
for n in 1 2 3; do
  ignored=$(awk '/^SigIgn:/ { print $2 }' "$FAKE_WGET_LOG/call.$n.signals")
  expect "call $n: SIGINT and SIGQUIT not ignored by wget" 0 $((0x$ignored & 0x6))
  expect "call $n: signals blocked in wget" "0000000000000000" "$(awk '/^SigBlk:/ { print $2 }' "$FAKE_WGET_LOG/call.$n.signals")"
  name=$(sed -n 4p "$FAKE_WGET_LOG/call.$n.args")
  expect "call $n: descriptors beyond 0-2 in wget" "$W/run/${name#--output-document=}" "$(sed 's/^[0-9]* -> //' "$FAKE_WGET_LOG/call.$n.fds")"
done

new_case "wget fails"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
FAKE_WGET_EXIT=8 run_listget l.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished"

new_case "empty list"
: >links.txt
run_listget links.txt
expect_status 0
expect_out "Download tool start:"
[[ ! -e links ]] || fail "folder made for an empty list"

new_case "only the first argument counts"
printf 'S1\thttp://h/a\n' >one.txt
printf 'S9\thttp://h/z\n' >two.txt
run_listget one.txt two.txt
expect_status 0
expect "calls" 1 "$(calls)"
expect "destination" "--output-document=one/a" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"

new_case ".txt in folder names too"
mkdir -p data.txt
printf 'S1\thttp://h/a\n' >data.txt/list.txt
run_listget data.txt/list.txt
expect_status 0
[[ -d data/list ]] || fail "data/list not made"
expect "destination" "--output-document=data/list/a" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"

new_case "a folder removed during the run is made again"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >links.txt
mkdir -p links
# wget is a script here that removes the destination folder once.
mkdir "$W/bin"
cat >"$W/bin/wget" <<SCRIPT
#!/bin/sh
"$FAKE_WGET" "\$@"
if [ ! -e "$W/removed" ]; then rmdir "$W/run/links"; : >"$W/removed"; fi
SCRIPT
chmod +x "$W/bin/wget"
PATH="$W/bin:$PATH" run_listget links.txt
expect_status 0
expect "calls" 2 "$(calls)"
[[ -d links ]] || fail "folder not made again"

new_case "list chosen from the current folder"
printf 'S1\thttp://h/a\n' >notes_txt
: >LIST.TXT
: >list.tsv
run_listget
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"
# notes_txt itself is the destination folder: wget is asked to write below
# a plain file, which fails inside wget only.
expect "destination" "--output-document=notes_txt/a" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args")"
expect "list left as it was" $'S1\thttp://h/a' "$(cat notes_txt)"

new_case "several candidates: the folder's own order"
for name in b.txt a.txt c.txt; do printf '%s\thttp://h/%s\n' "$name" "$name" >"$name"; done
# ls -f lists in the folder's own order, unsorted; these names are plain.
# shellcheck disable=SC2010
first=$(ls -f | grep -v -x -e . -e .. | grep 'txt$' | head -n 1)
run_listget
expect_status 0
expect "chosen list" "$first start ..." "$(sed -n 2p "$W/out")"

new_case "trail order with wget's output in one file"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
"$LISTGET" l.txt >"$W/all" 2>&1 </dev/null
expect "combined output" "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished" "$(cat "$W/all")"

finish

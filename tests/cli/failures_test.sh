# Failures of listget's own steps end the run with one message and status
# 1, after the start line, and leave earlier work in place. What happens
# inside wget never does.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# as_nobody CMD...: runs CMD without root's privileges; a user who is not
# root has none to drop.
as_nobody() {
  if ((EUID == 0)); then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

new_case "missing list"
run_listget nope.txt
expect_status 1
expect_out "Download tool start:"
expect_err "listget: cannot open list file 'nope.txt': No such file or directory"
# In one log, the start line stands above the message.
"$LISTGET" nope.txt >"$W/all" 2>&1 </dev/null || true
expect "combined output" "Download tool start:
listget: cannot open list file 'nope.txt': No such file or directory" "$(cat "$W/all")"

new_case "empty first argument: no folder listing"
printf 'S1\thttp://h/a\n' >links.txt
run_listget ""
expect_status 1
expect_err "listget: cannot open list file '': No such file or directory"
expect "calls" 0 "$(calls)"

new_case "a qualifying name that is a folder"
mkdir old_txt
run_listget
expect_status 1
expect_err "listget: cannot open list file 'old_txt': Is a directory"

new_case "no list in the current folder"
: >LIST.TXT
run_listget
expect_status 1
expect_out "Download tool start:"
expect_err "listget: no list file in '$W/run': no name there ends in \"txt\"
usage: listget [LIST_FILE]"

new_case "current folder removed"
printf 'S1\thttp://h/a\n' >"$W/links.txt"
mkdir gone && cd gone && rmdir ../gone
run_listget "$W/links.txt"
expect_status 1
expect_out "Download tool start:"
expect_err "listget: cannot determine the current folder: No such file or directory"
expect "calls" 0 "$(calls)"

new_case "current folder can't be listed"
chmod 311 "$W/run"
run_command as_nobody "$LISTGET"
expect_status 1
expect_err "listget: cannot list the current folder '$W/run': Permission denied"

new_case "list can't be read for lack of permission"
printf 'S1\thttp://h/a\n' >links.txt
chmod 600 links.txt
run_command as_nobody "$LISTGET" links.txt
expect_status 1
expect_err "listget: cannot open list file 'links.txt': Permission denied"

new_case "invalid UTF-8 on line 3"
printf 'S1\thttp://h/a\nS2\thttp://h/b\nS3\thttp://h/\xff\nS4\thttp://h/d\n' >links.txt
run_listget links.txt
expect_status 1
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ...
fake wget: http://h/b

S2 finished"
# The line it fell on is an entry that did not complete.
expect_err "listget: 1 of 3 entries did not complete:
listget:   line 3: not fetched: its line can't be read; fix the list
listget: 2 of 3 entries complete; 1 to fix in the list; the run stopped at line 3: the lines after it were not read
listget: cannot read line 3 of list file 'links.txt': Invalid or incomplete multibyte or wide character
the list is not UTF-8; saved on Windows as \"Text\", it is CP1252: convert it to UTF-8, and keep it as it is as 'links.txt.orig': mv 'links.txt' 'links.txt.orig' && iconv -f CP1252 -t UTF-8 'links.txt.orig' >'links.txt'"
expect "calls" 2 "$(calls)"

new_case "invalid UTF-8 after failed entries: every figure counts its line"
printf 'A\thttp://h/a\nB\thttp://h/b\nC\xff\thttp://h/c\n' >links.txt
FAKE_WGET_EXIT=8 run_listget links.txt
expect_status 1
expect_err "listget: 3 of 3 entries did not complete:
listget:   line 1 (A): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (B): wget exit status 8 (server error response); check the URL or the server
listget:   line 3: not fetched: its line can't be read; fix the list
listget: 0 of 3 entries complete; 2 to check, 1 to fix in the list; the run stopped at line 3: the lines after it were not read
listget: cannot read line 3 of list file 'links.txt': Invalid or incomplete multibyte or wide character
the list is not UTF-8; saved on Windows as \"Text\", it is CP1252: convert it to UTF-8, and keep it as it is as 'links.txt.orig': mv 'links.txt' 'links.txt.orig' && iconv -f CP1252 -t UTF-8 'links.txt.orig' >'links.txt'"
[[ -d links ]] || fail "folder removed"

new_case "a URL holding NUL"
printf 'S1\thttp://h/a\nS2\thttp://user:secret@h/b\0c\nS3\thttp://h/d\n' >links.txt
run_listget links.txt
expect_status 1
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished
S2 start ..."
# The entry on which the run ends counts as not completed.
expect_err "listget: 1 of 2 entries did not complete:
listget:   line 2 (S2): not fetched: the URL holds a NUL character; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list; the run stopped at line 2: the lines after it were not read
listget: cannot fetch line 2 (S2) of list file 'links.txt': the URL holds a NUL character"
expect "calls" 1 "$(calls)"
[[ -d links ]] || fail "folder removed"

new_case "destination folder: .txt alone"
printf 'S1\thttp://h/a\n' >.txt
run_listget .txt
expect_status 1
expect_out "Download tool start:
S1 start ..."
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: its folder can't be made; check the folder's path
listget: 0 of 1 entries complete; 1 to check; the run stopped at line 1: the lines after it were not read
listget: cannot make folder '': No such file or directory"

new_case "destination folder below a plain file"
mkdir data.txt
printf 'S1\thttp://h/a\n' >data.txt/list.txt
echo "keep me" >data
run_listget data.txt/list.txt
expect_status 1
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: its folder can't be made; check the folder's path
listget: 0 of 1 entries complete; 1 to check; the run stopped at line 1: the lines after it were not read
listget: cannot make folder 'data/list': Not a directory"
expect "plain file kept" "keep me" "$(cat data)"

new_case "destination folder without permission"
mkdir locked
printf 'S1\thttp://h/a\n' >locked/l.txt
chmod 555 locked
run_command as_nobody "$LISTGET" locked/l.txt
expect_status 1
expect_out "Download tool start:
S1 start ..."
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): not fetched: its folder can't be made; check the folder's path
listget: 0 of 1 entries complete; 1 to check; the run stopped at line 1: the lines after it were not read
listget: cannot make folder 'locked/l': Permission denied"

new_case "a list named without .txt: its own path is the folder"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >list.tsv
run_listget list.tsv
expect_status 0
expect "calls" 2 "$(calls)"
expect "destination below the list" "--output-document=list.tsv/b" "$(sed -n 4p "$FAKE_WGET_LOG/call.2.args")"

new_case "wget not on PATH"
printf 'S1\thttp://h/a\nS2\thttp://h/b\n' >l.txt
PATH="$TOP/empty-bin" run_listget l.txt
expect_status 0
expect_out "Download tool start:
S1 start ...

S1 finished
S2 start ...

S2 finished"
expect_err "listget: line 1 (S1): cannot start wget: No such file or directory
listget: line 2 (S2): cannot start wget: No such file or directory
listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): cannot start wget: No such file or directory; install GNU Wget
listget:   line 2 (S2): cannot start wget: No such file or directory; install GNU Wget
listget: wget was not found on PATH: install GNU Wget (Debian, Ubuntu: apt-get install wget; Fedora, RHEL: dnf install wget)
listget: 0 of 2 entries complete; 2 to check"

new_case "a URL too long to hand to any program"
{
  printf 'S1\thttp://h/'
  head -c 200000 /dev/zero | tr '\0' a
  printf '\nS2\thttp://h/b\n'
} >l.txt
run_listget l.txt
expect_status 0
expect_err "listget: line 1 (S1): cannot start wget: Argument list too long
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): cannot start wget: Argument list too long; fix the list: the URL is too long
listget: 1 of 2 entries complete; 1 to fix in the list"
expect "calls" 1 "$(calls)"
expect "the next entry is fetched" "http://h/b" "$(tail -n 1 "$FAKE_WGET_LOG/call.1.args")"

finish

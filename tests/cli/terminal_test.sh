# Ids from the list reach a terminal with their control characters shown
# as escapes, on standard output and standard error alike; to a file they
# go out byte for byte.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && TERM=xterm

SOCKET="$TOP/tmux.socket"
in_tmux() { tmux -S "$SOCKET" -f /dev/null "$@"; }
screen() { in_tmux capture-pane -p -t safe -S -200; }
shows() { screen | grep -q -x -F -- "$1"; }
title() { in_tmux display-message -p -t safe '#{pane_title}'; }
# open_pane: a shell in a fresh pane in the case's work folder, with a
# marker line on screen; $before is the pane's title then.
open_pane() {
  in_tmux new-session -d -s safe -x 150 -y 40 -c "$W/run" "bash --norc --noprofile -i"
  started "$(in_tmux display-message -p '#{pid}')"
  in_tmux send-keys -t safe "echo MARKER-BEFORE" Enter
  wait_until 30 shows "MARKER-BEFORE"
  before=$(title)
}

new_case "a crafted list on a terminal"
# Clear the screen; set the window title; a C1 control sequence
# introducer (U+009B) in UTF-8.
printf 'A\033[2JB\thttp://h/a\nC\033]0;evil-title\007D\thttp://h/b\nE\xc2\x9b2JF\thttp://h/c\n' >l.txt
open_pane
# wget fails, so the closing report names the ids on standard error too.
in_tmux send-keys -t safe "FAKE_WGET_EXIT=8 '$LISTGET' l.txt; echo \"exited with \$?\"" Enter
wait_until 30 shows "exited with 0"
screen >"$W/screen"
# Only what the pane shows now: a cleared screen moves into the history.
in_tmux capture-pane -p -t safe | grep -q -x MARKER-BEFORE || fail "the screen was cleared"
expect "pane title" "$before" "$(title)"
shows 'A\x1b[2JB start ...' || fail "the escape of the first id is not shown"
shows 'C\x1b]0;evil-title\x07D finished' || fail "the escape of the second id is not shown"
shows 'E\xc2\x9b2JF start ...' || fail "the C1 control is not shown as an escape"
shows 'listget:   line 2 (C\x1b]0;evil-title\x07D): wget exit status 8 (server error response); check the URL or the server' ||
  fail "the report on standard error is not escaped"
in_tmux kill-server

# Each stream is judged on its own: standard error on the terminal is
# escaped while standard output goes to a file byte for byte; a hint that
# repeats the name escapes it too, and so does the notice of an argument
# not read.
new_case "standard output to a file, standard error on the terminal"
printf 'C\033]0;evil-title\007D\thttp://h/b\n' >l.txt
open_pane
in_tmux send-keys -t safe "FAKE_WGET_EXIT=8 '$LISTGET' l.txt >trail.log; echo \"exited with \$?\"" Enter
wait_until 30 shows "exited with 0"
in_tmux send-keys -t safe "'$LISTGET' \"\$(printf '%s' \$'-x\\e]0;evil-title\\ay')\" \"\$(printf '%s' \$'b\\e]0;evil-title\\az')\"; echo \"option exited with \$?\"" Enter
wait_until 30 shows "option exited with 1"
screen >"$W/screen"
expect "pane title" "$before" "$(title)"
shows 'listget:   line 1 (C\x1b]0;evil-title\x07D): wget exit status 8 (server error response); check the URL or the server' ||
  fail "the report on standard error is not escaped"
shows "listget: cannot open list file '-x\x1b]0;evil-title\x07y': No such file or directory" ||
  fail "the failure message is not escaped"
# The name in the command is in bash's $'...' form: pasted, it gives back
# the bytes that the terminal shows escaped.
shows "listget takes no options but --help (-h) and --version; for a list named '-x\x1b]0;evil-title\x07y' use \$'./-x\x1b]0;evil-title\x07y'" ||
  fail "the hint is not escaped"
shows "listget: only the first argument names the list; not read: 'b\x1b]0;evil-title\x07z'" ||
  fail "the argument not read is not escaped"
expect "raw id in the trail file" "$(printf 'C\033]0;evil-title\007D start ...')" "$(sed -n 2p trail.log)"
in_tmux kill-server

# A character that shows nothing would make two ids read alike: U+200B
# ZERO WIDTH SPACE shows as its escapes, so "S<U+200B>1" reads apart from
# "S1". The byte-order mark that starts the file is no part of the first id.
new_case "an invisible character in an id on a terminal"
printf '\xef\xbb\xbfS1\thttp://h/a\nS\xe2\x80\x8b1\thttp://h/b\n' >l.txt
open_pane
in_tmux send-keys -t safe "'$LISTGET' l.txt; echo \"exited with \$?\"" Enter
wait_until 10 shows "exited with 0"
screen >"$W/screen"
shows 'S1 finished' || fail "the first id is not shown as S1"
shows 'S\xe2\x80\x8b1 start ...' || fail "the zero width space is not shown as an escape"
shows 'S\xe2\x80\x8b1 finished' || fail "the zero width space is not shown as an escape when finished"
in_tmux kill-server

new_case "the same list to a file keeps its bytes"
printf 'A\033[2JB\thttp://h/a\n' >l.txt
FAKE_WGET_EXIT=8 run_listget l.txt
expect "raw id on standard output" "$(printf 'A\033[2JB start ...')" "$(sed -n 2p "$W/out")"
expect "raw id on standard error" "$(printf 'listget:   line 1 (A\033[2JB): wget exit status 8 (server error response); check the URL or the server')" "$(sed -n 2p "$W/err")"

finish

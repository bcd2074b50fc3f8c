# One URL per file, as users meet it with the real wget and nginx: the
# user name is part of a URL (another user's file is not resumed; a
# changed password is the same URL), the record is kept where listget
# takes no lock, a file becomes an entry's only once wget writes to it,
# and the commands that listget's advice prints work as printed, read from
# a log or from a terminal, in a UTF-8 locale and in the C locale, whatever
# the names hold: one file at a time, and a mirror move of 20 files.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && TERM=xterm

new_case "the test folder keeps user attributes"
: >probe
if ! setfattr -n user.probe -v 1 probe 2>"$W/err"; then
  echo "SKIP [$CASE] the test folder keeps no user attributes: $(cat "$W/err")"
  finish
  exit 0
fi

MIB=$((1024 * 1024))
# Under /me/, each user's own files: nginx asks for a user name and its
# password (the users file, which nginx reads at each request) and serves
# $WWW/users/USER/. There and under /old/, as under /held/, a response
# past its first MiB comes at 1 KiB a second: a download of a larger file
# is still running, on a busy machine too, once that MiB is written.
# /mirror/data/ serves /old/pub/'s files at full speed.
SERVER_LOCATIONS="
    location /me/ {
      auth_basic \"listget test\";
      auth_basic_user_file $TOP/nginx/users;
      alias $WWW/users/\$remote_user/;
      limit_rate_after 1m;
      limit_rate 1k;
    }
    location /old/ { limit_rate_after 1m; limit_rate 1k; }
    location /mirror/data/ { alias $WWW/old/pub/; }"
printf 'alice:{PLAIN}s3cret-a\nbob:{PLAIN}s3cret-b\n' >"$TOP/nginx/users"
mkdir -p "$WWW/users/alice" "$WWW/users/bob" "$WWW/old/pub" "$WWW/other" \
  "$WWW/held/one" "$WWW/held/two" "$WWW/adopt"
for user in alice bob; do
  head -c $((MIB + MIB / 2)) /dev/urandom >"$WWW/users/$user/report.bin"
done
for dir in held/one held/two; do
  head -c $((MIB + MIB / 2)) /dev/urandom >"$WWW/$dir/x.bin"
done
head -c 10000 /dev/urandom >"$WWW/adopt/x.bin"
# The names of a mirror move, and of the advice's cases: quotes, shell
# words, a leading "-", characters past ASCII. A URL can't hold blanks,
# nor, in a list read as UTF-8, a byte that is no UTF-8 (é in Latin-1):
# the folders that the lists fill, named after the lists, hold those.
# big.bin, the last, is the one cut.
# shellcheck disable=SC2016 # names that hold shell words
MOVED=("it's.bin" 'say "hi".bin' '$HOME.bin' 'back`tick`.bin' café.bin
  日本.bin -dash.bin 'star*.bin' 'semi;colon.bin' 'amp&.bin'
  'back\slash.bin' f12.bin f13.bin f14.bin f15.bin f16.bin f17.bin
  f18.bin f19.bin big.bin)
n=0
for name in "${MOVED[@]}"; do
  n=$((n + 1))
  for dir in old/pub other users/alice; do
    head -c $((1000 + 97 * n)) /dev/urandom >"$WWW/$dir/$name"
  done
done
head -c $((MIB + MIB / 2)) /dev/urandom >"$WWW/old/pub/big.bin"
start_server
base="http://127.0.0.1:$PORT"
alice="http://alice:s3cret-a@127.0.0.1:$PORT"

# recorded FILE: what FILE records, or "(none)".
recorded() {
  getfattr --only-values -n user.listget.url -- "$1" 2>/dev/null || echo "(none)"
}
# report [FILE]: listget's own lines in FILE (standard error by default).
report() { grep -a '^listget:' "${1:-$W/err}" || true; }
# log_mark: how many answers nginx has logged so far.
log_mark() { wc -l <"$TOP/nginx/logs/access.log"; }
# answered_since MARK STATUS: whether nginx has logged an answer with
# STATUS since MARK.
answered_since() {
  tail -n "+$(($1 + 1))" "$TOP/nginx/logs/access.log" |
    awk -v status="$2" '$9 == status { found = 1 } END { exit !found }'
}
# expect_answer MARK STATUS: waits for an answer with STATUS since MARK.
# nginx logs an answer once it is sent, which may be after wget has
# ended.
expect_answer() { wait_until 10 answered_since "$@" || true; }
# is_cut_of FILE SOURCE: whether FILE holds the first part of SOURCE's
# bytes, not all of them, and nothing else.
is_cut_of() {
  local size
  size=$(file_size "$1")
  ((size > 0 && size < $(file_size "$2"))) && cmp -s -n "$size" -- "$1" "$2"
}
# in_background ARGS...: listget ARGS in the background, in a process
# group of its own ($pid), its output where run_listget puts it.
in_background() {
  set -m
  "$LISTGET" "$@" >"$W/out" 2>"$W/err" </dev/null &
  pid=$!
  STARTED+=("$pid")
}
holds_mib() { (($(file_size "$1") >= MIB)); }
# cut_at_mib FILE: once FILE holds a MiB (the rest comes at 1 KiB a
# second), cuts the run in the background ($pid) as Ctrl-C in its
# terminal would: SIGINT to its process group. Waits for it to end.
cut_at_mib() {
  wait_until 30 holds_mib "$1" && kill -INT -- "-$pid"
  wait_bounded "$pid" "listget, cut as a Ctrl-C would"
}

# A terminal: a shell in a tmux pane, on a tmux server of the case's own.
SOCKET=""
in_tmux() { tmux -S "$SOCKET" -f /dev/null "$@"; }
# screen: what the pane shows, with its history, wrapped lines joined,
# without the blanks that end each line (tmux before 3.2 keeps them).
screen() { in_tmux capture-pane -p -J -t pane -S -3000 | LC_ALL=C sed 's/ *$//'; }
# open_pane LOCALE: a fresh pane, in the case's work folder, whose shell
# runs in LOCALE.
open_pane() {
  SOCKET="$W/tmux.socket"
  in_tmux new-session -d -s pane -x 200 -y 50 -c "$W/run" \
    "env LC_ALL=$1 bash --norc --noprofile -i"
  STARTED+=("$(in_tmux display-message -p '#{pid}')")
  in_tmux set-option -t pane history-limit 5000 >/dev/null
}
close_pane() { in_tmux kill-server 2>/dev/null || true; }
# status_of MARK: the status after "MARK: status " at the start of a line
# on the screen, or nothing.
status_of() {
  screen | awk -v mark="$1: status " 'index($0, mark) == 1 { status = substr($0, length(mark) + 1) } END { print status }'
}
has_status() { [[ -n $(status_of "$1") ]]; }
# after_enter MARK: Enter, then the shell's status shown after MARK;
# waits for it and fails the case unless it is 0.
after_enter() {
  in_tmux send-keys -t pane Enter
  in_tmux send-keys -t pane -l "echo \"$1: status \$?\""
  in_tmux send-keys -t pane Enter
  wait_until 60 has_status "$1" || return 0
  expect "$1: status" 0 "$(status_of "$1")"
}
# typed MARK TEXT: TEXT typed in the pane (ASCII only) and Enter.
typed() {
  in_tmux send-keys -t pane -l "$2"
  after_enter "$1"
}
# pasted MARK TEXT: TEXT pasted into the pane, as from the clipboard, and
# Enter.
pasted() {
  printf '%s' "$2" >"$W/clipboard"
  in_tmux load-buffer -b clipboard "$W/clipboard"
  in_tmux paste-buffer -d -b clipboard -t pane
  after_enter "$1"
}
# run_where WHERE LOCALE ARGS...: listget ARGS in LOCALE, its standard
# error into a file (WHERE "file") or on the pane's terminal (WHERE
# "terminal", with standard output there too, in a fresh pane); sets
# $SAID, the file that holds what it said.
run_where() {
  local where=$1 locale=$2
  shift 2
  if [[ $where == file ]]; then
    LC_ALL=$locale run_listget "$@"
    SAID="$W/err"
  else
    open_pane "$locale"
    printf '%q ' "$LISTGET" "$@" >"$W/run.sh"
    typed ran "bash $W/run.sh"
    screen >"$W/screen"
    SAID="$W/screen"
  fi
}
# paste_where WHERE COMMAND: COMMAND run by bash (WHERE "file"), or
# pasted into the pane, which is closed then (WHERE "terminal").
paste_where() {
  if [[ $1 == file ]]; then
    bash -c "$2" >"$W/command.out" 2>&1 || fail "the command failed: $(cat "$W/command.out")"
  else
    pasted command "$2"
    close_pane
  fi
}
# said_command SED_SCRIPT: the command that SED_SCRIPT takes from what
# listget said ($SAID), byte for byte.
said_command() { LC_ALL=C sed -n "$1" "$SAID"; }
# expect_form FORM COMMAND: whether COMMAND is in the FORM a shell reads
# back: "plain" ('...', bytes as they are) or "escaped" (bash's $'...',
# printable ASCII only), as a terminal that shows some of its bytes as
# escapes needs it.
expect_form() {
  if [[ $1 == escaped ]]; then
    [[ $2 == *"\$'"* ]] || fail "the command is not in \$'...' form: $2"
    if LC_ALL=C grep -q '[^ -~]' <<<"$2"; then
      fail "the command holds bytes that a terminal shows escaped: $2"
    fi
  else
    [[ $2 != *"\$'"* ]] || fail "the command is in \$'...' form: $2"
  fi
}

# The user name chooses what /me/ names. Alice's download is cut; Bob's
# line for the same path must not resume her file with his bytes, while
# her own line, with a new password, does.
new_case "another user's file is left alone; a changed password is the same URL"
if wget_is_wget2; then
  # Wget2 2.2 answers a server's 401 with an empty user name and password
  # ("Authorization: Basic Og=="), not the URL's: it fetches nothing here.
  echo "SKIP [$CASE] Wget2 sends no user name and password from the URL"
else
  printf 'R\t%s\n' "$alice/me/report.bin" >l.txt
  in_background l.txt
  cut_at_mib l/report.bin
  is_cut_of l/report.bin "$WWW/users/alice/report.bin" ||
    fail "Alice's cut file is not the first part of hers: $(file_size l/report.bin) bytes"
  expect "its record" "http://alice@127.0.0.1:$PORT/me/report.bin" "$(recorded l/report.bin)"
  getfattr -d -m - l/report.bin 2>/dev/null | grep -q s3cret && fail "a password on the disk"
  cp l/report.bin "$W/alice.cut"
  printf 'R\thttp://bob:s3cret-b@127.0.0.1:%s/me/report.bin\n' "$PORT" >l.txt
  run_listget l.txt
  expect_status 0
  expect "Bob's run" "listget: line 1 (R): not fetched: 'l/report.bin' holds the bytes of another URL: http://alice@127.0.0.1:$PORT/me/report.bin
listget: 1 of 1 entries did not complete:
listget:   line 1 (R): not fetched: 'l/report.bin' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'l/report.bin'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'l/report.bin'
listget: 0 of 1 entries complete; 1 to check" "$(report)"
  cmp -s l/report.bin "$W/alice.cut" ||
    fail "Bob's run changed Alice's file: $(file_size l/report.bin) bytes now"
  grep -q ' - bob \[' "$TOP/nginx/logs/access.log" && fail "Bob's download was started"
  printf 'alice:{PLAIN}s3cret-a2\nbob:{PLAIN}s3cret-b\n' >"$TOP/nginx/users"
  printf 'R\thttp://alice:s3cret-a2@127.0.0.1:%s/me/report.bin\n' "$PORT" >l.txt
  mark=$(log_mark)
  run_listget l.txt
  expect_status 0
  expect "Alice's next run" "listget: 1 of 1 entries complete" "$(report)"
  cmp -s l/report.bin "$WWW/users/alice/report.bin" ||
    fail "Alice's file is not hers, byte for byte: $(file_size l/report.bin) bytes"
  expect_answer "$mark" 206  # her file resumed
  printf 'alice:{PLAIN}s3cret-a\nbob:{PLAIN}s3cret-b\n' >"$TOP/nginx/users"
fi

# Where listget takes no lock (flock fails so, or an SMB share, where it
# takes none), the record is read and written all the same: an edited
# line after a cut download is refused, and the file keeps the bytes of
# the URL it records; the line as it was resumes it. The shim is
# preloaded into wget too, which makes none of the calls it changes on an
# http download (GNU Wget locks only its HSTS file, for https).
for setting in SHIM_FLOCK_FAILS_WITH={ENOLCK,EOPNOTSUPP,ENOSYS,EINVAL,EBADF} \
  SHIM_FS_TYPE=0xFF534D42; do
  new_case "no lock ($setting): an edited line after a cut download is refused"
  printf 'X\t%s\n' "$base/held/one/x.bin" >l.txt
  SHIM_BACKGROUND=1 shimmed "$setting" -- l.txt
  cut_at_mib l/x.bin
  # Said once wget has ended, after its last line, cut.
  grep -q "listget: files in 'l' are not locked: " "$W/err" || fail "no notice of the missing locks: $(cat "$W/err")"
  is_cut_of l/x.bin "$WWW/held/one/x.bin" || fail "the cut file is not the first part of one/x.bin"
  expect "its record" "$base/held/one/x.bin" "$(recorded l/x.bin)"
  cp l/x.bin "$W/x.cut"
  printf 'X\t%s\n' "$base/held/two/x.bin" >l.txt
  shimmed "$setting" -- l.txt
  expect_status 0
  expect "the edited line" "listget: line 1 (X): not fetched: 'l/x.bin' holds the bytes of another URL: $base/held/one/x.bin" \
    "$(grep -a '^listget: line' "$W/err")"
  expect "the counts" "listget: 0 of 1 entries complete; 1 to check" "$(tail -n 1 "$W/err")"
  cmp -s l/x.bin "$W/x.cut" || fail "the file changed: $(file_size l/x.bin) bytes"
  printf 'X\t%s\n' "$base/held/one/x.bin" >l.txt
  shimmed "$setting" -- l.txt
  expect "the line as it was" "listget: 1 of 1 entries complete" "$(tail -n 1 "$W/err")"
  cmp -s l/x.bin "$WWW/held/one/x.bin" || fail "x.bin is not one/x.bin: $(file_size l/x.bin) bytes"
done

# A file from before the record (a partial download, or an empty file)
# met by a line that fails: wget writes nothing, so the file is not that
# line's, and keeps no record of it; the line fixed resumes it. A complete
# file, answered 416, is the line's, and keeps its record.
for row in "a closed port|3000" "a closed port|0" "a 404|3000" "a 404|0"; do
  IFS='|' read -r fault size <<<"$row"
  new_case "a file from before, met by $fault, $size bytes: no record stays"
  mkdir l
  head -c "$size" "$WWW/adopt/x.bin" >l/x.bin
  touch -d @1000000000 l/x.bin
  cp l/x.bin "$W/x.before"
  if [[ $fault == "a closed port" ]]; then
    printf 'X\thttp://127.0.0.1:%s/adopt/x.bin\n' "$(closed_port)" >l.txt
  else
    printf 'X\t%s\n' "$base/adopt/missing/x.bin" >l.txt
  fi
  run_listget l.txt
  expect_status 0
  expect "the counts" "listget: 0 of 1 entries complete; $([[ $fault == "a 404" ]] && echo "1 to check" || echo "1 to run again")" \
    "$(tail -n 1 "$W/err")"
  expect "its record" "(none)" "$(recorded l/x.bin)"
  cmp -s l/x.bin "$W/x.before" || fail "its bytes changed"
  expect "its time" 1000000000 "$(stat -c %Y l/x.bin)"
  printf 'X\t%s\n' "$base/adopt/x.bin" >l.txt
  run_listget l.txt
  expect "the line fixed" "listget: 1 of 1 entries complete" "$(report)"
  cmp -s l/x.bin "$WWW/adopt/x.bin" || fail "x.bin is not adopt/x.bin: $(file_size l/x.bin) bytes"
  expect "its record now" "$base/adopt/x.bin" "$(recorded l/x.bin)"
done

new_case "a complete file from before, answered 416, keeps its record"
mkdir l
cp "$WWW/adopt/x.bin" l/x.bin
printf 'X\t%s\n' "$base/adopt/x.bin" >l.txt
mark=$(log_mark)
run_listget l.txt
expect "the report" "listget: 1 of 1 entries complete" "$(report)"
expect_answer "$mark" 416
expect "its record" "$base/adopt/x.bin" "$(recorded l/x.bin)"

# The advice for a file that holds another URL's bytes, each of its
# commands taken from what listget said (a log, or a terminal's screen)
# and run as printed: `rm` to fetch the file from the line's new URL;
# `setfattr -x` for the same file at a mirror; and `setfattr -n ... -v`
# for a file that records the URL without its user name, as 1.6.0 did.
# Each file is first fetched, then cut (half of it is left, with its
# record), then met by the line that it does not record.
advice_case() {
  local kind=$1 list=$2 name=$3 locale=$4 where=$5 form=$6
  local folder=${list//.txt/} first next_url want script command args=("$list")
  # "--" ends listget's options: a list whose name starts with "-" follows.
  if [[ $list == -* ]]; then args=(-- "$list"); fi
  new_case "$kind as printed: '$folder/$name', $locale, on a $where"
  if [[ $kind == own ]] && wget_is_wget2; then
    echo "SKIP [$CASE] Wget2 sends no user name and password from the URL"
    return
  fi
  case $kind in
    rm)
      first="$base/old/pub/$name" next_url="$base/other/$name" want="$WWW/other/$name"
      script="s/.*; to fetch it from this line's URL, remove it: \(rm .*\); only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: .*/\1/p"
      ;;
    clear)
      first="$base/old/pub/$name" next_url="$base/mirror/data/$name" want="$WWW/old/pub/$name"
      script="s/.*; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: \(setfattr -x .*\)$/\1/p"
      ;;
    own)
      first="$alice/me/$name" next_url="$alice/me/$name" want="$WWW/users/alice/$name"
      script="s/.*: if it was fetched as this user, give it this URL's record: \(setfattr -n .*\); if not, remove it to fetch it from this URL: rm .*/\1/p"
      ;;
  esac
  printf 'E\t%s\n' "$first" >"$list"
  LC_ALL=$locale run_listget "${args[@]}"
  expect "the first run" "listget: 1 of 1 entries complete" "$(report)"
  local file="$folder/$name"
  [[ -f $file ]] || return 0
  truncate -s $(($(file_size "$file") / 2)) -- "$file"
  if [[ $kind == own ]]; then
    setfattr -n user.listget.url -v "http://127.0.0.1:$PORT/me/$name" -- "$file"
  fi
  cp -- "$file" "$W/before"
  printf 'E\t%s\n' "$next_url" >"$list"
  run_where "$where" "$locale" "${args[@]}"
  cmp -s -- "$file" "$W/before" || fail "the refused run changed the file"
  grep -a -q -x "listget: 0 of 1 entries complete; 1 to check" "$SAID" ||
    fail "no count of 1 to check: $(report "$SAID")"
  command=$(said_command "$script")
  if [[ -z $command ]]; then
    fail "no $kind command in what listget said: $(report "$SAID")"
    close_pane
    return
  fi
  expect_form "$form" "$command"
  paste_where "$where" "$command"
  case $kind in
    rm) [[ ! -e $file ]] || fail "the file is still there" ;;
    clear) expect "its record" "(none)" "$(recorded "$file")" ;;
    own) expect "its record" "http://alice@127.0.0.1:$PORT/me/$name" "$(recorded "$file")" ;;
  esac
  local mark
  mark=$(log_mark)
  LC_ALL=$locale run_listget "${args[@]}"
  expect "the next run" "listget: 1 of 1 entries complete" "$(report)"
  cmp -s -- "$file" "$want" || fail "the file is not the one its line names: $(file_size "$file") bytes"
  # A file kept is resumed. (One removed holds the new URL's bytes alone.)
  [[ $kind == rm ]] || expect_answer "$mark" 206
}
# KIND|LIST|NAME|LOCALE|WHERE|FORM: on a terminal, a name with a byte
# that it shows escaped comes out in $'...' form: in the C locale any
# byte past 0x7f, in UTF-8 one that is no UTF-8.
while IFS='|' read -r -u 3 kind list name locale where form; do
  advice_case "$kind" "$list" "$name" "$locale" "$where" "$form"
done 3<<ROWS
rm|my list.txt|it's.bin|C.UTF-8|file|plain
clear|-x.txt|café.bin|C|file|plain
own|$(printf 'caf\xe9.txt')|it's.bin|C.UTF-8|file|plain
rm|$(printf '\xe9t\xe9.txt')|café.bin|C|terminal|escaped
clear|it's.txt|café.bin|C.UTF-8|terminal|plain
own|$(printf -- '-my caf\xe9.txt')|日本.bin|C|terminal|escaped
clear|$(printf 'my caf\xe9.txt')|it's.bin|C.UTF-8|terminal|escaped
ROWS

# A mirror move of 20 files, one of them cut: the refusals are one move,
# said once at the time and as one line in the report, whose command, run
# as printed, clears the records of those files alone; the next run
# resumes the cut file and completes them all.
move_case() {
  local locale=$1 where=$2 list=$'my mirror\'s caf\xe9.txt'
  local folder=${list%.txt}
  local name i
  new_case "a mirror move of 20 files, one cut: $locale, on a $where"
  for i in "${!MOVED[@]}"; do
    printf 'F%d\t%s\n' "$((i + 1))" "$base/old/pub/${MOVED[i]}"
  done >"$list"
  LC_ALL=$locale in_background "$list"
  cut_at_mib "$folder/big.bin"
  expect "the first run" "listget: 19 of 20 entries complete; 1 to run again" "$(tail -n 1 "$W/err")"
  [[ -d $folder ]] || return 0
  is_cut_of "$folder/big.bin" "$WWW/old/pub/big.bin" || fail "big.bin is not cut"
  (cd "$folder" && cksum -- *) >"$W/sums.before"
  for i in "${!MOVED[@]}"; do
    printf 'F%d\t%s\n' "$((i + 1))" "$base/mirror/data/${MOVED[i]}"
  done >"$list"
  run_where "$where" "$locale" "$list"
  (cd "$folder" && cksum -- *) >"$W/sums.after"
  cmp -s "$W/sums.before" "$W/sums.after" || fail "the refused run changed files"
  expect "refusals said at once" 1 \
    "$(LC_ALL=C grep -a -c ': not fetched: .* holds the bytes of another URL: ' "$SAID")"
  expect "the report's entry lines" "listget:   lines 1-20 (20 entries): not fetched: their files hold the bytes of the same names at $base/old/pub/, and the list names them at $base/mirror/data/; if that is a move (the same files at another place), keep them and clear their records: for f in" \
    "$(grep -a '^listget:   line' "$SAID" | LC_ALL=C sed 's/ for f in .*/ for f in/')"
  grep -a -q -x "listget: 0 of 20 entries complete; 20 to check" "$SAID" ||
    fail "no count of 20 to check: $(report "$SAID")"
  local command
  command=$(said_command "s/.*; if that is a move (the same files at another place), keep them and clear their records: \(for f in .*; done\); if not, remove the files to fetch them from the list's URLs$/\1/p")
  if [[ -z $command ]]; then
    fail "no command in what listget said"
    close_pane
    return
  fi
  expect_form "$([[ $where == terminal && $locale == C ]] && echo escaped || echo plain)" "$command"
  paste_where "$where" "$command"
  for name in "${MOVED[@]}"; do
    expect "$name: its record" "(none)" "$(recorded "$folder/$name")"
  done
  LC_ALL=$locale run_listget "$list"
  expect "the next run" "listget: 20 of 20 entries complete" "$(report)"
  wait_until 10 served_with 206 /mirror/data/big.bin || true  # big.bin resumed
  for name in "${MOVED[@]}"; do
    cmp -s -- "$folder/$name" "$WWW/old/pub/$name" || fail "$name is not the source's, byte for byte"
    expect "$name: its record now" "$base/mirror/data/$name" "$(recorded "$folder/$name")"
  done
}
move_case C.UTF-8 file
move_case C terminal

finish

# A passing error on the way to the lock (EIO, as a soft NFS mount or a
# failing disk gives it) never lets wget start without the lock. strace
# makes each system call that looks at, opens or locks the destination
# (or works in its folder) fail once, in turn; after each run either wget
# ran holding the lock on the file, or it did not start at all and the
# entry failed with its reason. Line 2, the same name with another URL, is
# never fetched into line 1's file, whatever became of line 1.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

new_case "strace can inject faults here"
if ! strace -o /dev/null -e inject=getpid:error=EIO true 2>"$W/err"; then
  echo "SKIP [$CASE] strace can't trace here: $(head -n 1 "$W/err")"
  finish
  exit 0
fi

# The system calls that reach the destination, under any C library's
# names for them.
calls_to_break=(stat lstat fstat newfstatat statx open openat fstatfs flock
  fcntl readlinkat)

# injected_run SCENARIO CALL N: runs listget with the Nth CALL on the
# destination or its folder failing with EIO; returns 1 when there was no
# Nth such call.
injected_run() {
  local scenario=$1 call=$2 n=$3
  rm -rf l "$FAKE_WGET_LOG"/call.* "$W/trace"
  mkdir l
  case $scenario in
    partial) printf 'partial' >l/a ;;
    link) ln -s target l/a ;;
    held) printf 'partial' >l/a ;;
  esac
  local holding=()
  if [[ $scenario == held ]]; then holding=(--holding l/a); fi
  FAKE_WGET_WRITE=1 traced "${holding[@]}" -P "$PWD/l" -P l -P l/a -P "$PWD/l/a" \
    -P "$PWD/l/target" -e trace="$call" -e inject="$call:error=EIO:when=$n"
  grep -q INJECTED "$W/trace"
}

# The file that wget must hold when it runs.
target_of() { [[ $1 == link ]] && echo l/target || echo l/a; }

for scenario in missing partial link held; do
  new_case "a passing EIO on the way to the lock: $scenario file"
  printf 'S1\thttp://h/one/a\nS2\thttp://h/two/a\n' >l.txt
  runs=0
  for call in "${calls_to_break[@]}"; do
    for ((n = 1; n <= 30; n++)); do
      injected_run "$scenario" "$call" "$n" || break
      runs=$((runs + 1))
      at="$call #$n"
      # An entry's failure leaves the run going (0); a step of listget's
      # own that fails ends it with a message (1); nothing ends it else.
      ((STATUS <= 1)) || fail "$at: listget ended with status $STATUS"
      ((STATUS == 0)) || [[ -s $W/err ]] || fail "$at: status $STATUS, and no message"
      grep -q "http://h/two/a" "$FAKE_WGET_LOG"/call.*.args 2>/dev/null &&
        fail "$at: line 2's URL was fetched"
      if (($(calls) > 0)); then
        [[ $scenario != held ]] || fail "$at: wget ran beside the lock's holder"
        expect "$at: wget's descriptor" "$W/run/$(target_of "$scenario")" \
          "$(sed 's/^[0-9]* -> //' "$FAKE_WGET_LOG/call.1.fds")"
      elif [[ $scenario != held ]] || ! grep -q "another process is writing" "$W/err"; then
        # The step that failed: the lock itself, or opening (or making)
        # the file; a look at it may be either.
        case $call in
          flock | fcntl | fstatfs) step=lock ;;
          open | openat | readlinkat | lstat) step=open ;;
          *) step="\(open\|lock\)" ;;
        esac
        grep -q "^listget: line 1 (S1): cannot $step its file: Input/output error$" "$W/err" ||
          fail "$at: no wget, and not the reason wanted: $(head -n 3 "$W/err")"
      fi
      if [[ $scenario == partial || $scenario == held ]]; then
        [[ $(head -c 7 l/a 2>/dev/null) == partial ]] || fail "$at: the partial file lost its bytes"
      fi
    done
  done
  # Enough calls were broken that the test means something.
  ((runs >= 10)) || fail "only $runs calls were broken"
done

# An error that lasts, which wget meets as well, is wget's to report:
# EILSEQ, as exfat-fuse gives it on every call for a name that is not
# UTF-8 (tests/cli/case_folding_test.sh meets it on a real exFAT image).
# wget runs, unlocked, and the entry is not one to run again.
new_case "a name the file system can't hold, on every call"
printf 'S1\thttp://h/one/a\n' >l.txt
rm -rf l
mkdir l
FAKE_WGET_EXIT=3 traced -P "$PWD/l/a" -P l/a -e trace=%file -e inject=%file:error=EILSEQ
grep -q INJECTED "$W/trace" || fail "no call on the file was broken"
expect_status 0
expect "calls" 1 "$(calls)"
expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); check the folder: room on its disk, and the right to write there
listget: 0 of 1 entries complete; 1 to check"

# A name that the look finds free, but that the file system refuses when
# the file is made for the lock (a file system may look a name up as
# missing and check it only when it makes the file): too long, or one it
# can't hold (EINVAL: a FAT drive's '?' or ':', which its look-up finds
# missing). wget's own open meets the same: wget runs and says so, and
# the entry is not one to run again.
for error in ENAMETOOLONG EILSEQ EINVAL; do
  new_case "a name refused only when its file is made: $error"
  printf 'S1\thttp://h/one/a\n' >l.txt
  rm -rf l
  mkdir l
  FAKE_WGET_EXIT=3 traced -P "$PWD/l/a" -P l/a \
    -e trace=open,openat,creat -e inject=open,openat,creat:error="$error"
  grep -q 'O_CREAT.*INJECTED' "$W/trace" || fail "the file's making was not refused"
  expect_status 0
  expect "calls" 1 "$(calls)"
  # A name that its folder can't take is the list's to mend.
  if [[ $error == ENAMETOOLONG ]]; then
    expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); fix the list: its file name, all that follows the URL's last \"/\", is longer than the folder takes ($(getconf NAME_MAX l) bytes)
listget: 0 of 1 entries complete; 1 to fix in the list"
  else
    expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); check the folder: room on its disk, and the right to write there
listget: 0 of 1 entries complete; 1 to check"
  fi
done

finish

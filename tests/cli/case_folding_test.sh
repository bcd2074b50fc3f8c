# Names that differ only in case: two files where the folder tells case
# apart, one file where it folds case (exFAT and FAT on USB drives and SD
# cards, SMB shares, ext4 casefold folders). There, two URLs whose names
# differ only in case must not both be fetched into the one file.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

new_case "a folder that tells case apart: two names, two files"
printf 'S1\thttp://h/one/data.bin\nS2\thttp://h/two/DATA.bin\n' >l.txt
FAKE_WGET_WRITE=1 run_listget l.txt
expect_status 0
expect "calls" 2 "$(calls)"
grep -q "not fetched" "$W/err" && fail "a name in another case taken for the same file"
expect "the files" $'DATA.bin\ndata.bin' "$(LC_ALL=C ls l)"

# To know whether the folder folds case, listget makes a file there, looks
# it up in upper case and removes it. A stop signal meanwhile is held
# until the file is gone; then listget ends by it (a SIGTERM once the
# entry, not fetched, and the report are out).
ulimit -c 0  # SIGQUIT's end dumps no core
for stop in "INT 130" "QUIT 131" "HUP 129" "TERM 143"; do
  read -r signal status <<<"$stop"
  new_case "SIG$signal during the look at case: it ends listget, and leaves no file"
  printf 'S1\thttp://h/a\n' >l.txt
  shimmed SHIM_RAISE_AT_CASE_PROBE="$signal" -- l.txt
  expect "ended by SIG$signal" "$status" "$STATUS"
  expect "calls" 0 "$(calls)"
  if [[ $signal == TERM ]]; then
    expect_out "Download tool start:
S1 start ...

S1 finished"
    expect "the closing line" "listget: 0 of 1 entries complete; 1 to run again; the run stopped at line 1 by SIGTERM: the lines after it were not read" "$(tail -n 1 "$W/err")"
  else
    expect_out "Download tool start:
S1 start ..."
  fi
  expect "what l/ holds" "" "$(ls -A l)"
done

# An exFAT image, mounted by the kernel where it has exFAT, else through
# FUSE (exfat-fuse). Either needs root and a loop device: exfat-fuse, run
# by root, mounts as fuseblk, which takes a block device only ("Block
# device required" for the image file itself). When it can't be mounted,
# $why says why.
#
# The loop device goes with its last user: mount -o loop sets it up so
# (autoclear), and losetup -d on a device in use only marks it so, which
# is done here once exfat-fuse has mounted it. The image's mount, also
# that of a test killed before its EXIT trap (the dead FUSE connection
# stays mounted), is for the sweep after the run
# (tests/sweep_leftovers.sh) to take down.
mount_exfat() {
  ((EUID == 0)) || { why="not root"; return 1; }
  command -v mkfs.exfat >/dev/null || { why="no mkfs.exfat (exfatprogs)"; return 1; }
  truncate -s 8M "$TOP/exfat.img"
  mkfs.exfat "$TOP/exfat.img" >/dev/null 2>&1 || { why="mkfs.exfat failed"; return 1; }
  mkdir "$TOP/exfat"
  if grep -qw exfat /proc/filesystems &&
    mount -t exfat -o loop "$TOP/exfat.img" "$TOP/exfat" 2>/dev/null; then
    return 0
  fi
  command -v mount.exfat-fuse >/dev/null || { why="no exFAT in the kernel, no exfat-fuse"; return 1; }
  [[ -c /dev/fuse ]] || { why="no /dev/fuse"; return 1; }
  loop=$(losetup --find --show "$TOP/exfat.img" 2>&1) || { why="no loop device: $loop"; loop=""; return 1; }
  # In the foreground (-d), so that its pid is the one started here.
  mount.exfat-fuse -d "$loop" "$TOP/exfat" >"$TOP/exfat-fuse.log" 2>&1 &
  fuse_pid=$!
  started "$fuse_pid"
  if ! wait_until 30 mountpoint -q "$TOP/exfat"; then
    why="exfat-fuse did not mount: $(tail -n 1 "$TOP/exfat-fuse.log")"
    return 1
  fi
  losetup -d "$loop"
  loop=""
}

# image_released: whether no loop device holds the image any more.
image_released() { [[ -z $(losetup -j "$TOP/exfat.img" 2>/dev/null) ]]; }

unmount_exfat() {
  if mountpoint -q "$TOP/exfat" 2>/dev/null; then
    umount "$TOP/exfat" 2>"$TOP/umount.err" || fail "umount $TOP/exfat: $(cat "$TOP/umount.err")"
  fi
  if [[ -n ${fuse_pid:-} ]]; then
    wait_bounded "$fuse_pid" "exfat-fuse, after the unmount of $TOP/exfat"
    fuse_pid=""
  fi
  if [[ -n ${loop:-} ]]; then
    losetup -d "$loop" 2>/dev/null || true
    loop=""
  fi
  if [[ -e $TOP/exfat.img ]] && command -v losetup >/dev/null; then
    wait_until 30 image_released || losetup -j "$TOP/exfat.img"
  fi
}

trap 'unmount_exfat; cleanup' EXIT
loop="" fuse_pid="" why=""
exfat=0
if mount_exfat; then exfat=1; fi

# in_exfat: enters the exFAT folder, or says why the case is skipped and
# returns 1.
in_exfat() {
  if ((exfat == 0)); then
    echo "SKIP [$CASE] no exFAT image can be mounted here: $why"
    return 1
  fi
  cd "$TOP/exfat"
}

# no_record FOLDER: what listget says once a run about an exFAT folder:
# it keeps no user attributes.
no_record() {
  echo "listget: files in '$1' can't keep the URL they come from (Operation not supported): this run gives each file one URL, but a later run, a part of the list or an edited list may add another URL's bytes to a file there"
}
NO_RECORD=$(no_record l)

# expect_second_refused FIRST SECOND: lines 1 and 2 had those names, and
# line 2, one file with line 1's, was not fetched.
expect_second_refused() {
  expect "$1 then $2: exit status" 0 "$STATUS"
  expect "$1 then $2: calls" 1 "$(calls)"
  expect "$1 then $2: standard error" "$NO_RECORD
listget: line 2 (S2): not fetched: 'l/$2' is the file of line 1, which has another URL
listget: 1 of 2 entries did not complete:
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list" "$(cat "$W/err")"
}

new_case "an exFAT folder: one name in two cases is one file"
if in_exfat; then
  # Both orders, letters beyond ASCII that exFAT folds too, with the file
  # there from an earlier run, and after line 1's wget failed and its
  # empty file went: line 2's URL is never fetched into line 1's file.
  for pair in "data.bin DATA.bin" "DATA.bin data.bin" "é.bin É.bin" \
    "σ.bin Σ.bin" "ς.bin Σ.bin" "ς.bin σ.bin" "ω.bin Ω.bin" "ÿ.bin Ÿ.bin" \
    "ａ.bin Ａ.bin"; do
    read -r first second <<<"$pair"
    for earlier in none partial failed; do
      rm -rf l "$FAKE_WGET_LOG"/call.*
      mkdir l
      [[ $earlier == partial ]] && printf 'partial' >"l/$first"
      printf 'S1\thttp://h/one/%s\nS2\thttp://h/two/%s\n' "$first" "$second" >l.txt
      if [[ $earlier == failed ]]; then
        FAKE_WGET_EXIT=8 run_listget l.txt
        report="listget: 2 of 2 entries did not complete:
listget:   line 1 (S1): wget exit status 8 (server error response); check the URL or the server"
        counts="0 of 2 entries complete; 1 to check, 1 to fix in the list"
      else
        run_listget l.txt
        report="listget: 1 of 2 entries did not complete:"
        counts="1 of 2 entries complete; 1 to fix in the list"
      fi
      at="$first then $second, file $earlier"
      expect "$at: exit status" 0 "$STATUS"
      expect "$at: calls" 1 "$(calls)"
      expect "$at: standard error" "$NO_RECORD
listget: line 2 (S2): not fetched: 'l/$second' is the file of line 1, which has another URL
$report
listget:   line 2 (S2): not fetched: its file name is taken by line 1 for another URL; fix the list
listget: $counts" "$(cat "$W/err")"
    done
  done
  cd "$W/run"
fi

# exfat-fuse reads a name as UTF-8 whatever the locale, and leniently:
# forms of 5 and 6 bytes, overlong forms, surrogates written one by one
# (CESU-8), values past U+10FFFF (which it stores in the supplementary
# planes), and a NUL written overlong, which ends the name there. In a
# Latin-1 locale such bytes are a list's characters like any others.
new_case "an exFAT folder in a Latin-1 locale: names as exfat-fuse reads them"
if in_exfat; then
  export LOCPATH="$TOP/locales"
  mkdir -p "$LOCPATH"
  localedef -i en_US -f ISO-8859-1 "$LOCPATH/en_US.ISO-8859-1"
  # Each pair is one file there: "A" in 5 and 6 bytes; U+10400 in 4 bytes
  # and in CESU-8; U+10000 and 0x110000; "x" and "x", NUL, ".bin". And
  # two names that exfat-fuse 1.3.0 (Debian 11) reads as one, "x\u0430"
  # and "x\u0410" in a form that takes any byte after a lead byte as a
  # continuation byte (later versions refuse that name).
  for pair in 'xa x\370\200\200\201\201' 'xA x\374\200\200\200\201\201' \
    'x\360\220\220\200 x\355\240\201\355\260\200' \
    'x\360\220\200\200 x\364\220\200\200' 'x x\300\200.bin' \
    'x\320\260.bin x\320\320.bin'; do
    read -r first second <<<"$pair"
    first=$(printf '%b' "$first") second=$(printf '%b' "$second")
    rm -rf l "$FAKE_WGET_LOG"/call.*
    printf 'S1\thttp://h/one/%s\nS2\thttp://h/two/%s\n' "$first" "$second" >l.txt
    LC_ALL=en_US.ISO-8859-1 run_listget l.txt
    expect_second_refused "$first" "$second"
  done
  cd "$W/run"
fi

# A list named ".txt" has its own folder for destination. On exFAT through
# FUSE, the list's name in other case is another inode, not the list's:
# the name alone tells that it is the list.
new_case "an exFAT folder: the list named .txt, named in other case"
if in_exfat; then
  for name in .TXT .tXt; do
    rm -rf lt "$FAKE_WGET_LOG"/call.*
    mkdir lt
    printf 'S1\thttp://h/x/%s\nS2\thttp://h/b\n' "$name" >lt/.txt
    before=$(cat lt/.txt)
    FAKE_WGET_WRITE=1 run_listget lt/.txt
    expect "$name: exit status" 0 "$STATUS"
    expect "$name: calls" 1 "$(calls)"
    expect "$name: the one wget" "http://h/b" "$(args_of 1 | tail -n 1)"
    # Under both names: each inode has a page cache of its own.
    expect "$name: the list" "$before" "$(cat lt/.txt)"
    expect "$name: the list as lt/$name" "$before" "$(cat "lt/$name")"
    expect "$name: standard error" "listget: line 1 (S1): not fetched: 'lt//$name' is the list file itself
fake wget log: lt//b
$(no_record lt/)
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): not fetched: its file is the list file; fix the list
listget: 1 of 2 entries complete; 1 to fix in the list" "$(cat "$W/err")"
  done
  cd "$W/run"
fi

# exFAT keeps names in UTF-16: exfat-fuse refuses one that is not UTF-8
# with EILSEQ, whatever call meets it, and for good. wget meets that error
# itself, as it would meet a folder it may not write to: listget starts it
# and reports what it says, never "to run again". The name comes from a
# list read in Latin-1, where its byte is a letter.
new_case "an exFAT folder: a name it can't hold is wget's to meet"
refused=""
if in_exfat; then
  mkdir bad
  name=$(printf 'caf\xe9.bin')
  refused=$( (: >"bad/$name") 2>&1) && refused="it takes the name"
  refused=${refused##*: }
fi
if ((exfat == 0)); then
  :
elif [[ $refused != "Invalid or incomplete multibyte or wide character" ]]; then
  echo "SKIP [$CASE] this exFAT driver does not refuse a name that is not UTF-8 with EILSEQ: $refused"
else
  export LOCPATH="$TOP/locales"
  mkdir -p "$LOCPATH"
  localedef -i en_US -f ISO-8859-1 "$LOCPATH/en_US.ISO-8859-1"
  printf 'S1\thttp://h/one/%s\n' "$name" >bad.txt
  LC_ALL=en_US.ISO-8859-1 FAKE_WGET_EXIT=3 run_listget bad.txt
  expect_status 0
  expect "calls" 1 "$(calls)"
  expect "wget's file" "--output-document=bad/$name" "$(sed -n 4p "$FAKE_WGET_LOG/call.1.args" 2>/dev/null)"
  expect_err "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): wget exit status 3 (file I/O error); check the folder: room on its disk, and the right to write there
listget: 0 of 1 entries complete; 1 to check"
fi
cd "$W/run"

unmount_exfat
finish

# Lists as people have them, fetched with the real wget from nginx on
# 127.0.0.1: a sequencing archive's file report and a manifest whose URL
# stands before a size, a checksum or a note; the archive's paired files
# joined by ";"; a spreadsheet saved with quoted cells, CRLF line ends and
# a byte-order mark; a URL list for `wget -i` with comments and blank
# lines; a presigned link whose name is longer than the folder takes; a
# refused connection; lists saved as UTF-16 and as CP1252; a photo list
# whose first copy of a name is gone. Checked: what reaches nginx, the
# report and its closing line, and the files, byte for byte. Every command
# that listget prints to mend or convert a list is run as printed, and the
# next run over the mended list fetches every URL of it.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"

# serve PATH [SIZE]: a file of random bytes that nginx serves at /PATH.
serve() {
  mkdir -p "$WWW/${1%/*}"
  head -c "${2:-3000}" /dev/urandom >"$WWW/$1"
}
ENA=vol1/fastq/SRR100
for path in 001/SRR1000001_1 001/SRR1000001_2 002/SRR1000002 \
  003/SRR1000003_1 003/SRR1000003_2; do
  serve "$ENA/$path.fastq.gz" $((2000 + RANDOM % 2000))
done
for name in a b c d; do serve "data/$name.bin"; done
for path in h2/photos/IMG_0001.jpg h3/photos/IMG_0001.jpg h3/photos/IMG_0002.jpg; do
  serve "$path"
done
# /mirror/ serves /data/'s files.
SERVER_LOCATIONS="location /mirror/ { alias $WWW/data/; }"
start_server
base="http://127.0.0.1:$PORT"
here="127.0.0.1:$PORT"

# wget's proxy is a stand-in on 127.0.0.1 that writes down each request's
# URI and answers 404, and 127.0.0.1 is reached directly: a word that
# wget takes for a host name (a header's "url", a size, a note) goes to no
# resolver, and reaches the stand-in as a URI with a scheme (proxied).
# Such a request fails as a server's error does, with status 8, with GNU
# Wget and Wget2 alike, where a resolver would have failed it with status
# 4. (Wget2 2.2 ends with status 0 on a 400 or a 403, which nginx would
# answer.) Wget2 reads the environment, GNU Wget its startup file too.
perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0,
    Listen => 16, ReuseAddr => 1) or die "proxy: $!\n";
  open(my $log, ">>", $ARGV[0]) or die; $log->autoflush(1);
  open(my $f, ">", "$ARGV[1].new") or die; print $f $s->sockport, "\n"; close $f;
  rename("$ARGV[1].new", $ARGV[1]) or die;
  while (my $c = $s->accept) {
    my $line = <$c>;
    while (my $header = <$c>) { last if $header =~ /^\r?\n$/ }
    my (undef, $uri) = split / /, $line // "";
    print $log ($uri // ""), "\n";
    print $c "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    close $c;
  }' "$TOP/proxy.log" "$TOP/proxy.port" &
started "$!"
wait_for "$TOP/proxy.port"
proxy="http://127.0.0.1:$(cat "$TOP/proxy.port")"
export http_proxy="$proxy/" https_proxy="$proxy/" ftp_proxy="$proxy/" no_proxy=127.0.0.1
unset HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY all_proxy NO_PROXY
printf 'use_proxy = on\nhttp_proxy = %s/\nhttps_proxy = %s/\nftp_proxy = %s/\nno_proxy = 127.0.0.1\n' \
  "$proxy" "$proxy" "$proxy" >"$TOP/wgetrc"
export WGETRC="$TOP/wgetrc"

# The check that a script makes of a run's report, kept in run.err, that
# every URL of the list was fetched: every entry complete, or the only
# entries to fix are lines with no URL at all. README is to give it as it
# stands here.
read -r FETCHED_CHECK <<'CHECK'
tail -n 1 run.err | grep -Eqx 'listget: ([0-9]+) of \1 entries complete|listget: [0-9]+ of [0-9]+ entries complete; ([0-9]+) to fix in the list, \2 of them no URL at all .*'
CHECK

# list_case NAME: a fresh case, and the marks of nginx's log and the
# proxy's at its start.
list_case() {
  new_case "$1"
  MARK=$(wc -l <"$TOP/nginx/logs/access.log")
  PROXY_MARK=$(wc -l <"$TOP/proxy.log")
}
# requests: the URI of each request that nginx has logged in this case,
# one a line.
requests() { tail -n "+$((MARK + 1))" "$TOP/nginx/logs/access.log" | awk '{ print $7 }'; }
# proxied: the URIs that reached the proxy in this case: the words that
# wget was handed and took for a host, without the default port that
# Wget2 writes in ("http://url:80/").
proxied() { tail -n "+$((PROXY_MARK + 1))" "$TOP/proxy.log" | sed -E 's#^(http://[^/]*):80/#\1/#'; }
# logged COUNT: waits until nginx and the proxy have logged COUNT requests
# in this case: nginx logs an answer once it is sent, which may be after
# wget has ended.
has_logged() { (($(requests | wc -l) + $(proxied | wc -l) >= $1)); }
logged() { wait_until 10 has_logged "$1" || true; }
# expect_not_handed WORD...: no word that wget took for a host holds one
# of WORD (a size, a checksum, a note).
expect_not_handed() {
  local word
  for word; do
    if proxied | grep -qiF -- "$word"; then fail "wget was handed \"$word\": $(proxied | tr '\n' ' ')"; fi
  done
}
# asked_for PATH: whether nginx has logged a request for PATH in this case.
asked_for() { requests | awk -v path="$1" '$1 == path { found = 1 } END { exit !found }'; }
# report: listget's own lines in $W/err.
report() { grep -a '^listget:' "$W/err" || true; }
# any_status: its input with wget's status taken out of the report's lines
# about lines to fix: what wget makes of a line that is no URL (a comment,
# a header's word, a URL in quotes, a name too long) is its own, and GNU
# Wget and Wget2 differ there.
any_status() { sed -E '/; fix the list/s/wget exit status [0-9]+( \([^)]*\))?/wget exit status N/'; }
# expect_report EXPECTED [SED_SCRIPT]: the report, or the part of it that
# SED_SCRIPT prints, is EXPECTED but for wget's status on lines to fix.
expect_report() {
  expect "the report" "$(any_status <<<"$1")" "$(report | sed -n "${2:-p}" | any_status)"
}
# printed_commands: the commands that listget printed in $W/err to mend
# or to convert the list, one a line, in order: each follows a ": " and
# starts with "mv '", at the end of its line.
printed_commands() { sed -n "s/^.*: \(mv '.*\)\$/\1/p" "$W/err"; }
# run_printed COUNT: runs the commands that listget printed, each with
# bash in the case's folder, as a user pastes them; fails the case unless
# there are COUNT of them.
run_printed() {
  local commands command
  commands=$(printed_commands)
  expect "commands printed" "$1" "$(printf '%s' "$commands" | grep -c '^' || true)"
  while IFS= read -r command; do
    [[ -n $command ]] || continue
    bash -c "$command" >"$W/command.out" 2>&1 </dev/null ||
      fail "the printed command failed: $command: $(cat "$W/command.out")"
  done <<<"$commands"
}
# expect_fetched VERDICT: what FETCHED_CHECK says of the last run: "yes"
# or "no".
expect_fetched() {
  local said=no
  cp "$W/err" run.err
  if eval "$FETCHED_CHECK"; then said=yes; fi
  expect "the check that every URL was fetched" "$1" "$said"
}
# expect_files FOLDER PATH...: each /PATH that nginx serves is in FOLDER
# under its name, byte for byte.
expect_files() {
  local folder=$1 path
  shift
  for path; do
    cmp -s -- "$folder/${path##*/}" "$WWW/$path" ||
      fail "$folder/${path##*/} is not /$path: $(file_size "$folder/${path##*/}") bytes"
  done
}
# trail ID...: the trail of entries with these ids, as listget writes it.
trail() {
  local id
  echo "Download tool start:"
  for id; do printf '%s start ...\n\n%s finished\n' "$id" "$id"; done
}

# What wget is handed for a host reaches the proxy, or the checks that no
# size is handed would check nothing.
list_case "wget's proxy is the stand-in"
wget --tries=1 -O /dev/null http://no-such-host/ >"$W/out" 2>&1 </dev/null || true
reached_proxy() { proxied | grep -qx -F "http://no-such-host/"; }
wait_until 10 reached_proxy ||
  fail "a host name did not reach the proxy: what wget is handed can't be told: $(cat "$W/out")"

# The URL in another field than the last, which holds what can't be a URL.
# The line is not handed to wget: nothing of it reaches nginx, and the
# report says which field holds the URL, with a command that puts it last.
# The archive's file report (its URLs given with a scheme here) and its
# header, a manifest without a header, each with the size, the size in MB
# or the checksum last; a header-less manifest's line 1 is no header.
r1="$base/$ENA/001/SRR1000001_1.fastq.gz"
r2="$base/$ENA/002/SRR1000002.fastq.gz"
md5_of() { md5sum "$WWW/$1" | cut -d ' ' -f 1; }
list_case "a file report: fastq_ftp, fastq_md5, fastq_bytes"
{
  printf 'fastq_ftp\tfastq_md5\tfastq_bytes\n'
  for path in "$ENA/001/SRR1000001_1.fastq.gz" "$ENA/002/SRR1000002.fastq.gz"; do
    printf '%s\t%s\t%s\n' "$base/$path" "$(md5_of "$path")" "$(file_size "$WWW/$path")"
  done
} >report.txt
run_listget report.txt
expect_status 0
expect "the trail" "$(trail fastq_ftp "$r1" "$r2")" "$(trail_of "$W/out")"
logged 1
expect_not_handed "$(file_size "$WWW/$ENA/001/SRR1000001_1.fastq.gz")" "$(md5_of "$ENA/001/SRR1000001_1.fastq.gz")" \
  "$(file_size "$WWW/$ENA/002/SRR1000002.fastq.gz")" "$(md5_of "$ENA/002/SRR1000002.fastq.gz")"
asked_for "/$ENA/001/SRR1000001_1.fastq.gz" && fail "line 2's URL was fetched"
expect_report "listget: 3 of 3 entries did not complete:
listget:   line 1 (fastq_ftp): wget exit status 8 (server error response); fix the list: line 1 looks like a header (its URL has no scheme, and no \".\" or \":\" in its host): remove it
listget:   line 2 ($r1): not fetched: its last field is no URL; fix the list: the URL is field 1; listget takes the last field
listget:   line 3 ($r2): not fetched: its last field is no URL; fix the list: the URL is field 1; listget takes the last field
listget:   2 lines (line 2 and 1 more) hold the URL in field 1 and no URL last, where listget takes it from: where every line is so, this puts that field's URL last too, and keeps the list as 'report.txt.orig': mv 'report.txt' 'report.txt.orig' && awk -F '\\t' -v OFS='\\t' -v RS='\\r\\n|\\r|\\n' '{ gsub(/^[ \\t]+|[ \\t]+\$/, \"\"); n = split(\$1, u, \"\\n\"); for (i = 1; i <= n; i++) { v = u[i]; gsub(/^\"|\"\$/, \"\", v); print \$0, v } }' 'report.txt.orig' >'report.txt'
listget: 0 of 3 entries complete; 3 to fix in the list, 1 of them no URL at all (blank, comment or header lines)"
expect_fetched no
run_printed 1
run_listget report.txt
expect_files report "$ENA/001/SRR1000001_1.fastq.gz" "$ENA/002/SRR1000002.fastq.gz"
expect "the closing line after the mend" "listget: 2 of 3 entries complete; 1 to fix in the list, 1 of them no URL at all (blank, comment or header lines)" "$(tail -n 1 "$W/err")"
expect_fetched yes

# kind VALUE: the last field of a manifest's line for /PATH: its size in
# bytes, its size in MB, or its checksum.
for kind in bytes MB md5; do
  list_case "a manifest without a header: name, URL, size ($kind)"
  for name in a b; do
    case $kind in
      bytes) last=$(file_size "$WWW/data/$name.bin") ;;
      MB) last=0.2 ;;
      md5) last="md5:$(md5_of "data/$name.bin")" ;;
    esac
    printf '%s.bin\t%s\t%s\n' "$name" "$base/data/$name.bin" "$last"
  done >manifest.txt
  run_listget manifest.txt
  expect_status 0
  expect "the trail" "$(trail a.bin b.bin)" "$(trail_of "$W/out")"
  expect "what reached nginx" "" "$(requests)"
  expect_report "listget: 2 of 2 entries did not complete:
listget:   line 1 (a.bin): not fetched: its last field is no URL; fix the list: the URL is field 2; listget takes the last field
listget:   line 2 (b.bin): not fetched: its last field is no URL; fix the list: the URL is field 2; listget takes the last field" 1,3p
  expect "the closing line" "listget: 0 of 2 entries complete; 2 to fix in the list" "$(tail -n 1 "$W/err")"
  run_printed 1
  run_listget manifest.txt
  expect_files manifest data/a.bin data/b.bin
  expect "the closing line after the mend" "listget: 2 of 2 entries complete" "$(tail -n 1 "$W/err")"
  expect_fetched yes
done

# A manifest saved from a spreadsheet whose first column, the name, was
# left empty: every line starts with a TAB. Where listget names the field
# that holds the URL, its command must take that field: run as printed (a
# round for each command, up to three), the commands mend the list, and a
# run over it fetches every URL.
list_case "a manifest whose first column is empty"
for name in a b; do
  printf '\t%s\t%s\n' "$base/data/$name.bin" "$(file_size "$WWW/data/$name.bin")"
done >blank-names.txt
run_listget blank-names.txt
expect_status 0
expect "what reached nginx" "" "$(requests)"
rounds=0
while [[ -n $(printed_commands) ]] && ((rounds++ < 3)); do
  run_printed "$(printed_commands | grep -c '^')"
  run_listget blank-names.txt
done
expect_files blank-names data/a.bin data/b.bin
expect_fetched yes

# A spreadsheet saved as TSV with a notes column after the URL, every
# cell in quotes, CRLF line ends and a byte-order mark: a note (blanks, or
# blanks before a "/") is no URL, and the URL in quotes is one. A line
# without a note has its URL in quotes last, as has the header: they get
# the quotes' command. Both commands run, in turn.
list_case "a spreadsheet with a notes column, quoted cells, CRLF and a BOM"
printf '\xef\xbb\xbf"id"\t"url"\t"notes"\r\n"S1"\t"%s"\t"checked by Ann"\r\n"S2"\t"%s"\t\r\n"S3"\t"%s"\t"copy on /mnt/archive"\r\n' \
  "$base/data/a.bin" "$base/data/b.bin" "$base/data/c.bin" >sheet.txt
run_listget sheet.txt
expect_status 0
expect "the trail" "$(trail '"id"' '"S1"' '"S2"' '"S3"')" "$(trail_of "$W/out")"
logged 1
expect_not_handed checked archive
asked_for /data/a.bin && fail "line 2's URL was fetched"
asked_for /data/c.bin && fail "line 4's URL was fetched"
wget_is_wget2 || wget_said "Scheme missing" || fail "wget did not say that the URL in quotes has no scheme"
expect_report "listget: 4 of 4 entries did not complete:
listget:   line 1 (\"id\"): wget exit status 8 (server error response); fix the list: its URL is in quotes (see below)
listget:   line 2 (\"S1\"): not fetched: its last field is no URL; fix the list: the URL is field 2; listget takes the last field
listget:   line 3 (\"S2\"): wget exit status 1 (generic error); fix the list: its URL is in quotes (see below)
listget:   line 4 (\"S3\"): not fetched: its last field is no URL; fix the list: the URL is field 2; listget takes the last field" 1,5p
expect "the closing line" "listget: 0 of 4 entries complete; 4 to fix in the list" "$(tail -n 1 "$W/err")"
run_printed 2
run_listget sheet.txt
expect_files sheet data/a.bin data/b.bin data/c.bin
expect "the trail after the mends" "$(trail id S1 S2 S3)" "$(trail_of "$W/out")"
expect "the closing line after the mends" "listget: 3 of 4 entries complete; 1 to fix in the list, 1 of them no URL at all (blank, comment or header lines)" "$(tail -n 1 "$W/err")"
expect_fetched yes

# A last field that wget could fetch is always handed to it: a mirror's
# URL without a scheme, after the URL with one.
list_case "a last field that wget could fetch"
printf 'S1\t%s\t%s\n' "$base/data/a.bin" "$here/mirror/a.bin" >mirror.txt
run_listget mirror.txt
expect_status 0
wait_until 10 asked_for /mirror/a.bin || true
asked_for /data/a.bin && fail "the URL of field 2 was fetched"
expect_files mirror data/a.bin
expect "the closing line" "listget: 1 of 1 entries complete" "$(tail -n 1 "$W/err")"

# The archive's file report as it gives it: run_accession, fastq_ftp,
# fastq_md5, fastq_bytes, its URLs without a scheme, a paired run's two
# URLs (and their checksums and sizes) joined by ";". A size is no URL:
# wget takes 2345 for the address 0.0.9.41 and connects there, and
# "2345;3456" for a host name to look up. No line hands wget its size;
# the commands that listget prints, run as printed (a round for each, up
# to three), and a run over the mended list fetch every URL.
list_case "the archive's file report as it comes: URLs without a scheme"
{
  printf 'run_accession\tfastq_ftp\tfastq_md5\tfastq_bytes\n'
  path="$ENA/002/SRR1000002.fastq.gz"
  printf 'SRR1000002\t%s\t%s\t%s\n' "$here/$path" "$(md5_of "$path")" "$(file_size "$WWW/$path")"
  one="$ENA/001/SRR1000001_1.fastq.gz" two="$ENA/001/SRR1000001_2.fastq.gz"
  printf 'SRR1000001\t%s;%s\t%s;%s\t%s;%s\n' "$here/$one" "$here/$two" \
    "$(md5_of "$one")" "$(md5_of "$two")" "$(file_size "$WWW/$one")" "$(file_size "$WWW/$two")"
} >filereport.txt
run_listget filereport.txt
expect_status 0
logged 1
expect_not_handed "$(file_size "$WWW/$path")" "$(file_size "$WWW/$one")" "$(file_size "$WWW/$two")"
rounds=0
while [[ -n $(printed_commands) ]] && ((rounds++ < 3)); do
  run_printed "$(printed_commands | grep -c '^')"
  run_listget filereport.txt
done
expect_files filereport "$ENA/002/SRR1000002.fastq.gz" "$ENA/001/SRR1000001_1.fastq.gz" \
  "$ENA/001/SRR1000001_2.fastq.gz"
expect_fetched yes

# The archive's report of paired files, one line a run: both URLs in one
# field, joined by ";", and without a scheme, as the archive gives them.
# wget takes the two for one URL; the command gives each a line. The
# lines end as the archive writes them, and as a spreadsheet saves them
# with an empty column after the URLs (a TAB, and CRLF), where awk's last
# field is the empty one: no line of the list may be lost.
for ending in LF "TAB CRLF"; do
  list_case "a file report of paired runs: URLs joined by \";\", lines ending in $ending"
  eol=$'\n'
  [[ $ending == LF ]] || eol=$'\t\r\n'
  {
    printf 'run_accession\tfastq_ftp%s' "$eol"
    printf 'SRR1000002\t%s%s' "$here/$ENA/002/SRR1000002.fastq.gz" "$eol"
    for run in 001/SRR1000001 003/SRR1000003; do
      printf '%s\t%s;%s%s' "${run#*/}" "$here/$ENA/${run}_1.fastq.gz" "$here/$ENA/${run}_2.fastq.gz" "$eol"
    done
  } >paired.txt
  run_listget paired.txt
  expect_status 0
  logged 4
  asked_for "/$ENA/001/SRR1000001_1.fastq.gz;$here/$ENA/001/SRR1000001_2.fastq.gz" ||
    fail "wget was not handed line 3's field as it stands"
  expect_report "listget: 3 of 4 entries did not complete:
listget:   line 1 (run_accession): wget exit status 8 (server error response); fix the list: line 1 looks like a header (its URL has no scheme, and no \".\" or \":\" in its host): remove it
listget:   line 3 (SRR1000001): wget exit status 8 (server error response); fix the list: its field joins URLs with \";\": one URL a line (see below)
listget:   line 4 (SRR1000003): wget exit status 8 (server error response); fix the list: its field joins URLs with \";\": one URL a line (see below)
listget:   2 lines (line 3 and 1 more) join URLs with \";\" in one field, where listget takes one URL a line: where no URL of the list holds a \";\" of its own, this gives each URL a line of its own, with the same id, and keeps the list as 'paired.txt.orig': mv 'paired.txt' 'paired.txt.orig' && awk -F '\\t' -v OFS='\\t' -v RS='\\r\\n|\\r|\\n' '{ gsub(/^[ \\t]+|[ \\t]+\$/, \"\"); n = split(\$NF, u, \";\"); for (i = 1; i <= n; i++) { \$NF = u[i]; print } }' 'paired.txt.orig' >'paired.txt'
listget: 1 of 4 entries complete; 3 to fix in the list, 1 of them no URL at all (blank, comment or header lines)"
  expect_fetched no
  run_printed 1
  run_listget paired.txt
  expect_files paired "$ENA/001/SRR1000001_1.fastq.gz" "$ENA/001/SRR1000001_2.fastq.gz" \
    "$ENA/002/SRR1000002.fastq.gz" "$ENA/003/SRR1000003_1.fastq.gz" "$ENA/003/SRR1000003_2.fastq.gz"
  expect "the trail after the mend" "$(trail run_accession SRR1000002 SRR1000001 SRR1000001 SRR1000003 SRR1000003)" \
    "$(trail_of "$W/out")"
  expect "the closing line after the mend" "listget: 5 of 6 entries complete; 1 to fix in the list, 1 of them no URL at all (blank, comment or header lines)" "$(tail -n 1 "$W/err")"
  expect_fetched yes
done

# A spreadsheet saved as TSV with every cell in quotes, CRLF line ends and
# a byte-order mark: wget finds no scheme in a URL in quotes.
list_case "a spreadsheet with quoted cells, CRLF and a BOM"
printf '\xef\xbb\xbf"id"\t"url"\r\n"S1"\t"%s"\r\n"S2"\t"%s"\r\n"S3"\t"%s"\r\n' \
  "$base/data/a.bin" "$base/data/b.bin" "$base/data/c.bin" >quoted.txt
run_listget quoted.txt
expect_status 0
wget_is_wget2 || wget_said "\"$base/data/a.bin\": Scheme missing" || fail "wget did not say that the URL has no scheme"
expect_report "listget: 4 of 4 entries did not complete:
listget:   line 1 (\"id\"): wget exit status 8 (server error response); fix the list: its URL is in quotes (see below)
listget:   line 2 (\"S1\"): wget exit status 1 (generic error); fix the list: its URL is in quotes (see below)
listget:   line 3 (\"S2\"): wget exit status 1 (generic error); fix the list: its URL is in quotes (see below)
listget:   line 4 (\"S3\"): wget exit status 1 (generic error); fix the list: its URL is in quotes (see below)
listget:   4 lines (line 1 and 3 more) have their URL in quotes, as a spreadsheet saves a cell: this takes every double quote out of the list, and keeps the list as 'quoted.txt.orig': mv 'quoted.txt' 'quoted.txt.orig' && tr -d '\"' <'quoted.txt.orig' >'quoted.txt'
listget: 0 of 4 entries complete; 4 to fix in the list"
expect_fetched no
run_printed 1
run_listget quoted.txt
expect_files quoted data/a.bin data/b.bin data/c.bin
expect "the closing line after the mend" "listget: 3 of 4 entries complete; 1 to fix in the list, 1 of them no URL at all (blank, comment or header lines)" "$(tail -n 1 "$W/err")"
expect_fetched yes

# A URL list as `wget -i` reads it, with comment lines and a blank line:
# every URL fetched, the closing line counts the lines that are no URL at
# all, and the check says that all was fetched. Then with one more line
# that fails, one at a time: a 404, a refused connection (wget's status 4,
# said as it is), a URL in quotes, a presigned link whose name, query and
# all, is longer than the folder takes: the check says no.
comment="# photos from the camera's share, 2026-12"
plain_list() {
  printf '%s\n' "$comment" "$base/data/a.bin" "$base/data/b.bin" "" "# the second card" "$base/data/c.bin"
}
list_case "a URL list for wget -i, with comments and a blank line"
plain_list >urls.txt
run_listget urls.txt
expect_status 0
expect_files urls data/a.bin data/b.bin data/c.bin
expect_report "listget: 3 of 6 entries did not complete:
listget:   line 1 ($comment): wget exit status 1 (generic error); fix the list: a comment line (listget reads every line as an entry): take it out
listget:   line 4: wget exit status 1 (generic error); fix the list: the line has no URL
listget:   line 5 (# the second card): wget exit status 1 (generic error); fix the list: a comment line (listget reads every line as an entry): take it out
listget: 3 of 6 entries complete; 3 to fix in the list, 3 of them no URL at all (blank, comment or header lines)"
logged 3
expect "what reached nginx" "/data/a.bin
/data/b.bin
/data/c.bin" "$(requests)"
expect_fetched yes

closed=$(closed_port)
token="X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAEXAMPLE%2F20261218%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20261218T000000Z&X-Amz-Expires=604800&X-Amz-SignedHeaders=host&X-Amz-Signature=$(printf '%064d' 0)"
presigned="$base/data/d.bin?$token&response-content-disposition=attachment%3B%20filename%3D%22d.bin%22"
name_max=$(getconf NAME_MAX "$TOP")
# ROW: the line added, the report's line for it (a glob), the closing
# line.
rows=(
  "$base/data/gone.bin"
  "listget:   line 7 ($base/data/gone.bin): wget exit status 8 (server error response); check the URL or the server"
  "listget: 3 of 7 entries complete; 1 to check, 3 to fix in the list, 3 of them no URL at all (blank, comment or header lines)"
  "http://127.0.0.1:$closed/data/x.bin"
  "listget:   line 7 (http://127.0.0.1:$closed/data/x.bin): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); run again, and if it fails the same way, check the host"
  "listget: 3 of 7 entries complete; 1 to run again, 3 to fix in the list, 3 of them no URL at all (blank, comment or header lines)"
  "\"$base/data/d.bin\""
  "listget:   line 7 (\"$base/data/d.bin\"): wget exit status 1 (generic error); fix the list: its URL is in quotes (see below)"
  "listget: 3 of 7 entries complete; 4 to fix in the list, 3 of them no URL at all (blank, comment or header lines)"
  "$presigned"
  "listget:   line 7 (${presigned//\?/\\?}): wget exit status 1 (generic error); fix the list: its file name, all that follows the URL's last \"/\", is longer than the folder takes ($name_max bytes)"
  "listget: 3 of 7 entries complete; 4 to fix in the list, 3 of them no URL at all (blank, comment or header lines)"
)
for ((i = 0; i < ${#rows[@]}; i += 3)); do
  list_case "a URL list for wget -i, and a line that fails: ${rows[i]:0:60}"
  { plain_list && printf '%s\n' "${rows[i]}"; } >urls.txt
  run_listget urls.txt
  expect_status 0
  expect_files urls data/a.bin data/b.bin data/c.bin
  said=$(grep -a '^listget:   line 7 ' "$W/err" | any_status || true)
  # shellcheck disable=SC2053 # the row's line is a glob
  [[ $said == $(any_status <<<"${rows[i + 1]}") ]] || fail "the report's line 7: $said"
  expect "the closing line" "${rows[i + 2]}" "$(tail -n 1 "$W/err")"
  expect_fetched no
done
# (GNU Wget says so in the C library's words; Wget2 in words of its own.)
if ! wget_is_wget2; then
  wget_said "File name too long" || fail "wget did not say that the name is too long"
fi

# Lists saved on other systems: "Unicode Text" (UTF-16 with a byte-order
# mark, CRLF), and "Text" on Windows (CP1252: an é, curly quotes) stop at
# their first line that is no UTF-8, after the lines before it, with the
# command that converts them; converted, every URL is fetched. A UTF-8
# list with one bad byte gets no such command: CP1252 would turn its
# characters of UTF-8 into others (zoë.bin into zoÃ«.bin), whether they
# come before the bad byte or after it, and its byte-order mark into
# "ï»¿".
# ROW: the list's name, its text as printf writes it (with %s for the
# base URL), the line it stops at, the encoding the command converts from.
rows=(
  unicode.txt 'S1\t%s/data/a.bin\r\nS2\t%s/data/b.bin\r\n' 1 UTF-16
  windows.txt 'S1\t%s/data/a.bin\r\nCaf\xe9 cr\xe8me\t%s/data/b.bin\r\n\x93draft\x94 scan\t%s/data/c.bin\r\n' 2 CP1252
  bad-byte.txt 'Zo\xc3\xab\t%s/data/a.bin\nCaf\xe9\t%s/data/b.bin\n' 2 ""
  bad-byte-first.txt 'S1\t%s/data/a.bin\nCaf\xe9\t%s/data/b.bin\nZo\xc3\xab\t%s/data/zo\xc3\xab.bin\n' 2 ""
  bad-byte-mark.txt '\xef\xbb\xbfS1\t%s/data/a.bin\nCaf\xe9\t%s/data/b.bin\n' 2 ""
)
for ((i = 0; i < ${#rows[@]}; i += 4)); do
  list=${rows[i]} stop=${rows[i + 2]} from=${rows[i + 3]}
  list_case "a list of another encoding: $list"
  # shellcheck disable=SC2059 # the row's text is the format
  printf "${rows[i + 1]//%s/$base}" >"$W/utf8"
  if [[ $from == UTF-16 ]]; then
    { printf '\xff\xfe' && iconv -f UTF-8 -t UTF-16LE "$W/utf8"; } >"$list"
  else
    cp "$W/utf8" "$list"
  fi
  run_listget "$list"
  expect_status 1
  expect "the report's line" "listget:   line $stop: not fetched: its line can't be read; fix the list" \
    "$(grep -a '^listget:   line' "$W/err")"
  expect "the message" "listget: cannot read line $stop of list file '$list': Invalid or incomplete multibyte or wide character" \
    "$(report | tail -n 1)"
  if [[ $stop == 2 ]]; then expect_files "${list%.txt}" data/a.bin; fi
  if [[ -z $from ]]; then
    expect "the last line" "listget: cannot read line $stop of list file '$list': Invalid or incomplete multibyte or wide character" \
      "$(tail -n 1 "$W/err")"
    run_printed 0
    continue
  fi
  case $from in
    UTF-16) why='the list is UTF-16 (it starts with a UTF-16 byte-order mark, as a spreadsheet saved as "Unicode Text" does); convert it to UTF-8' ;;
    CP1252) why='the list is not UTF-8; saved on Windows as "Text", it is CP1252: convert it to UTF-8' ;;
  esac
  expect "the hint" "$why, and keep it as it is as '$list.orig': mv '$list' '$list.orig' && iconv -f $from -t UTF-8 '$list.orig' >'$list'" \
    "$(tail -n 1 "$W/err")"
  run_printed 1
  run_listget "$list"
  expect_status 0
  case $from in
    UTF-16)
      expect_files unicode data/a.bin data/b.bin
      expect "the trail" "$(trail S1 S2)" "$(trail_of "$W/out")"
      ;;
    CP1252)
      expect_files windows data/a.bin data/b.bin data/c.bin
      expect "the trail" "$(trail S1 'Café crème' '“draft” scan')" "$(trail_of "$W/out")"
      ;;
  esac
  expect_fetched yes
done

# A photo list over many hosts, where the name IMG_0001.jpg comes from
# several: the first host's copy is gone (a 404), and wget left no file.
# Where the folder keeps the URL a file comes from, that line gives up its
# claim on the name: the next host's copy is fetched in the same run; the
# third host's is another URL for a file that now has one. Later runs
# keep the two apart by the record, also once the first host serves its
# copy again: its line is not fetched into the other's file, and the
# advice's command, run as printed, lets it be fetched in its stead.
list_case "a photo list whose first copy of a name is gone"
: >probe
if ! setfattr -n user.probe -v 1 probe 2>"$W/probe.err"; then
  echo "SKIP [$CASE] the test folder keeps no user attributes: $(cat "$W/probe.err")"
else
  printf 'p1\t%s\np2\t%s\np3\t%s\np4\t%s\n' "$base/h1/photos/IMG_0001.jpg" \
    "$base/h2/photos/IMG_0001.jpg" "$base/h3/photos/IMG_0001.jpg" \
    "$base/h3/photos/IMG_0002.jpg" >photos.txt
  run_listget photos.txt
  expect_status 0
  expect_files photos h2/photos/IMG_0001.jpg h3/photos/IMG_0002.jpg
  logged 3
  expect "what reached nginx" "/h1/photos/IMG_0001.jpg
/h2/photos/IMG_0001.jpg
/h3/photos/IMG_0002.jpg" "$(requests)"
  served_with 404 /h1/photos/IMG_0001.jpg || fail "the first host's copy was not answered with a 404"
  expect_report "listget: line 3 (p3): not fetched: 'photos/IMG_0001.jpg' is the file of line 2, which has another URL
listget: 2 of 4 entries did not complete:
listget:   line 1 (p1): wget exit status 8 (server error response); check the URL or the server
listget:   line 3 (p3): not fetched: its file name is taken by line 2 for another URL; fix the list
listget: 2 of 4 entries complete; 1 to check, 1 to fix in the list"
  expect "the record" "$base/h2/photos/IMG_0001.jpg" \
    "$(getfattr --only-values -n user.listget.url photos/IMG_0001.jpg 2>&1)"
  serve h1/photos/IMG_0001.jpg
  MARK=$(wc -l <"$TOP/nginx/logs/access.log")
  run_listget photos.txt
  expect_status 0
  asked_for /h1/photos/IMG_0001.jpg && fail "line 1 was fetched in the second run"
  expect_files photos h2/photos/IMG_0001.jpg h3/photos/IMG_0002.jpg
  expect_report "listget: line 1 (p1): not fetched: 'photos/IMG_0001.jpg' holds the bytes of another URL: $base/h2/photos/IMG_0001.jpg
listget: line 3 (p3): not fetched: 'photos/IMG_0001.jpg' is the file of line 2, which has another URL
listget: 2 of 4 entries did not complete:
listget:   line 1 (p1): not fetched: 'photos/IMG_0001.jpg' holds another URL's bytes; to fetch it from this line's URL, remove it: rm 'photos/IMG_0001.jpg'; only if it is the same file, moved to this URL (a mirror), keep it and clear its record instead: setfattr -x user.listget.url 'photos/IMG_0001.jpg'
listget:   line 3 (p3): not fetched: its file name is taken by line 2 for another URL; fix the list
listget: 2 of 4 entries complete; 1 to check, 1 to fix in the list"
  remove=$(sed -n "s/^listget:   line 1 .*, remove it: \(rm '[^']*'\);.*/\1/p" "$W/err")
  expect "the command to fetch line 1's copy" "rm 'photos/IMG_0001.jpg'" "$remove"
  bash -c "$remove" || fail "the printed command failed: $remove"
  run_listget photos.txt
  expect_status 0
  expect_files photos h1/photos/IMG_0001.jpg h3/photos/IMG_0002.jpg
  expect "the third run's report" "listget:   line 2 (p2): not fetched: its file name is taken by line 1 for another URL; fix the list" \
    "$(grep -a '^listget:   line 2 ' "$W/err")"
fi

finish

# A run always ends, with its report, against a host that accepts the
# connection and never answers: wget, retrying without limit, would wait
# its read timeout (900 s) and try again for ever. listget ends such a
# download once no byte has come for 20 minutes, as a Ctrl-C would, and
# goes on. A clock made faster (the clock shim: 200 seconds a second)
# shows the 20 minutes in 6 seconds; wget keeps the real clock. Also a
# SIGTERM, as `timeout` sends it: the report comes before listget ends.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"
: "${CLOCK_SHIM:?the clock shim}"

head -c 30000 /dev/urandom >"$WWW/after.bin"
head -c 3000000 /dev/urandom >"$WWW/held/crawl.bin"
start_server
base="http://127.0.0.1:$PORT"

# A host that accepts every connection, reads nothing and answers
# nothing. It writes its port to $TOP/silent.port once it listens.
perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0,
    Listen => 16, ReuseAddr => 1) or die "silent: $!\n";
  open(my $f, ">", "$ARGV[0].new") or die; print $f $s->sockport, "\n"; close $f;
  rename("$ARGV[0].new", $ARGV[0]) or die;
  my @held; while (my $c = $s->accept) { push @held, $c }' "$TOP/silent.port" &
STARTED+=("$!")
wait_for "$TOP/silent.port"
silent="http://127.0.0.1:$(cat "$TOP/silent.port")"

# fast_listget LIST: listget over LIST with its clock 200 times as fast,
# in the background (its pid in $pid).
fast_listget() {
  (close_inherited_fds
    export CLOCK_SHIM_SPEED=200 LD_PRELOAD="$CLOCK_SHIM"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    exec "$LISTGET" "$1" >"$W/out" 2>"$W/err" </dev/null) &
  pid=$!
  STARTED+=("$pid")
}

new_case "a host that never answers: the download ends, the run goes on"
printf 'S1\t%s/never.bin\nS2\t%s/after.bin\n' "$silent" "$base" >links.txt
fast_listget links.txt
wait_bounded "$pid" "listget over a host that never answers, its clock 200 times as fast"
expect_status 0
cmp -s links/after.bin "$WWW/after.bin" || fail "the entry after the silent host was not fetched"
[[ ! -e links/never.bin ]] || fail "the empty file made for the lock stayed"
expect "the trail" "Download tool start:
S1 start ...

S1 finished
S2 start ...

S2 finished" "$(trail_of "$W/out")"
expect "what listget said" "listget: line 1 (S1): no byte for 20 minutes: listget ended wget as a Ctrl-C does; the next run takes it up again
listget: 1 of 2 entries did not complete:
listget:   line 1 (S1): no byte for 20 minutes: listget ended wget as a Ctrl-C does; the next run takes it up again
listget: 1 of 2 entries complete; 1 to run again" "$(grep '^listget:' "$W/err")"
# wget got the interrupt of a Ctrl-C: it was connected, and waiting.
wget_said "Connecting to 127.0.0.1" "127.0.0.1" || fail "wget never tried the silent host"

# What listget sends a stalled wget is the interrupt of a Ctrl-C, which
# every wget ends a download on; a wget that says which signal it got.
new_case "a stalled wget gets SIGINT, as from a Ctrl-C"
printf 'S1\t%s/never.bin\n' "$silent" >links.txt
mkdir -p "$W/bin"
cat >"$W/bin/wget" <<END_OF_WGET
#!/bin/bash
trap 'echo INT >"$W/wget.got"; exit 130' INT
trap 'echo TERM >"$W/wget.got"; exit 143' TERM
for _ in {1..120}; do sleep 1 & wait "\$!"; done
END_OF_WGET
chmod +x "$W/bin/wget"
real_path=$PATH
PATH="$W/bin:$PATH"
fast_listget links.txt
PATH=$real_path
wait_bounded "$pid" "listget over a wget that writes nothing, its clock 200 times as fast"
expect_status 0
expect "the signal wget got" "INT" "$(cat "$W/wget.got" 2>/dev/null)"
grep -q -F "listget: line 1 (S1): no byte for 20 minutes" "$W/err" ||
  fail "the download was not ended as stalled: $(cat "$W/err")"

# A download that crawls (1 KiB a second past its first MiB) brings a byte
# every few seconds: 10 real seconds are 33 minutes of the fast clock, and
# the watch never fires. The run is ended by SIGTERM, as `timeout` sends
# it to its command's group: the report, with where the run stopped, comes
# first, then listget ends by SIGTERM.
new_case "a download that crawls is not cut; SIGTERM stops the run with its report"
printf 'S1\t%s/held/crawl.bin\nS2\t%s/after.bin\n' "$base" "$base" >links.txt
set -m
fast_listget links.txt
set +m
crawled() { (($(file_size links/crawl.bin) > 1048576 + 8192)); }
if wait_until 60 crawled; then
  sleep 10
  kill -TERM -- "-$pid"
fi
wait_bounded "$pid" "listget, ended by SIGTERM to its group"
expect "ended by SIGTERM" 143 "$STATUS"
grep -q "no byte for" "$W/err" && fail "a download that moves was cut as stalled"
(($(file_size links/crawl.bin) > 1048576 + 8192)) || fail "the crawl did not go on"
[[ ! -e links/after.bin ]] || fail "an entry after the SIGTERM was fetched"
expect "the trail ends with the entry" "S1 finished" "$(trail_of "$W/out" | tail -n 1)"
# GNU Wget dies of SIGTERM; Wget2 catches it and exits 1.
ended_by="wget ended by SIGTERM"
if wget_is_wget2; then ended_by="wget exit status 1 (generic error) after SIGTERM"; fi
expect "the report" "listget: 1 of 1 entries did not complete:
listget:   line 1 (S1): $ended_by; the next run takes it up again
listget: 0 of 1 entries complete; 1 to run again; the run stopped at line 1 by SIGTERM: the lines after it were not read" "$(grep '^listget:' "$W/err")"

finish

# With the real wget, which makes its output file before it connects: an
# entry that did not complete leaves no file that listget made for it,
# while a file that was there before, and an empty download, stay. A file
# made for the lock has the mode wget's own would have.
USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
# shellcheck source=server.sh
source "$(dirname "$0")/server.sh"

: >"$WWW/empty.bin"
head -c 5000 /dev/urandom >"$WWW/some.bin"
start_server
base="http://127.0.0.1:$PORT"

new_case "failed entries leave nothing behind; what was there stays"
printf '%s\n' \
  $'N404\t'"$base/missing.bin" \
  $'REFUSED\thttp://127.0.0.1:'"$(closed_port)/refused.bin" \
  $'BEFORE\t'"$base/gone-too.bin" \
  $'EMPTY\t'"$base/empty.bin" \
  $'SOME\t'"$base/some.bin" >links.txt
mkdir links
printf 'a partial download' >links/gone-too.bin
(umask 022 && exec "$LISTGET" links.txt >"$W/out" 2>"$W/err" </dev/null) && STATUS=0 || STATUS=$?
expect_status 0
served_with 404 /missing.bin || fail "nginx did not answer /missing.bin with 404"
for name in missing.bin refused.bin; do
  [[ ! -e links/$name ]] || fail "links/$name was left behind"
done
expect "a file there before stays byte for byte" "a partial download" "$(cat links/gone-too.bin)"
[[ -f links/empty.bin && ! -s links/empty.bin ]] || fail "the empty download is not there"
cmp -s links/some.bin "$WWW/some.bin" || fail "some.bin differs from the served file"
expect "modes under umask 022" "644 644" "$(stat -c %a links/empty.bin links/some.bin | xargs)"
expect "the report" "listget: 3 of 5 entries did not complete:
listget:   line 1 (N404): wget exit status 8 (server error response); check the URL or the server
listget:   line 2 (REFUSED): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); run again, and if it fails the same way, check the host
listget:   line 3 (BEFORE): wget exit status 8 (server error response); check the URL or the server
listget: 2 of 5 entries complete; 1 to run again, 2 to check" "$(grep '^listget: ' "$W/err")"

# A host name that can't be resolved. In a network namespace of its own,
# with no interface up, the lookup fails at once and nothing leaves this
# machine.
new_case "an unknown host leaves nothing behind"
if unshare --net true 2>/dev/null; then
  in_own_network() { unshare --net "$@"; }
elif unshare --net --map-root-user true 2>/dev/null; then
  in_own_network() { unshare --net --map-root-user "$@"; }
else
  echo "SKIP [$CASE] no network namespace can be made here"
  finish
  exit
fi
printf 'HOST\thttp://no-such-host.invalid/f.bin\n' >links.txt
run_command in_own_network timeout 60 "$LISTGET" links.txt
expect_status 0
wget_said "unable to resolve host address" "Failed to resolve" ||
  fail "wget did not fail on the host name"
[[ -d links && ! -e links/f.bin ]] || fail "links/f.bin was left behind"
expect "the report" "listget: 1 of 1 entries did not complete:
listget:   line 1 (HOST): wget exit status 4 (network failure, a host name that does not resolve, or a refused connection); run again, and if it fails the same way, check the host
listget: 0 of 1 entries complete; 1 to run again" "$(grep '^listget:' "$W/err")"
expect "the trail" "Download tool start:
HOST start ...

HOST finished" "$(trail_of "$W/out")"

finish

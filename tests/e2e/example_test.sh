# README's run command ends in scripts/example: with the real wget, and in
# a network namespace of its own where only the loopback is up, so that
# the example shows that it needs no network but 127.0.0.1. It must show a
# download resumed by its second run and a 404 in the report.
export USE_REAL_WGET=1
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

example="$(cd "$(dirname "$0")/../.." && pwd)/scripts/example"

new_case "the example, offline"
if unshare --net true 2>/dev/null; then
  offline=(unshare --net)
elif unshare --net --map-root-user true 2>/dev/null; then
  offline=(unshare --net --map-root-user)
else
  echo "SKIP [$CASE] no network namespace can be made here"
  finish
  exit
fi
if ! command -v ip >/dev/null; then
  echo "SKIP [$CASE] no ip (iproute2) to bring the loopback up"
  finish
  exit
fi
# Its scratch folder goes where TMPDIR says, here into the case's own.
mkdir "$W/tmp"
# shellcheck disable=SC2016 # the inner shell's arguments
TMPDIR="$W/tmp" run_command "${offline[@]}" timeout 120 bash -c 'ip link set lo up && exec bash "$1" "$2"' - "$example" "$LISTGET"
expect_status 0
folder=$(sed -n 's/^+ cd //p' "$W/out")
[[ -n $folder && -d $folder ]] && TO_REMOVE=$folder
[[ $folder == "$W/tmp/listget-example."* ]] || fail "the example's folder '$folder' is not in TMPDIR"
grep -q "^The second run resumed big.bin from byte [1-9][0-9]*; it now holds the server's bytes, every one.$" "$W/out" ||
  fail "no resumed download shown"
# GNU Wget dies of the Ctrl-C; Wget2 catches it and exits with a status
# of its own (7 in 2.2.0), which listget reports as after the interrupt.
big_line="listget:   line 2 (BIG): wget ended by SIGINT; the next run takes it up again"
if wget --version 2>/dev/null | head -n 1 | grep -q Wget2; then
  big_line=$(grep '^listget:   line 2 (BIG): wget exit status [1-9][0-9]*\( ([^)]*)\)\? after SIGINT; the next run takes it up again$' "$W/err" || true)
  [[ -n $big_line ]] || fail "the first run's report has BIG as no wget exit status after SIGINT: $(grep '^listget:   line 2' "$W/err")"
fi
expect "the first run's report" "listget: 2 of 3 entries did not complete:
$big_line
listget:   line 3 (MISSING): wget exit status 8 (server error response); check the URL or the server
listget: 1 of 3 entries complete; 1 to run again, 1 to check" "$(grep '^listget:' "$W/err" | head -n 4)"
expect "the second run's report" "listget: 1 of 3 entries did not complete:
listget:   line 3 (MISSING): wget exit status 8 (server error response); check the URL or the server
listget: 2 of 3 entries complete; 1 to check" "$(grep '^listget:' "$W/err" | tail -n 3)"
# GNU Wget says so on standard error, Wget2 on standard output.
grep -q "206 Partial Content" "$W/err" "$W/out" || fail "wget's resume not shown"
[[ -n ${TO_REMOVE:-} ]] && rm -rf "$TO_REMOVE"

finish

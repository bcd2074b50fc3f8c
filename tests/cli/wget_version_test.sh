# The look at `wget --version`, made once a run when a file to resume
# turns up, is bounded: a wget that does not finish saying its version is
# ended after 10 s, and the run goes on without a word about it.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

# Either the wget itself hangs, or it leaves a child that holds the pipe.
for how in hangs child; do
  new_case "wget --version that $how"
  printf 'S1\thttp://h/a\n' >l.txt
  mkdir l "$W/bin"
  printf 'partial' >l/a
  cat >"$W/bin/wget" <<SCRIPT
#!/bin/sh
if [ "\$1" = --version ]; then
  if [ $how = hangs ]; then echo \$\$ >"$W/pid"; exec sleep 40; fi
  sleep 40 &
  echo \$! >"$W/pid"
  exit 0
fi
exec "$FAKE_WGET" "\$@"
SCRIPT
  chmod +x "$W/bin/wget"
  start=$SECONDS
  PATH="$W/bin:$PATH" run_command timeout 35 "$LISTGET" l.txt
  took=$((SECONDS - start))
  [[ -s $W/pid ]] && STARTED+=("$(cat "$W/pid")")
  expect_status 0
  expect "calls" 1 "$(calls)"
  expect_err ""
  ((took >= 9 && took <= 25)) || fail "the run took $took s, not about 10"
  if [[ $how == hangs ]] && kill -0 "$(cat "$W/pid")" 2>/dev/null; then
    fail "the hanging wget was not ended"
  fi
done

finish

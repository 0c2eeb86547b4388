#!/usr/bin/env bash
# scripts/hvx-ns passes SIGTERM and SIGINT on to the command it runs, each
# as itself, so that `kill PID` and `timeout` stop what runs inside cleanly
# and Ctrl-C (or `kill -INT PID`) reaches it as at a terminal, and returns
# the command's own exit status.
# usage: hvx-ns-signals-test.sh HVX_NS
set -uo pipefail
ns=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# The command: says when it is ready, then waits; on TERM or INT it says
# which and exits 7 or 8 (a clean stop of its own).  The plain one has no
# trap: SIGINT ends it as it ends a program at a terminal.
cat >"$work/cmd" <<'CMD'
#!/usr/bin/env bash
trap 'echo "got TERM"; kill $! 2>/dev/null; exit 7' TERM
trap 'echo "got INT"; kill $! 2>/dev/null; exit 8' INT
echo ready
sleep 60 & wait
CMD
printf '#!/bin/sh\necho ready\nexec sleep 60\n' >"$work/plain"
chmod +x "$work/cmd" "$work/plain"

# command|signal|what it says|its exit status, hvx-ns's
cases=("cmd|TERM|got TERM|7" "cmd|INT|got INT|8" "plain|INT||130")
for c in "${cases[@]}"; do
  IFS='|' read -r cmd sig says want <<<"$c"
  o=$work/out.$cmd.$sig
  # started from a script in the background, SIGINT would be ignored on
  # entry: give it its default, as a shell in a terminal has it
  env --default-signal=INT "$ns" "$work/$cmd" >"$o" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; sleep 0.1; done
  kill -"$sig" "$pid"
  for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL $cmd $sig: still running 15 s after the signal"
    pkill -KILL -P "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null
    fail=1
    continue
  fi
  wait "$pid"; rc=$?
  [ -z "$says" ] || grep -q "$says" "$o" || { echo "FAIL $cmd $sig: the command did not get it"; cat "$o"; fail=1; }
  [ "$rc" = "$want" ] || { echo "FAIL $cmd $sig: exit status $rc, not $want"; fail=1; }
done

# timeout(1) stops it the same way: it signals the command's whole process
# group. Told to stop once the command is ready (timeout passes a TERM it
# gets on as its own time-out would), so that a slow start on a busy machine
# does not see the signal before the command's trap.
timeout 120 "$ns" "$work/cmd" >"$work/out.timeout" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q ready "$work/out.timeout" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$pid"
wait "$pid"; rc=$?
grep -q "got TERM" "$work/out.timeout" || { echo "FAIL timeout: the command did not get TERM ($rc)"; fail=1; }
# And a command that ends by itself gives its status back.
"$ns" sh -c 'exit 5'; rc=$?
[ "$rc" = 5 ] || { echo "FAIL: exit status $rc, not 5"; fail=1; }
# Its input is the command's input.
[ "$(echo through | "$ns" cat)" = through ] || { echo "FAIL: the command does not read hvx-ns's input"; fail=1; }
[ $fail = 0 ] && echo "hvx-ns passes signals on"
exit $fail

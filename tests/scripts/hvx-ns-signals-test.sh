#!/usr/bin/env bash
# scripts/hvx-ns passes SIGTERM and SIGINT on to the command it runs, so that
# `kill PID` and `timeout` stop what runs inside cleanly, and returns the
# command's own exit status.
# usage: hvx-ns-signals-test.sh HVX_NS
set -uo pipefail
ns=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# The command: says when it is ready, then waits; on TERM it says so and
# exits 7 (a clean stop of its own).
cat >"$work/cmd" <<'CMD'
#!/usr/bin/env bash
trap 'echo "got TERM"; kill $! 2>/dev/null; exit 7' TERM
echo ready
sleep 60 & wait
CMD
chmod +x "$work/cmd"

for sig in TERM INT; do
  # started from a script in the background, SIGINT would be ignored on
  # entry: give it its default, as a shell in a terminal has it
  env --default-signal=INT "$ns" "$work/cmd" >"$work/out.$sig" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q ready "$work/out.$sig" 2>/dev/null && break; sleep 0.1; done
  kill -"$sig" "$pid"
  for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL $sig: still running 15 s after the signal"
    pkill -KILL -P "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null
    fail=1
    continue
  fi
  wait "$pid"; rc=$?
  grep -q "got TERM" "$work/out.$sig" || { echo "FAIL $sig: the command did not get it"; cat "$work/out.$sig"; fail=1; }
  [ "$rc" = 7 ] || { echo "FAIL $sig: exit status $rc, not the command's 7"; fail=1; }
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

#!/usr/bin/env bash
# scripts/hvx-ns passes SIGTERM and SIGINT on to the command it runs, each
# as itself, so that `kill PID` and `timeout` stop what runs inside cleanly
# and Ctrl-C (or `kill -INT PID`) reaches it as at a terminal, and returns
# the command's own exit status.
# A signal that comes at once, before anything has its traps, is acted on.
# usage: hvx-ns-signals-test.sh HVX_NS
set -uo pipefail
ns=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# The command: says when it is ready, then waits in a read (a signal that
# comes just before the wait builtin blocks is left for the child's end,
# and a foreground sleep that ends normally makes bash drop a SIGINT); on
# TERM or INT it says
# which and exits 7 or 8 (a clean stop of its own).  It traps SIGINT,
# SIGUSR1 (SIGINT as hvx-ns --traps passes it on), then SIGTERM, and gives
# the receipt --traps waits for.  The plain one has no
# trap: SIGINT ends it as it ends a program at a terminal.
cat >"$work/cmd" <<'CMD'
#!/usr/bin/env bash
trap 'trap "" URG; echo "got INT"; exit 8' INT
trap 'trap "" URG; echo "got INT"; exit 8' USR1
trap 'trap "" URG; echo "got TERM"; exit 7' TERM
exec {idle}<> <(:)
echo ready
while :; do read -r -t 1 -u $idle; done
CMD
printf '#!/bin/sh\necho ready\nexec sleep 60\n' >"$work/plain"
# One whose first SIGTERM is lost, as bash now and then loses a trap: it
# gives no receipt for it, and acts on the next one that --traps sends.
cat >"$work/deaf-once" <<'CMD'
#!/usr/bin/env bash
trap 'n=$((${n:-0} + 1)); [ $n -lt 2 ] || { trap "" URG; echo "got TERM twice"; exit 7; }' TERM
exec {idle}<> <(:)
echo ready
while :; do read -r -t 1 -u $idle; done
CMD
chmod +x "$work/cmd" "$work/plain" "$work/deaf-once"

# ends PID NAME: hvx-ns PID ends within 15 s of its signal; else it fails.
ends() {
  for _ in $(seq 150); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  echo "FAIL $2: still running 15 s after the signal"
  pkill -KILL -P "$1" 2>/dev/null; kill -KILL "$1" 2>/dev/null
  fail=1
  return 1
}

# command|signal|what it says|its exit status, hvx-ns's
cases=("cmd|TERM|got TERM|7|" "cmd|INT|got INT|8|" "plain|INT||130|" "cmd|TERM|got TERM|7|--traps"
  "deaf-once|TERM|got TERM twice|7|--traps")
for c in "${cases[@]}"; do
  IFS='|' read -r cmd sig says want opts <<<"$c"
  o=$work/out.$cmd.$sig
  # started from a script in the background, SIGINT would be ignored on
  # entry: give it its default, as a shell in a terminal has it
  env --default-signal=INT "$ns" $opts "$work/$cmd" >"$o" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; sleep 0.1; done
  kill -"$sig" "$pid"
  ends "$pid" "$cmd $sig" || continue
  wait "$pid"; rc=$?
  [ -z "$says" ] || grep -q "$says" "$o" || { echo "FAIL $cmd $sig: the command did not get it"; cat "$o"; fail=1; }
  [ "$rc" = "$want" ] || { echo "FAIL $cmd $sig: exit status $rc, not $want"; fail=1; }
done

# A signal in its first milliseconds, before hvx-ns or the command set
# their traps or before the namespaces exist, is acted on all the same:
# either hvx-ns ends of it before it started anything, or the command
# (with --traps, also as PID 1's child) hears it; nothing is left running.
# It is sent 0 to 9 ms after hvx-ns runs (before, it would reach this
# shell's fork).
started() {
  local c
  until { mapfile -d '' c <"/proc/$1/cmdline"; } 2>/dev/null && [ "${c[1]:-}" = "$ns" ]; do
    [ -e "/proc/$1" ] || return
  done
}
for opts in --traps "--pid --traps"; do
  for sig in TERM INT; do
    want=7 says="got TERM" died=143
    [ $sig = TERM ] || want=8 says="got INT" died=130
    for try in $(seq 10); do
      o=$work/early.$try
      HVX_NS_TEST_TRY=$work/$try env --default-signal=INT "$ns" $opts "$work/cmd" >"$o" 2>&1 &
      pid=$!
      started $pid
      sleep "0.00$((try % 10))"
      kill -"$sig" "$pid"
      ends "$pid" "$opts, SIG$sig at once (try $try)" || break
      wait "$pid"; rc=$?
      left=$(grep -lsxz "HVX_NS_TEST_TRY=$work/$try" /proc/[0-9]*/environ)
      if ! { [ "$rc" = $want ] && grep -q "$says" "$o"; } && ! { [ "$rc" = $died ] && ! grep -q ready "$o"; } ||
        [ -n "$left" ]; then
        echo "FAIL $opts, SIG$sig at once (try $try): exit status $rc; left running: ${left:-nothing}; it said:"
        cat "$o"
        fail=1
        break
      fi
    done
  done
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

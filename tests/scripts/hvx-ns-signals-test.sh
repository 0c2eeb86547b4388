#!/usr/bin/env bash
# hvx-ns passes SIGTERM, SIGINT and SIGHUP on to the command it runs, each
# as itself, so that `kill PID` and `timeout` stop what runs inside cleanly
# and Ctrl-C (or `kill -INT PID`) reaches it as at a terminal, and returns
# the command's own exit status.  With --words the command gets them as
# words on HVX_NS_WORDS instead, whenever it reads them.
# A signal that comes at once, before anything is set up, is acted on.
# A killed hvx-ns, either half of it, takes its command with it, and its
# HVX_ROOT.
# usage: hvx-ns-signals-test.sh HVX_NS
set -uo pipefail
ns=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/rows-lib.sh"
fail=0
# The command: says when it is ready, then waits in a read (a signal that
# comes just before the wait builtin blocks is left for the child's end,
# and a foreground sleep that ends normally makes bash drop a SIGINT); on
# TERM, INT or HUP it says which and exits 7, 8 or 9 (a clean stop of its
# own).  The plain one has no trap: SIGINT ends it as it ends a program at
# a terminal.
cat >"$work/cmd" <<'CMD'
#!/usr/bin/env bash
trap 'echo "got INT"; exit 8' INT
trap 'echo "got HUP"; exit 9' HUP
trap 'echo "got TERM"; exit 7' TERM
exec {idle}<> <(:)
echo ready
while :; do read -r -t 1 -u $idle; done
CMD
printf '#!/bin/sh\necho ready\nexec sleep 60\n' >"$work/plain"
# The command of --words: reads the words; traps nothing.  The busy one
# reads none for its first two seconds: a word waits for it.
cat >"$work/words" <<'CMD'
#!/usr/bin/env bash
echo ready
[ "${1:-}" != busy ] || sleep 2
while :; do
  read -r -t 1 -u "$HVX_NS_WORDS" w || continue
  echo "got $w"
  case $w in TERM) exit 7 ;; INT) exit 8 ;; HUP) exit 9 ;; esac
done
CMD
chmod +x "$work/cmd" "$work/plain" "$work/words"

# ends PID NAME: hvx-ns PID ends within 15 s of its signal; else it fails.
ends() {
  for _ in $(seq 150); do kill -0 "$1" 2>/dev/null || return 0; nap 0.1; done
  echo "FAIL $2: still running 15 s after the signal"
  pkill -KILL -P "$1" 2>/dev/null; kill -KILL "$1" 2>/dev/null
  fail=1
  return 1
}
# left MARK: the running processes that carry MARK.
left() { running_with "HVX_NS_TEST_MARK=$1"; }

# options|command|signal|what it says|its exit status, hvx-ns's
cases=("|cmd|TERM|got TERM|7" "|cmd|INT|got INT|8" "|cmd|HUP|got HUP|9" "|plain|INT||130"
  "--pid|cmd|TERM|got TERM|7" "--words|words|TERM|got TERM|7" "--pid --words|words|INT|got INT|8"
  "--pid --words|words|HUP|got HUP|9" "--words|words busy|TERM|got TERM|7")
for c in "${cases[@]}"; do
  IFS='|' read -r opts cmd sig says want <<<"$c"
  name="${opts:+$opts }$cmd $sig"
  o=$work/out
  # started from a script in the background, SIGINT would be ignored on
  # entry: give it its default, as a shell in a terminal has it
  env --default-signal=INT "$ns" $opts $work/$cmd >"$o" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; nap 0.1; done
  kill -"$sig" "$pid"
  ends "$pid" "$name" || continue
  wait "$pid"; rc=$?
  [ -z "$says" ] || grep -q "$says" "$o" || { echo "FAIL $name: the command did not get it"; cat "$o"; fail=1; }
  [ "$rc" = "$want" ] || { echo "FAIL $name: exit status $rc, not $want"; fail=1; }
done

# A signal in its first milliseconds, before the namespaces exist or the
# command has its traps, is acted on all the same: either the command
# hears it, or it ends of it (hvx-ns before it started anything, or the
# command before it said it was ready); nothing is left running, nor an
# HVX_ROOT.  It is sent 0 to 9 ms after hvx-ns runs (before, it would reach
# this shell's fork), or 30 to 150 ms, as the namespaces are made.
started() {
  local c
  until { mapfile -d '' c <"/proc/$1/cmdline"; } 2>/dev/null && [ "${c[0]:-}" = "$ns" ]; do
    [ -e "/proc/$1" ] || return
  done
}
try=0
for opts in "" --pid --words "--pid --words"; do
  cmd=cmd
  [[ $opts != *--words* ]] || cmd=words
  for sig in TERM INT; do
    want=7 says="got TERM" died=143
    [ $sig = TERM ] || want=8 says="got INT" died=130
    # The words wait in a pipe from the first instruction; signals passed
    # on meet the set-up, which takes longer.
    delays=(0.000 0.001 0.002 0.003 0.004 0.005 0.006 0.007 0.008 0.009)
    [[ $opts == *--words* ]] || delays=(0.03 0.05 0.07 0.09 0.11 0.13 0.15)
    for delay in "${delays[@]}"; do
      try=$((try + 1))
      o=$work/early.$try
      mkdir "$work/tmp.$try"
      TMPDIR=$work/tmp.$try HVX_NS_TEST_MARK=$work/$try env --default-signal=INT "$ns" $opts "$work/$cmd" >"$o" 2>&1 &
      pid=$!
      started $pid
      sleep "$delay"
      kill -"$sig" "$pid"
      name="${opts:+$opts, }SIG$sig after $delay s"
      ends "$pid" "$name" || break
      wait "$pid"; rc=$?
      stay=$(left "$work/$try")
      if ! { [ "$rc" = $want ] && grep -q "$says" "$o"; } && ! { [ "$rc" = $died ] && ! grep -q ready "$o"; } ||
        [ -n "$stay" ] || [ -n "$(ls -A "$work/tmp.$try")" ]; then
        echo "FAIL $name: exit status $rc; left running: ${stay:-nothing}; left in TMPDIR: $(ls -A "$work/tmp.$try"); it said:"
        cat "$o"
        fail=1
        break
      fi
    done
  done
done

# Killed outright, either half of hvx-ns takes the command with it, the
# command's own children too with --pid, and its HVX_ROOT goes.
for opts in "" --pid "--pid --words"; do
  for half in outer inner; do
    try=$((try + 1))
    mark=$work/$try
    name="${opts:+$opts, }its $half half killed"
    mkdir "$work/tmp.$try"
    o=$work/killed.$try
    cmd=(bash -c 'sleep 600 & echo ready; wait')
    [ -n "$opts" ] || cmd=("$work/plain")
    TMPDIR=$work/tmp.$try HVX_NS_TEST_MARK=$mark "$ns" $opts "${cmd[@]}" >"$o" 2>&1 &
    pid=$!
    for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; nap 0.1; done
    victim=$pid
    [ $half = outer ] || read -r victim _ <"/proc/$pid/task/$pid/children"
    kill -KILL "$victim"
    for _ in $(seq 150); do [ -z "$(left "$mark")" ] && [ -z "$(ls -A "$work/tmp.$try")" ] && break; nap 0.1; done
    stay=$(left "$mark")
    if [ -n "$stay" ] || [ -n "$(ls -A "$work/tmp.$try")" ]; then
      echo "FAIL $name: left running 15 s after: ${stay:-nothing}; left in TMPDIR: $(ls -A "$work/tmp.$try")"
      [ -z "$stay" ] || kill -KILL $stay
      fail=1
    fi
    wait "$pid" 2>/dev/null
  done
done

# timeout(1) stops it the same way: it signals the command's whole process
# group. Told to stop once the command is ready (timeout passes a TERM it
# gets on as its own time-out would), so that a slow start on a busy machine
# does not see the signal before the command's trap.
timeout 120 "$ns" "$work/cmd" >"$work/out.timeout" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q ready "$work/out.timeout" 2>/dev/null && break; nap 0.1; done
kill -TERM "$pid"
wait "$pid"; rc=$?
grep -q "got TERM" "$work/out.timeout" || { echo "FAIL timeout: the command did not get TERM ($rc)"; fail=1; }
# And a command that ends by itself gives its status back, whatever it left
# running with --pid.
"$ns" sh -c 'exit 5'; rc=$?
[ "$rc" = 5 ] || { echo "FAIL: exit status $rc, not 5"; fail=1; }
HVX_NS_TEST_MARK=$work/bg "$ns" --pid sh -c 'sleep 600 & exit 6'; rc=$?
[ "$rc" = 6 ] || { echo "FAIL --pid: exit status $rc, not 6"; fail=1; }
[ -z "$(left "$work/bg")" ] || { echo "FAIL --pid: what the command left running outlived it"; fail=1; }
# Its input is the command's input.
[ "$(echo through | "$ns" cat)" = through ] || { echo "FAIL: the command does not read hvx-ns's input"; fail=1; }
[ $fail = 0 ] && echo "hvx-ns passes signals on, and nothing outlives it"
exit $fail

#!/usr/bin/env bash
# vem as a process (inside hvx-ns): options, usage text, exit codes,
# SIGHUP reload between loop passes, and the stop on SIGTERM.
set -u
VEM="$HVX_BIN/vem"
PRELOAD="$1" # makes a real illegal instruction happen in vem
fail() { echo "FAIL: $*" >&2; exit 1; }
usage=$' \t\n-c - Console/Terminal print\t\n-d - Don\'t Demonize \t\n-v - Set verbose level [0 - EMERG ... 7 - DEBUG] \t'
log="$HVX_ROOT/vem.log"
# within SECONDS COMMAND...: the command holds within SECONDS by the clock.
within() {
  local end=$((EPOCHSECONDS + $1))
  shift
  until "$@"; do
    [ $EPOCHSECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# No defaults file: exit 0 before any socket is opened.
rm -f "$HVX_ROOT/var/vemDefaults"
timeout 10 "$VEM" -d -c 2>"$log"; rc=$?
[ $rc = 0 ] || fail "missing defaults: exit $rc"
grep -q "Unable to read VEM Defaults file /var/vemDefaults" "$log" || fail "missing defaults: no log line"
grep -q "IPC" "$log" && fail "missing defaults: a socket was opened"

# -h and an unknown option print the usage and the daemon starts anyway.
printf 'ssId="Test"\n' >"$HVX_ROOT/var/vemDefaults"
"$VEM" -d -c -h -x -v 6 >"$HVX_ROOT/out" 2>"$log" &
pid=$!
# Until both usage texts and the start-up are written, by the clock: a busy
# machine can hold vem midway through them for seconds.
started() { ! kill -0 $pid 2>/dev/null || { [ "$(cat "$HVX_ROOT/out")" = "$usage$usage" ] && grep -q "Reading static configuration" "$log"; }; }
within 60 started
kill -0 $pid 2>/dev/null || fail "daemon did not start"
[ "$(cat "$HVX_ROOT/out")" = "$usage$usage" ] || fail "usage text: $(od -c "$HVX_ROOT/out" | head)"
grep -q "Invalid Argument '?'" "$log" || fail "no Invalid Argument line"
grep -q "Reading static configuration" "$log" || fail "level 6 not in force"

# SIGHUP reloads between two loop passes; an unreadable file keeps the
# running configuration and the daemon.
n=$(grep -c "Reading static configuration" "$log")
reloaded() { [ "$(grep -c "Reading static configuration" "$log")" -gt "$n" ]; }
kill -HUP $pid
within 60 reloaded || fail "SIGHUP did not reload"
rm -f "$HVX_ROOT/var/vemDefaults"
kill -HUP $pid
within 60 grep -q "Keeping the running configuration" "$log" || fail "no keep line"
kill -0 $pid 2>/dev/null || fail "reload of a missing file ended the daemon"

# SIGTERM: orderly stop with 0.
kill -TERM $pid
wait $pid; rc=$?
[ $rc = 0 ] || fail "SIGTERM exit $rc"

# -v followed by -d keeps level 3 and -d still applies.
printf '\n' >"$HVX_ROOT/var/vemDefaults"
"$VEM" -c -v -d 2>"$log" &
pid=$!
sleep 1
kill -0 $pid 2>/dev/null || fail "-v -d: not in the foreground"
grep -q "Reading static configuration" "$log" && fail "-v -d changed the level"
kill -INT $pid
wait $pid; rc=$?
[ $rc = 0 ] || fail "SIGINT exit $rc"
# Waits up to 10 s for the process to end, its exit status then in rc.
ended() {
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1"; wait "$1"; return 1; fi
  wait "$1"; rc=$?
}
# until_ended_or SECONDS COMMAND...: polls until the command succeeds (0) or
# process $pid has ended (1), or gives up after SECONDS (1).
until_ended_or() {
  local t=$(($1 * 10))
  shift
  for _ in $(seq $t); do
    "$@" && return 0
    kill -0 $pid 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# readings_past N: the log has more than N readings of the configuration.
readings_past() { [ "$(grep -c "Reading static configuration" "$log")" -gt "$1" ]; }
# in_sigset FIELDS PID SIGNUM: the signal is in one of the sets of process
# PID that FIELDS (of /proc/PID/status, an awk pattern) name.
in_sigset() {
  local m
  for m in $(awk "/^($1):/ {print \$2}" "/proc/$2/status" 2>/dev/null); do
    (( 0x$m & (1 << ($3 - 1)) )) && return 0
  done
  return 1
}
# Whether signal number $2 is still pending for process $1.
pending() { in_sigset 'SigPnd|ShdPnd' "$1" "$2"; }
# Whether process $1 has a handler of its own for signal number $2.
catches() { in_sigset SigCgt "$1" "$2"; }

# SIGTERM or SIGINT while start-up still reads its defaults file (no node
# context yet) stops the daemon once the file is read.
for sig in TERM INT; do
  rm -f "$HVX_ROOT/var/vemDefaults"
  mkfifo "$HVX_ROOT/var/vemDefaults"
  "$VEM" -d -c 2>"$log" &
  pid=$!
  exec 3>"$HVX_ROOT/var/vemDefaults" # returns once vem opened the file, after its handlers were set
  kill -$sig $pid
  for _ in $(seq 100); do pending $pid "$(kill -l $sig)" || break; sleep 0.05; done
  printf 'ssId="Test"\n' >&3
  exec 3>&-
  ended $pid || fail "SIG$sig during start-up was lost"
  [ $rc = 0 ] || fail "SIG$sig during start-up: exit $rc"
done
rm -f "$HVX_ROOT/var/vemDefaults"
printf 'ssId="Test"\n' >"$HVX_ROOT/var/vemDefaults"

# A real illegal instruction ends the daemon by the signal after its line;
# kill -ILL stays the orderly stop.
ulimit -c 0
LD_PRELOAD="$PRELOAD" "$VEM" -d -c 2>"$log" &
pid=$!
ended $pid || fail "an illegal instruction did not end the daemon"
[ $rc = 132 ] || fail "illegal instruction: exit $rc"
grep -q "Got an Illegal instruction" "$log" || fail "illegal instruction: no log line"

# ... however long the fault takes after the handler: the faulting thread is
# held past vem's handler while the main loop makes a pass (a SIGHUP
# reload). A fault that asked for the orderly stop ends it with 0 meanwhile.
hold="$HVX_ROOT/fault-hold"
mkfifo "$hold"
VEM_FAULT_HOLD="$hold" LD_PRELOAD="$PRELOAD" "$VEM" -d -c -v 6 2>"$log" &
pid=$!
until_ended_or 30 test -e "$hold.held"
# Start-up's own reading is done and SIGHUP has its handler: a reading after
# the HUP is the loop's.
until_ended_or 30 readings_past 0
until_ended_or 30 catches $pid "$(kill -l HUP)"
n=$(grep -c "Reading static configuration" "$log")
kill -HUP $pid 2>/dev/null
until_ended_or 30 readings_past "$n"
reloaded=$?
exec 3<>"$hold" # lets the fault go on; opening it so never waits
printf x >&3
exec 3>&-
ended $pid || fail "a held illegal instruction did not end the daemon"
[ $rc = 132 ] || fail "illegal instruction while the loop runs on: exit $rc"
[ $reloaded = 0 ] || fail "the main loop stopped at an illegal instruction"

# A signal sent by another process, kill or sigqueue, is the orderly stop.
for queue in "" "-q 7"; do
  "$VEM" -d -c 2>"$log" &
  pid=$!
  until_ended_or 30 catches $pid "$(kill -l ILL)"
  # shellcheck disable=SC2086 # no option or one
  /bin/kill -s ILL $queue $pid
  ended $pid || fail "kill -ILL $queue did not stop the daemon"
  [ $rc = 0 ] || fail "kill -ILL $queue exit $rc"
done
echo PASS

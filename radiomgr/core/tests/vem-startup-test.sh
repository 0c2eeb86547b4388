#!/usr/bin/env bash
# vem as a process (inside hvx-ns): options, usage text, exit codes,
# SIGHUP reload between loop passes, and the stop on SIGTERM.
set -u
VEM="$HVX_BIN/vem"
PRELOAD="$1" # makes a real illegal instruction happen in vem
OPENAT="${2:?usage: vem-startup-test.sh PRELOAD OPENAT_NUMBER}" # openat's system-call number on this machine (its headers, at build time)
# A failure ends the vem it was testing, which would outlive the test.
fail() {
  echo "FAIL: $*" >&2
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  exit 1
}
usage=$' \t\n-c - Console/Terminal print\t\n-d - Don\'t Demonize \t\n-v - Set verbose level [0 - EMERG ... 7 - DEBUG] \t'
log="$HVX_ROOT/vem.log"
# Every wait follows its event and gives up after this many seconds, room
# for a busy machine that holds a sanitized vem for long; a wait past it
# fails naming what it waited for. The test's CTest limit is above the sum
# of all its waits.
limit=60
# within SECONDS COMMAND...: the command holds within SECONDS by the clock.
within() {
  local end=$((EPOCHSECONDS + $1))
  shift
  until "$@"; do
    [ $EPOCHSECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
# Waits up to $limit s for process $1 to end, its exit status then in rc.
ended() {
  if ! within $limit gone "$1"; then kill -KILL "$1"; wait "$1"; return 1; fi
  wait "$1"; rc=$?
}
# until_ended_or WHAT COMMAND...: polls until the command succeeds (0) or
# process $pid has ended (1); still running after $limit s, it fails
# naming WHAT.
until_ended_or() {
  local what=$1 end=$((EPOCHSECONDS + limit))
  shift
  until "$@"; do
    kill -0 $pid 2>/dev/null || return 1
    [ $EPOCHSECONDS -lt $end ] || fail "waited $limit s for $what"
    sleep 0.1
  done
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
delivered() { ! pending "$@"; }
# Whether process $1 has a handler of its own for signal number $2.
catches() { in_sigset SigCgt "$1" "$2"; }
# Whether process $1 has its stop handlers and waits in an open (openat).
opening() { catches "$1" "$(kill -l TERM)" && catches "$1" "$(kill -l INT)" && [[ $(cat "/proc/$1/syscall" 2>/dev/null) = "$OPENAT "* ]]; }

# No defaults file: exit 0 before any socket is opened.
rm -f "$HVX_ROOT/var/vemDefaults"
timeout $limit "$VEM" -d -c 2>"$log"; rc=$?
[ $rc = 124 ] && fail "missing defaults: vem did not end within $limit s"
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
within $limit started || fail "no usage texts and start-up line within $limit s"
kill -0 $pid 2>/dev/null || fail "daemon did not start"
[ "$(cat "$HVX_ROOT/out")" = "$usage$usage" ] || fail "usage text: $(od -c "$HVX_ROOT/out" | head)"
grep -q "Invalid Argument '?'" "$log" || fail "no Invalid Argument line"
grep -q "Reading static configuration" "$log" || fail "level 6 not in force"

# SIGHUP reloads between two loop passes; an unreadable file keeps the
# running configuration and the daemon.
n=$(grep -c "Reading static configuration" "$log")
reloaded() { [ "$(grep -c "Reading static configuration" "$log")" -gt "$n" ]; }
kill -HUP $pid
within $limit reloaded || fail "SIGHUP did not reload"
rm -f "$HVX_ROOT/var/vemDefaults"
kill -HUP $pid
within $limit grep -q "Keeping the running configuration" "$log" || fail "no keep line"
kill -0 $pid 2>/dev/null || fail "reload of a missing file ended the daemon"

# SIGTERM: orderly stop with 0.
kill -TERM $pid
ended $pid || fail "SIGTERM did not stop the daemon within $limit s"
[ $rc = 0 ] || fail "SIGTERM exit $rc"

# -v followed by -d keeps level 3 and -d still applies.
printf '\n' >"$HVX_ROOT/var/vemDefaults"
: >"$log" # the last run's lines are not this one's
"$VEM" -c -v -d 2>"$log" &
pid=$!
# Its SIGINT handler is set (a background job starts with SIGINT ignored)
# and its level-3 line on the missing static configuration comes just after
# where the level-6 reading line would be.
quiet_start() { catches $pid "$(kill -l INT)" && grep -q "Could not open config file" "$log"; }
until_ended_or "the start-up of -v -d" quiet_start || fail "-v -d: not in the foreground"
grep -q "Reading static configuration" "$log" && fail "-v -d changed the level"
kill -INT $pid
ended $pid || fail "SIGINT did not stop the daemon within $limit s"
[ $rc = 0 ] || fail "SIGINT exit $rc"

# SIGTERM or SIGINT while start-up still reads its defaults file (no node
# context yet) stops the daemon once the file is read.
for sig in TERM INT; do
  rm -f "$HVX_ROOT/var/vemDefaults"
  mkfifo "$HVX_ROOT/var/vemDefaults"
  "$VEM" -d -c 2>"$log" &
  pid=$!
  # Its handlers are set and it waits in the open of the file: the open
  # below then returns at once, and a vem that ended never holds it.
  until_ended_or "the open of the defaults file" opening $pid \
    || fail "SIG$sig during start-up: vem ended before reading its defaults"
  exec 3>"$HVX_ROOT/var/vemDefaults" # returns once vem opened the file, after its handlers were set
  kill -$sig $pid
  within $limit delivered $pid "$(kill -l $sig)" || fail "SIG$sig during start-up: still pending after $limit s"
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
until_ended_or "the held fault" test -e "$hold.held"
# Start-up's own reading is done and SIGHUP has its handler: a reading after
# the HUP is the loop's.
until_ended_or "start-up's reading" readings_past 0
until_ended_or "the SIGHUP handler" catches $pid "$(kill -l HUP)"
n=$(grep -c "Reading static configuration" "$log")
kill -HUP $pid 2>/dev/null
until_ended_or "the reading after SIGHUP" readings_past "$n"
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
  until_ended_or "the SIGILL handler" catches $pid "$(kill -l ILL)"
  # shellcheck disable=SC2086 # no option or one
  /bin/kill -s ILL $queue $pid
  ended $pid || fail "kill -ILL $queue did not stop the daemon"
  [ $rc = 0 ] || fail "kill -ILL $queue exit $rc"
done
echo PASS

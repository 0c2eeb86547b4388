#!/usr/bin/env bash
# vem as a process (inside scripts/hvx-ns): options, usage text, exit codes,
# SIGHUP reload between loop passes, and the stop on SIGTERM.
set -u
VEM="$HVX_BIN/vem"
fail() { echo "FAIL: $*" >&2; exit 1; }
usage=$' \t\n-c - Console/Terminal print\t\n-d - Don\'t Demonize \t\n-v - Set verbose level [0 - EMERG ... 7 - DEBUG] \t'
log="$HVX_ROOT/vem.log"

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
sleep 1
kill -0 $pid 2>/dev/null || fail "daemon did not start"
[ "$(cat "$HVX_ROOT/out")" = "$usage$usage" ] || fail "usage text: $(od -c "$HVX_ROOT/out" | head)"
grep -q "Invalid Argument '?'" "$log" || fail "no Invalid Argument line"
grep -q "Reading static configuration" "$log" || fail "level 6 not in force"

# SIGHUP reloads between two loop passes; an unreadable file keeps the
# running configuration and the daemon.
n=$(grep -c "Reading static configuration" "$log")
kill -HUP $pid; sleep 0.5
[ "$(grep -c "Reading static configuration" "$log")" -gt "$n" ] || fail "SIGHUP did not reload"
rm -f "$HVX_ROOT/var/vemDefaults"
kill -HUP $pid; sleep 0.5
kill -0 $pid 2>/dev/null || fail "reload of a missing file ended the daemon"
grep -q "Keeping the running configuration" "$log" || fail "no keep line"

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
echo PASS

#!/usr/bin/env bash
# khostctl -h and its error when no kernel host answers say how to reach or
# start one.  A host that takes the command and never answers is given up
# after khostctl's time limit (-t, or its default), which it names.
# usage: khostctl-help-test.sh KHOSTCTL
set -uo pipefail
ctl=$1
fail=0
out=$("$ctl" -h 2>&1); rc=$?
[ $rc = 0 ] || { echo "FAIL: -h exits $rc"; fail=1; }
for text in "usage: khostctl [-c SOCKET] [-t SECONDS] COMMAND [ARGS...]" "-t SECONDS" "10 s" "scripts/run --stay" "nsenter" "HVX_ROOT" "hvx-ns --pid bash" "khost -i wlan0"; do
  grep -qF -- "$text" <<<"$out" || { echo "FAIL: -h does not say '$text':"; echo "$out"; fail=1; }
done
# Its hint puts root's socket in no directory another user can write
# (a name there taken first is theirs), and its host ends with the shell.
grep -n "/tmp" <<<"$out" && { echo "FAIL: -h shows a path in /tmp"; fail=1; }
out=$(HVX_ROOT=/nonexistent "$ctl" ping 2>&1); rc=$?
[ $rc = 1 ] || { echo "FAIL: no host exits $rc"; fail=1; }
for text in "khostctl: no kernel host answers at /nonexistent/var/khost.ctl" "scripts/run --stay" "khostctl -h"; do
  grep -qF -- "$text" <<<"$out" || { echo "FAIL: the no-host error does not say '$text':"; echo "$out"; fail=1; }
done
out=$("$ctl" 2>&1); rc=$?
[ $rc = 2 ] && grep -qF "usage: khostctl" <<<"$out" || { echo "FAIL: no command: $rc $out"; fail=1; }
for bad in "-t 0" "-t x" "-t"; do
  out=$("$ctl" $bad ping 2>&1); rc=$?
  [ $rc = 2 ] && grep -qF "usage: khostctl" <<<"$out" || { echo "FAIL: $bad: $rc $out"; fail=1; }
done

# A host that takes the connection and the command and never answers.
work=$(mktemp -d)
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(64)
time.sleep(600)' "$work/mute.ctl" &
mute=$!
trap 'kill $mute 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 300); do [ -S "$work/mute.ctl" ] && break; sleep 0.1; done
# its options|the limit it names
for c in "-t 1|1" "|10"; do
  IFS='|' read -r opts limit <<<"$c"
  out=$(timeout 60 "$ctl" -c "$work/mute.ctl" $opts radio show 2>&1); rc=$?
  [ $rc = 1 ] || { echo "FAIL: a host that never answers ($opts): exit status $rc"; fail=1; }
  want="khostctl: no answer to \"radio show\" from the kernel host at $work/mute.ctl within $limit s"
  grep -qF -- "$want" <<<"$out" || { echo "FAIL: a host that never answers ($opts) gives:"; echo "$out"; fail=1; }
done
[ $fail = 0 ] && echo "khostctl says how to reach the kernel host and gives up on one that does not answer"
exit $fail

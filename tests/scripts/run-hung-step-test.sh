#!/usr/bin/env bash
# scripts/run with a kernel host that stops answering: khost is stopped
# (SIGSTOP) as zaq starts, so that its control socket takes khostctl's
# connection and command and never answers.  The run does not hang: the
# step that waits on khost fails once its time is up, naming what it waited
# for and khostctl's time limit; khost, which cannot stop, is named, killed,
# and the run ends FAILED.
# Runs inside hvx-ns (HVX_ROOT set).
# usage: run-hung-step-test.sh RUN_INSIDE BUILD_DIR
set -uo pipefail
run_inside=$1
build=$2
: "${HVX_ROOT:?runs inside hvx-ns}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
# zaq's wrapper stops khost, the run's other child, before zaq starts.
cat >"$work/zaq-khost-stopped" <<WRAPPER
#!/bin/sh
for kid in \$(cat /proc/\$PPID/task/\$PPID/children); do
  [ "\$(cat /proc/\$kid/comm 2>/dev/null)" = khost ] && kill -STOP \$kid && echo \$kid >"$work/khost"
done
exec "\$@"
WRAPPER
chmod +x "$work/zaq-khost-stopped"

out=$work/out
# The run has a session of its own: were its process group that of a caller
# that ends (a shell that started the tests and exited), the group would be
# orphaned with khost stopped, and the kernel would end khost with SIGHUP.
HVX_RUN_ZAQ_WRAPPER=$work/zaq-khost-stopped setsid "$run_inside" "$build" >"$out" 2>&1 &
run=$!
# Well past the run's own limits: its step's wait, khostctl's, the stops'.
end=$((SECONDS + 400))
while kill -0 $run 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.5; done
khost=$(cat "$work/khost" 2>/dev/null)
if kill -0 $run 2>/dev/null; then
  bad "the run had not ended 400 s after its start"
  [ -z "$khost" ] || kill -KILL "$khost"
  pkill -KILL -P $run
  kill -KILL $run
fi
wait $run
rc=$?
[ -n "$khost" ] || bad "khost was not stopped: the run never waited on a stopped host"
[ $rc = 1 ] || bad "the run ended with $rc, not 1"
grep -q "^scripts/run: FAILED$" "$out" || bad "the run does not say FAILED"
if grep -q "^scripts/run: OK" "$out"; then bad "the run says OK"; fi
step=$(grep -m1 -B1 "FAILED: the radio was not enabled" "$out")
grep -q "^== radio manager" <<<"$step" || bad "no failure under the step that waited on khost: $step"
grep -q "FAILED: the radio was not enabled within [0-9]* s (khostctl: no answer to \"msgs\" from the kernel host at $HVX_ROOT/var/khost.ctl within 10 s)" "$out" ||
  bad "the failure does not name khostctl's limit"
grep -q "FAILED: khost did not stop within [0-9]* s of SIGTERM: killed" "$out" || bad "khost's stop is not named"
if [ -n "$khost" ] && kill -0 "$khost" 2>/dev/null; then
  bad "khost still there"
  kill -KILL "$khost"
fi
[ $fail = 0 ] || { echo "---- output ----"; cat "$out"; }
[ $fail = 0 ] && echo "scripts/run with a stopped kernel host: the step and khost named, FAILED"
exit $fail

#!/usr/bin/env bash
# scripts/run with zaq held between its start-up line and its bind: the run
# starts vem only once zaq's port is in the port map, so vem reaches zaq at
# once and the radio comes up secured, every step holding.
# Runs inside hvx-ns (HVX_ROOT set).
# usage: run-slow-agent-test.sh RUN_INSIDE BUILD_DIR
set -uo pipefail
run_inside=$1
build=$2
: "${HVX_ROOT:?runs inside hvx-ns}"
logs=$HVX_ROOT/tmp
fail=0
bad() { echo "FAIL: $*"; fail=1; }

out=$(HVX_RUN_ZAQ_WRAPPER="$(dirname "$0")/zaq-held-before-bind" "$run_inside" "$build" 2>&1)
rc=$?
[ $rc = 0 ] || bad "the run ended with $rc"
grep -q "^scripts/run: OK" <<<"$out" || bad "the run did not end OK"
held=$(grep -n -m1 "held before it binds" "$logs/zaq.log" | cut -d: -f1)
started=$(grep -n -m1 "Started AA with Pid" "$logs/zaq.log" | cut -d: -f1)
if [ -z "$held" ] || [ -z "$started" ] || [ "$held" -gt "$started" ]; then
  bad "zaq was not held before it started"
fi
if grep -q "Port Map Get failed" "$logs/vem.log"; then bad "vem found no port of zaq's"; fi
[ $fail = 0 ] || { echo "---- output ----"; echo "$out"; }
[ $fail = 0 ] && echo "scripts/run: vem started once zaq, held before it binds, could be reached"
exit $fail

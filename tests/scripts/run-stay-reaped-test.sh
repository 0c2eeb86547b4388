#!/usr/bin/env bash
# scripts/run --stay stopped by a Ctrl-C that comes just as the run's shell
# collects a child: the daemons' statuses are still the ones they ended
# with, and the run stops cleanly and OK.  A library loaded into the run's
# shell (word-at-reap.c) hands it the Ctrl-C (the word INT, as hvx-ns
# --words does) at that instant.
# Runs inside hvx-ns (HVX_ROOT set).
# usage: run-stay-reaped-test.sh RUN_INSIDE BUILD_DIR WORD_AT_REAP_LIBRARY
set -uo pipefail
run_inside=$1
build=$2
arm=$HVX_ROOT/tmp/word-at-reap.armed
run_with=(env "LD_PRELOAD=$3" "HVX_WORD_AT_REAP=$arm" bash)
. "$(dirname "$0")/run-stay-lib.sh"

start_stay 16777216
: >"$arm"
# stop_stay's own Ctrl-C comes later, in the stop: an orderly stop's second
# Ctrl-C changes nothing.
end=$((SECONDS + 60))
while ! grep -q "^stopping" "$out" && [ $SECONDS -lt $end ]; do nap 0.1; done
grep -q "^stopping" "$out" || bad "the Ctrl-C at a collection did not stop the run within 60 s"
stop_stay
finish_stay "scripts/run --stay: a Ctrl-C that comes as the shell collects a child stops the run cleanly and OK"

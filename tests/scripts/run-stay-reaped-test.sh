#!/usr/bin/env bash
# scripts/run --stay stopped by a Ctrl-C that reaches the run's shell just
# as it collects a daemon the same Ctrl-C ended: the daemons' statuses are
# still the ones they ended with, and the run stops cleanly and OK.  A
# library loaded into the run's shell (signal-at-reap.c) gives the shell its
# SIGINT at that instant; the daemons get theirs first, as the terminal's
# process group does.
# Runs inside scripts/hvx-ns (HVX_ROOT set).
# usage: run-stay-reaped-test.sh RUN_INSIDE BUILD_DIR SIGNAL_AT_REAP_LIBRARY
set -uo pipefail
run_inside=$1
build=$2
pids=$HVX_ROOT/tmp/signal-at-reap.pids
run_with=(env "LD_PRELOAD=$3" "HVX_SIGNAL_AT_REAP=$pids" bash)
. "$(dirname "$0")/run-stay-lib.sh"

start_stay 16777216
# khost and vem: the two whose statuses the run checks.
daemons=()
for name in khost vem; do
  p=$(pgrep -P $run -x $name) || bad "no $name under the run"
  daemons+=($p)
done
[ $fail = 0 ] || finish_stay ""
printf '%s\n' "${daemons[@]}" >"$pids"
zaq=$(pgrep -P $run -x zaq)
stop_stay "${daemons[@]}" $zaq
finish_stay "scripts/run --stay: a Ctrl-C that reaches the shell as it collects a daemon stops the run cleanly and OK"

#!/usr/bin/env bash
# scripts/run --stay, in namespaces of its own as scripts/run makes them
# (hvx-ns --pid --words), prints in its running state the nsenter lines that
# reach the run from another shell.  Run exactly as printed, from outside
# the run's namespaces, they answer from the run's: khostctl shows the
# station that joined, hvxsdktool gives the run's ssid.
# Runs inside hvx-ns (HVX_ROOT set), which is outside the run's namespaces.
# usage: run-stay-nsenter-test.sh RUN_INSIDE BUILD_DIR
set -uo pipefail
run_inside=$1
build=$2
run_ns=$build/bin/hvx-ns
. "$(dirname "$0")/run-stay-lib.sh"

start_stay 16777216
"$(dirname "$0")/printed-nsenter" "$out" || fail=1

stop_stay
finish_stay "scripts/run --stay: its printed nsenter lines answer from the run's namespaces"

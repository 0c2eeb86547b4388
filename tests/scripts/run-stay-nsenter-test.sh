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
# Each printed command: from "nsenter" to the line's " \", then the next
# line up to its "   (or: ...)".
mapfile -t printed < <(sed -n '/nsenter -t .*\\$/{s/^.*\(nsenter -t .*\) \\$/\1/;N;s/\n *\(.*\)   (or:.*/ \1/;p}' "$out")
[ ${#printed[@]} = 2 ] || bad "the running state printed ${#printed[@]} nsenter lines, not 2"
# what the printed command runs|a line of its answer
cases=("khostctl -c .* sta show|^mac_state associated$" "hvxsdktool -g ssid$|hvx-psk")
for c in "${cases[@]}"; do
  IFS='|' read -r runs answer <<<"$c"
  line=$(printf '%s\n' "${printed[@]}" | grep -- "$runs")
  if [ -z "$line" ]; then
    bad "no printed nsenter line runs $runs"
    continue
  fi
  said=$(bash -c "$line" 2>&1)
  grep -q -- "$answer" <<<"$said" || bad "$line: answered \"$said\", not $answer"
done

stop_stay
finish_stay "scripts/run --stay: its printed nsenter lines answer from the run's namespaces"

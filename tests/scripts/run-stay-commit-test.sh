#!/usr/bin/env bash
# scripts/run --stay writes its configuration as the SDK writes it: in the
# run's namespaces hvxsdktool commits it to both daemons (-s cga) and to the
# radio manager alone (-s cgr), each applied and the BSS started again with
# the run's settings, and a station joins after.  The files holding keys
# stay their owner's alone.
# Runs inside hvx-ns (HVX_ROOT set).
# usage: run-stay-commit-test.sh RUN_INSIDE BUILD_DIR
set -uo pipefail
run_inside=$1
build=$2
. "$(dirname "$0")/run-stay-lib.sh"
# restarted: since the last "msgs clear" the BSS stopped, started again and
# took a group key for the broadcast address.
restarted() {
  local answer
  answer=$(khostctl msgs) || return 1
  awk '/^rx QBX_SME_STOP_BSS_REQ / { stopped = 1 }
       stopped && /^tx QBX_SME_START_BSS_RSP dev=0 00000000/ { started = 1 }
       started && /^tx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff/ { keyed = 1 }
       END { exit !keyed }' <<<"$answer"
}

start_stay 16777216
for f in 1x.conf vemDefaults; do
  [ "$(stat -c '%a %u' "$HVX_ROOT/var/$f")" = "600 0" ] || bad "/var/$f is $(stat -c '%a %U' "$HVX_ROOT/var/$f")"
done
n=0
for c in "cga|Applied commit-all global settings" "cgr|Applied commit radio global settings"; do
  IFS='|' read -r word applied <<<"$c"
  khostctl msgs clear >/dev/null
  said=$("$bin/hvxsdktool" -s "$word" 2>&1)
  if [ "$said" != "$applied" ]; then
    bad "hvxsdktool -s $word: $said"
    continue
  fi
  wait_for 60 restarted || { bad "the BSS did not start again after -s $word"; continue; }
  [ "$(radio_field ssid)" = hvx-psk ] && [ "$(radio_field channel)" = 6 ] ||
    bad "after -s $word the BSS is ssid $(radio_field ssid), channel $(radio_field channel)"
  n=$((n + 1))
  join_and_leave "$n" || bad "no station joined after -s $word"
done
for f in 1x.conf vemDefaults; do
  [ "$(stat -c '%a %u' "$HVX_ROOT/var/$f")" = "600 0" ] || bad "/var/$f is $(stat -c '%a %U' "$HVX_ROOT/var/$f")"
done

stop_stay
finish_stay "scripts/run --stay: its configuration committed by hvxsdktool -s cga and -s cgr; a station joined after each"

#!/usr/bin/env bash
# scripts/run --stay over a long run: vem's lines land in vem.log beside
# zaq's and khost's, and each daemon's log is cut back once it passes its
# limit (HVX_RUN_LOG_MAX, made small here), its earlier lines kept in
# NAME.log.1.  Stations join and leave until zaq's log has been cut back;
# then the run is stopped as with Ctrl-C and must end cleanly.
# Runs inside hvx-ns (HVX_ROOT set).
# usage: run-stay-logs-test.sh RUN_INSIDE BUILD_DIR
set -uo pipefail
run_inside=$1
build=$2
. "$(dirname "$0")/run-stay-lib.sh"
limit=65536
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
within_limits() {
  local f
  for f in khost zaq vem; do [ "$(size "$logs/$f.log")" -le $limit ] || return 1; done
}
start_stay $limit

grep -q "Persona is Ap - Enabled" "$logs/vem.log" || bad "vem's lines are not in vem.log ($(size "$logs/vem.log") bytes)"
grep -q "logs: .*cut back past $limit bytes" "$out" || bad "the running state does not say where the logs are and how they are bounded"

i=0
while [ ! -e "$logs/zaq.log.1" ] && [ $i -lt 300 ]; do
  i=$((i + 1))
  join_and_leave $i || { bad "station $i did not join and leave"; break; }
done
[ -e "$logs/zaq.log.1" ] || bad "zaq.log was never cut back ($(size "$logs/zaq.log") bytes after $i joins)"
[ "$(size "$logs/zaq.log.1")" -gt $limit ] || bad "zaq.log.1 holds $(size "$logs/zaq.log.1") bytes, not the log that passed $limit"
grep -q "^06:06:" "$logs/zaq.log.1" || bad "zaq.log.1 does not hold zaq's earlier lines"
# The daemons write on at the start of a cut-back log: no hole before their
# new lines, and the next join's lines are there.
zl=$(grep -c "^06:06:" "$logs/zaq.log")
join_and_leave 1000 || bad "a station did not join and leave after the cut"
[ "$(grep -c "^06:06:" "$logs/zaq.log")" -gt "$zl" ] || bad "the join after the cut is not in zaq.log"
# Counted in one read: zaq writes on meanwhile, so a size taken apart would differ.
[ "$(tr -cd '\000' <"$logs/zaq.log" | wc -c)" = 0 ] || bad "zaq.log has a hole of NUL bytes"
wait_for 60 within_limits ||
  bad "logs past $limit bytes: khost $(size "$logs/khost.log"), zaq $(size "$logs/zaq.log"), vem $(size "$logs/vem.log")"
for f in khost zaq vem; do
  for g in "$logs/$f.log" "$logs/$f.log.1"; do
    [ "$(size "$g")" -le $((4 * limit)) ] || bad "$g holds $(size "$g") bytes"
  done
done

stop_stay
[ -s "$logs/vem.log" ] || bad "vem.log is empty after the run"
finish_stay "scripts/run --stay: vem's lines in vem.log; logs cut back past their limit after $i joins; stopped cleanly"

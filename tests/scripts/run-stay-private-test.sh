#!/usr/bin/env bash
# scripts/run --stay leaves HVX_ROOT root's: a process of uid 65534 can make
# nothing there (no $HVX_ROOT/sbin of its own for root's dynamic-DNS helpers
# to run), no directory under it is writable by others, and the daemons'
# logs, which at level 7 hold the keys' bytes, are root's alone, the ones cut
# back (NAME.log.1) as well.  A limit of one byte has each log cut back at
# the first look.
# Runs inside hvx-ns (HVX_ROOT set).
# usage: run-stay-private-test.sh RUN_INSIDE BUILD_DIR
set -uo pipefail
run_inside=$1
build=$2
. "$(dirname "$0")/run-stay-lib.sh"
all_cut_back() {
  local f
  for f in khost zaq vem; do [ -e "$logs/$f.log.1" ] || return 1; done
}
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

start_stay 1
wait_for 60 all_cut_back || bad "not every log was cut back: $(ls "$logs")"

nobody true || bad "cannot run a process of uid 65534"
if err=$(nobody mkdir "$HVX_ROOT/sbin" 2>&1); then
  bad "uid 65534 made $HVX_ROOT/sbin"
else
  echo "uid 65534: $err"
fi
open=$(find "$HVX_ROOT" -type d \( -perm /022 -o ! -user 0 \) -printf '%M %u %p\n')
[ -z "$open" ] || bad "directories not root's alone to write:"$'\n'"$open"
for f in khost zaq vem; do
  for g in "$logs/$f.log" "$logs/$f.log.1"; do
    [ -e "$g" ] || bad "no $g"
    [ "$(stat -c '%a %u' "$g")" = "600 0" ] || bad "$g is $(stat -c '%a %U' "$g")"
    if nobody head -c 1 "$g" >/dev/null 2>&1; then bad "uid 65534 read $g"; fi
  done
done

stop_stay
finish_stay "scripts/run --stay: HVX_ROOT and its directories root's alone to write, the logs root's alone to read"

# Sourced by the scripts/run --stay tests: their checks, waits, and the run
# itself, started in the background and stopped as with Ctrl-C.
# Expects run_inside, build and HVX_ROOT; sets logs, out and fail.
: "${HVX_ROOT:?runs inside scripts/hvx-ns}"
logs=$HVX_ROOT/tmp
out=$(mktemp)
fail=0
bad() { echo "FAIL: $*"; fail=1; }
wait_for() {
  local t=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    t=$((t - 1))
    [ $t -gt 0 ] || return 1
    sleep 0.1
  done
}
running() { grep -q "^== running" "$out"; }

# start_stay LOG_MAX: the run, once it is in its running state (else the test ends).
start_stay() {
  HVX_RUN_LOG_MAX=$1 "$run_inside" "$build" --stay >"$out" 2>&1 &
  run=$!
  if ! wait_for 60 running; then
    kill -TERM $run 2>/dev/null
    wait $run
    cat "$out"
    echo "FAIL: the run did not reach its running state"
    exit 1
  fi
}

# stop_stay: stops the run, which must end cleanly and OK.
stop_stay() {
  local rc
  kill -TERM $run
  wait $run
  rc=$?
  [ $rc = 0 ] || bad "the run ended with $rc"
  grep -q "^stopped: vem ended with 0" "$out" || bad "the daemons did not stop cleanly"
  grep -q "^scripts/run: OK" "$out" || bad "the run did not end OK"
}

# finish_stay TEXT: the output on a failure, TEXT on success; the exit status.
finish_stay() {
  [ $fail = 0 ] || { echo "---- output ----"; cat "$out"; }
  rm -f "$out"
  [ $fail = 0 ] && echo "$1"
  exit $fail
}

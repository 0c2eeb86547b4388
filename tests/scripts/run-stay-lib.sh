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

# start_stay LOG_MAX: the run, once it is in its running state.  A run that
# ends before it (a step failed) or is not there 60 s after its start ends
# the test at once, with the run's output.
start_stay() {
  local end=$((SECONDS + 60)) why
  HVX_RUN_LOG_MAX=$1 "$run_inside" "$build" --stay >"$out" 2>&1 &
  run=$!
  until running; do
    if ! kill -0 $run 2>/dev/null; then
      why="the run ended before its running state"
    elif [ $SECONDS -ge $end ]; then
      why="the run did not reach its running state in 60 s"
      kill -TERM $run 2>/dev/null
    else
      sleep 0.1
      continue
    fi
    wait $run
    why+=", exit status $?"
    cat "$out"
    rm -f "$out"
    echo "FAIL: $why"
    exit 1
  done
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

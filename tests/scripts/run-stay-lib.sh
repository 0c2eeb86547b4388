# Sourced by the scripts/run --stay tests: their checks, waits, and the run
# itself, started in the background and stopped with Ctrl-C, which reaches
# it as hvx-ns --words hands it on: the word INT on the run's HVX_NS_WORDS.
# Expects run_inside, build and HVX_ROOT, and takes run_with (a command the
# run is started through, as "env VAR=... bash") when set, and run_ns (an
# hvx-ns) when set: the run is then started in namespaces of its own, as
# scripts/run starts it (hvx-ns --pid --words), and Ctrl-C is SIGINT to
# hvx-ns.  Sets logs, out and fail, and bin and ctl for the run's checks
# (scripts/run-checks.sh); with run_ns they are the test's, not the run's.
: "${HVX_ROOT:?runs inside hvx-ns}"
logs=$HVX_ROOT/tmp
bin=$build/bin
ctl=$HVX_ROOT/var/khost.ctl
. "$(dirname "$run_inside")/run-checks.sh"
out=$(mktemp)
[ -n "${run_with+set}" ] || run_with=()
fail=0
bad() { echo "FAIL: $*"; fail=1; }
running() { grep -q "^== running" "$out"; }
# join_and_leave N: a station of an address of its own (N) joins with
# WPA2-PSK and leaves again.
join_and_leave() {
  local sta
  sta=$(printf '02:00:00:01:%02x:%02x' $(($1 >> 8)) $(($1 & 255)))
  khostctl sta model "$sta" wlan0 passphrase=correct%20horse%20battery ssid=hvx-psk \
    "apie=$(radio_field ie)" >/dev/null || return 1
  khostctl sta assoc "$sta" >/dev/null || return 1
  wait_for 60 station_open "$sta" || return 1
  khostctl sta leave "$sta" >/dev/null || return 1
  wait_for 60 station_gone "$sta" || return 1
  khostctl sta del "$sta" >/dev/null
}

# start_stay LOG_MAX: the run, once it is in its running state.  A run that
# ends before it (a step failed, or passed its limit) ends the test at once,
# with the run's output; so does one not there after the sum of its steps'
# limits.
start_stay() {
  local end=$((SECONDS + 600)) why via=("${run_with[@]}")
  # Started in the background, hvx-ns would take SIGINT ignored, and keep it
  # so: it is given its default, as a shell at a terminal gives it.
  [ -z "${run_ns:-}" ] || via=(env --default-signal=INT "$run_ns" --pid --words "${via[@]}")
  mkfifo -m 600 "$out.words"
  exec {words}<>"$out.words"
  rm "$out.words"
  # A session of its own, as hvx-ns --words starts it.
  HVX_NS_WORDS=$words HVX_RUN_LOG_MAX=$1 setsid "${via[@]}" "$run_inside" "$build" --stay >"$out" 2>&1 &
  run=$!
  until running; do
    if ! kill -0 $run 2>/dev/null; then
      why="the run ended before its running state"
    elif [ $SECONDS -ge $end ]; then
      why="the run did not reach its running state in 600 s"
      kill -TERM $run 2>/dev/null
    else
      nap 0.1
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

# stop_stay: stops the run with Ctrl-C; it must end cleanly and OK.
stop_stay() {
  local rc end=$((SECONDS + 150)) left
  if [ -n "${run_ns:-}" ]; then kill -INT $run; else echo INT >&$words; fi
  # Past the run's own stops (30 s for each daemon): a run still there then
  # is named with where each of its processes waits, and killed.
  while kill -0 $run 2>/dev/null && [ $SECONDS -lt $end ]; do nap 0.1; done
  if kill -0 $run 2>/dev/null; then
    left=$(ps -eo pid=,sid=,stat=,wchan:32=,args= | awk -v g=$run '$2 == g')
    bad "the run had not ended 150 s after Ctrl-C; its processes:"$'\n'"$left"
    kill -KILL -- -$run 2>/dev/null
  fi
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

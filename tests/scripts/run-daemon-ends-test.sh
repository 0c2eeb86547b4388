#!/usr/bin/env bash
# scripts/run fails when a daemon ends before the run stops it, whichever it
# is and wherever the run is: a plain run once the data path opened, and
# --stay in its running state, where the run notices it alone or is then
# stopped with Ctrl-C.  The run names the daemon and how it ended, stops the
# rest, says "scripts/run: FAILED" and ends with 1; nothing is left running.
# The daemon is killed (SIGKILL) at the run's own moment (HVX_RUN_AT), and
# has ended before the run goes on, so the moment is sure.  Each row runs in
# namespaces and a session of its own, several at once.
# usage: run-daemon-ends-test.sh HVX_NS RUN_INSIDE BUILD_DIR
set -uo pipefail
hvx_ns=$1
run_inside=$2
build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/rows-lib.sh"
cat >"$work/at" <<'HOOK'
#!/usr/bin/env bash
# at MOMENT: at HVX_TEST_MOMENT, kills the run's daemon HVX_TEST_KILL and
# waits until it has ended; then, with HVX_TEST_THEN=int-group, has the row
# (outside the run's PID namespace) send a Ctrl-C to the run's process
# group, and waits until hvx-ns has handed it on; with HVX_TEST_THEN=plant,
# starts another process at the daemon's pid once the run has collected the
# daemon (the run's own PID namespace sets its next pid), which notes any
# SIGTERM it gets.
# shellcheck disable=SC2053 # the moment is a pattern
[[ $1 == $HVX_TEST_MOMENT ]] || exit 0
echo "$1" >>"$HVX_TEST_SEEN"
kid=$(pgrep -P $PPID -x "$HVX_TEST_KILL") || { echo "at: no $HVX_TEST_KILL at $1" >&2; exit 1; }
kill -KILL "$kid"
while [ -e "/proc/$kid" ] && [ "$(cut -d' ' -f3 "/proc/$kid/stat" 2>/dev/null)" != Z ]; do sleep 0.01; done
if [ "${HVX_TEST_THEN:-}" = plant ]; then
  while [ -e "/proc/$kid" ]; do sleep 0.01; done
  for _ in $(seq 50); do
    echo $((kid - 1)) >/proc/sys/kernel/ns_last_pid
    bash -c 'trap "echo TERM >>\"$HVX_TEST_ROW.stranger\"" TERM; exec {i}<> <(:); while :; do read -r -t 1 -u $i; done' &
    [ $! != "$kid" ] || { : >"$HVX_TEST_ROW.planted"; exit 0; }
    kill -KILL $!
  done
  exit 1
fi
[ "${HVX_TEST_THEN:-}" = int-group ] || exit 0
: >"$HVX_TEST_ROW.ask"
until [ -e "$HVX_TEST_ROW.sent" ]; do sleep 0.01; done
until read -r -t 0 -u "$HVX_NS_WORDS"; do sleep 0.01; done
HOOK
chmod +x "$work/at"

# its argument|the moment|the daemon killed|then
rows=(
  "|data path*|khost|"
  "|data path*|zaq|"
  "|data path*|vem|"
  "|data path*|khost|plant"
  "--stay|in the running state|zaq|"
  "--stay|in the running state|zaq|int-group"
  "--stay|in the running state|vem|int-group"
)
one() {
  local i=$1 args moment daemon then name out=$work/$1.out bad=() run rc end=$((EPOCHSECONDS + 600))
  IFS='|' read -r args moment daemon then <<<"$2"
  name="run${args:+ $args}, $daemon killed at \"$moment\"${then:+, then $then}"
  HVX_RUN_AT=$work/at HVX_TEST_MOMENT=$moment HVX_TEST_KILL=$daemon HVX_TEST_THEN=$then HVX_TEST_ROW=$work/$i \
    HVX_TEST_SEEN=$work/$i.seen setsid env --default-signal=INT "$hvx_ns" --pid --words "$run_inside" "$build" $args \
    >"$out" 2>&1 </dev/null &
  run=$!
  while alive $run && [ $EPOCHSECONDS -lt $end ]; do
    if [ -e "$work/$i.ask" ] && [ ! -e "$work/$i.sent" ]; then
      kill -INT -- -$run
      : >"$work/$i.sent"
    fi
    nap 0.1
  done
  if alive $run; then
    bad+=("still running 600 s after its start")
    kill -KILL -- -$run 2>/dev/null
  fi
  wait $run
  rc=$?
  [ $rc = 1 ] || bad+=("exit status $rc, not 1")
  [ -s "$work/$i.seen" ] || bad+=("the run never came to \"$moment\"")
  grep -q "FAILED: $daemon ended by SIGKILL" "$out" || bad+=("no line names $daemon and its SIGKILL")
  grep -qx "scripts/run: FAILED" "$out" || bad+=("no \"scripts/run: FAILED\"")
  if grep -q "^scripts/run: OK" "$out"; then bad+=("it says OK"); fi
  if [ "$then" = plant ]; then
    [ -e "$work/$i.planted" ] || bad+=("no process could be started at khost's pid")
    [ ! -e "$work/$i.stranger" ] || bad+=("the process at khost's pid got SIGTERM")
  fi
  # Nothing of the run is left (one that ended and awaits its reaping is
  # not running).
  left=$(running_with "HVX_TEST_ROW=$work/$i")
  [ -z "$left" ] || bad+=("left running: $(described $left)")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name: $(printf '%s; ' "${bad[@]}")"
    tail -n 15 "$out" | sed 's/^/    /'
  else
    echo "ok   $name: $(grep -m1 "FAILED: $daemon" "$out" | sed 's/^ *//')"
  fi
}
run_rows "${rows[@]}" || exit 1
echo "scripts/run fails when a daemon ends before it stops it, naming the daemon and how it ended"

#!/usr/bin/env bash
# An interrupted scripts/run is not OK.  Only Ctrl-C in the running state
# of --stay is its orderly end; Ctrl-C before it or in a run without
# --stay, and SIGTERM at any time, stop everything, say "scripts/run:
# interrupted", and end with 130 (SIGINT) or 143 (SIGTERM), and that status
# reaches the caller of hvx-ns, which scripts/run execs as it does here.
# Each run is interrupted while zaq is held before it starts (the run waits
# for it in its step) or once --stay is running.  Ctrl-C is SIGINT to the
# run's whole process group, as a terminal sends it; SIGTERM goes to the
# process, as kill sends it.
# usage: run-interrupted-test.sh HVX_NS RUN_INSIDE BUILD_DIR
set -uo pipefail
ns=$1
run_inside=$2
build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/rows-lib.sh"
fail=0
# zaq held for ever before it starts; it tells the test it is there.
cat >"$work/zaq-held" <<WRAPPER
#!/bin/sh
: >"$work/held"
exec sleep 600
WRAPPER
chmod +x "$work/zaq-held"

# its arguments|when it is signalled|the signal|its exit status
cases=("--stay|held|INT|130" "|held|INT|130" "--stay|held|TERM|143" "--stay|running|TERM|143")
for c in "${cases[@]}"; do
  IFS='|' read -r args when sig want <<<"$c"
  name="run${args:+ $args}, $when, SIG$sig"
  out=$work/out
  rm -f "$work/held"
  wrapper=
  [ "$when" = held ] && wrapper=$work/zaq-held
  # a process group of its own, SIGINT at its default: a command at a
  # terminal; its processes carry a mark of their own
  set -m
  HVX_TEST_MARK=$work/$when$sig HVX_RUN_ZAQ_WRAPPER=$wrapper "$ns" --pid --words "$run_inside" "$build" $args \
    >"$out" 2>&1 &
  run=$!
  set +m
  ready() { if [ "$when" = held ]; then [ -e "$work/held" ]; else grep -q "^== running" "$out"; fi; }
  end=$((SECONDS + 600))
  until ready || ! alive $run || [ $SECONDS -ge $end ]; do nap 0.1; done
  if ! ready; then
    echo "FAIL $name: the run was not $when (it ended, or 600 s passed):"
    kill -KILL -- -$run 2>/dev/null
    wait $run
    cat "$out"
    fail=1
    continue
  fi
  if [ "$sig" = INT ]; then kill -INT -- -$run; else kill -TERM $run; fi
  # past the run's stops: 30 s for each daemon
  end=$((SECONDS + 150))
  while alive $run && [ $SECONDS -lt $end ]; do nap 0.1; done
  if alive $run; then
    echo "FAIL $name: still running 150 s after the signal"
    kill -KILL -- -$run 2>/dev/null
  fi
  wait $run
  rc=$?
  bad=()
  [ $rc = "$want" ] || bad+=("exit status $rc, not $want")
  grep -q "^scripts/run: interrupted$" "$out" || bad+=("no \"scripts/run: interrupted\"")
  if grep -q "^scripts/run: OK" "$out"; then bad+=("it says OK"); fi
  # Heard at once, at the next poll of the step's wait, not once that wait
  # ran out (the held zaq never publishes its port).
  if grep -q "FAILED: zaq did not publish its port" "$out"; then
    bad+=("the signal was heard only once the step's wait ran out: its polls do not read the words")
  fi
  left=$(running_with "HVX_TEST_MARK=$work/$when$sig")
  [ -z "$left" ] || { bad+=("left running: $(described $left)"); kill -KILL $left 2>/dev/null; }
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name: $(IFS=';' && echo "${bad[*]}")"
    tail -n 15 "$out"
    fail=1
  fi
done
[ $fail = 0 ] && echo "scripts/run interrupted: not OK, 130 for SIGINT and 143 for SIGTERM, nothing left running"
exit $fail

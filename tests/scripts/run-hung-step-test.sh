#!/usr/bin/env bash
# scripts/run with a kernel host that stops answering (SIGSTOP): its
# control socket takes khostctl's connection and command and never
# answers.  The run does not hang, nor does a step pass on answers that
# never came: the step that asks khost fails there, naming what it asked
# and khostctl's time limit; khost, which cannot stop, is named, killed,
# and the run ends FAILED.  khost stops as zaq starts (zaq's wrapper), so
# the radio manager's step waits on it; or once it has answered the first
# question of the step after the radio's (a stand-in khostctl, armed at
# the step's start), so that the step's later questions go unanswered.
# Each row runs in namespaces and a session of its own, side by side.
# usage: run-hung-step-test.sh HVX_NS RUN_INSIDE BUILD_DIR
set -uo pipefail
hvx_ns=$1
run_inside=$2
build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/rows-lib.sh"
real_bin=$(cd "$build" && pwd)/bin
# A build directory with the real programs but khostctl, which stops khost
# once it has answered, when the row's hook has armed it.
mkdir -p "$work/build/bin"
for p in "$real_bin"/*; do ln -s "$p" "$work/build/bin/${p##*/}"; done
rm "$work/build/bin/khostctl"
cat >"$work/build/bin/khostctl" <<EOF
#!/bin/sh
"$real_bin/khostctl" "\$@"
rc=\$?
if rm "\$HVX_TEST_ROW.armed" 2>/dev/null; then
  kid=\$(pgrep -x khost) && kill -STOP \$kid && echo \$kid >"\$HVX_TEST_ROW.khost"
fi
exit \$rc
EOF
# zaq's wrapper stops khost, the run's other child, before zaq starts.
cat >"$work/zaq-khost-stopped" <<'EOF'
#!/bin/sh
kid=$(pgrep -P $PPID -x khost) && kill -STOP $kid && echo $kid >"$HVX_TEST_ROW.khost"
exec "$@"
EOF
cat >"$work/at" <<'EOF'
#!/bin/sh
# shellcheck disable=SC2053 # the moment is a pattern
case $1 in $HVX_TEST_MOMENT) : >"$HVX_TEST_ROW.armed" ;; esac
EOF
chmod +x "$work/build/bin/khostctl" "$work/zaq-khost-stopped" "$work/at"

# where khost stops|the step that fails|its failure (a pattern)
rows=(
  'zaq-wrapper|radio manager|the radio was not enabled within [0-9]* s (khostctl: no answer to "msgs" from the kernel host at [^ ]*/var/khost.ctl within 10 s)'
  'security configured*|security configured|khost did not answer "msgs" (khostctl: no answer to "msgs" from the kernel host at [^ ]*/var/khost.ctl within 10 s)'
)
one() {
  local i=$1 how step failure name out=$work/$1.out bad=() run rc end=$((EPOCHSECONDS + 400)) khost b=$build wrapper=
  local moment= left
  IFS='|' read -r how step failure <<<"$2"
  name="khost stopped at \"$how\""
  if [ "$how" = zaq-wrapper ]; then wrapper=$work/zaq-khost-stopped; else b=$work/build moment=$how; fi
  HVX_RUN_AT=$work/at HVX_TEST_MOMENT=$moment HVX_TEST_ROW=$work/$i HVX_RUN_ZAQ_WRAPPER=$wrapper \
    setsid env --default-signal=INT "$hvx_ns" --pid --words "$run_inside" "$b" >"$out" 2>&1 </dev/null &
  run=$!
  # Well past the run's own limits: its step's wait, khostctl's, the stops'.
  while alive $run && [ $EPOCHSECONDS -lt $end ]; do nap 0.5; done
  if alive $run; then
    bad+=("the run had not ended 400 s after its start")
    kill -KILL -- -$run 2>/dev/null
  fi
  wait $run
  rc=$?
  khost=$(cat "$work/$i.khost" 2>/dev/null)
  [ -n "$khost" ] || bad+=("khost was not stopped: the run never waited on a stopped host")
  [ $rc = 1 ] || bad+=("exit status $rc, not 1")
  grep -qx "scripts/run: FAILED" "$out" || bad+=("no \"scripts/run: FAILED\"")
  if grep -q "^scripts/run: OK" "$out"; then bad+=("it says OK"); fi
  # The first failure, under the step that asked.
  awk '/^== /{s=$0} /FAILED: /{print s; exit}' "$out" | grep -q "^== $step" ||
    bad+=("the first failure is not under \"$step\"")
  grep -m1 "FAILED: " "$out" | grep -q "FAILED: $failure$" || bad+=("the first failure is not \"$failure\"")
  if grep -q "FAILED: khost refused" "$out"; then bad+=("a later step names another cause"); fi
  grep -q "FAILED: khost did not stop within [0-9]* s of SIGTERM: killed" "$out" || bad+=("khost's stop is not named")
  left=$(running_with "HVX_TEST_ROW=$work/$i")
  [ -z "$left" ] || bad+=("left running: $(described $left)")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name: $(printf '%s; ' "${bad[@]}")"
    grep "FAILED" "$out" | head -n 5 | sed 's/^/    /'
    tail -n 12 "$out" | sed 's/^/    /'
  else
    echo "ok   $name: $(grep -m1 "FAILED: " "$out" | sed 's/^ *//')"
  fi
}
run_rows "${rows[@]}" || exit 1
echo "scripts/run with a kernel host that stops answering: the step that asked and khost named, FAILED"

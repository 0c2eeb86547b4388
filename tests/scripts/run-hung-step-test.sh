#!/usr/bin/env bash
# scripts/run with a kernel host that stops answering (SIGSTOP): its
# control socket takes khostctl's connection and command and never
# answers.  The run does not hang, nor does a step pass on answers that
# never came, nor does a wait for an event run to its own limit: the step
# that asks khost fails at the question, naming it and khostctl's time
# limit; khost, which cannot stop, is named, killed, and the run ends
# FAILED.  A table of moments: in each step that asks khost anything, khost
# stops after K answers, K from 0 to the step's last question (a stand-in
# khostctl, armed at the step's start, stops khost as the question comes,
# before it is sent); and khost stops as zaq starts (zaq's wrapper), so that
# the radio manager's first wait asks a host already stopped.  And rows
# whose khost answers, but without a value the step needs (an empty aid, a
# field's line gone, no number): the step fails naming what is missing.
# Each row runs in namespaces and a session of its own, many side by side:
# a row mostly waits (khostctl's 10 s, then the 30 s khost has to stop).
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
# before it sends the row's question, once the row's hook has armed it; or,
# for a row that spoils the answer, sends it and spoils what comes back:
# empty, a field's line dropped, or another answer in its place.
mkdir -p "$work/build/bin"
for p in "$real_bin"/*; do ln -s "$p" "$work/build/bin/${p##*/}"; done
rm "$work/build/bin/khostctl"
cat >"$work/build/bin/khostctl" <<EOF
#!/bin/sh
# A shell of the least processor time: it stands in every question.  The
# question: the words after "-c CTL".
# shellcheck disable=SC2254 # the question is a pattern
q=\$*
q=\${q#* }
q=\${q#* }
if [ -e "\$HVX_TEST_ROW.armed" ] && case \$q in \$HVX_TEST_QUESTION) ;; *) false ;; esac &&
  rm "\$HVX_TEST_ROW.armed" 2>/dev/null; then
  if [ -z "\$HVX_TEST_SPOIL" ]; then
    kid=\$(pgrep -x khost) && kill -STOP \$kid && echo \$kid >"\$HVX_TEST_ROW.khost"
  else
    out=\$("$real_bin/khostctl" "\$@") || exit
    echo "\$HVX_TEST_SPOIL" >"\$HVX_TEST_ROW.spoiled"
    case \$HVX_TEST_SPOIL in
      drop\ *) printf '%s\\n' "\$out" | grep -v "^\${HVX_TEST_SPOIL#drop } " ;;
      say\ *) echo "\${HVX_TEST_SPOIL#say }" ;;
    esac
    exit 0
  fi
fi
exec "$real_bin/khostctl" "\$@"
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

# The step (a pattern of its title)|the question khost does not answer,
# its words as the run names it ("..." for more words); a step's questions
# in the order the run asks them.  "|zaq-wrapper": stopped as zaq starts.
# "|empty", "|drop FIELD", "|say TEXT": khost answers, the answer spoiled so,
# and the step fails with the last field.
sta=02:00:00:00:02:01
rows=(
  "kernel host|ping"
  "radio manager*|wait 1 msg tx DRV_ENABLE_RSP|zaq-wrapper"
  "radio manager*|wait 1 msg tx DRV_ENABLE_RSP"
  "radio manager*|msgs"
  "radio manager*|radio show"
  "security configured*|wait 1 radio group_key"
  "security configured*|radio show"
  "security configured*|msgs"
  "security configured*|proc fil_ifc_in"
  "security configured*|proc fil_proto_in"
  "station * arrives*|sta model $sta wlan0 ..."
  "station * arrives*|trace clear"
  "station * arrives*|send $sta 0800 ..."
  "station * arrives*|trace"
  "station * arrives*|msgs clear"
  "station * arrives*|sta assoc $sta"
  "station associated*|wait 1 filter-open $sta"
  "station associated*|msgs"
  "station associated*|trace"
  "station associated*|sta show $sta"
  "station associated*|wait 1 group-key $sta"
  "data path opened|proc fil_auth_in"
  "data path opened|trace clear"
  "data path opened|send $sta 0800 ..."
  "data path opened|wait 1 up wlan0"
  "data path opened|trace"
  "station leaving|msgs clear"
  "station leaving|sta leave $sta"
  "station leaving|wait 1 filter-gone $sta"
  "station leaving|msgs"
  "station leaving|trace clear"
  "station leaving|send $sta 0800 ..."
  "station leaving|trace"
  "radio manager*|radio show|drop image|khost's answer to \"radio show\" gives no image"
  "security configured*|radio show|drop channel|khost's answer to \"radio show\" gives no channel"
  "station * arrives*|sta assoc $sta|empty|khost's answer to \"sta assoc $sta\" is empty"
  "station * arrives*|sta assoc $sta|say none|khost's answer to \"sta assoc\" is no aid: \"none\""
  "station associated*|sta show $sta|drop tk|khost's answer to \"sta show $sta\" gives no tk"
)
# K for each row: the questions of its step before it.
declare -A asked_before
ks=()
for row in "${rows[@]}"; do
  [[ $row != *"|"*"|"* ]] || { ks+=(-); continue; }
  step=${row%%|*}
  ks+=("${asked_before[$step]:-0}")
  asked_before[$step]=$((${asked_before[$step]:-0} + 1))
done
one() {
  local i=$1 step question name out=$work/$1.out bad=() run rc end=$((EPOCHSECONDS + 400)) khost b=$work/build
  local wrapper= moment left glob re failures how spoil= failure
  IFS='|' read -r step question how failure <<<"$2"
  moment=$step
  name=${step//\*/}
  name="\"${name//  / }\" after ${ks[i]} answers: \"$question\""
  glob=${question/%.../*}
  re=${question/%.../[^\"]*}
  if [ "$how" = zaq-wrapper ]; then
    wrapper=$work/zaq-khost-stopped b=$build moment=none
    name="khost stopped as zaq starts: \"$question\""
  elif [ -n "$how" ]; then
    spoil=$how name=${step//\*/}
    name="\"${name//  / }\": \"$question\" answered with $how"
  fi
  HVX_RUN_AT=$work/at HVX_TEST_MOMENT=$moment HVX_TEST_QUESTION=$glob HVX_TEST_ROW=$work/$i \
    HVX_TEST_SPOIL=$spoil HVX_RUN_ZAQ_WRAPPER=$wrapper \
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
  if [ -n "$spoil" ]; then
    [ -e "$work/$i.spoiled" ] || bad+=("no answer was spoiled: the run never asked \"$question\"")
  else
    khost=$(cat "$work/$i.khost" 2>/dev/null)
    [ -n "$khost" ] || bad+=("khost was not stopped: the run never waited on a stopped host")
  fi
  [ $rc = 1 ] || bad+=("exit status $rc, not 1")
  grep -qx "scripts/run: FAILED" "$out" || bad+=("no \"scripts/run: FAILED\"")
  if grep -q "^scripts/run: OK" "$out"; then bad+=("it says OK"); fi
  # The first failure, under the step that asked; no other but khost's stop.
  awk '/^== /{s=$0} /FAILED: /{print s; exit}' "$out" | grep -q "^== ${step//\*/.*}" ||
    bad+=("the first failure is not under \"$step\"")
  if [ -n "$spoil" ]; then
    [ "$(grep -m1 "FAILED: " "$out")" = "  FAILED: $failure" ] || bad+=("the first failure is not \"$failure\"")
    failures=$(grep -c "FAILED: " "$out")
    [ "$failures" = 1 ] || bad+=("$failures failures, not 1")
  else
    grep -m1 "FAILED: " "$out" |
      grep -q "FAILED: khost did not answer \"$re\" (khostctl: no answer to \"$re\" from the kernel host at [^ ]*/var/khost.ctl within 10 s)$" ||
      bad+=("the first failure does not name \"$question\" and khostctl's limit")
    grep -q "FAILED: khost did not stop within [0-9]* s of SIGTERM: killed" "$out" || bad+=("khost's stop is not named")
    # Nothing else failed: no later step, no wait for an event run out.
    failures=$(grep "FAILED: " "$out" | grep -cv "FAILED: khost did not stop within\|FAILED: khost ended by SIGKILL, not")
    [ "$failures" = 1 ] || bad+=("$failures failures besides khost's stop, not 1")
  fi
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
# Each row is a partial run that then waits 40 s: many at once.
rows_at_once=11 run_rows "${rows[@]}" || exit 1
echo "scripts/run with a kernel host that stops answering: the step that asked and khost named, FAILED"

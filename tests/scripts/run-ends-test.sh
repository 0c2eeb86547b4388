#!/usr/bin/env bash
# Whatever ends scripts/run, nothing it started outlives it: within seconds
# no process of the run is left, nor its HVX_ROOT (mount and directory).
# The ways: SIGHUP or SIGKILL to scripts/run's pid (hvx-ns's outer half,
# which it becomes), SIGKILL to hvx-ns's inner half or to run-inside,
# run-inside aborting (SIGABRT, as bash's own abort) or exiting in the
# middle of a step, a daemon's death, and a second Ctrl-C in --stay's
# orderly stop.  A terminal closed at each moment is scripts_run_signals'.
# Each row's processes carry its mark in their environment; the row acts
# from outside the run's PID namespace when the run asks at its moment
# (HVX_RUN_AT), and the run goes on once it has.
# usage: run-ends-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build" "$work/src/scripts"
. "$(dirname "$0")/rows-lib.sh"
# A configured build directory with the real programs; cmake builds nothing.
ln -s "$(cd "$build" && pwd)/bin" "$work/build/bin"
: >"$work/build/CMakeCache.txt"
: >"$work/build/build.ninja"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
# A run-inside that exits in the middle of a step, beside the real one.
cp "$src/scripts/run" "$src/scripts/run-checks.sh" "$work/src/scripts/"
sed 's/^step "data path opened"$/&\nexit 0/' "$src/scripts/run-inside" >"$work/src/scripts/run-inside"
chmod +x "$work/src/scripts/run-inside"
cmp -s "$src/scripts/run-inside" "$work/src/scripts/run-inside" && { echo "FAIL: no step to exit in"; exit 1; }
cat >"$work/bin/at" <<'EOF'
#!/usr/bin/env bash
# shellcheck disable=SC2053 # the moment is a pattern
[[ $1 == $ROW_AT ]] || exit 0
: >"$ROW.ask"
until [ -e "$ROW.done" ]; do sleep 0.01; done
# A signal to scripts/run: on once hvx-ns has handed it on.
case $ROW_HOW in hup-pid | int-again) ;; *) exit 0 ;; esac
until read -r -t 0 -u "$HVX_NS_WORDS"; do sleep 0.01; done
EOF
chmod +x "$work/bin/"*

# child PID: PID's first child.
child() {
  local c=
  { read -r c _ <"/proc/$1/task/$1/children"; } 2>/dev/null # no newline at its end
  echo "$c"
}

# its argument|the moment|what is done there|its exit status|its last word
rows=(
  "|kernel host|hup-pid|129|interrupted"
  "--stay|in the running state|hup-pid|129|interrupted"
  "|data path opened|kill-pid|137|"
  "--stay|in the running state|kill-pid|137|"
  "|data path opened|kill-inner|137|"
  "|authentication agent|kill-inner|137|"
  "|data path opened|kill-run-inside|137|"
  "|station leaving|abort-run-inside|134|"
  "|data path opened|exit-mid-step|0|"
  "|data path opened|kill-khost|1|FAILED"
  "--stay|stop|int-again|0|OK"
)
one() {
  local i=$1 args moment how want word name out=$work/$1.out bad=() run rc end=$((EPOCHSECONDS + 300)) left
  local inner inside scripts=$src/scripts
  IFS='|' read -r args moment how want word <<<"$2"
  name="run${args:+ $args}, $how at \"$moment\""
  [ $how != exit-mid-step ] || scripts=$work/src/scripts
  mkdir "$work/$i.tmp"
  PATH=$work/bin:$PATH HVX_BUILD_DIR=$work/build HVX_RUN_AT=$work/bin/at TMPDIR=$work/$i.tmp \
    ROW_AT=$moment ROW_HOW=$how ROW=$work/$i setsid env --default-signal=INT "$scripts/run" $args >"$out" 2>&1 </dev/null &
  run=$!
  if [ $how = int-again ]; then
    # Ctrl-C in the running state; then another in the stop it began.
    until grep -q "^== running" "$out" || ! kill -0 $run 2>/dev/null; do nap 0.1; done
    kill -INT -- -$run
  fi
  until [ -e "$work/$i.ask" ] || ! kill -0 $run 2>/dev/null || [ $EPOCHSECONDS -ge $end ]; do nap 0.05; done
  if [ -e "$work/$i.ask" ]; then
    inner=$(child $run)
    inside=$(child "$inner")
    case $how in
      hup-pid) kill -HUP $run ;;
      kill-pid) kill -KILL $run ;;
      kill-inner) kill -KILL "$inner" ;;
      kill-run-inside) kill -KILL "$inside" ;;
      abort-run-inside) kill -ABRT "$inside" ;;
      kill-khost) pkill -KILL -P "$inside" -x khost ;;
      int-again) kill -INT -- -$run ;;
    esac
    : >"$work/$i.done"
  fi
  while kill -0 $run 2>/dev/null && [ $EPOCHSECONDS -lt $end ]; do nap 0.1; done
  if kill -0 $run 2>/dev/null; then
    bad+=("still running 300 s after its start")
    kill -KILL -- -$run 2>/dev/null
  fi
  wait $run
  rc=$?
  [ -e "$work/$i.done" ] || bad+=("the run never came to \"$moment\"")
  [ $rc = "$want" ] || bad+=("exit status $rc, not $want")
  if [ -n "$word" ]; then
    grep -qx "scripts/run: $word" "$out" || bad+=("no \"scripts/run: $word\"")
    [ "$(grep -cxE "scripts/run: (OK|FAILED|interrupted)" "$out")" = 1 ] || bad+=("not one last word")
  fi
  # Within seconds of the end, nothing is left.
  end=$((EPOCHSECONDS + 10))
  while { [ -n "$(running_with "ROW=$work/$i")" ] || [ -n "$(ls -A "$work/$i.tmp")" ]; } && [ $EPOCHSECONDS -lt $end ]; do
    nap 0.1
  done
  left=$(running_with "ROW=$work/$i")
  [ -z "$left" ] || bad+=("left running 10 s after: $(described $left)")
  [ -z "$(ls -A "$work/$i.tmp")" ] || bad+=("left in TMPDIR 10 s after: $(ls -A "$work/$i.tmp")")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name: $(printf '%s; ' "${bad[@]}")"
    tail -n 12 "$out" | sed 's/^/    /'
    [ -z "$left" ] || kill -KILL $left 2>/dev/null
  else
    echo "ok   $name: $rc"
  fi
}
run_rows "${rows[@]}" || exit 1
echo "however scripts/run ends, nothing it started is left"

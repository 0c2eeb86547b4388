#!/usr/bin/env bash
# scripts/run hears every signal, whenever it comes: during the build, as
# its namespaces are made, at each step, while its shell runs a command
# substitution, in --stay's running state and in the stop.  Each moment
# gets each of four signals: SIGINT to the run's pid (kill -INT PID),
# SIGINT to its process group (a terminal's Ctrl-C), SIGTERM to its pid and
# SIGHUP to its process group (its terminal closed).  SIGINT in the running
# state ends the run in order ("scripts/run: OK", 0); any other signal
# stops it: "scripts/run: interrupted", 130, 143 or 129.  Nothing is left
# running, nor its HVX_ROOT.
# The moments are sure: the build is a stand-in cmake that signals and
# builds for ever; hvx-ns signals at its own moments (HVX_NS_AT); at each of
# run-inside's moments (HVX_RUN_AT), and in a stand-in hvxsdktool that it
# runs in a substitution, the signal is sent and the run goes on once hvx-ns
# has handed it on (its word is there to read).  The run's processes are in
# a PID namespace of their own: they ask the row, outside it, to send the
# signal, and wait until it is sent.  Each row runs in a session of its
# own, several at once.
# usage: run-signals-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build/bin"
. "$(dirname "$0")/rows-lib.sh"
# A configured build directory with the real programs: the stand-in cmake
# builds nothing, and the real build directory is left alone.  Its
# hvxsdktool is a stand-in that runs the real one.
real_bin=$(cd "$build" && pwd)/bin
for p in "$real_bin"/*; do ln -s "$p" "$work/build/bin/${p##*/}"; done
rm "$work/build/bin/hvxsdktool"
: >"$work/build/CMakeCache.txt"
: >"$work/build/build.ninja"

# signal: has the row send its signal to its run, and waits until it is
# sent; then, inside run-inside, until hvx-ns has handed it on.
cat >"$work/bin/signal" <<'EOF'
#!/usr/bin/env bash
echo "$SIG_AT" >>"$SIG_SEEN"
: >"$SIG_ROW.ask"
until [ -e "$SIG_ROW.sent" ]; do sleep 0.01; done
[ "${1:-}" != --no-wait ] && [ -n "${HVX_NS_WORDS:-}" ] || exit 0
end=$((EPOCHSECONDS + 60))
until read -r -t 0 -u "$HVX_NS_WORDS"; do
  [ $EPOCHSECONDS -lt $end ] || { echo "signal: no word within 60 s" >&2; exit 1; }
  sleep 0.01
done
EOF
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
[ "$SIG_AT" = build ] || exit 0
signal
exec sleep 600
EOF
# hvx-ns's moments and run-inside's.  The running state waits for a signal
# by itself: there it is only sent.
cat >"$work/bin/at" <<'EOF'
#!/bin/sh
# A shell of the least processor time: a row's run calls it at every moment.
# shellcheck disable=SC2254 # the moment is a pattern
case $1 in $SIG_AT) ;; *) exit 0 ;; esac
[ "$1" != "in the running state" ] || exec signal --no-wait
exec signal
EOF
cat >"$work/build/bin/hvxsdktool" <<EOF
#!/bin/sh
[ "\$SIG_AT" != substitution ] || [ "\$1 \$2" != "-s ssid" ] || $work/bin/signal
exec $real_bin/hvxsdktool "\$@"
EOF
chmod +x "$work/bin/"* "$work/build/bin/hvxsdktool"

# its argument|the moment
moments=(
  "|build"
  "|namespaces"
  "|inner set-up"
  "|configuration*"
  "|substitution"
  "|kernel host"
  "|authentication agent"
  "|radio manager*"
  "|station ??:*arrives*"
  "|data path opened"
  "|station leaving"
  "|summary"
  "|stop"
  "--stay|in the running state"
)
rows=()
for m in "${moments[@]}"; do
  for kind in int-pid int-group term hup-group; do rows+=("$m|$kind"); done
done

one() {
  local i=$1 args moment kind name out=$work/$1.out bad=() run rc want end=$((EPOCHSECONDS + 300)) left state start born
  IFS='|' read -r args moment kind <<<"$2"
  name="run${args:+ $args}, $kind at \"$moment\""
  case $kind in int-*) want=130 ;; term) want=143 ;; hup-*) want=129 ;; esac
  [ "$args|$moment|${kind%-*}" != "--stay|in the running state|int" ] || want=0
  mkdir "$work/$i.tmp"
  # Every process of the run carries the row's mark in its environment.
  PATH=$work/bin:$PATH HVX_BUILD_DIR=$work/build HVX_RUN_AT=$work/bin/at HVX_NS_AT=$work/bin/at TMPDIR=$work/$i.tmp \
    SIG_AT=$moment SIG_SEEN=$work/$i.seen SIG_ROW=$work/$i \
    setsid env --default-signal=INT "$src/scripts/run" $args >"$out" 2>&1 </dev/null &
  run=$!
  proc_start $run
  born=$start
  # The row sends the signal its run asks for.
  while ! ended $run "$born" && [ $EPOCHSECONDS -lt $end ]; do
    if [ -e "$work/$i.ask" ] && [ ! -e "$work/$i.sent" ]; then
      case $kind in
        int-pid) kill -INT $run ;;
        int-group) kill -INT -- -$run ;;
        term) kill -TERM $run ;;
        hup-group) kill -HUP -- -$run ;;
      esac
      : >"$work/$i.sent"
    fi
    nap 0.02
  done
  if ! ended $run "$born"; then
    bad+=("still running 300 s after its start")
    kill -KILL -- -$run 2>/dev/null
  fi
  wait $run
  rc=$?
  [ $rc = $want ] || bad+=("exit status $rc, not $want")
  [ -s "$work/$i.seen" ] || bad+=("the run never came to \"$moment\"")
  if [ $want = 0 ]; then
    grep -qx "scripts/run: OK" "$out" || bad+=("no \"scripts/run: OK\"")
  else
    grep -qx "scripts/run: interrupted" "$out" || bad+=("no \"scripts/run: interrupted\"")
    if grep -q "^scripts/run: OK" "$out"; then bad+=("it says OK"); fi
  fi
  [ "$(grep -cxE "scripts/run: (OK|FAILED|interrupted)" "$out")" = 1 ] || bad+=("not one last word")
  left=$(running_with "SIG_ROW=$work/$i")
  [ -z "$left" ] || bad+=("left running: $(described $left)")
  [ -z "$(ls -A "$work/$i.tmp")" ] || bad+=("left in TMPDIR: $(ls -A "$work/$i.tmp")")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name: $(printf '%s; ' "${bad[@]}")"
    { grep -E "FAILED|rror" "$out" | head -n 5; tail -n 12 "$out"; } | sed 's/^/    /'
    [ -z "$left" ] || kill -KILL $left 2>/dev/null
  else
    echo "ok   $name: $rc"
  fi
}
run_rows "${rows[@]}" || exit 1
echo "scripts/run hears every signal at every moment; nothing is left"

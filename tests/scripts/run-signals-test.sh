#!/usr/bin/env bash
# scripts/run hears every signal, whenever it comes: during the build, as
# its namespaces are made, at each step, in --stay's running state and in
# the stop.  Each moment gets each of three signals: SIGINT to the run's
# pid (kill -INT PID), SIGINT to its process group (a terminal's Ctrl-C)
# and SIGTERM to its pid.  SIGINT in the running state ends the run in
# order ("scripts/run: OK", 0); any other signal stops it: "scripts/run:
# interrupted", 130 or 143.  Nothing is left running, nor its HVX_ROOT.
# The moments are sure: the build is a stand-in cmake that signals and
# builds for ever; unshare and ip are stand-ins that signal, then run the
# real program; at each of run-inside's own moments (HVX_RUN_AT) the hook
# stops run-inside, signals, sees the signal pending there, and lets it
# go on.  Each row runs in a session of its own, several at once.
# usage: run-signals-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
. "$src/scripts/signals.sh" # ended
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"
# A configured build directory with the real programs: the stand-in cmake
# builds nothing, and the real build directory is left alone.
ln -s "$(cd "$build" && pwd)/bin" "$work/build/bin"
: >"$work/build/CMakeCache.txt"
: >"$work/build/build.ninja"
real_unshare=$(command -v unshare)
real_ip=$(command -v ip)

# signal: sends the row's signal to its run.
cat >"$work/bin/signal" <<'EOF'
#!/usr/bin/env bash
until [ -s "$SIG_PIDFILE" ]; do sleep 0.01; done
pid=$(cat "$SIG_PIDFILE")
echo "$SIG_AT" >>"$SIG_SEEN"
case $SIG_KIND in
  int-pid) kill -INT "$pid" ;;
  int-group) kill -INT -- "-$pid" ;;
  term) kill -TERM "$pid" ;;
esac
EOF
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
[ "$SIG_AT" = build ] || exit 0
signal
exec sleep 600
EOF
cat >"$work/bin/unshare" <<EOF
#!/bin/sh
[ "\$SIG_AT" != namespaces ] || signal
exec $real_unshare "\$@"
EOF
cat >"$work/bin/ip" <<EOF
#!/bin/sh
[ "\$SIG_AT" != "inner set-up" ] || [ "\$*" != "link set lo up" ] || signal
exec $real_ip "\$@"
EOF
# at MOMENT: run-inside's moment.  The group's SIGINT is for the run, not
# for the hook, which lets run-inside go on once the signal is there.  The
# running state waits for a signal by itself: there it is only sent.
cat >"$work/bin/at" <<'EOF'
#!/usr/bin/env bash
trap '' INT
# shellcheck disable=SC2053 # the moment is a pattern
[[ $1 == $SIG_AT ]] || exit 0
[ "$1" != "in the running state" ] || exec signal
bit=$((1 << 1 | 1 << 9)) # SIGINT, or SIGINT passed on as SIGUSR1
[ "$SIG_KIND" != term ] || bit=$((1 << 14))
kill -STOP $PPID
signal
end=$((EPOCHSECONDS + 60))
until (((16#$(sed -n 's/^ShdPnd:\t//p' /proc/$PPID/status) | 16#$(sed -n 's/^SigPnd:\t//p' /proc/$PPID/status)) & bit)); do
  [ $EPOCHSECONDS -lt $end ] || { echo "at: the signal did not reach run-inside within 60 s" >&2; break; }
  sleep 0.01
done
kill -CONT $PPID
EOF
chmod +x "$work/bin/"*

# its argument|the moment
moments=(
  "|build"
  "|namespaces"
  "|inner set-up"
  "|configuration*"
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
  for kind in int-pid int-group term; do rows+=("$m|$kind"); done
done

one() {
  local i=$1 args moment kind name out=$work/$1.out bad=() run rc want end=$((EPOCHSECONDS + 300)) left
  IFS='|' read -r args moment kind <<<"$2"
  name="run${args:+ $args}, $kind at \"$moment\""
  want=130
  [ $kind != term ] || want=143
  [ "$args|$moment|${kind%-*}" != "--stay|in the running state|int" ] || want=0
  mkdir "$work/$i.tmp"
  # Every process of the run carries the row's mark in its environment.
  PATH=$work/bin:$PATH HVX_BUILD_DIR=$work/build HVX_RUN_AT=$work/bin/at TMPDIR=$work/$i.tmp \
    SIG_AT=$moment SIG_KIND=$kind SIG_PIDFILE=$work/$i.pid SIG_SEEN=$work/$i.seen SIG_ROW=$work/$i \
    setsid env --default-signal=INT "$src/scripts/run" $args >"$out" 2>&1 </dev/null &
  run=$!
  echo $run >"$work/$i.pid"
  while kill -0 $run 2>/dev/null && [ $EPOCHSECONDS -lt $end ]; do sleep 0.1; done
  if kill -0 $run 2>/dev/null; then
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
  # A process that ended and awaits init's reaping is not running.
  left=$(grep -lsxz "SIG_ROW=$work/$i" /proc/[0-9]*/environ | while read -r f; do
    p=${f#/proc/}
    p=${p%/environ}
    ended "$p" || echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline")"
  done)
  [ -z "$left" ] || bad+=("left running: $left")
  [ -z "$(ls -A "$work/$i.tmp")" ] || bad+=("left in TMPDIR: $(ls -A "$work/$i.tmp")")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name: $(printf '%s; ' "${bad[@]}")"
    { grep -E "FAILED|rror" "$out" | head -n 5; tail -n 12 "$out"; } | sed 's/^/    /'
    [ -z "$left" ] || kill -KILL $(awk '{print $1}' <<<"$left") 2>/dev/null
  else
    echo "ok   $name: $rc"
  fi
}
# Six at a time: each holds three daemons, on a machine that runs the
# rest of the suite beside them.
i=0
for row in "${rows[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 6 ]; do wait -n; done
  one $i "$row" >"$work/$i.verdict" 2>&1 &
  i=$((i + 1))
done
wait
fail=0
for ((i = 0; i < ${#rows[@]}; i++)); do
  cat "$work/$i.verdict"
  grep -q "^ok " "$work/$i.verdict" || fail=1
done
[ $fail = 0 ] && echo "scripts/run hears every signal at every moment; nothing is left"
exit $fail

#!/usr/bin/env bash
# Whatever ends scripts/run, nothing it started outlives it: within seconds
# no process of the run is left, nor its HVX_ROOT, and its build's lock is
# free.  The ways: SIGHUP or SIGKILL to scripts/run's pid (hvx-ns's outer
# half, which it becomes), during its build too, SIGKILL to hvx-ns's inner
# half or to run-inside, run-inside aborting (SIGABRT, as bash's own abort)
# or exiting in the middle of a step, a daemon's death.  And the ways a
# run's signals must not end it: a second Ctrl-C in --stay's orderly stop,
# or after its last word; its terminal closed under nohup; Ctrl-C when it
# was started with SIGINT ignored; a Ctrl-C that run-inside reads after it
# got no processor past its wait's time.  A run started with SIGTERM
# ignored stops its daemons all the same, at once.  A SIGTERM while the
# stop's last lines wait on a full pipe (a reader that stops reading, or
# Ctrl-S at a terminal) is heard.  A terminal closed at each moment is
# scripts_run_signals'.
# Each row's processes carry its mark in their environment; the row acts
# from outside the run's PID namespace when the run asks at its moment
# (HVX_RUN_AT), and the run goes on once it has.
# usage: run-ends-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/src/scripts"
. "$(dirname "$0")/rows-lib.sh"
# Each row has a configured build directory of its own with the real
# programs; cmake builds nothing, but at the moment "build", where it holds
# the build's lock and waits for ever, as a long build does.
real_bin=$(cd "$build" && pwd)/bin
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
[ "$1" = --build ] && [ "$ROW_AT" = build ] || exit 0
: >"$ROW.ask"
until [ -e "$ROW.done" ]; do sleep 0.01; done
exec sleep 600
EOF
# A run-inside that exits in the middle of a step, beside the real one.
cp "$src/scripts/run" "$src/scripts/run-build" "$src/scripts/run-checks.sh" "$work/src/scripts/"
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
case $ROW_HOW in hup-pid | int-again | int-late) ;; *) exit 0 ;; esac
until read -r -t 0 -u "$HVX_NS_WORDS"; do sleep 0.01; done
EOF
chmod +x "$work/bin/"*

# child PID: PID's first child.
child() {
  local c=
  { read -r c _ <"/proc/$1/task/$1/children"; } 2>/dev/null # no newline at its end
  echo "$c"
}

# words_fd PID: the descriptor on which PID (run-inside) reads the words.
words_fd() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^HVX_NS_WORDS=//p'; }

# its argument|the moment|what is done there|its exit status|its last word
rows=(
  "|build|kill-pid|137|"
  "|build|hup-pid|129|interrupted"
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
  "--stay|end|int-late|0|OK"
  "--stay|in the running state|nohup|0|OK"
  "|kernel host|int-ignored|143|interrupted"
  "|data path opened|term-ignored|0|OK"
  "|stop|term-held-output|143|interrupted"
  "--stay|in the running state|stop-cont|0|OK"
)
one() {
  local i=$1 args moment how want word name out=$work/$1.out bad=() run rc end=$((EPOCHSECONDS + 300)) left
  local inner inside scripts=$src/scripts b=$work/$1.build fd w start=(setsid env --default-signal=INT) to=$out reader=
  IFS='|' read -r args moment how want word <<<"$2"
  name="run${args:+ $args}, $how at \"$moment\""
  [ $how != exit-mid-step ] || scripts=$work/src/scripts
  # nohup, as at a terminal: its SIGHUP ignored; a background job's SIGINT.
  [ $how != nohup ] || start=(setsid env --default-signal=INT nohup)
  [ $how != int-ignored ] || start=(setsid env --ignore-signal=INT)
  [ $how != term-ignored ] || start=(setsid env --default-signal=INT --ignore-signal=TERM)
  # Its output through a pipe, to a reader that can stop reading.
  if [ $how = term-held-output ]; then
    to=$work/$i.pipe
    mkfifo -m 600 "$to"
    tr -d '\0' <"$to" >"$out" &
    reader=$!
  fi
  mkdir "$work/$i.tmp" "$b"
  ln -s "$real_bin" "$b/bin"
  : >"$b/CMakeCache.txt"
  : >"$b/build.ninja"
  PATH=$work/bin:$PATH HVX_BUILD_DIR=$b HVX_RUN_AT=$work/bin/at TMPDIR=$work/$i.tmp \
    ROW_AT=$moment ROW_HOW=$how ROW=$work/$i "${start[@]}" "$scripts/run" $args >"$to" 2>&1 </dev/null &
  run=$!
  case $how in int-again | int-late)
    # Ctrl-C in the running state; then another in the stop it began, or
    # after its last word.
    until grep -q "^== running" "$out" || ! alive $run; do nap 0.1; done
    kill -INT -- -$run ;;
  esac
  until [ -e "$work/$i.ask" ] || ! alive $run || [ $EPOCHSECONDS -ge $end ]; do nap 0.05; done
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
      int-again | int-late) kill -INT -- -$run ;;
      # Its terminal closes; later, Ctrl-C.
      nohup) kill -HUP -- -$run && kill -INT -- -$run ;;
      # Ctrl-C, then SIGTERM.
      int-ignored) kill -INT -- -$run && kill -TERM $run ;;
      # Ctrl-C while run-inside, in its running state's wait for a word
      # (pselect on the words), gets no processor past that wait's 1 s:
      # the word is there when it runs again, and its wait's time is up.
      stop-cont)
        : >"$work/$i.done"
        fd=$(words_fd "$inside")
        until [[ $(cat "/proc/$inside/syscall" 2>/dev/null) == "270 0x$(printf %x $((fd + 1))) "* ]] ||
          [ $EPOCHSECONDS -ge $end ]; do nap 0.01; done
        kill -STOP "$inside"
        kill -INT -- -$run
        exec {w}<"/proc/$inside/fd/$fd"
        until read -r -t 0 -u $w || [ $EPOCHSECONDS -ge $end ]; do nap 0.01; done
        exec {w}<&-
        nap 1.5
        kill -CONT "$inside"
        # Heard, the Ctrl-C stops it at once; lost, SIGTERM ends it (143).
        fd=$((EPOCHSECONDS + 60))
        until grep -q "^stopping" "$out" || [ $EPOCHSECONDS -ge $fd ]; do nap 0.1; done
        grep -q "^stopping" "$out" || kill -TERM $run ;;
      # SIGTERM while run-inside waits to write the stop's lines: its reader
      # stops once it has read all there is (it waits in read(2) on the
      # pipe), the pipe is filled (NULs, which it drops), and once
      # run-inside waits in write(2) the signal is sent; the reader reads on
      # when hvx-ns has handed it on.
      term-held-output)
        until [[ $(cat "/proc/$reader/syscall" 2>/dev/null) == "0 0x0 "* ]] || [ $EPOCHSECONDS -ge $end ]; do
          nap 0.01
        done
        kill -STOP $reader
        dd if=/dev/zero of="$to" bs=4096 oflag=nonblock status=none 2>/dev/null
        : >"$work/$i.done"
        until [[ $(cat "/proc/$inside/syscall" 2>/dev/null) == "1 0x1 "* ]] || [ $EPOCHSECONDS -ge $end ]; do
          nap 0.01
        done
        kill -TERM $run
        fd=$(words_fd "$inside")
        exec {w}<"/proc/$inside/fd/$fd"
        until read -r -t 0 -u $w || [ $EPOCHSECONDS -ge $end ]; do nap 0.01; done
        exec {w}<&-
        kill -CONT $reader ;;
    esac
    : >"$work/$i.done"
  fi
  while alive $run && [ $EPOCHSECONDS -lt $end ]; do nap 0.1; done
  if alive $run; then
    bad+=("still running 300 s after its start")
    kill -KILL -- -$run 2>/dev/null
  fi
  wait $run
  rc=$?
  [ -z "$reader" ] || { kill -CONT $reader 2>/dev/null; wait $reader; }
  [ -e "$work/$i.done" ] || bad+=("the run never came to \"$moment\"")
  [ $rc = "$want" ] || bad+=("exit status $rc, not $want")
  if [ -n "$word" ]; then
    grep -qx "scripts/run: $word" "$out" || bad+=("no \"scripts/run: $word\"")
    [ "$(grep -cxE "scripts/run: (OK|FAILED|interrupted)" "$out")" = 1 ] || bad+=("not one last word")
  fi
  if grep -q "did not stop" "$out"; then bad+=("$(grep -m1 "did not stop" "$out" | sed 's/^ *//')"); fi
  # Within seconds of the end, nothing is left, and the build's lock is free.
  end=$((EPOCHSECONDS + 10))
  while { [ -n "$(running_with "ROW=$work/$i")" ] || [ -n "$(ls -A "$work/$i.tmp")" ]; } && [ $EPOCHSECONDS -lt $end ]; do
    nap 0.1
  done
  left=$(running_with "ROW=$work/$i")
  [ -z "$left" ] || bad+=("left running 10 s after: $(described $left)")
  [ -z "$(ls -A "$work/$i.tmp")" ] || bad+=("left in TMPDIR 10 s after: $(ls -A "$work/$i.tmp")")
  [ ! -e "$b/.scripts-run/lock" ] || flock -n -E 3 "$b/.scripts-run/lock" true || bad+=("the build's lock is held 10 s after")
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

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
# And a build with real compilers ended while it configures or compiles, or
# while scripts/run compiles hvx-ns, by SIGTERM, Ctrl-C or SIGKILL: nothing
# of it is left in TMPDIR or /tmp, nothing of root's in a user's TMPDIR.
# A build directory spelt relative, through a link and with a space: every
# path is absolute, nothing of root's comes into the TMP and TEMP of a user
# (TMPDIR unset), the printed nsenter lines run from here.  A terminal
# closed at each stage (hvx-ns's compile, the configure, the build, the
# run): 129.  Arguments, build directories and clones it refuses start
# nothing.
# Each row's processes carry its mark in their environment; the row acts
# from outside the run's PID namespace when the run asks at its moment
# (HVX_RUN_AT), and the run goes on once it has.
# usage: run-ends-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
# Not in /tmp: each row's run has a /tmp of its own, a directory of the
# row's put over /tmp in a mount namespace of the run's, for the row to see
# what the run left there.
work=$(mktemp -d "$build/.run-ends.XXXXXX")
# A clone under /tmp: its entry there is bound back into each row's /tmp,
# the machine's, not the row's leftover.
keep=$(realpath "$work")
case $keep in /tmp/*) keep=${keep#/tmp/}; keep=${keep%%/*} ;; *) keep= ;; esac
# slash_left I: what row I left in its /tmp.
slash_left() { ls -A "$work/$1.slash" | grep -vxF -- "$keep"; }
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/src/scripts"
. "$(dirname "$0")/rows-lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
# The system calls that two rows wait for a process to be in, by this
# machine's numbers (its own headers'): read, write, and the pselect6 that
# bash's read -t waits in.
read -r sys_read sys_write sys_pselect6 < <(printf '#include <sys/syscall.h>\nSYS_read SYS_write SYS_pselect6\n' |
  cpp -P | tail -n 1)
[[ "$sys_read $sys_write $sys_pselect6" =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]] ||
  { echo "FAIL: no system call numbers from <sys/syscall.h>: \"$sys_read $sys_write $sys_pselect6\""; exit 1; }
# alive, which every row's waits use, takes a zombie for ended: one that
# its parent (a sleep) never reaps.  It ends once its parent is the sleep.
bash -c '(until [ "$(cat /proc/$$/comm)" = sleep ]; do sleep 0.01; done) &
  echo $! >"$1"; exec sleep 600' - "$work/zombie" &
holder=$!
end=$((EPOCHSECONDS + 60))
until [ -s "$work/zombie" ] && proc_start "$(cat "$work/zombie")" && [ "$state" = Z ] ||
  [ $EPOCHSECONDS -ge $end ]; do nap 0.01; done
zombie=$(cat "$work/zombie")
if [ "$state" != Z ] || alive "$zombie"; then
  echo "FAIL: alive $zombie, a zombie (state \"$state\"): not taken for ended"
  kill $holder
  exit 1
fi
kill $holder
wait $holder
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
case $ROW_HOW in hup-pid | int-again | int-late | pty-close) ;; *) exit 0 ;; esac
until read -r -t 0 -u "$HVX_NS_WORDS"; do sleep 0.01; done
EOF
chmod +x "$work/bin/"*
# A small tree whose build is real, with real compilers that work for ever:
# the file they compile reads a FIFO that nothing writes.  Its cmake runs
# such a compiler while it configures (at "configuring") or as its build's
# one step; its scripts/run compiles such an hvx-ns when the build directory
# has none.
tiny=$work/tiny
mkdir -p "$tiny/scripts" "$tiny/tests/ns"
mkfifo "$work/never"
cp "$src/scripts/run" "$src/scripts/run-build" "$src/scripts/run-checks.sh" "$src/scripts/run-inside" "$tiny/scripts/"
echo "#include \"$work/never\"" >"$tiny/never.c"
cp "$tiny/never.c" "$tiny/tests/ns/hvx_ns.cpp"
touch -d @0 "$tiny/tests/ns/hvx_ns.cpp"
cat >"$tiny/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(ends NONE)
if("$ENV{ROW_AT}" MATCHES "^configuring")
  execute_process(COMMAND $ENV{ROW_CC} ${CMAKE_SOURCE_DIR}/never.c -o never)
endif()
add_custom_target(khost COMMAND $ENV{ROW_CC} ${CMAKE_SOURCE_DIR}/never.c -o never)
foreach(t khostctl zaq vem hvxsdktool hvx_published_port hvx-ns)
  add_custom_target(${t})
endforeach()
EOF

# env_of PID NAME: the value of NAME in the process's environment.
env_of() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | sed -n "s/^$2=//p"; }

# compiling MARK: a compiler of the row marked MARK runs (its pid in
# compiler), its file made where a compiler makes them: the first of its
# TMPDIR, TMP and TEMP that names a directory (a relative one from its
# working directory), else /tmp; seen through the compiler's root.
compiling() {
  local p t v d
  for p in $(running_with "$1"); do
    case $(cat "/proc/$p/comm" 2>/dev/null) in cc1 | cc1plus | clang*) ;; *) continue ;; esac
    t=/tmp
    for v in TMPDIR TMP TEMP; do
      d=$(env_of "$p" $v)
      [ -n "$d" ] || continue
      [[ $d == /* ]] || d=$(readlink "/proc/$p/cwd")/$d
      [ -d "/proc/$p/root$d" ] && { t=$d; break; }
    done
    [ -z "$(ls -A "/proc/$p/root$t" 2>/dev/null)" ] || { compiler=$p; return 0; }
  done
  return 1
}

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
  # Its build directory spelt relative, through a link, with a space: the
  # printed nsenter lines, run from here, answer.
  "--stay|in the running state|nohup|0|OK"
  "|kernel host|int-ignored|143|interrupted"
  "|data path opened|term-ignored|0|OK"
  "|stop|term-held-output|143|interrupted"
  "--stay|in the running state|stop-cont|0|OK"
  "|configuring with gcc|term-pid|143|interrupted"
  "|configuring with gcc|int-group|130|interrupted"
  "|configuring with gcc|kill-pid|137|"
  "|compiling with gcc|term-pid|143|interrupted"
  "|compiling with gcc|int-group|130|interrupted"
  # TMPDIR a directory of nobody's: nothing of root's comes in; then SIGKILL.
  "|compiling with gcc|nobody-tmpdir|137|"
  # The same with TMP and TEMP nobody's, TMPDIR unset, the build directory
  # spelt relative, through a link, with a space.
  "|compiling with gcc|nobody-tmp|137|"
  "|compiling hvx-ns|pty-close|129|"
  "|configuring with gcc|pty-close|129|"
  "|compiling with gcc|pty-close|129|"
  "|configuring with clang|int-group|130|interrupted"
  "|configuring with clang|kill-pid|137|"
  "|compiling hvx-ns|int-group|130|interrupted"
  "|compiling hvx-ns|kill-compile|1|"
  "--stay extra|-|none|2|usage"
  "|kernel host|pty-close|129|"
  "|-|shm-build|2|hidden"
  "|-|shm-source|2|hidden-source"
)
# The compilers' rows where the compiler is installed.
command -v clang >/dev/null || mapfile -t rows < <(printf '%s\n' "${rows[@]}" | grep -v ' with clang|')
one() {
  local i=$1 args moment how want word name out=$work/$1.out bad=() run rc end=$((EPOCHSECONDS + 300)) left
  local inner inside scripts=$src/scripts b=$work/$1.build fd w start=(setsid env --default-signal=INT) to=$out reader=
  local path=$work/bin:$PATH cc= real= spelt via=() d v own compiler=
  IFS='|' read -r args moment how want word <<<"$2"
  name="run${args:+ $args}, $how at \"$moment\""
  [ $how != exit-mid-step ] || scripts=$work/src/scripts
  # nohup, as at a terminal: its SIGHUP ignored; a background job's SIGINT.
  [ $how != nohup ] || start=(setsid env --default-signal=INT nohup)
  [ $how != int-ignored ] || start=(setsid env --ignore-signal=INT)
  [ $how != term-ignored ] || start=(setsid env --default-signal=INT --ignore-signal=TERM)
  # A user's TMP and TEMP, TMPDIR unset.
  [ $how != nobody-tmp ] || start=(setsid env -u TMPDIR --default-signal=INT TMP="$work/$i.tmp" TEMP="$work/$i.tmp")
  # At a terminal of its own, which the row closes.
  [ $how != pty-close ] || via=("$here/on-pty")
  # Its output through a pipe, to a reader that can stop reading.
  if [ $how = term-held-output ]; then
    to=$work/$i.pipe
    mkfifo -m 600 "$to"
    tr -d '\0' <"$to" >"$out" &
    reader=$!
  fi
  [ $how != shm-build ] || b=/dev/shm/run-ends.$$.$i
  if [ $how = shm-source ]; then
    scripts=/dev/shm/run-ends.$$.$i/scripts
    mkdir -p "$scripts" "${scripts%/scripts}/tests/ns"
    cp "$src/scripts/run" "$src/scripts/run-build" "$src/scripts/run-checks.sh" "$src/scripts/run-inside" "$scripts/"
    cp "$src/tests/ns/hvx_ns.cpp" "${scripts%/scripts}/tests/ns/"
  fi
  spelt=$b
  mkdir "$work/$i.tmp" "$work/$i.slash"
  chmod 1777 "$work/$i.slash"
  # nobody's TMPDIR (or TMP and TEMP), open to nobody else.
  [[ $how != nobody-tmp* ]] || { chown nobody "$work/$i.tmp" && chmod 700 "$work/$i.tmp"; }
  case $moment in
    configuring* | compiling*)
      # The real cmake and compiler, in a new build directory; hvx-ns the
      # build's, but when it is the one compiled.
      real=1 scripts=$tiny/scripts path=$PATH
      [[ $moment != *" with "* ]] || cc=${moment##* with }
      mkdir "$b"
      [ "$moment" = "compiling hvx-ns" ] || ln -s "$real_bin" "$b/bin" ;;
    -) ;;
    *)
      mkdir "$b"
      ln -s "$real_bin" "$b/bin"
      : >"$b/CMakeCache.txt"
      : >"$b/build.ninja" ;;
  esac
  # Relative to the caller's directory (not the clone's top), through a
  # link, with a space.
  case $how in nobody-tmp | nohup)
    scripts=$tiny/scripts spelt="$i link"
    mkdir "$work/$i.caller"
    ln -s "$b" "$work/$i.caller/$spelt"
    cd "$work/$i.caller" ;;
  esac
  PATH=$path HVX_BUILD_DIR=$spelt HVX_RUN_AT=$work/bin/at TMPDIR=$work/$i.tmp ROW_CC=$cc \
    ROW_AT=$moment ROW_HOW=$how ROW=$work/$i "${start[@]}" \
    unshare -m sh -c '[ -z "$2" ] || { mkdir -p "$1/$2" && mount --bind "/tmp/$2" "$1/$2"; } &&
      mount --rbind "$1" /tmp && shift 2 && exec "$@"' - "$work/$i.slash" "$keep" "${via[@]}" "$scripts/run" $args \
    >"$to" 2>&1 </dev/null &
  run=$!
  case $how in int-again | int-late)
    # Ctrl-C in the running state; then another in the stop it began, or
    # after its last word.
    until grep -q "^== running" "$out" || ! alive $run; do nap 0.1; done
    kill -INT -- -$run ;;
  esac
  # A real build's moment: its compiler is at work, its file made.
  if [ -n "$real" ]; then
    until compiling "ROW=$work/$i" || ! alive $run || [ $EPOCHSECONDS -ge $end ]; do nap 0.05; done
    if compiling "ROW=$work/$i"; then
      : >"$work/$i.ask"
      # Its TMPDIR, TMP and TEMP each name the build's own directory (the
      # compile's own, for hvx-ns's), absolute.
      own=$(realpath "$b")/.scripts-run/tmp
      [ "$moment" != "compiling hvx-ns" ] || own=$(realpath "$b")/.scripts-run/compile.*
      for v in TMPDIR TMP TEMP; do
        d=$(env_of $compiler $v)
        # shellcheck disable=SC2053 # own is a pattern
        [[ $d == /* && $(realpath -m "$d") == $own ]] || bad+=("the compiler's $v is \"$d\", not $own")
      done
    fi
    if [[ $how == nobody-tmp* ]] && [ -n "$(find "$work/$i.tmp" -mindepth 1 -user root)" ]; then
      bad+=("root's files in nobody's ${how#nobody-}: $(ls -A "$work/$i.tmp")")
    fi
  fi
  until [ -e "$work/$i.ask" ] || ! alive $run || [ $EPOCHSECONDS -ge $end ]; do nap 0.05; done
  if [ -e "$work/$i.ask" ]; then
    inner=$(child $run)
    inside=$(child "$inner")
    case $how in
      hup-pid) kill -HUP $run ;;
      term-pid) kill -TERM $run ;;
      int-group) kill -INT -- -$run ;;
      kill-pid | nobody-tmp*) kill -KILL $run ;;
      # The terminal closes (on-pty closes it on SIGUSR1).
      pty-close) kill -USR1 $run ;;

      # The compiler killed outright, its driver and all it runs.
      kill-compile)
        for w in $(running_with "ROW=$work/$i"); do
          case $(cat "/proc/$w/comm" 2>/dev/null) in c++ | g++ | cc1plus | as) kill -KILL "$w" ;; esac
        done ;;
      kill-inner) kill -KILL "$inner" ;;
      kill-run-inside) kill -KILL "$inside" ;;
      abort-run-inside) kill -ABRT "$inside" ;;
      kill-khost) pkill -KILL -P "$inside" -x khost ;;
      int-again | int-late) kill -INT -- -$run ;;
      # The printed nsenter lines, run from here; its terminal closes;
      # later, Ctrl-C.
      nohup)
        "$here/printed-nsenter" "$out" >"$work/$i.nsenter" || bad+=("$(cat "$work/$i.nsenter")")
        kill -HUP -- -$run && kill -INT -- -$run ;;
      # Ctrl-C, then SIGTERM.
      int-ignored) kill -INT -- -$run && kill -TERM $run ;;
      # Ctrl-C while run-inside, in its running state's wait for a word
      # (pselect on the words), gets no processor past that wait's 1 s:
      # the word is there when it runs again, and its wait's time is up.
      stop-cont)
        : >"$work/$i.done"
        fd=$(words_fd "$inside")
        until [[ $(cat "/proc/$inside/syscall" 2>/dev/null) == "$sys_pselect6 0x$(printf %x $((fd + 1))) "* ]] ||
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
        until [[ $(cat "/proc/$reader/syscall" 2>/dev/null) == "$sys_read 0x0 "* ]] || [ $EPOCHSECONDS -ge $end ]; do
          nap 0.01
        done
        kill -STOP $reader
        dd if=/dev/zero of="$to" bs=4096 oflag=nonblock status=none 2>/dev/null
        : >"$work/$i.done"
        until [[ $(cat "/proc/$inside/syscall" 2>/dev/null) == "$sys_write 0x1 "* ]] || [ $EPOCHSECONDS -ge $end ]; do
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
  [ "$moment" = - ] || [ -e "$work/$i.done" ] || bad+=("the run never came to \"$moment\"")
  [ $rc = "$want" ] || bad+=("exit status $rc, not $want")
  if [ "$moment" = - ]; then
    # Refused before anything starts.
    case $word in
      usage) grep -qxF "usage: scripts/run [--stay]" "$out" || bad+=("no usage line") ;;
      hidden) grep -qF "scripts/run: the build directory $b lies under /dev/shm, /proc or /sys, which the run's namespaces hide" "$out" ||
        bad+=("it does not say why $b is refused") ;;
      hidden-source)
        grep -qF "scripts/run: the clone ${scripts%/scripts} lies under /dev/shm, /proc or /sys, which the run's namespaces hide" "$out" ||
          bad+=("it does not say why the clone ${scripts%/scripts} is refused")
        rm -rf "${scripts%/scripts}" ;;
    esac
    if grep -qE "compiling|configuring|building|^hvx on" "$out"; then bad+=("it went on"); fi
    [ "$b" = "$work/$i.build" ] || [ ! -e "$b" ] || { bad+=("it made $b"); rm -rf "$b"; }
  elif [ -n "$word" ]; then
    grep -qx "scripts/run: $word" "$out" || bad+=("no \"scripts/run: $word\"")
    [ "$(grep -cxE "scripts/run: (OK|FAILED|interrupted)" "$out")" = 1 ] || bad+=("not one last word")
  fi
  if grep -q "did not stop" "$out"; then bad+=("$(grep -m1 "did not stop" "$out" | sed 's/^ *//')"); fi
  # Within seconds of the end, nothing is left, and the build's lock is free.
  end=$((EPOCHSECONDS + 10))
  while { [ -n "$(running_with "ROW=$work/$i")" ] || [ -n "$(ls -A "$work/$i.tmp")$(slash_left $i)" ]; } &&
    [ $EPOCHSECONDS -lt $end ]; do
    nap 0.1
  done
  left=$(running_with "ROW=$work/$i")
  [ -z "$left" ] || bad+=("left running 10 s after: $(described $left)")
  [ -z "$(ls -A "$work/$i.tmp")" ] || bad+=("left in TMPDIR 10 s after: $(ls -A "$work/$i.tmp")")
  [ -z "$(slash_left $i)" ] || bad+=("left in /tmp 10 s after: $(slash_left $i)")
  # A real build interrupted stops its compilers in order: gcc's take their
  # files away (clang's driver leaves its own in the build's directory).
  [ "$cc" != gcc ] || [ "$word" != interrupted ] || [ -z "$(ls -A "$b/.scripts-run/tmp" 2>/dev/null)" ] ||
    bad+=("the compilers' files left: $(ls -A "$b/.scripts-run/tmp")")
  [ -z "$(compgen -G "$b/.scripts-run/compile.*")" ] || bad+=("left in $b/.scripts-run: $(cd "$b/.scripts-run" && echo compile.*)")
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

#!/usr/bin/env bash
# hvx-ns passes SIGTERM, SIGINT and SIGHUP on to the command it runs, each
# as itself, so that `kill PID` and `timeout` stop what runs inside cleanly
# and Ctrl-C (or `kill -INT PID`) reaches it as at a terminal, and returns
# the command's own exit status.  With --words the command gets them as
# words on HVX_NS_WORDS instead, whenever it reads them.
# A signal that comes at once, before anything is set up, is acted on; one
# ignored when it starts stays ignored.  A killed hvx-ns, either half of it
# or both, takes its command with it, and leaves nothing of its HVX_ROOT,
# which only root can reach the way to.  With --pid, it reaps every orphan.
# usage: hvx-ns-signals-test.sh HVX_NS
set -uo pipefail
ns=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/rows-lib.sh"
fail=0
# The command: says when it is ready, then waits in a read (a signal that
# comes just before the wait builtin blocks is left for the child's end,
# and a foreground sleep that ends normally makes bash drop a SIGINT); on
# TERM, INT or HUP it says which and exits 7, 8 or 9 (a clean stop of its
# own).  The plain one has no trap: SIGINT ends it as it ends a program at
# a terminal.
cat >"$work/cmd" <<'CMD'
#!/usr/bin/env bash
trap 'echo "got INT"; exit 8' INT
trap 'echo "got HUP"; exit 9' HUP
trap 'echo "got TERM"; exit 7' TERM
exec {idle}<> <(:)
echo ready
while :; do read -r -t 1 -u $idle; done
CMD
printf '#!/bin/sh\necho ready\nexec sleep 60\n' >"$work/plain"
# The command of --words: reads the words; traps nothing.  The busy one
# reads none for its first two seconds: a word waits for it.
cat >"$work/words" <<'CMD'
#!/usr/bin/env bash
echo ready
[ "${1:-}" != busy ] || sleep 2
while :; do
  read -r -t 1 -u "$HVX_NS_WORDS" w || continue
  echo "got $w"
  case $w in TERM) exit 7 ;; INT) exit 8 ;; HUP) exit 9 ;; esac
done
CMD
chmod +x "$work/cmd" "$work/plain" "$work/words"

# ends PID NAME: hvx-ns PID ends within 60 s of its signal, by the clock (a
# loaded machine can take seconds to schedule it); else it fails.
ends() {
  local end=$((EPOCHSECONDS + 60))
  while [ $EPOCHSECONDS -lt $end ]; do alive "$1" || return 0; nap 0.1; done
  alive "$1" || return 0
  echo "FAIL $2: still running 60 s after the signal"
  pkill -KILL -P "$1" 2>/dev/null; kill -KILL "$1" 2>/dev/null
  fail=1
  return 1
}
# left MARK: the running processes that carry MARK.
left() { running_with "HVX_NS_TEST_MARK=$1"; }

# options|command|signal|what it says|its exit status, hvx-ns's
cases=("|cmd|TERM|got TERM|7" "|cmd|INT|got INT|8" "|cmd|HUP|got HUP|9" "|plain|INT||130"
  "--pid|cmd|TERM|got TERM|7" "--words|words|TERM|got TERM|7" "--pid --words|words|INT|got INT|8"
  "--pid --words|words|HUP|got HUP|9" "--words|words busy|TERM|got TERM|7")
for c in "${cases[@]}"; do
  IFS='|' read -r opts cmd sig says want <<<"$c"
  name="${opts:+$opts }$cmd $sig"
  o=$work/out
  # Emptied first: read before this row's shell has opened it, the row
  # before's "ready" would send the signal to that shell, which has not
  # run hvx-ns yet (and ignores SIGINT: the signal would be lost).
  : >"$o"
  # started from a script in the background, SIGINT would be ignored on
  # entry: give it its default, as a shell in a terminal has it
  env --default-signal=INT "$ns" $opts $work/$cmd >"$o" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; nap 0.1; done
  kill -"$sig" "$pid"
  ends "$pid" "$name" || continue
  wait "$pid"; rc=$?
  [ -z "$says" ] || grep -q "$says" "$o" || { echo "FAIL $name: the command did not get it"; cat "$o"; fail=1; }
  [ "$rc" = "$want" ] || { echo "FAIL $name: exit status $rc, not $want"; fail=1; }
done

# A signal in its first milliseconds, before the namespaces exist or the
# command has its traps, is acted on all the same: either the command
# hears it, or it ends of it (hvx-ns before it started anything, or the
# command before it said it was ready); nothing is left running, nor an
# HVX_ROOT.  It is sent 0 to 9 ms after hvx-ns runs (before, it would reach
# this shell's fork), or 30 to 150 ms, as the namespaces are made.
started() {
  local c
  until { mapfile -d '' c <"/proc/$1/cmdline"; } 2>/dev/null && [ "${c[0]:-}" = "$ns" ]; do
    [ -e "/proc/$1" ] || return
  done
}
try=0
for opts in "" --pid --words "--pid --words"; do
  cmd=cmd
  [[ $opts != *--words* ]] || cmd=words
  for sig in TERM INT; do
    want=7 says="got TERM" died=143
    [ $sig = TERM ] || want=8 says="got INT" died=130
    # The words wait in a pipe from the first instruction; signals passed
    # on meet the set-up, which takes longer.
    delays=(0.000 0.001 0.002 0.003 0.004 0.005 0.006 0.007 0.008 0.009)
    [[ $opts == *--words* ]] || delays=(0.03 0.05 0.07 0.09 0.11 0.13 0.15)
    for delay in "${delays[@]}"; do
      try=$((try + 1))
      o=$work/early.$try
      mkdir "$work/tmp.$try"
      TMPDIR=$work/tmp.$try HVX_NS_TEST_MARK=$work/$try env --default-signal=INT "$ns" $opts "$work/$cmd" >"$o" 2>&1 &
      pid=$!
      started $pid
      sleep "$delay"
      kill -"$sig" "$pid"
      name="${opts:+$opts, }SIG$sig after $delay s"
      ends "$pid" "$name" || break
      wait "$pid"; rc=$?
      stay=$(left "$work/$try")
      if ! { [ "$rc" = $want ] && grep -q "$says" "$o"; } && ! { [ "$rc" = $died ] && ! grep -q ready "$o"; } ||
        [ -n "$stay" ] || [ -n "$(ls -A "$work/tmp.$try")" ]; then
        echo "FAIL $name: exit status $rc; left running: ${stay:-nothing}; left in TMPDIR: $(ls -A "$work/tmp.$try"); it said:"
        cat "$o"
        fail=1
        break
      fi
    done
  done
done

# Killed outright, either half of hvx-ns takes the command with it, the
# command's own children too with --pid, and its HVX_ROOT goes.
for opts in "" --pid "--pid --words"; do
  for half in outer inner; do
    try=$((try + 1))
    mark=$work/$try
    name="${opts:+$opts, }its $half half killed"
    mkdir "$work/tmp.$try"
    o=$work/killed.$try
    cmd=(bash -c 'sleep 600 & echo ready; wait')
    [ -n "$opts" ] || cmd=("$work/plain")
    TMPDIR=$work/tmp.$try HVX_NS_TEST_MARK=$mark "$ns" $opts "${cmd[@]}" >"$o" 2>&1 &
    pid=$!
    for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; nap 0.1; done
    victim=$pid
    [ $half = outer ] || read -r victim _ <"/proc/$pid/task/$pid/children"
    kill -KILL "$victim"
    end=$((EPOCHSECONDS + 60))
    while [ $EPOCHSECONDS -lt $end ]; do
      [ -z "$(left "$mark")" ] && [ -z "$(ls -A "$work/tmp.$try")" ] && break
      nap 0.1
    done
    stay=$(left "$mark")
    if [ -n "$stay" ] || [ -n "$(ls -A "$work/tmp.$try")" ]; then
      echo "FAIL $name: left running 60 s after: ${stay:-nothing}; left in TMPDIR: $(ls -A "$work/tmp.$try")"
      [ -z "$stay" ] || kill -KILL $stay
      fail=1
    fi
    wait "$pid" 2>/dev/null
  done
done

# Both halves killed at once (its process group, or timeout -s KILL, as a
# ctest TIMEOUT does): nothing is left, and nothing of its root was ever on
# the machine's file systems to be left (TMPDIR, /dev/shm).
for opts in "" --pid; do
  for how in group timeout; do
    try=$((try + 1))
    mark=$work/$try
    name="${opts:+$opts, }both halves killed ($how)"
    mkdir "$work/tmp.$try"
    o=$work/killed.$try
    # timeout kills its whole process group at its limit, itself too.
    if [ $how = group ]; then
      TMPDIR=$work/tmp.$try HVX_NS_TEST_MARK=$mark setsid "$ns" $opts "$work/plain" >"$o" 2>&1 &
    else
      TMPDIR=$work/tmp.$try HVX_NS_TEST_MARK=$mark timeout -s KILL 1.5 "$ns" $opts "$work/plain" >"$o" 2>&1 &
    fi
    pid=$!
    if [ $how = group ]; then
      for _ in $(seq 300); do grep -q ready "$o" 2>/dev/null && break; nap 0.1; done
      kill -KILL -- -$pid
    fi
    wait "$pid" 2>/dev/null
    end=$((EPOCHSECONDS + 60))
    while [ $EPOCHSECONDS -lt $end ] && [ -n "$(left "$mark")" ]; do nap 0.1; done
    stay=$(left "$mark")
    if [ -n "$stay" ] || [ -n "$(ls -A "$work/tmp.$try")" ] || [ -n "$(ls -A /dev/shm | grep hvxroot)" ]; then
      echo "FAIL $name: left running: ${stay:-nothing}; left in TMPDIR: $(ls -A "$work/tmp.$try");" \
        "/dev/shm holds: $(ls -A /dev/shm | grep hvxroot)"
      [ -z "$stay" ] || kill -KILL $stay
      fail=1
    fi
  done
done

# A signal at hvx-ns's very start, before anything else of it has run, is
# owned already: the command hears it as a word.  (Had it not been blocked
# at once, it would end hvx-ns before the command ever ran.)  One as the
# inner half ends, before hvx-ns reaps it, is written as a word that nothing
# will read: it meets a reader still (hvx-ns's own), not SIGPIPE, and
# hvx-ns gives the command's status.
printf '#!/bin/sh\n[ "$1" = "$NS_MOMENT" ] || exit 0\nkill -$NS_SIG $PPID\n' >"$work/at"
printf '#!/bin/sh\nexit 5\n' >"$work/five"
chmod +x "$work/at" "$work/five"
# moment|options|command|signal|what it says|hvx-ns's exit status
for c in "start|--words|words|TERM|got TERM|7" "start|--pid --words|words|INT|got INT|8" "inner ended||five|TERM||5" \
  "inner ended|--pid --words|five|TERM||5"; do
  IFS='|' read -r moment opts cmd sig says want <<<"$c"
  name="${opts:+$opts, }SIG$sig at \"$moment\""
  NS_MOMENT=$moment NS_SIG=$sig HVX_NS_AT=$work/at env --default-signal=INT "$ns" $opts "$work/$cmd" >"$work/out" 2>&1 &
  pid=$!
  ends "$pid" "$name" || continue
  wait "$pid"; rc=$?
  [ "$rc" = "$want" ] && { [ -z "$says" ] || grep -q "$says" "$work/out"; } ||
    { echo "FAIL $name: exit status $rc, not $want${says:+ with \"$says\"}"; cat "$work/out"; fail=1; }
done

# A signal ignored when hvx-ns starts (nohup, a shell's background job)
# stays ignored: hvx-ns does not hand it on and the command inherits it
# ignored; the next signal is heard as ever.
for c in "|cmd|HUP|got TERM|7" "--pid --words|words|INT|got TERM|7"; do
  IFS='|' read -r opts cmd sig says want <<<"$c"
  name="${opts:+$opts, }SIG$sig ignored at its start"
  : >"$work/out"
  env --default-signal=INT --ignore-signal=$sig "$ns" $opts "$work/$cmd" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q ready "$work/out" 2>/dev/null && break; nap 0.1; done
  kill -$sig "$pid"
  nap 0.5
  kill -TERM "$pid" 2>/dev/null
  ends "$pid" "$name" || continue
  wait "$pid"; rc=$?
  if [ "$rc" != "$want" ] || ! grep -q "$says" "$work/out" || grep -q "got $sig" "$work/out"; then
    echo "FAIL $name: exit status $rc (not $want), or SIG$sig was heard:"; cat "$work/out"; fail=1
  fi
done
said=$(env --ignore-signal=INT "$ns" sh -c 'kill -INT $$; echo alive' 2>&1)
[ "$said" = alive ] || { echo "FAIL: SIGINT ignored at hvx-ns's start is not ignored by its command: $said"; fail=1; }

# HVX_ROOT is reached through directories only root can change, whatever
# TMPDIR is (a user's, open to all and not sticky), and others can reach it
# (a test's programs that run as nobody) even when TMPDIR is root's alone.
mkdir -m 777 "$work/users" "$work/private"
chown nobody "$work/users"
chmod 700 "$work/private"
chmod 755 "$work"
for t in users private; do
  said=$(TMPDIR=$work/$t "$ns" sh -c '
    d=$HVX_ROOT
    while :; do
      set -- $(stat -c "%u %a" "$d")
      [ "$1" = 0 ] && { [ $((0$2 & 2)) = 0 ] || [ $((0$2 & 01000)) != 0 ]; } || echo "$d is $1 $2"
      [ "$d" != / ] || break
      d=$(dirname "$d")
    done
    setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$HVX_ROOT/var" || echo "nobody cannot reach $HVX_ROOT"
  ' 2>&1)
  [ -z "$said" ] && [ -z "$(ls -A "$work/$t")" ] ||
    { echo "FAIL: with TMPDIR a directory $t: $said; made in TMPDIR: $(ls -A "$work/$t")"; fail=1; }
done

# The first process of a PID namespace reaps every process there: one
# whose parent ended before it is not left a zombie.
said=$("$ns" --pid bash -c '
  p=$(sh -c "sleep 0.2 & echo \$!")
  for _ in $(seq 100); do
    { read -r s <"/proc/$p/stat"; } 2>/dev/null || exit 0
    s=${s##*) }
    [ "${s:0:1}" = Z ] && z=$((${z:-0} + 1))
    sleep 0.1
  done
  echo "orphan $p still ${s:0:1} 10 s after it was started (a zombie $z times)"' 2>&1)
[ -z "$said" ] || { echo "FAIL --pid: $said"; fail=1; }

# timeout(1) stops it the same way: it signals the command's whole process
# group. Told to stop once the command is ready (timeout passes a TERM it
# gets on as its own time-out would), so that a slow start on a busy machine
# does not see the signal before the command's trap.
timeout 120 "$ns" "$work/cmd" >"$work/out.timeout" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q ready "$work/out.timeout" 2>/dev/null && break; nap 0.1; done
kill -TERM "$pid"
wait "$pid"; rc=$?
grep -q "got TERM" "$work/out.timeout" || { echo "FAIL timeout: the command did not get TERM ($rc)"; fail=1; }
# And a command that ends by itself gives its status back, whatever it left
# running with --pid, and when hvx-ns's caller ignored SIGCHLD (its own
# children would be reaped unseen, their statuses lost: it would wait on,
# here until its limit of 60 s kills it).
# started through|options|command|its status
for c in "||exit 5|5" "|--pid|sleep 600 & exit 6|6" "env --ignore-signal=CHLD||exit 5|5" \
  "env --ignore-signal=CHLD|--pid|sleep 600 & exit 6|6"; do
  IFS='|' read -r via opts cmd want <<<"$c"
  try=$((try + 1))
  name="${via:+$via, }${opts:+$opts, }$cmd"
  HVX_NS_TEST_MARK=$work/$try timeout -s KILL 60 $via "$ns" $opts sh -c "$cmd"; rc=$?
  [ "$rc" = "$want" ] || { echo "FAIL $name: exit status $rc, not $want"; fail=1; }
  [ -z "$(left "$work/$try")" ] || { echo "FAIL $name: what the command left running outlived it"; fail=1; }
done

# It mounts its root only over a /dev/shm that is a directory of root's.
# Another (made so in a mount namespace of the test's own: a tmpfs of
# nobody's, a symlink to a directory of root's) is refused before anything
# is mounted over it.
mkdir -m 1777 "$work/shm"
# what /dev/shm is|how it is made so
for c in "a tmpfs of nobody's|mount -t tmpfs -o uid=65534 hvxtest /dev/shm" \
  "a symlink|mount -t tmpfs -o mode=755 hvxtest /dev && ln -s $work/shm /dev/shm"; do
  IFS='|' read -r what make <<<"$c"
  said=$(unshare -m sh -c "$make && exec \"\$0\" true" "$ns" 2>&1); rc=$?
  [ $rc = 1 ] && [ "$said" = "hvx-ns: needs /dev/shm, a directory of root's, to mount its root in" ] ||
    { echo "FAIL /dev/shm $what: exit status $rc, not 1: $said"; fail=1; }
done

# Its mounts stay its own where its caller's are shared (as an init system
# makes a machine's): in a mount namespace of the test's own, made rshared
# (apart from the machine's, whatever they are), the mounts are the same
# while the command runs, read through a descriptor opened before, and
# after.
for opts in "" --pid; do
  m=$work/mounts
  said=$(unshare -m sh -c 'mount --make-rshared / || exit
    cat /proc/$$/mountinfo >"$1.before" &&
      "$2" $3 sh -c "cat <&3" 3</proc/$$/mountinfo >"$1.during" &&
      cat /proc/$$/mountinfo >"$1.after"' sh "$m" "$ns" "$opts" 2>&1) ||
    { echo "FAIL ${opts:+$opts, }shared mounts: $said"; fail=1; continue; }
  for t in during after; do
    cmp -s "$m.before" "$m.$t" ||
      { echo "FAIL ${opts:+$opts, }shared mounts: hvx-ns's mounts reached its caller's ($t):"; diff "$m.before" "$m.$t"; fail=1; }
  done
done
# Its input is the command's input.
[ "$(echo through | "$ns" cat)" = through ] || { echo "FAIL: the command does not read hvx-ns's input"; fail=1; }
[ $fail = 0 ] && echo "hvx-ns passes signals on, and nothing outlives it"
exit $fail

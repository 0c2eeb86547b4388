#!/usr/bin/env bash
# hvx-tmp runs a command with a /tmp and a PID namespace of its own, its
# TMPDIR (and TMP, TEMP) a directory made in that /tmp, with /tmp's mode and
# owner, and fails the command for what it leaves behind: one line naming
# the command and each entry, one naming each process still running (which
# ends with it).  When the command passed or skipped (77), hvx-tmp then
# ends by SIGTERM (143), which ctest never counts as a skip; else it keeps
# the command's own status, whoever still holds the entry.  A clean
# command's status is passed through.  The /tmp and TMPDIR outside get
# nothing, and nothing written there meanwhile is taken for the command's:
# neither another program's file, nor another hvx-tmp's command's file of
# the same name at once.  Signals reach the command at every moment, and
# the command dies with hvx-tmp.
# usage: hvx-tmp-test.sh HVX_TMP WORK SOURCE_DIR
#   WORK: a directory made anew for the rows, outside /tmp (what runs under
#   hvx-tmp sees none of /tmp's).  SOURCE_DIR: the build's source directory,
#   which hvx-tmp keeps.
set -uo pipefail
wrapper=$1
work=$2
src=$3
rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"
below=$(mktemp -d)
trap 'rm -rf "$work" "$below"' EXIT
. "$(dirname "$0")/rows-lib.sh"
fail=0
outside() { find /tmp -mindepth 1 -maxdepth 1 | sort; }
before=$(outside)

# A clone under /tmp, which the rows run from: bound back into their /tmp.
kept=$(realpath "$work")
case $kept in /tmp/*) kept=${kept#/tmp/}; kept=/tmp/${kept%%/*} ;; *) kept=/nowhere ;; esac
# A background process that has become PROGRAM (its exec done), its pid in
# the command's PID namespace written to the row's file: what "left
# running" names.
started() { printf 'until [ "$(tr "\\0" " " </proc/$!/cmdline)" = "%s " ]; do :; done; echo $! >%s/$ROW.pid' "$1" "$work"; }
# what|who runs it (unmapped: root in a user namespace that maps no one;
# nochld: a caller that ignores SIGCHLD)|the caller's TMPDIR: -, unset;
# NNN, a directory of that mode; below, one inside /tmp|the command
# (bash)|its arguments|the status|the lines it says, after "hvx-tmp: ",
# split by "^" (@C: the command's name and arguments; @T: its TMPDIR; @P:
# the pid it wrote).
rows=(
  "clean|root|-|exit 0||0|"
  "clean, its own status|root|-|exit 3||3|"
  "clean skip, what it made removed|root|700|: >/tmp/a; : >\"\$TMPDIR/b\"; rm /tmp/a \"\$TMPDIR/b\"; exit 77||77|"
  "its TMPDIR, TMP and TEMP one in its /tmp, as /tmp, all else empty|root|700|[ \"\$(stat -c %a:%u:%g /tmp \$TMPDIR)\" = \$'1777:0:0\\n1777:0:0' ] && [ \"\${TMPDIR%/*}:\$TMP:\$TEMP\" = \"/tmp:\$TMPDIR:\$TMPDIR\" ] && [ -z \"\$(find /tmp -mindepth 1 -path '$kept' -prune -o -path \"\$TMPDIR\" -o -print)\" ]||0|"
  "a file in /tmp|root|-|: >/tmp/left-here||143|@C left /tmp/left-here"
  "a file in /tmp, the case named|root|-|: >/tmp/hvx-key|--gtest_filter=A.B|143|@C left /tmp/hvx-key"
  "a directory in /tmp, its own failure kept|root|-|mkdir -p /tmp/d/e; exit 3||3|@C left /tmp/d"
  "a file in its TMPDIR|root|700|: >\"\$TMPDIR/key\"||143|@C left @T/key"
  "a skip with a leftover|root|-|: >/tmp/s; exit 77||143|@C left /tmp/s"
  "a GoogleTest skip with a leftover|root|-|echo '[  SKIPPED ] A.B'; : >/tmp/g|--gtest_filter=A.B|143|@C left /tmp/g"
  "a GoogleTest failure with a leftover, its status|root|-|: >/tmp/f; exit 1||1|@C left /tmp/f"
  "a process left running, ended and named|root|-|sleep 600 >/dev/null 2>&1 & $(started "sleep 600")||143|@C left running: @P sleep 600"
  "a process left running, its own failure kept|root|-|sleep 600 >/dev/null 2>&1 & $(started "sleep 600"); exit 4||4|@C left running: @P sleep 600"
  "a file held by a process left running|root|-|exec 3>/tmp/held; sleep 600 >/dev/null 2>&1 & $(started "sleep 600")||143|@C left running: @P sleep 600^@C left /tmp/held"
  "a helper that ends once the command's end closes its pipe: not left|root|-|exec 3> >(cat >/dev/null; sleep 0.5); exit 0||0|"
  "killed, its leftovers named|root|-|: >/tmp/k; kill -KILL \$\$||137|@C left /tmp/k"
  "the caller's TMPDIR inside /tmp: its own all the same|root|below|[ \"\${TMPDIR%/*}\" = /tmp ] && : >\"\$TMPDIR/in\" && : >/tmp/out||143|@C left /tmp/out @T/in"
  "the caller ignores SIGCHLD: its status|nochld|-|exit 5||5|"
  "the caller ignores SIGCHLD: a process left running|nochld|-|sleep 600 >/dev/null 2>&1 & $(started "sleep 600")||143|@C left running: @P sleep 600"
  "not root: a file in /tmp, its /tmp open to all|nobody|-|[ \"\$(stat -c %a /tmp)\" = 1777 ] && : >/tmp/n||143|@C left /tmp/n"
  "no namespace to be had: a failure, not a skip|unmapped|-|exit 77||1|cannot make its user and mount namespaces (not root): Operation not permitted"
)
i=0
for row in "${rows[@]}"; do
  IFS='|' read -r what who tmpdir cmd args want says <<<"$row"
  i=$((i + 1))
  printf '#!/usr/bin/env bash\nROW=%s\necho "$TMPDIR" 2>/dev/null >%s/%s.tmpdir\n%s\n' "$i" "$work" "$i" "$cmd" >"$work/row$i.sh"
  chmod 755 "$work/row$i.sh"
  envs=(-u TMPDIR)
  td=
  case $tmpdir in
    -) ;;
    below) td=$below/a/b; mkdir -p "$td"; chmod 750 "$td" ;;
    *) td=$work/td$i; mkdir -m "$tmpdir" "$td" ;;
  esac
  [ -z "$td" ] || envs=(TMPDIR="$td")
  mark=HVX_TMP_TEST_MARK=$work/$i
  as=()
  case $who in
    nobody) as=(setpriv --reuid=nobody --regid=nogroup --clear-groups) ;;
    unmapped) as=(unshare --user) ;;
    nochld) as=(env --ignore-signal=CHLD) ;;
  esac
  # A limit, as ctest's: a hvx-tmp that waits in vain is killed.
  out=$(timeout -s KILL 60 "${as[@]}" env "${envs[@]}" "$mark" "$wrapper" "$work/row$i.sh" $args 2>&1)
  rc=$?
  stay=$(running_with "$mark")
  bad=()
  [ "$rc" = "$want" ] || bad+=("exit status $rc, not $want")
  if [ -n "$stay" ]; then
    bad+=("left running once it ended: $(described $stay)")
    kill -KILL $stay
  fi
  if [ -n "$says" ]; then
    IFS='^' read -ra lines <<<"$says"
    for line in "${lines[@]}"; do
      line=${line//@T/$(cat "$work/$i.tmpdir" 2>/dev/null)}
      line=${line//@P/$(cat "$work/$i.pid" 2>/dev/null)}
      line="hvx-tmp: ${line//@C/row$i.sh${args:+ $args}}"
      grep -qxF -- "$line" <<<"$out" || bad+=("it does not say: $line")
    done
    [ "$(grep -c '^hvx-tmp: ' <<<"$out")" = "${#lines[@]}" ] || bad+=("it says more")
  elif [ -n "$out" ]; then
    bad+=("it says something")
  fi
  [ -z "$td" ] || [ -z "$(ls -A "$td")" ] || bad+=("left in the TMPDIR outside: $(ls -A "$td")")
  [ "$(outside)" = "$before" ] || bad+=("left in the /tmp outside: $(comm -13 <(echo "$before") <(outside))")
  verdict "$what" "$out" "${bad[@]}" || fail=1
done

# waitfor FILE: FILE exists within 60 s.
waitfor() {
  local end=$((EPOCHSECONDS + 60))
  while [ $EPOCHSECONDS -lt $end ]; do [ -e "$1" ] && return 0; nap 0.1; done
  [ -e "$1" ]
}
# gone MARK: no process carrying MARK runs within 60 s; else they are
# named, and killed.
gone() {
  local end=$((EPOCHSECONDS + 60)) stay
  while [ $EPOCHSECONDS -lt $end ] && [ -n "$(running_with "HVX_TMP_TEST_MARK=$1")" ]; do nap 0.1; done
  stay=$(running_with "HVX_TMP_TEST_MARK=$1")
  [ -z "$stay" ] && return 0
  echo "$(described $stay)"
  kill -KILL $stay
  return 1
}

# Another program writes into the /tmp outside while the command runs: the
# command does not see it, and it is not taken for the command's.
cat >"$work/other.sh" <<CMD
#!/usr/bin/env bash
: >/tmp/mine
: >$work/ready
for _ in \$(seq 600); do [ -e $work/go ] && break; sleep 0.1; done
[ ! -e /tmp/theirs ] && rm /tmp/mine
CMD
chmod 755 "$work/other.sh"
"$wrapper" "$work/other.sh" >"$work/other.out" 2>&1 &
pid=$!
waitfor "$work/ready" || { echo "FAIL another program's file: the command did not start"; fail=1; }
: >/tmp/theirs
[ ! -e /tmp/mine ] || { echo "FAIL another program's file: the command's file is outside"; fail=1; }
: >"$work/go"
wait "$pid"
rc=$?
if [ "$rc" = 0 ] && [ ! -s "$work/other.out" ] && [ -e /tmp/theirs ]; then
  echo "ok another program's file in /tmp meanwhile"
else
  echo "FAIL another program's file in /tmp meanwhile: exit status $rc; it said: $(cat "$work/other.out")"
  fail=1
fi
rm -f /tmp/theirs

# Two at once, each making the same name in its /tmp and finding its own
# there while the other's is made: neither fails the other.
cat >"$work/same.sh" <<CMD
#!/usr/bin/env bash
set -o noclobber
echo \$1 >/tmp/same || exit 5
: >$work/same.\$1
for _ in \$(seq 600); do [ -e $work/same.a ] && [ -e $work/same.b ] && break; sleep 0.1; done
[ "\$(cat /tmp/same)" = \$1 ] && rm /tmp/same
CMD
chmod 755 "$work/same.sh"
"$wrapper" "$work/same.sh" a >"$work/same.a.out" 2>&1 &
pa=$!
"$wrapper" "$work/same.sh" b >"$work/same.b.out" 2>&1 &
pb=$!
wait "$pa"; ra=$?
wait "$pb"; rb=$?
if [ "$ra$rb" = 00 ] && [ -e "$work/same.a" ] && [ -e "$work/same.b" ] && [ ! -e /tmp/same ]; then
  echo "ok two at once, the same name"
else
  echo "FAIL two at once, the same name: exit statuses $ra, $rb; they said: $(cat "$work"/same.*.out)"
  fail=1
fi

# A clone inside the caller's TMPDIR (a package build's TMPDIR=/build with
# the source under it, $HOME/tmp with the clone inside; or in /tmp, as a
# CI's): the test runs from there, its program and its files there, in its
# working directory there.  Nothing covers it: the command's TMPDIR is its
# own, in its /tmp; an entry of /tmp that holds the clone is the machine's,
# bound back into the fresh /tmp, and not a leftover; what the test leaves
# beside it still is, and goes nowhere outside.
for where in "$work" /tmp; do
  anc=$(mktemp -d "$where/anc.XXXXXX")
  clone=$anc/clone
  mkdir -p "$clone/build"
  printf '#!/usr/bin/env bash\n[ -e %s/build/data ] && : >"$TMPDIR/mine" && rm "$TMPDIR/mine" && : >/tmp/beside\n' \
    "$clone" >"$clone/build/t.sh"
  chmod 755 "$clone/build/t.sh"
  : >"$clone/build/data"
  out=$(cd "$clone/build" && TMPDIR=$anc "$wrapper" "$clone/build/t.sh" 2>&1)
  rc=$?
  name="a test run from a clone in the caller's TMPDIR, in $where"
  if [ "$rc" = 143 ] && [ "$out" = "hvx-tmp: t.sh left /tmp/beside" ] && [ ! -e /tmp/beside ] &&
    [ "$(ls -A "$anc")" = clone ] && [ "$(ls -A "$clone/build")" = $'data\nt.sh' ]; then
    echo "ok $name"
  else
    echo "FAIL $name: exit status $rc, not 143; it said: $out; beside the clone: $(ls -A "$anc")"
    fail=1
  fi
  rm -rf "$anc" /tmp/beside
done

# The build's source directory (compiled into the tests: a seed's or a
# fixture's path) under /tmp, the build elsewhere: the test finds its file
# there though neither its command, its environment nor its working
# directory names it (its environment holds the path only as "x/...").
# Here the source directory's path is made to lead into /tmp, in a mount
# namespace of this test's own, and hvx-tmp's copy runs from outside it.
parent=${src%/*}
if [ -n "$parent" ] && [ "${src#/tmp/}" = "$src" ]; then
  said=$(unshare -m bash -c '
    src=$1 parent=$2 wrapper=$3
    mount --make-rprivate / && mkdir /tmp/source.in && echo seed >/tmp/source.in/seed &&
      cp "$wrapper" /dev/shm/hvx-tmp-copy.$$ && mount -t tmpfs hvxtest "$parent" &&
      ln -s /tmp/source.in "$src" || exit 9
    cd /
    env -i PATH="$PATH" SEED=x$src/seed /dev/shm/hvx-tmp-copy.$$ bash -c "cat \"\${SEED#x}\""; rc=$?
    rm -rf /dev/shm/hvx-tmp-copy.$$ /tmp/source.in
    exit $rc' bash "$src" "$parent" "$wrapper" 2>&1)
  rc=$?
  [ "$rc:$said" = 0:seed ] && echo "ok the source directory under /tmp, the build elsewhere" ||
    { echo "FAIL the source directory under /tmp, the build elsewhere: exit status $rc, not 0; it said: $said"; fail=1; }
else
  echo "ok the source directory under /tmp (not tried: $src cannot be made to lead there)"
fi

# ctest itself counts a test that left something and then skipped as
# failed: by GoogleTest's skip line (which gtest_discover_tests gives each
# case) or by its skip status; the same clean, as skipped.
mkdir "$work/ctest"
for t in line:"echo '[  SKIPPED ] A.B'" status:"exit 77"; do
  for left in left clean; do
    body=${t#*:}
    [ $left = clean ] || body=": >/tmp/x; $body"
    printf '#!/bin/sh\n%s\n' "$body" >"$work/ctest/${t%%:*}-$left.sh"
    chmod 755 "$work/ctest/${t%%:*}-$left.sh"
    echo "add_test(skip_${t%%:*}_$left \"$wrapper\" \"$work/ctest/${t%%:*}-$left.sh\")"
    if [ "${t%%:*}" = line ]; then
      echo "set_tests_properties(skip_line_$left PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")"
    else
      echo "set_tests_properties(skip_status_$left PROPERTIES SKIP_RETURN_CODE 77)"
    fi
  done
done >"$work/ctest/CTestTestfile.cmake"
ctest --test-dir "$work/ctest" >"$work/ctest/out" 2>&1
failed=$(cut -d: -f2 "$work/ctest/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | sort | tr '\n' ' ')
skipped=$(sed -n 's/^\s*[0-9]* - \([a-z_]*\) (Skipped)$/\1/p' "$work/ctest/out" | sort | tr '\n' ' ')
if [ "$failed" = "skip_line_left skip_status_left " ] && [ "$skipped" = "skip_line_clean skip_status_clean " ]; then
  echo "ok ctest counts a skip with a leftover as failed, by its skip line or its skip status"
else
  echo "FAIL ctest counts a skip with a leftover as failed: failed: ${failed:-none}; skipped: ${skipped:-none}; it said:"
  sed 's/^/    /' "$work/ctest/out"
  fail=1
fi

# A signal that comes between the fork of the command's process and its
# exec (HVX_TMP_AT's moment "command forked", held until the signal has
# reached that process) is not lost: the command, which would say "ran",
# ends by it.
cat >"$work/at" <<'AT'
#!/usr/bin/env bash
[ "$1" = "command forked" ] || exit 0
: >"$AT_READY"
end=$((EPOCHSECONDS + 60))
while [ $EPOCHSECONDS -lt $end ]; do
  for p in $(sed -n 's/^\(SigPnd\|ShdPnd\):\s*//p' /proc/$PPID/status); do
    [ $((0x$p & (1 << (AT_SIG - 1)))) = 0 ] || exit 0
  done
  read -r -t 0.05 <> <(:)
done
AT
chmod 755 "$work/at"
for sig in TERM INT HUP; do
  n=$(kill -l $sig)
  rm -f "$work/at.ready"
  AT_SIG=$n AT_READY=$work/at.ready HVX_TMP_AT=$work/at env --default-signal=INT "$wrapper" sh -c 'echo ran' \
    >"$work/at.out" 2>&1 &
  pid=$!
  waitfor "$work/at.ready" && kill -$sig $pid
  wait $pid; rc=$?
  [ "$rc" = $((128 + n)) ] && [ ! -s "$work/at.out" ] && echo "ok SIG$sig between the command's fork and its exec" ||
    { echo "FAIL SIG$sig between the command's fork and its exec: exit status $rc, not $((128 + n)); it said: $(cat "$work/at.out")"; fail=1; }
done

# Killed outright, hvx-tmp takes its command and all it started with it;
# so does the first process of its PID namespace, killed (status 137).
for half in outer inner; do
  mark=$work/killed.$half
  rm -f "$work/ready"
  HVX_TMP_TEST_MARK=$mark "$wrapper" bash -c "sleep 600 & : >$work/ready; wait" >"$work/killed.out" 2>&1 &
  pid=$!
  victim=$pid
  if waitfor "$work/ready"; then
    [ $half = outer ] || read -r victim _ <"/proc/$pid/task/$pid/children"
    kill -KILL "$victim"
  fi
  wait $pid 2>/dev/null; rc=$?
  bad=()
  [ "$rc" = 137 ] || bad+=("exit status $rc, not 137")
  stay=$(gone "$mark") || bad+=("left running 60 s after: $stay")
  verdict "its $half half killed: nothing left running" "$(cat "$work/killed.out")" "${bad[@]}" || fail=1
done

# Its processor time: every process of the test's, one it did not wait for
# too, on a line of HVX_TMP_TIMES named as the test.  The orphan writes its
# own (clock ticks, from /proc) when it is done.
cat >"$work/spin.sh" <<SPIN
#!/usr/bin/env bash
( ( i=0; while [ \$i -lt 300000 ]; do i=\$((i + 1)); done
    read -r s </proc/\$BASHPID/stat; read -ra f <<<"\${s##*) }"; echo \$((f[11] + f[12])) \$BASHPID >$work/spun ) & )
until [ -s $work/spun ]; do read -r -t 0.05 <> <(:); done
read -r _ p <$work/spun
# ended (collected, or a zombie the namespace's first process collects)
while s=\$(cat /proc/\$p/stat 2>/dev/null) && [ "\${s##*) }" = "\${s##*) Z}" ]; do read -r -t 0.05 <> <(:); done
SPIN
chmod 755 "$work/spin.sh"
HVX_TMP_TIMES=$work/times "$wrapper" "$work/spin.sh" --gtest_filter=A.B; rc=$?
read -r user sys name <"$work/times"
ticks=$(getconf CLK_TCK)
if [ "$rc" = 0 ] && [ "$name" = "spin.sh --gtest_filter=A.B" ] && [ "$(wc -l <"$work/times")" = 1 ] &&
  awk -v u="$user" -v s="$sys" -v t="$(cut -d' ' -f1 "$work/spun")" -v hz="$ticks" 'BEGIN { exit !(u + s >= t / hz) }'; then
  echo "ok its processor time, its orphan's with it"
else
  echo "FAIL its processor time: exit status $rc; recorded: $(cat "$work/times"); the orphan's alone: $(cat "$work/spun") ticks"
  fail=1
fi
exit $fail

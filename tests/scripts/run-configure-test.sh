#!/usr/bin/env bash
# scripts/run configures its build directory under a lock, and configures it
# again when an earlier run left it incomplete (a cache without build files).
# A configure or build that fails is named; a wrong HVX_RUN_LOG_MAX is
# refused before anything is built.
# cmake is stubbed: a configure takes a while and notes overlaps; a build
# notes whether it found the build files. The stubbed build makes no
# programs, so each run then stops with "was not built".  Every run here is
# bounded well within the test's own limit, so that a run that hangs fails
# with a line that says which.
# usage: run-configure-test.sh SCRIPTS_RUN HVX_NS
set -uo pipefail
script=$1
hvx_ns=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
log=$work/calls
case "\${CMAKE_FAILS:-}:\$1" in configure:-S | build:--build)
  echo "cmake: its last line" >&2
  exit 1 ;;
esac
if [ "\$1" = --build ]; then
  [ -f "\$2/build.ninja" ] && echo "build with build files" >>\$log || echo "build WITHOUT build files" >>\$log
  exit 0
fi
while [ \$# -gt 0 ]; do [ "\$1" = -B ] && b=\$2; shift; done
mkdir "$work/configuring" 2>/dev/null || echo "OVERLAP" >>\$log
echo configure >>\$log
mkdir -p "\$b"
echo cache >"\$b/CMakeCache.txt"
sleep 1
echo rules >"\$b/build.ninja"
rmdir "$work/configuring" 2>/dev/null
exit 0
STUB
chmod +x "$work/bin/cmake"
fail=0
# run NAME [ENV...]: scripts/run in $work/build, its output in $work/NAME;
# one still running after limit seconds fails the test, named.  The sum of
# the limits stays below the test's own.
limit=30
run() {
  local name=$1 rc
  shift
  # shellcheck disable=SC2086 # its arguments, if any
  timeout -s KILL $limit env PATH="$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$@" "$script" ${run_args:-} >"$work/$name" 2>&1
  rc=$?
  [ $rc != 137 ] || { echo "FAIL: run \"$name\" still running after $limit s:"; cat "$work/$name"; fail=1; }
  return $rc
}
# The build's own hvx-ns, as a built directory has it.
mkdir -p "$work/build/bin"
ln -s "$hvx_ns" "$work/build/bin/hvx-ns"

# Two first runs at once in one clone.  Each run's making of the lock's
# directory, and its first try of the lock, wait, up to 20 s, for the
# other's: both have then found no lock, and both try at the same moment.
# (Each run has a PID namespace of its own: a pid would not tell them apart.)
mkdir -p "$work/race"
for tool in mkdir flock; do
  cat >"$work/race/$tool" <<STUB
#!/usr/bin/env bash
real=\$(PATH=\${PATH#$work/race:} command -v $tool)
case "\$*" in
*.scripts-run | "-n 9")
  mkdir -p "$work/at-$tool" && mktemp "$work/at-$tool/XXXXXX" >/dev/null
  for _ in \$(seq 200); do [ \$(ls "$work/at-$tool" | wc -l) -ge 2 ] && break; sleep 0.1; done ;;
esac
exec "\$real" "\$@"
STUB
  chmod +x "$work/race/$tool"
done
for i in 1 2; do run race$i PATH="$work/race:$work/bin:$PATH" & done
wait
for tool in mkdir flock; do
  [ "$(ls "$work/at-$tool" 2>/dev/null | wc -l)" = 2 ] || { echo "FAIL: the two runs did not both come to $tool"; fail=1; }
done
for i in 1 2; do
  grep -q "was not built" "$work/race$i" || { echo "FAIL: run $i of two at once did not come to its build:"; cat "$work/race$i"; fail=1; }
done
grep -q OVERLAP "$work/calls" && { echo "FAIL: two runs at once both got past the lock: two configures at once"; fail=1; }
[ "$(grep -c '^configure$' "$work/calls")" = 1 ] || { echo "FAIL: configured other than once:"; cat "$work/calls"; fail=1; }
grep -q "WITHOUT" "$work/calls" && { echo "FAIL: a build ran on a half-configured directory"; fail=1; }
grep -q "waiting for another run" "$work/race1" "$work/race2" ||
  { echo "FAIL: of two runs at once, neither waited for the other's lock"; fail=1; }

# A directory left with a cache and no build files is configured again.
rm -f "$work/build/build.ninja" "$work/calls"
run again
grep -q '^configure$' "$work/calls" || { echo "FAIL: the incomplete directory was not configured again"; cat "$work/calls"; fail=1; }
grep -q "WITHOUT" "$work/calls" && { echo "FAIL: built without build files"; fail=1; }

# A complete directory is used as it is.  What a build ended outright left
# in its temporary directory is taken away.
locks=$work/build/.scripts-run
rm -f "$work/calls"
: >"$locks/tmp/left-by-a-build-killed"
run complete
grep -q '^configure$' "$work/calls" && { echo "FAIL: a complete directory was configured again"; fail=1; }
[ ! -e "$locks/tmp/left-by-a-build-killed" ] || { echo "FAIL: what a killed build left in $locks/tmp stays"; fail=1; }

# A configure or a build that fails: the tool's lines, then one of the
# run's that names the step, and 1.
mkdir -p "$work/fresh/bin"
ln -s "$hvx_ns" "$work/fresh/bin/hvx-ns"
for step in "configure|configuring $work/fresh" "build|building khost khostctl zaq vem hvxsdktool hvx_published_port hvx-ns in $work/build"; do
  IFS='|' read -r fails line <<<"$step"
  run "fails-$fails" CMAKE_FAILS=$fails HVX_BUILD_DIR="${line##* }"
  rc=$?
  [ $rc = 1 ] || { echo "FAIL: a $fails that fails: exit status $rc, not 1"; fail=1; }
  [ "$(tail -n 2 "$work/fails-$fails")" = "cmake: its last line"$'\n'"scripts/run: $line failed" ] ||
    { echo "FAIL: a $fails that fails does not end with cmake's line, then \"scripts/run: $line failed\":"; cat "$work/fails-$fails"; fail=1; }
done

# HVX_RUN_LOG_MAX not a number: refused, 2, before anything is built.
rm -f "$work/calls"
run_args=--stay run log-max HVX_RUN_LOG_MAX=lots
rc=$?
[ $rc = 2 ] && grep -qx 'scripts/run: HVX_RUN_LOG_MAX is a number of bytes, not "lots"' "$work/log-max" && [ ! -e "$work/calls" ] ||
  { echo "FAIL: HVX_RUN_LOG_MAX=lots: exit status $rc, not 2, or no line, or cmake called ($(cat "$work/calls" 2>/dev/null)):"; cat "$work/log-max"; fail=1; }

# The lock lies in a directory of root's alone, which no user can open a
# file in; one that is not so, or a link in its place, is refused, named.
[ "$(stat -c '%u %a %F' "$locks")" = "0 700 directory" ] || { echo "FAIL: the lock's directory is $(stat -c '%U %a %F' "$locks")"; fail=1; }
chmod 755 "$work"
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c ': >>"$1"' _ "$locks/lock" 2>/dev/null &&
  { echo "FAIL: a user can open the lock"; fail=1; }
mv "$locks" "$work/locks"
for bad in "mode 755" "a link"; do
  if [ "$bad" = "a link" ]; then ln -s "$work/locks" "$locks"; else mkdir -m 755 "$locks"; fi
  run bad
  grep -q "^scripts/run: $locks is not a directory of root's alone (mode 700): remove it" "$work/bad" ||
    { echo "FAIL: a lock directory of $bad was not refused:"; cat "$work/bad"; fail=1; }
  rm -rf "$locks"
done
mv "$work/locks" "$locks"

# A run that waits for another run's lock says so, and goes on once it is free.
exec {lk}>>"$locks/lock"
flock $lk
run wait {lk}>&- &
waiter=$!
for _ in $(seq 200); do grep -q "waiting for another run" "$work/wait" && break; sleep 0.1; done
grep -q "scripts/run: waiting for another run of $work/build to finish with it" "$work/wait" ||
  { echo "FAIL: the run does not say it waits for the lock:"; cat "$work/wait"; fail=1; }
exec {lk}>&-
wait $waiter
grep -q "building" "$work/wait" || { echo "FAIL: the run did not build once the lock was free:"; cat "$work/wait"; fail=1; }

# Without a built hvx-ns (a new clone), it compiles one to run in (on a
# loaded machine that can take a while), the compiler's files in a
# directory of its own, not in TMPDIR.
# Where it compiles is checked first: with .scripts-run a link to a user's
# directory it is refused, and nothing is compiled or run there.  What a
# compile ended outright left there long ago, the build takes away.
rm "$work/build/bin/hvx-ns"
mv "$locks" "$work/locks"
mkdir "$work/users-dir"
chown nobody "$work/users-dir"
ln -s "$work/users-dir" "$locks"
run users
grep -q "^scripts/run: $locks is not a directory of root's alone (mode 700): remove it" "$work/users" ||
  { echo "FAIL: .scripts-run a link to a user's directory was not refused:"; cat "$work/users"; fail=1; }
[ -z "$(ls -A "$work/users-dir")" ] || { echo "FAIL: root compiled into a user's directory: $(ls -A "$work/users-dir")"; fail=1; }
rm "$locks"
mv "$work/locks" "$locks"
mkdir "$locks/compile.old"
touch -d '1 hour ago' "$locks/compile.old"
mkdir "$work/tmp"
limit=240 run new TMPDIR=$work/tmp
[ ! -e "$locks/compile.old" ] || { echo "FAIL: a compile's directory of an hour ago was left"; fail=1; }
[ -z "$(ls -A "$work/tmp" "$locks" "$locks/tmp" | grep -v '^\(lock\|hvx-ns\|tmp\|\)$\|:$')" ] ||
  { echo "FAIL: compiling hvx-ns left files:"; ls -A "$work/tmp" "$locks" "$locks/tmp"; fail=1; }
grep -q "^scripts/run: compiling hvx-ns" "$work/new" && grep -q "was not built" "$work/new" && [ -x "$locks/hvx-ns" ] ||
  { echo "FAIL: without a built hvx-ns the run did not compile one and go on:"; cat "$work/new"; fail=1; }

# Without the packages it builds with, it names them and builds nothing.
out=$(PATH=/nowhere /usr/bin/bash "$script" 2>&1)
rc=$?
[ $rc = 69 ] || { echo "FAIL: without its packages: exit status $rc, not 69"; fail=1; }
grep -q "^scripts/run: missing packages: cmake ninja-build iproute2 util-linux g++: scripts/test installs them" \
  <<<"$out" || { echo "FAIL: without its packages it says: $out"; fail=1; }
[ $fail = 0 ] && echo "scripts/run configures once, under a lock of root's alone, and mends an incomplete directory"
exit $fail

#!/usr/bin/env bash
# scripts/run configures its build directory under a lock, and configures it
# again when an earlier run left it incomplete (a cache without build files).
# cmake is stubbed: a configure takes a while and notes overlaps; a build
# notes whether it found the build files. The stubbed build makes no
# programs, so each run then stops with "was not built".
# usage: run-configure-test.sh SCRIPTS_RUN
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
log=$work/calls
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

# Two first runs at once in one clone.  Each run's first mv or ln of the
# lock waits, up to 30 s, for the other's: both have then found no lock, and
# both make one at the same moment.
mkdir -p "$work/race"
for tool in mv ln; do
  cat >"$work/race/$tool" <<STUB
#!/usr/bin/env bash
real=\$(PATH=\${PATH#$work/race:} command -v $tool)
case "\$*" in
*.scripts-run.lock*)
  mkdir -p "$work/at-lock" && : >"$work/at-lock/\$\$"
  for _ in \$(seq 300); do [ \$(ls "$work/at-lock" | wc -l) -ge 2 ] && break; sleep 0.1; done ;;
esac
exec "\$real" "\$@"
STUB
  chmod +x "$work/race/$tool"
done
for i in 1 2; do PATH="$work/race:$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/run$i" 2>&1 & done
wait
for i in 1 2; do
  grep -q "was not built" "$work/run$i" || { echo "FAIL: run $i of two at once did not come to its build:"; cat "$work/run$i"; fail=1; }
done
left=$(ls -A "$work/build" | grep '^\.scripts-run\.lock.' || :)
[ -z "$left" ] || { echo "FAIL: two runs at once left $left"; fail=1; }
grep -q OVERLAP "$work/calls" && { echo "FAIL: two configures at once"; fail=1; }
[ "$(grep -c '^configure$' "$work/calls")" = 1 ] || { echo "FAIL: configured other than once:"; cat "$work/calls"; fail=1; }
grep -q "WITHOUT" "$work/calls" && { echo "FAIL: a build ran on a half-configured directory"; fail=1; }

# A directory left with a cache and no build files is configured again.
rm -f "$work/build/build.ninja" "$work/calls"
PATH="$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/run3" 2>&1
grep -q '^configure$' "$work/calls" || { echo "FAIL: the incomplete directory was not configured again"; cat "$work/calls"; fail=1; }
grep -q "WITHOUT" "$work/calls" && { echo "FAIL: built without build files"; fail=1; }

# A complete directory is used as it is.
rm -f "$work/calls"
PATH="$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/run4" 2>&1
grep -q '^configure$' "$work/calls" && { echo "FAIL: a complete directory was configured again"; fail=1; }
# The lock is root's alone, and one an earlier run left open to others is
# replaced: a user who holds it open cannot hold the run.
lock=$work/build/.scripts-run.lock
[ "$(stat -c '%u %a' "$lock")" = "0 600" ] || { echo "FAIL: the lock is $(stat -c '%U %a' "$lock")"; fail=1; }
chmod 755 "$work"
chmod 644 "$lock"
setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c 'exec 8<"$1" && flock -s 8 && exec sleep 600' _ "$lock" \
  >/dev/null 2>&1 &
held=$!
until [ -n "$(grep -l "$(stat -c %i "$lock")" /proc/locks 2>/dev/null)" ]; do sleep 0.05; done
timeout 60 env PATH="$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/run5" 2>&1
rc=$?
[ $rc != 124 ] || { echo "FAIL: a user's hold on an old lock held the run"; fail=1; }
if grep -q "waiting for another run" "$work/run5"; then echo "FAIL: the run waited for a user's lock"; fail=1; fi
[ "$(stat -c '%u %a' "$lock")" = "0 600" ] || { echo "FAIL: the old lock stayed $(stat -c '%U %a' "$lock")"; fail=1; }
kill $held
wait $held 2>/dev/null
# A run that waits for another run's lock says so, and goes on once it is free.
exec {lk}>>"$lock"
flock $lk
PATH="$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/run6" 2>&1 {lk}>&- &
run=$!
for _ in $(seq 600); do grep -q "waiting for another run" "$work/run6" && break; sleep 0.1; done
grep -q "scripts/run: waiting for another run of $work/build to finish with it" "$work/run6" ||
  { echo "FAIL: the run does not say it waits for the lock:"; cat "$work/run6"; fail=1; }
exec {lk}>&-
timeout 60 tail --pid=$run -f /dev/null || { echo "FAIL: the run did not go on once the lock was free"; kill $run; fail=1; }
grep -q "building" "$work/run6" || { echo "FAIL: the run did not build once the lock was free"; fail=1; }

# Without the packages it builds with, it names them and builds nothing.
out=$(PATH=/nowhere /usr/bin/bash "$script" 2>&1)
rc=$?
[ $rc = 69 ] || { echo "FAIL: without its packages: exit status $rc, not 69"; fail=1; }
grep -q "^scripts/run: missing packages: cmake ninja-build iproute2 util-linux g++: scripts/test installs them" \
  <<<"$out" || { echo "FAIL: without its packages it says: $out"; fail=1; }
[ $fail = 0 ] && echo "scripts/run configures once, under a lock of root's alone, and mends an incomplete directory"
exit $fail

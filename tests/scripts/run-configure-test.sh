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

# Two first runs at once in one clone.
for i in 1 2; do PATH="$work/bin:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/run$i" 2>&1 & done
wait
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
[ $fail = 0 ] && echo "scripts/run configures once, under a lock, and mends an incomplete directory"
exit $fail

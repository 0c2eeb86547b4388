#!/usr/bin/env bash
# scripts/test takes every path absolute, from the caller's directory, once:
# a relative HVX_BUILD_DIR (and a relative path to the script itself), one
# with a space, one through a link: cmake and ctest get the absolute real
# directory, and each suite's HVX_TMP_TIMES lies in it.  After each suite
# it shows the ten tests of most processor time, dearest first.  Package,
# build and test tools are stubbed: they record what they are given.
# usage: test-paths-test.sh SCRIPTS_TEST
set -uo pipefail
script=$1
src=$(cd "$(dirname "$script")/.." && pwd -P)
work=$(mktemp -d)
stubs=$work/bin
# Each name starts with REL: one taken in the source directory (the mistake
# this guards against) would be made there, and is removed whatever happens.
# Its suffix is the work directory's: the test's pid is the same small
# number in every PID namespace, and two suites can run it at once.
rel=hvx-test-paths.${work##*.}
mkdir -p "$stubs" "$work/caller" "$work/real"
ln -s "$work/real" "$work/caller/$rel.link"
trap 'rm -rf "$work" "$src/$rel"*' EXIT
# cmake: records its arguments, a line in one write: two configures run at
# once.
cat >"$stubs/cmake" <<STUB
#!/bin/sh
line="cmake\$(printf ' [%s]' "\$@")"
echo "\$line" >>"$work/calls"
STUB
# ctest: records its arguments and HVX_TMP_TIMES, and adds twelve tests'
# times there, the dearest "t12" (12.5 s), then t11 ...; and three thousand
# cheaper ones, more than a pipe holds once sorted: the ten shown are taken
# from all of them without the sort dying of a closed pipe.
cat >"$stubs/ctest" <<STUB
#!/bin/sh
printf 'ctest' >>"$work/calls"; printf ' [%s]' "\$@" "HVX_TMP_TIMES=\$HVX_TMP_TIMES" >>"$work/calls"; echo >>"$work/calls"
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo "\$i.250 0.250 t\$i --gtest_filter=A.B" >>"\$HVX_TMP_TIMES"; done
i=0
while [ \$i -lt 3000 ]; do
  echo "0.010 0.010 filler\$i --gtest_filter=ALongSuiteName.ALongerCaseNameThatFillsTheSortedOutput"
  i=\$((i + 1))
done >>"\$HVX_TMP_TIMES"
STUB
printf '#!/bin/sh\nexit 0\n' >"$stubs/apt-get"
printf '#!/bin/sh\necho "install ok installed"\n' >"$stubs/dpkg-query"
chmod +x "$stubs"/*
fail=0
# what|HVX_BUILD_DIR, from $work/caller|the build directory it names
rows=(
  "relative|$rel|$work/caller/$rel"
  "with a space|$rel a/c|$work/caller/$rel a/c"
  "through a link|$rel.link/b|$work/real/b"
  "relative, the script's path too|../caller/$rel|$work/caller/$rel"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what given want <<<"$row"
  : >"$work/calls"
  run=$script
  [[ $what != *"script's path"* ]] || run=$(realpath --relative-to="$work/caller" "$script")
  out=$(cd "$work/caller" && PATH="$stubs:$PATH" HVX_BUILD_DIR=$given "$run" 2>&1)
  rc=$?
  bad=()
  [ "$rc" = 0 ] || bad+=("exit status $rc")
  for d in "$want" "$want-plain"; do
    grep -qF "[-B] [$d]" "$work/calls" || bad+=("cmake was not given -B $d")
    grep -qF "ctest [--test-dir] [$d] " "$work/calls" || bad+=("ctest was not given --test-dir $d")
    grep -qF "[HVX_TMP_TIMES=$d/Testing/hvx-tmp-times]" "$work/calls" || bad+=("HVX_TMP_TIMES is not in $d/Testing")
  done
  # every path cmake and ctest were given is absolute
  odd=$(grep -o '\[-[SB]\] \[[^]]*\]\|\[--test-dir\] \[[^]]*\]' "$work/calls" | grep -v '\] \[/')
  [ -z "$odd" ] || bad+=("relative: $odd")
  [ -z "$(compgen -G "$src/$rel*")" ] || bad+=("a build directory was made in the source directory")
  # the dearest ten after each suite, dearest first
  shown=$(grep -A10 'the ten dearest tests of' <<<"$out" | grep -o 't[0-9]* --gtest' | tr '\n' ' ')
  want10="t12 --gtest t11 --gtest t10 --gtest t9 --gtest t8 --gtest t7 --gtest t6 --gtest t5 --gtest t4 --gtest t3 --gtest "
  [ "$shown" = "$want10$want10" ] || bad+=("the ten dearest shown: $shown")
  grep -qx '    12.5 s t12 --gtest_filter=A.B' <<<"$out" || bad+=("no line '    12.5 s t12 --gtest_filter=A.B'")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $what: $(printf '%s; ' "${bad[@]}")"
    sed 's/^/    /' "$work/calls"
    echo "$out" | sed 's/^/    /'
    fail=1
  else
    echo "ok $what"
  fi
  rm -rf "$src/$rel"*
done
exit $fail

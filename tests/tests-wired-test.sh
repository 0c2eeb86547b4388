#!/usr/bin/env bash
# tests-wired.py fed a wrong listing: a tiny ctest project for each row,
# its tests written as a build's CTestTestfile.cmake, every one right but
# the row's own.  It names each wrong test on a line and fails; on the
# right listing alone it passes.
# usage: tests-wired-test.sh TESTS_WIRED CTEST HVX_TMP
set -uo pipefail
wired=$1
ctest=$2
wrapper=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/scripts/rows-lib.sh"
fail=0
# The right listing: a test under hvx-tmp, a tool test with its limit, a
# fixture's set-up with its limit.
right="add_test(plain \"$wrapper\" /bin/true)
add_test(tool \"$wrapper\" /bin/true)
set_tests_properties(tool PROPERTIES LABELS \"unit;sdktool\" TIMEOUT 600)
add_test(setup \"$wrapper\" /bin/true)
set_tests_properties(setup PROPERTIES FIXTURES_SETUP peer TIMEOUT 1200)
add_test(needs \"$wrapper\" /bin/true)
set_tests_properties(needs PROPERTIES FIXTURES_REQUIRED peer)"
# what|the row's test (CTestTestfile.cmake lines, split by "^")|its status|the line it
# says, after "tests_wired: "
rows=(
  "the right listing||0|4 tests, 1 of them tool tests; 0 wrong"
  "a test not under hvx-tmp|add_test(bare /bin/true)|1|bare: not under hvx-tmp: /bin/true"
  "a test under another program|add_test(other /usr/bin/env \"$wrapper\" /bin/true)|1|other: not under hvx-tmp: /usr/bin/env $wrapper /bin/true"
  "a tool test's limit under 600 s|add_test(short \"$wrapper\" /bin/true)^set_tests_properties(short PROPERTIES LABELS radio_apply TIMEOUT 120)|1|short: TIMEOUT 120 s, under 600 s"
  "a tool test without a limit|add_test(unlimited \"$wrapper\" /bin/true)^set_tests_properties(unlimited PROPERTIES LABELS sdktool)|1|unlimited: TIMEOUT none, under 600 s"
  "a fixture's set-up under 1200 s|add_test(build \"$wrapper\" /bin/true)^set_tests_properties(build PROPERTIES FIXTURES_SETUP built TIMEOUT 300)|1|build: TIMEOUT 300 s, under 1200 s (other tests need it)"
)
i=0
for row in "${rows[@]}"; do
  IFS='|' read -r what extra want says <<<"$row"
  i=$((i + 1))
  mkdir "$work/$i"
  printf '%s\n%s\n' "$right" "${extra//^/$'\n'}" >"$work/$i/CTestTestfile.cmake"
  out=$("$wired" "$ctest" "$work/$i" "$wrapper" 2>&1)
  rc=$?
  bad=()
  [ "$rc" = "$want" ] || bad+=("exit status $rc, not $want")
  grep -qxF -- "tests_wired: $says" <<<"$out" || bad+=("it does not say: tests_wired: $says")
  [ "$(grep -c ': TIMEOUT \|: not under ' <<<"$out")" = "$want" ] || bad+=("it names another test")
  verdict "$what" "$out" "${bad[@]}" || fail=1
done
exit $fail

#!/usr/bin/env bash
# scripts/run started by a user who is not root says that it needs root and
# ends with 77 before it builds anything: with root's build directory, and
# with one of the user's own not made yet.  cmake is stubbed: it says when
# it is called.
# usage: run-not-root-test.sh SCRIPTS_RUN BUILD_DIR
set -uo pipefail
script=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin"
printf '#!/bin/sh\necho "cmake called: $*"\nexit 1\n' >"$work/bin/cmake"
chmod 755 "$work/bin" "$work/bin/cmake"
mkdir "$work/own"
chown nobody "$work/own"
fail=0
for dir in "$build" "$work/own/build"; do
  out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$work/bin:$PATH" HVX_BUILD_DIR="$dir" \
    "$script" 2>&1 </dev/null)
  rc=$?
  bad=()
  [ $rc = 77 ] || bad+=("exit status $rc, not 77")
  grep -q "^scripts/run: needs root" <<<"$out" || bad+=("it does not say it needs root")
  if grep -qE "cmake called|building|configuring|ermission denied" <<<"$out"; then bad+=("it went on"); fi
  [ "$dir" = "$build" ] || [ ! -e "$dir" ] || bad+=("it made $dir")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL with build directory $dir: $(printf '%s; ' "${bad[@]}")"
    echo "$out" | sed 's/^/    /'
    fail=1
  fi
done
[ $fail = 0 ] && echo "scripts/run run by a user not root: it needs root, 77, nothing built"
exit $fail

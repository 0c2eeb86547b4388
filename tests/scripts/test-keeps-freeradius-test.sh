#!/usr/bin/env bash
# scripts/test stops no FreeRADIUS it did not start: a server already running
# on the machine (here a stand-in process named freeradius) outlives it.
# Package, build and test tools are stubbed: only the script's own handling
# of services is under test.
# usage: test-keeps-freeradius-test.sh SCRIPTS_TEST
set -uo pipefail
script=$1
work=$(mktemp -d)
stubs=$work/bin
mkdir -p "$stubs"
mkdir -p "$work/build"
for tool in cmake ctest apt-get; do printf '#!/bin/sh\nexit 0\n' >"$stubs/$tool"; done
printf '#!/bin/sh\necho "install ok installed"\n' >"$stubs/dpkg-query"
# Stopping tools only record what they were asked (the machine may run real
# servers that must not be touched by this test either).
for tool in systemctl service pkill killall; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/stop.calls"\n' "$tool" "$work" >"$stubs/$tool"
done
chmod +x "$stubs"/*
cp "$(command -v sleep)" "$work/freeradius"
"$work/freeradius" 300 &
server=$!
cleanup() { kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail=0
PATH="$stubs:$PATH" HVX_BUILD_DIR=$work/build "$script" >"$work/out" 2>&1 || { echo "FAIL: scripts/test failed"; cat "$work/out"; fail=1; }
sleep 0.2
kill -0 "$server" 2>/dev/null || { echo "FAIL: the running freeradius was stopped"; fail=1; }
if grep -q freeradius "$work/stop.calls" 2>/dev/null; then
  echo "FAIL: asked to stop freeradius:"; cat "$work/stop.calls"; fail=1
fi
[ $fail = 0 ] && echo "a running freeradius is left alone"
exit $fail

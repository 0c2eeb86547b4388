#!/usr/bin/env bash
# khostctl -h and its error when no kernel host answers say how to reach or
# start one.
# usage: khostctl-help-test.sh KHOSTCTL
set -uo pipefail
ctl=$1
fail=0
out=$("$ctl" -h 2>&1); rc=$?
[ $rc = 0 ] || { echo "FAIL: -h exits $rc"; fail=1; }
for text in "usage: khostctl [-c SOCKET] COMMAND [ARGS...]" "scripts/run --stay" "nsenter" "HVX_ROOT" "-c /tmp/khost.ctl"; do
  grep -qF -- "$text" <<<"$out" || { echo "FAIL: -h does not say '$text':"; echo "$out"; fail=1; }
done
out=$(HVX_ROOT=/nonexistent "$ctl" ping 2>&1); rc=$?
[ $rc = 1 ] || { echo "FAIL: no host exits $rc"; fail=1; }
for text in "khostctl: no kernel host answers at /nonexistent/var/khost.ctl" "scripts/run --stay" "khostctl -h"; do
  grep -qF -- "$text" <<<"$out" || { echo "FAIL: the no-host error does not say '$text':"; echo "$out"; fail=1; }
done
out=$("$ctl" 2>&1); rc=$?
[ $rc = 2 ] && grep -qF "usage: khostctl" <<<"$out" || { echo "FAIL: no command: $rc $out"; fail=1; }
[ $fail = 0 ] && echo "khostctl says how to reach the kernel host"
exit $fail

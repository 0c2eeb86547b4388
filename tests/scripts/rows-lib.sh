# Sourced by the script tests that run their rows side by side and look for
# what a row left running.  Expects work (the test's directory).  Their
# polls nap (scripts/run-checks.sh) rather than start a sleep each time.
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/run-checks.sh"

# running_with ENTRY: the processes whose environment holds ENTRY
# (NAME=VALUE, a row's mark) and that still run (one that ended and awaits
# its reaping does not), one pid a line.
running_with() {
  local f p state start
  for f in $(grep -lsxz -- "$1" /proc/[0-9]*/environ); do
    p=${f#/proc/}
    p=${p%/environ}
    proc_start "$p" && [ "$state" != Z ] && echo "$p"
  done
  return 0
}

# alive PID: the process still runs.  kill -0 finds a zombie too, one this
# shell has not reaped yet; bash's read -t (nap) can leave SIGCHLD blocked
# in the shell, and then it reaps nothing until it next starts a process.
alive() { proc_start "$1" && [ "$state" != Z ]; }

# described PIDS...: each process's pid and command line, for a failure.
described() { [ $# = 0 ] || ps -o pid=,args= -p "$(IFS=, && echo "$*")"; }

# run_rows ROW...: runs `one I ROW` for each row, three at a time, then
# gives their verdicts in order; fails when one is not "ok".  Each row is a
# whole run, three daemons and a few hundred short processes, beside the
# rest of the suite: past three at once the rows took no less time, and
# each took twice the processor time, in the kernel's work for their
# processes.
run_rows() {
  local at_once=${rows_at_once:-3} i=0 row fail=0
  for row in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n; done
    one $i "$row" >"$work/$i.verdict" 2>&1 &
    i=$((i + 1))
  done
  wait
  for ((i = 0; i < $#; i++)); do
    cat "$work/$i.verdict"
    grep -q "^ok " "$work/$i.verdict" || fail=1
  done
  return $fail
}

# verdict WHAT OUT [WRONG...]: "ok WHAT" when nothing is wrong; else "FAIL
# WHAT: " and each wrong thing, then the row's output OUT indented, and
# fails.
verdict() {
  local what=$1 out=$2
  shift 2
  if [ $# = 0 ]; then
    echo "ok $what"
    return 0
  fi
  echo "FAIL $what: $(printf '%s; ' "$@")"
  echo "$out" | sed 's/^/    /'
  return 1
}

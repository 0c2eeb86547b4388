#!/usr/bin/env bash
# The checks scripts/run makes through khostctl hold or fail by the kernel
# host's answer alone.  An answer well past a pipe's buffer with its
# matching line first (the message list of a long run, the filters of many
# stations) still makes its check hold: khostctl is not cut off mid-answer
# by a search that stopped at the match, which under pipefail failed the
# check, or called a present station gone.  A khostctl that fails (no host
# answers; an answer followed by a failing exit, as a sanitizer's report
# ends a program) fails every check, station_gone included.
# A stand-in khostctl gives the answers (like the real one, it dies of
# SIGPIPE when its reader leaves before the end) or fails after them with
# LeakSanitizer's exit status; the real khostctl finds no host.
# usage: run-checks-test.sh RUN_CHECKS KHOSTCTL
set -uo pipefail
checks=$1
real_bin=$(dirname "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$checks"
fail=0

mkdir -p "$work/bin" "$work/host"
cat >"$work/bin/khostctl" <<'STANDIN'
#!/usr/bin/env bash
# khostctl -c SOCKET COMMAND...: the answer kept for COMMAND, then the exit
# status STANDIN_EXIT (0 unless set).
shift 2
answer=$STANDIN_HOST/$(IFS=_ && echo "$*")
[ -f "$answer" ] || { echo "unknown command" >&2; exit 1; }
[ "${STANDIN_EXIT:-0}" = 0 ] && exec cat "$answer"
cat "$answer"
exit "$STANDIN_EXIT"
STANDIN
chmod +x "$work/bin/khostctl"
export STANDIN_HOST=$work/host

# Each answer: its line to match, then 2048 lines of 64 bytes (128 KiB,
# twice a pipe's buffer).
pad=$(printf '%048d' 0)
more() { printf "$1\n" $(seq 0 2047); }
{ echo "tx DRV_ENABLE_RSP dev=1 0000"; more "rx QBX_SME_ASSOC_IND dev=1 %04x$pad"; } >"$work/host/msgs"
{ echo "up wlan0 0200000001000200000002010800"; more "sta 02:00:00:01:00:01 TX 888e%04x$pad"; } >"$work/host/trace"
{ printf 'wlan0           \n\t MAC Address\tpolicy        pid    group  usrData  matches\n'
  printf '\t020000000201\taccept          0        0        0        0\n'
  more "\t02000001%04x\taccept          0        0        0        0  $pad"; } >"$work/host/proc_fil_auth_in"
{ echo "ie 30140100000fac040100000fac040100000fac020000"; more "cfg item%04x $pad"; } >"$work/host/radio_show"
sta=02:00:00:00:02:01
other=02:00:00:00:02:02

# use HOST: khostctl's host for the checks that follow.
use() {
  case $1 in
    answers) bin=$work/bin ctl=$work/host.ctl STANDIN_EXIT=0 ;;
    failing) bin=$work/bin ctl=$work/host.ctl STANDIN_EXIT=23 ;;
    nohost) bin=$real_bin ctl=$work/none.ctl ;;
  esac
  export STANDIN_EXIT
}

# host|check|its argument|holds or fails
cases=(
  "answers|msg_seen|tx DRV_ENABLE_RSP|holds"
  "answers|msg_seen|tx DRV_DISABLE_RSP|fails"
  "answers|data_passed|wlan0|holds"
  "answers|data_passed|wlan1|fails"
  "answers|station_open|$sta|holds"
  "answers|station_open|$other|fails"
  "answers|station_gone|$sta|fails"
  "answers|station_gone|$other|holds"
  "answers|radio_field_set|ie|holds"
  "answers|radio_field_set|ssid|fails"
)
for host in nohost failing; do
  for check in "msg_seen|tx DRV_ENABLE_RSP" "data_passed|wlan0" "station_open|$sta" "station_gone|$other" \
    "radio_field_set|ie"; do
    cases+=("$host|$check|fails")
  done
done
for c in "${cases[@]}"; do
  IFS='|' read -r host check arg want <<<"$c"
  use "$host"
  if "$check" "$arg" >/dev/null 2>"$work/err"; then got=holds; else got="fails ($?)"; fi
  [ "${got%% *}" = "$want" ] ||
    { echo "FAIL: $host host: $check \"$arg\" $got, not $want  $(head -n 1 "$work/err")"; fail=1; }
done
use answers
v=$(radio_field ie)
[ "$v" = 30140100000fac040100000fac040100000fac020000 ] || { echo "FAIL: radio_field ie gives \"$v\""; fail=1; }

# stop_group stops only a group still there: once its leader is reaped and
# its number is another process's, leading a group of its own, that group
# is left alone.  The number is given again in a PID namespace of the
# test's own (ns_last_pid).
said=$(unshare -p -f --mount-proc bash -c '
  . "$1"
  setsid sleep 600 &
  old=$!
  proc_start $old
  born=$start
  kill $old
  wait $old
  # Start times are in clock ticks: the new one starts in a later tick.
  until [ "$(cut -d " " -f 22 /proc/self/stat)" != "$born" ]; do :; done
  echo $((old - 1)) >/proc/sys/kernel/ns_last_pid
  setsid sleep 600 &
  [ $! = $old ] || { echo "the number $old was not given again, but $!"; exit 1; }
  # Once it is the sleep, setsid has made its group.
  until [ "$(cat /proc/$old/comm)" = sleep ]; do sleep 0.01; done
  stop_group $old "$born"
  proc_start $old && [ "$state" != Z ] || { echo "stop_group $old stopped the group that took its number"; exit 1; }
  kill $old
' - "$checks" 2>&1) || { echo "FAIL: $said"; fail=1; }
[ $fail = 0 ] && echo "the checks read khostctl's answers whole and fail when khostctl fails; a step's group is stopped only while it is there"
exit $fail

# Sourced by scripts/run-inside and by the tests that drive the stack the
# same way: khostctl, and the checks on the kernel host made through it.
# Expects bin (the build's bin directory) and ctl (khost's control socket).
#
# Each check takes khostctl's whole answer before it looks at it.  A reader
# that stops at its first match (grep -q, head) would leave khostctl writing
# into a closed pipe: it dies of SIGPIPE once its answer is past the pipe's
# buffer, or when it writes its last bytes at exit (the sanitizer build
# does), and under pipefail a check that held would fail.  A khostctl that
# fails (no host answers) fails the check, whatever the check looks for.
khostctl() { "$bin/khostctl" -c "$ctl" "$@"; }
khost_up() { [ "$(khostctl ping 2>/dev/null)" = pong ]; }
# answer_has PATTERN COMMAND...: a line of khost's answer to COMMAND matches
# PATTERN; 1 when none does, 2 when khostctl failed.
answer_has() {
  local pattern=$1 answer
  shift
  answer=$(khostctl "$@") || return 2
  grep -q -- "$pattern" <<<"$answer"
}
# msg_seen PREFIX: a message since the last "msgs clear" starts so.
msg_seen() { answer_has "^$1" msgs; }
# radio_field NAME: the value of the first NAME line of "radio show".
radio_field() {
  local answer
  answer=$(khostctl radio show) || return 1
  sed -n "/^$1 /{s///p;q}" <<<"$answer"
}
radio_field_set() { [ -n "$(radio_field "$1")" ]; }
# data_passed IFNAME: a frame went up the stack from IFNAME since the last
# "trace clear".
data_passed() { answer_has "^up $1 " trace; }
# station_open STA / station_gone STA: kns's filter lets the station's data
# through / khost answered and holds no filter for the station.
station_open() { answer_has "${1//:/}.accept" proc fil_auth_in; }
station_gone() {
  local rc=0
  answer_has "${1//:/}" proc fil_auth_in || rc=$?
  [ $rc = 1 ]
}

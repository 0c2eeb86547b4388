# Sourced by scripts/run-inside and by the tests that drive the stack the
# same way: khostctl, and the checks on the kernel host made through it.
# Expects bin (the build's bin directory) and ctl (khost's control socket).
khostctl() { "$bin/khostctl" -c "$ctl" "$@"; }
khost_up() { [ "$(khostctl ping 2>/dev/null)" = pong ]; }
# msg_seen PREFIX: a message since the last "msgs clear" starts so.
msg_seen() { khostctl msgs | grep -q "^$1"; }
# radio_field NAME: the value of the first NAME line of "radio show".
radio_field() { khostctl radio show | sed -n "s/^$1 //p" | head -n 1; }
radio_field_set() { [ -n "$(radio_field "$1")" ]; }
# data_passed IFNAME: a frame went up the stack from IFNAME since the last
# "trace clear".
data_passed() { khostctl trace | grep -q "^up $1 "; }
# station_open STA / station_gone STA: kns's filter lets the station's data
# through / holds no filter for the station.
station_open() { khostctl proc fil_auth_in | grep -q "${1//:/}.accept"; }
station_gone() { ! khostctl proc fil_auth_in | grep -q "${1//:/}"; }

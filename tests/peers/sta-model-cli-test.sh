#!/usr/bin/env bash
# hvx_sta_model as the agent's tests use it: on a veth end against the
# scripted authenticator (keys printed by both sides agree, the exchange is
# written as a pcap that tshark accepts), and in its stdio and key modes.
# usage: sta-model-cli-test.sh HVX_STA_MODEL HVX_PEER_AP EAPOL2WLAN [CASE...]
# CASE: wpa2-ccmp or wpa-tkip (a handshake on the veth pair), or "modes"
# (stdio and key modes); every case when none is named.
set -euo pipefail
sta=$1 ap=$2 conv=$3
shift 3
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(wpa2-ccmp wpa-tkip modes)
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
bssid=02:00:00:00:01:00 spa=02:00:00:00:02:01
pass='correct horse battery' ssid=hvx-psk
common=(--passphrase "$pass" --ssid "$ssid" --aa $bssid --spa $spa)
ip link add sta0 address $spa type veth peer name ap0 address $bssid
ip link set sta0 up
ip link set ap0 up
fail=0 passed=0
expect() {  # description, command...; passes when the command succeeds
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL $what"; fail=$((fail + 1)); fi
}
same_line() { grep -qxF -- "$(grep -m1 "^$1 " "$2")" "$3"; }

handshake_case() {  # protocol cipher gtk-installs
  local name=$1-$2 proto=() spid
  [ "$1" = wpa ] && proto=(--wpa)
  "$sta" run "${common[@]}" "${proto[@]}" --cipher "$2" --iface sta0 --timeout 20 \
         --gtk-installs "$3" --pcap "$work/$name.pcap" >"$work/$name.sta" 2>&1 &
  pids+=($!)
  spid=$!
  "$ap" --iface ap0 "${common[@]}" "${proto[@]}" --cipher "$2" --group-handshakes "$([ "$1" = wpa ] && echo 2 || echo 1)" \
        >"$work/$name.ap" 2>&1 || true
  wait "$spid" || true
  expect "$name: station result" grep -qx 'RESULT ok' "$work/$name.sta"
  expect "$name: authenticator result" grep -qx 'RESULT ok' "$work/$name.ap"
  expect "$name: same TK" same_line TK "$work/$name.ap" "$work/$name.sta"
  last_gtk=$(grep '^GTK ' "$work/$name.ap" | tail -1)
  expect "$name: last GTK installed" grep -qxF -- "$last_gtk" "$work/$name.sta"
  kck=$(awk '$1=="KCK"{print $2}' "$work/$name.sta")
  expect "$name: tshark derives the KCK" \
    bash -c "'$conv' --pcap '$work/$name.pcap' --out '$work/$name.wlan' --check --passphrase '$pass' --ssid '$ssid' | grep -qx 'KCK $kck'"
}

modes_case() {
  # stdio mode: frames in as hex lines, answers out; a bad line is dropped.
  "$ap" --loopback "${common[@]}" --pcap "$work/lo.pcap" >"$work/lo.ap"
  python3 - "$work/lo.pcap" >"$work/m1.hex" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
n = struct.unpack('<I', d[24 + 8:24 + 12])[0]
print(d[40:40 + n].hex())
print("zz")
PY
  "$sta" run "${common[@]}" --stdio <"$work/m1.hex" >"$work/stdio.out"
  expect "stdio: message 2 sent" grep -q '^TX ' "$work/stdio.out"
  expect "stdio: bad line dropped" grep -qx 'DROP not hex' "$work/stdio.out"

  # Key modes against IEEE 802.11i Annex H.4.
  expect "pmk vector" bash -c "'$sta' pmk --passphrase password --ssid IEEE | grep -qx 'PMK f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e'"
  "$sta" ptk "${common[@]}" --anonce "$(printf '11%.0s' {1..32})" --snonce "$(printf '22%.0s' {1..32})" >"$work/ptk.out"
  expect "ptk prints the key hierarchy" grep -qE '^TK [0-9a-f]{32}$' "$work/ptk.out"
  expect "usage on a bad command" bash -c "! '$sta' frobnicate 2>/dev/null"
}

for c in "${cases[@]}"; do
  case $c in
    wpa2-ccmp) handshake_case wpa2 ccmp 2 ;;
    wpa-tkip) handshake_case wpa tkip 2 ;;
    modes) modes_case ;;
    *) echo "sta-model-cli-test: no case $c" >&2; exit 2 ;;
  esac
done

echo "$passed passed, $fail failed"
[ "$fail" = 0 ]

#!/usr/bin/env bash
# The pcap rewriter and tshark check, on frames that the station model
# produced against the scripted authenticator: tshark must derive KCK and KEK
# from the passphrase and decrypt the AES-wrapped group keys, and must show
# nothing with a wrong passphrase.
# usage: tshark-check-test.sh HVX_PEER_AP EAPOL2WLAN [CASE...]
# CASE: a handshake (wpa2-ccmp-ccmp, wpa2-tkip-tkip, wpa2-ccmp-tkip,
# wpa-tkip-tkip: protocol, pairwise and group cipher) or "input" (a frame
# list in hex, a file that is no pcap); every case when none is named.
set -euo pipefail
ap=$1 conv=$2
shift 2
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(wpa2-ccmp-ccmp wpa2-tkip-tkip wpa2-ccmp-tkip wpa-tkip-tkip input)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass='correct horse battery' ssid=hvx-psk
aa=02:00:00:00:01:00 spa=02:00:00:00:02:01
fail=0 passed=0

check() {  # name, the command, "--", then the lines its output must hold
  local name=$1; shift
  local cmd=()
  while [ "$1" != -- ]; do cmd+=("$1"); shift; done
  shift
  local out=$work/$name.out line
  if "${cmd[@]}" >"$out" 2>&1; then :; fi
  for line in "$@"; do
    if grep -qxF -- "$line" "$out"; then
      passed=$((passed + 1))
    else
      echo "FAIL $name: expected line '$line' in:"; sed 's/^/  /' "$out"; fail=$((fail + 1))
    fi
  done
}

# One handshake through the scripted authenticator, its frames in NAME.pcap.
handshake() {  # protocol pairwise group
  local name=$1-$2-$3 proto=()
  [ "$1" = wpa ] && proto=(--wpa)
  "$ap" --loopback "${proto[@]}" --cipher "$2" --group "$3" --passphrase "$pass" --ssid "$ssid" \
        --aa $aa --spa $spa --group-handshakes 2 --pcap "$work/$name.pcap" >"$work/$name.ap"
  grep -qx 'RESULT ok' "$work/$name.ap" || { echo "FAIL $name: handshake"; cat "$work/$name.ap"; exit 1; }
}

# tshark 4.0 shows KCK and KEK on the frames whose key data it decrypts: for
# WPA that is group message 1 alone, and a WPA group key under AES key wrap
# (WPA with CCMP) it dissects as elements and often gives up on: left out.
# Each tshark run is checked for every line it must show (starting tshark
# is most of the time the test takes).
handshake_case() {  # protocol pairwise group
  local name=$1-$2-$3
  handshake "$@"
  local kck kek want=() gtk=()
  kck=$(awk '$1=="PTK"{print substr($2,1,32)}' "$work/$name.ap")
  kek=$(awk '$1=="PTK"{print substr($2,33,32)}' "$work/$name.ap")
  want=("KCK $kck" "KEK $kek")
  # tshark shows group keys that travel in a GTK KDE under AES key wrap:
  # the one of message 3 and the one of the rekey's group message 1.
  if [ "$1$2" = wpa2ccmp ]; then
    mapfile -t gtks < <(awk '$1=="GTK"{print $3}' "$work/$name.ap")
    gtk=(--expect-gtk "M3:${gtks[0]}")
    want+=("GTK-MATCH yes" "GTK G1 ${gtks[-1],,}")
  fi
  check "$name-keys" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
        --passphrase "$pass" --ssid "$ssid" "${gtk[@]}" -- "${want[@]}"
  check "$name-wrong-pass" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
        --passphrase "not $pass" --ssid "$ssid" -- "TSHARK no-keys"
}

# A frame list in hex works like a pcap, and the BSSID can be given.
input_case() {
  handshake wpa2 ccmp ccmp
  python3 - "$work/wpa2-ccmp-ccmp.pcap" >"$work/frames.hex" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(); o = 24
while o < len(d):
    n = struct.unpack('<I', d[o+8:o+12])[0]; print(d[o+16:o+16+n].hex()); o += 16 + n
PY
  check hex-list "$conv" --frames "$work/frames.hex" --bssid $aa --out "$work/hex.wlan" --check \
        --passphrase "$pass" --ssid "$ssid" -- "TSHARK keys-derived"
  check bad-input "$conv" --pcap /dev/null --out "$work/x.wlan" -- "eapol2wlan: not a pcap file"
  # A starter gone before the converter tied its life to it ends the
  # converter at once: a pid that is not its parent stands for it.
  sleep 0 &
  local gone=$!
  wait $gone
  check starter-gone "$conv" --parent $gone --frames "$work/frames.hex" --bssid $aa --out "$work/gone.wlan" \
        -- "eapol2wlan: its starter (pid $gone) is gone"
  if [ -e "$work/gone.wlan" ]; then
    echo "FAIL starter-gone: it wrote its output"; fail=$((fail + 1))
  else
    passed=$((passed + 1))
  fi
}

for c in "${cases[@]}"; do
  case $c in
    input) input_case ;;
    wpa2-ccmp-ccmp | wpa2-tkip-tkip | wpa2-ccmp-tkip | wpa-tkip-tkip) handshake_case ${c//-/ } ;;
    *) echo "tshark-check-test: no case $c" >&2; exit 2 ;;
  esac
done

echo "$passed passed, $fail failed"
[ "$fail" = 0 ]

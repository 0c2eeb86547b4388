#!/usr/bin/env bash
# The pcap rewriter and tshark check, on frames that the station model
# produced against the scripted authenticator: tshark must derive KCK and KEK
# from the passphrase and decrypt the AES-wrapped group keys, and must show
# nothing with a wrong passphrase.
# usage: tshark-check-test.sh HVX_PEER_AP EAPOL2WLAN
set -euo pipefail
ap=$1 conv=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass='correct horse battery' ssid=hvx-psk
aa=02:00:00:00:01:00 spa=02:00:00:00:02:01
fail=0 passed=0

check() {  # name, then the expected output lines after a "--"
  local name=$1; shift
  local out=$work/$name.out
  if "${@:1:$(($# - 1))}" >"$out" 2>&1; then :; fi
  if grep -qxF -- "${!#}" "$out"; then
    passed=$((passed + 1))
  else
    echo "FAIL $name: expected line '${!#}' in:"; sed 's/^/  /' "$out"; fail=$((fail + 1))
  fi
}

# tshark 4.0 shows KCK and KEK on the frames whose key data it decrypts: for
# WPA that is group message 1 alone, and a WPA group key under AES key wrap
# (WPA with CCMP) it dissects as elements and often gives up on: left out.
for v in "wpa2 ccmp ccmp" "wpa2 tkip tkip" "wpa2 ccmp tkip" "wpa tkip tkip"; do
  set -- $v
  name=$1-$2-$3 proto=(); [ "$1" = wpa ] && proto=(--wpa)
  "$ap" --loopback "${proto[@]}" --cipher "$2" --group "$3" --passphrase "$pass" --ssid "$ssid" \
        --aa $aa --spa $spa --group-handshakes 2 --pcap "$work/$name.pcap" >"$work/$name.ap"
  grep -qx 'RESULT ok' "$work/$name.ap" || { echo "FAIL $name: handshake"; cat "$work/$name.ap"; exit 1; }
  kck=$(awk '$1=="PTK"{print substr($2,1,32)}' "$work/$name.ap")
  kek=$(awk '$1=="PTK"{print substr($2,33,32)}' "$work/$name.ap")
  check "$name-kck" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
        --passphrase "$pass" --ssid "$ssid" "KCK $kck"
  check "$name-kek" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
        --passphrase "$pass" --ssid "$ssid" "KEK $kek"
  # tshark shows group keys that travel in a GTK KDE under AES key wrap.
  if [ "$1$2" = wpa2ccmp ]; then
    mapfile -t gtks < <(awk '$1=="GTK"{print $3}' "$work/$name.ap")
    check "$name-gtk-m3" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
          --passphrase "$pass" --ssid "$ssid" --expect-gtk "M3:${gtks[0]}" "GTK-MATCH yes"
    check "$name-gtk-rekey" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
          --passphrase "$pass" --ssid "$ssid" --expect-gtk "G1:${gtks[-1]}" "GTK-MATCH yes"
  fi
  check "$name-wrong-pass" "$conv" --pcap "$work/$name.pcap" --out "$work/$name.wlan" --check \
        --passphrase "not $pass" --ssid "$ssid" "TSHARK no-keys"
done

# A frame list in hex works like a pcap, and the BSSID can be given.
python3 - "$work/wpa2-ccmp-ccmp.pcap" >"$work/frames.hex" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(); o = 24
while o < len(d):
    n = struct.unpack('<I', d[o+8:o+12])[0]; print(d[o+16:o+16+n].hex()); o += 16 + n
PY
check hex-list "$conv" --frames "$work/frames.hex" --bssid $aa --out "$work/hex.wlan" --check \
      --passphrase "$pass" --ssid "$ssid" "TSHARK keys-derived"
check bad-input "$conv" --pcap /dev/null --out "$work/x.wlan" "eapol2wlan: not a pcap file"

echo "$passed passed, $fail failed"
[ "$fail" = 0 ]

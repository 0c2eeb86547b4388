#!/usr/bin/env bash
# The patched wpa_supplicant against the scripted authenticator, over a veth
# pair inside the test's own network namespace: the station scans, associates
# and completes the four-way and group-key handshakes; the keys it installs
# equal the authenticator's; a changed element in message 3 makes it refuse
# with reason 17.
# usage: wpa-supplicant-test.sh HVX_PEER_AP BUILD_PEERS_DIR
set -euo pipefail
ap=$1 cache=$2
here=$(cd "$(dirname "$0")" && pwd)
# A failed download or build fails the test loudly; it never skips.
wpas=$("$here/build-wpa-supplicant.sh" "$cache/wpa_supplicant") || { echo "FAIL: wpa_supplicant build"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
bssid=02:00:00:00:01:00 sta=02:00:00:00:02:01
pass='correct horse battery' ssid=hvx-psk
ip link add sta0 address $sta type veth peer name ap0 address $bssid
ip link set sta0 up
ip link set ap0 up
fail=0 passed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL $*"; fail=$((fail + 1)); }

wait_for() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qE -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Swaps the two Michael MIC keys (bytes 16-23 and 24-31) of a TKIP key, as the
# station does before handing a pairwise or group key to its driver.
tkip_swap() { echo "${1:0:32}${1:48:16}${1:32:16}"; }

run_case() {  # name proto pairwise group beacon_ie sta_ie [ap args...]
  local name=$1 proto=$2 pw=$3 grp=$4 beacon_ie=$5 sta_ie=$6; shift 6
  local log=$work/$name.log out=$work/$name.ap apflag=()
  [ "$proto" = WPA ] && apflag=(--wpa)
  cat >"$work/$name.conf" <<CONF
ap_scan=1
driver_param=testap_bssid=$bssid,testap_ssid=$ssid,testap_ie=$beacon_ie
network={
  ssid="$ssid"
  psk="$pass"
  key_mgmt=WPA-PSK
  proto=$proto
  pairwise=$pw
  group=$grp
}
CONF
  "$wpas" -Dwired -i sta0 -c "$work/$name.conf" -d -t >"$log" 2>&1 &
  local spid=$!
  pids+=("$spid")
  if wait_for "$log" "Associated with $bssid" 10; then ok; else bad "$name: no association"; cat "$log" | tail -20; fi
  "$ap" --iface ap0 "${apflag[@]}" --cipher "${pw,,}" --group "${grp,,}" --passphrase "$pass" \
        --ssid "$ssid" --aa $bssid --spa $sta --sta-ie "$sta_ie" "$@" >"$out" 2>&1 || true
  wait_for "$log" "State: [A-Z_]+ -> COMPLETED|deauthenticate reason" 5 || true
  kill "$spid" 2>/dev/null || true
  wait "$spid" 2>/dev/null || true
}

check_keys() {  # name alg(2 tkip, 3 ccmp) group-alg
  local name=$1 alg=$2 galg=$3 log=$work/$1.log out=$work/$1.ap
  grep -qx 'RESULT ok' "$out" && ok || { bad "$name: authenticator: $(tail -1 "$out")"; tail -30 "$log"; return; }
  grep -qE 'State: [A-Z_]+ -> COMPLETED' "$log" && ok || bad "$name: wpa_state never COMPLETED"
  local tk; tk=$(awk '$1=="TK"{print $2}' "$out")
  [ "$alg" = 2 ] && tk=$(tkip_swap "$tk")
  grep -q "testap: set_key alg=$alg key_idx=0 set_tx=1 addr=$bssid key=$tk\$" "$log" && ok \
    || bad "$name: installed pairwise key differs from $tk"
  while read -r _ idx gtk; do
    [ "$galg" = 2 ] && gtk=$(tkip_swap "$gtk")
    grep -q "testap: set_key alg=$galg key_idx=$idx set_tx=0 addr=ff:ff:ff:ff:ff:ff key=$gtk\$" "$log" && ok \
      || bad "$name: group key $idx $gtk not installed"
  done < <(awk '$1=="GTK"' "$out")
}

rsn_ccmp=30140100000fac040100000fac040100000fac020000
rsn_tkip=30140100000fac020100000fac020100000fac020000
wpa_tkip=dd160050f20101000050f20201000050f20201000050f202

# WPA2-PSK-CCMP with one group rekey; the element in message 2 is the station's.
run_case wpa2-ccmp RSN CCMP CCMP $rsn_ccmp $rsn_ccmp --group-handshakes 1 --pcap "$work/wpa2-ccmp.pcap"
check_keys wpa2-ccmp 3 3
# tshark, given the passphrase, follows the real station's frames too.
gtk=$(awk '$1=="GTK"{print $3; exit}' "$work/wpa2-ccmp.ap")
"$here/eapol2wlan.py" --pcap "$work/wpa2-ccmp.pcap" --out "$work/wpa2-ccmp.wlan" --check \
  --passphrase "$pass" --ssid "$ssid" --expect-gtk "M3:$gtk" >"$work/tshark.out" 2>&1 && ok \
  || { bad "wpa2-ccmp: tshark check"; cat "$work/tshark.out"; }
grep -qx "STA-IE $rsn_ccmp" "$work/wpa2-ccmp.ap" && ok || bad "wpa2-ccmp: message 2 element"
[ "$(grep -c 'testap: set_key alg=3 key_idx=[12] set_tx=0' "$work/wpa2-ccmp.log")" -ge 2 ] && ok \
  || bad "wpa2-ccmp: rekey not installed"

# WPA2 with TKIP: message 3 key data under RC4.
run_case wpa2-tkip RSN TKIP TKIP $rsn_tkip $rsn_tkip
check_keys wpa2-tkip 2 2

# WPA-PSK-TKIP: the group key comes in the group-key handshake, under RC4.
run_case wpa-tkip WPA TKIP TKIP $wpa_tkip $wpa_tkip --group-handshakes 1
check_keys wpa-tkip 2 2

# Message 3 carries an element other than the beacon's: the station refuses.
run_case ie-mismatch RSN CCMP CCMP $rsn_ccmp $rsn_ccmp --ap-ie $rsn_tkip --timeout 5
grep -q 'testap: deauthenticate reason=17' "$work/ie-mismatch.log" && ok || bad "ie-mismatch: no reason 17"
grep -q 'testap: set_key alg=3 key_idx=0' "$work/ie-mismatch.log" && bad "ie-mismatch: key installed" || ok

echo "$passed passed, $fail failed"
[ "$fail" = 0 ]

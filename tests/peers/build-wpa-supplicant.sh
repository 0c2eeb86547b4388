#!/usr/bin/env bash
# Builds wpa_supplicant (with EAP-MD5, PEAP/MSCHAPv2, EAP-TLS and dynamic WEP)
# from Debian's source package with the project's test patch to its wired driver (wpa-wired-testap.patch), once, into a cache
# directory, and prints the path of the binary.
#   build-wpa-supplicant.sh [CACHE_DIR]   (default: build/peers/wpa_supplicant)
# The patch gives the wired driver a driver_param
#   testap_bssid=MAC,testap_ssid=SSID,testap_ie=HEX
# under which it reports that BSSID, one scan result with that SSID and element,
# associates at once, accepts key installs and logs them ("testap: set_key ...").
# Needs root (apt), dpkg-dev, make, a C compiler and libssl-dev.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-$here/../../build/peers/wpa_supplicant}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
patch_file=$here/wpa-wired-testap.patch
stamp=$(cat "$patch_file" "$0" | sha256sum | cut -c1-16)
bin=$cache/wpa_supplicant

exec 9>"$cache/.lock"
flock 9
if [ -x "$bin" ] && [ "$(cat "$cache/stamp" 2>/dev/null)" = "$stamp" ]; then
  echo "$bin"
  exit 0
fi
say() { echo "build-wpa-supplicant: $*" >&2; }
for tool in apt-get dpkg-source make cc patch; do
  command -v "$tool" >/dev/null || { say "missing $tool"; exit 1; }
done

# Source entries for bookworm, made from the machine's own binary entries.
src_list=/etc/apt/sources.list.d/hvx-deb-src.sources
if [ ! -s "$src_list" ]; then
  python3 - "$src_list" <<'PY'
import glob, re, sys
out = []
for path in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
    for stanza in re.split(r'\n\s*\n', open(path).read()):
        fields = dict(re.findall(r'(?m)^([A-Za-z-]+):\s*(.*)$', stanza))
        if 'deb' in fields.get('Types', '').split() and 'bookworm' in fields.get('Suites', ''):
            body = [l for l in stanza.strip().splitlines()
                    if l.strip() and not l.lstrip().startswith('#') and not l.startswith('Types:')]
            out.append('Types: deb-src\n' + '\n'.join(body))
try:
    for line in open('/etc/apt/sources.list'):
        if re.match(r'\s*deb\s', line) and 'bookworm' in line:
            out.append('Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s' % (
                line.split()[1], line.split()[2], ' '.join(line.split()[3:])))
except OSError:
    pass
if not out:
    sys.exit('no bookworm entries to take deb-src from')
open(sys.argv[1], 'w').write('\n\n'.join(out) + '\n')
PY
  say "added $src_list"
fi
versions=$(apt-cache showsrc wpa 2>/dev/null || true)
if ! grep -q '^Version: 2:2\.10-' <<<"$versions"; then
  say "apt-get update"
  apt-get update -qq
fi

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
say "apt-get source wpa"
apt-get source -qq wpa >"$work/source.log" 2>&1 || { cat "$work/source.log" >&2; say "apt-get source failed"; exit 1; }
dsc=$(ls wpa_*.dsc)
grep -q '^Version: 2:2\.10-' "$dsc" || { say "unexpected source version: $(grep ^Version: "$dsc")"; exit 1; }
cd wpa-2.10
patch -p1 --forward --quiet <"$patch_file"
cat >wpa_supplicant/.config <<'CFG'
CONFIG_DRIVER_WIRED=y
CONFIG_CTRL_IFACE=y
CONFIG_BACKEND=file
CONFIG_TLS=openssl
CONFIG_IEEE8021X_EAPOL=y
CONFIG_EAP_MD5=y
CONFIG_EAP_MSCHAPV2=y
CONFIG_EAP_PEAP=y
CONFIG_EAP_TLS=y
CONFIG_WEP=y
CFG
say "make"
# A plain build: no sanitizer flags from the project's environment; and
# unoptimised: a peer's few exchanges need no speed, and it compiles
# in the middle of a busy suite.
env -u LDFLAGS -u CPPFLAGS CFLAGS="-MMD -O0 -Wall" make -C wpa_supplicant -j"$(nproc)" wpa_supplicant \
  >"$work/make.log" 2>&1 || { tail -40 "$work/make.log" >&2; say "make failed"; exit 1; }
cp wpa_supplicant/wpa_supplicant "$bin.new"
mv "$bin.new" "$bin"
echo "$stamp" >"$cache/stamp"
echo "$bin"

#!/usr/bin/env python3
"""Rewrite Ethernet EAPOL frames as IEEE 802.11 data frames and let tshark
check them with the passphrase.

tshark derives WPA keys only from 802.11 frames, so each EAPOL frame becomes a
data frame (link type 105) with the LLC/SNAP header AA AA 03 00 00 00 88 8E,
ToDS set towards the BSSID and FromDS set from it.

  eapol2wlan.py (--pcap IN | --frames HEXFILE) --out OUT.pcap [--bssid MAC]
                [--check --passphrase P --ssid S [--expect-gtk HEX]] [--json]

With --check it runs tshark with decryption on and prints one line per
finding: "KCK <hex>", "KEK <hex>", "GTK <where> <hex>" (where: M3 for
message 3 of the four-way handshake, G1 for group message 1), "RSNCAP <where>
ptksa=N gtksa=N" for each RSN element tshark dissects in a frame (the replay
counter fields of its capabilities, 0-3), then "TSHARK keys-derived" or
"TSHARK no-keys"; with --expect-gtk [WHERE:]HEX also
"GTK-MATCH yes|no". Exit status: 0 when the keys were derived and (with
--expect-gtk) that group key was decrypted, 1 otherwise, 2 on bad input.
tshark 4.0 shows group keys only for AES-wrapped key data (descriptor
version 2); for RC4 key data it still derives and shows KCK and KEK.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys

LINKTYPE_ETHERNET = 1
LINKTYPE_IEEE802_11 = 105
SNAP = bytes.fromhex("aaaa03000000888e")
PAE_GROUP = bytes.fromhex("0180c2000003")


def read_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        raise ValueError("not a pcap file")
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        end = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        end = ">"
    else:
        raise ValueError("not a classic pcap file (pcapng is not read)")
    link = struct.unpack(end + "I", data[20:24])[0]
    frames, off = [], 24
    while off + 16 <= len(data):
        sec, usec, incl, _orig = struct.unpack(end + "IIII", data[off:off + 16])
        off += 16
        if off + incl > len(data):
            raise ValueError("truncated record")
        frames.append(((sec, usec), data[off:off + incl]))
        off += incl
    return link, frames


def write_pcap(path, link, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, link))
        for (sec, usec), fr in frames:
            f.write(struct.pack("<IIII", sec, usec, len(fr), len(fr)))
            f.write(fr)


def mac_bytes(text):
    b = bytes.fromhex(text.replace(":", "").replace("-", ""))
    if len(b) != 6:
        raise ValueError("bad MAC address " + text)
    return b


def is_eapol(fr):
    return len(fr) >= 18 and fr[12:14] == b"\x88\x8e"


def guess_bssid(frames):
    """The sender of the first EAPOL-Key frame with Key Ack set (message 1)."""
    for _ts, fr in frames:
        if is_eapol(fr) and fr[15] == 3 and len(fr) >= 21:
            key_info = struct.unpack(">H", fr[19:21])[0]
            if key_info & 0x0080:
                return fr[6:12]
    return None


def to_wlan(fr, bssid, seq):
    dst, src, payload = fr[0:6], fr[6:12], fr[14:]
    if dst == PAE_GROUP:
        dst = bssid
    if src == bssid:
        fc, a1, a2, a3 = 0x0208, dst, bssid, src          # FromDS
    else:
        fc, a1, a2, a3 = 0x0108, bssid, src, dst          # ToDS
    hdr = struct.pack("<HH", fc, 0) + a1 + a2 + a3 + struct.pack("<H", (seq & 0xFFF) << 4)
    return hdr + SNAP + payload


def convert(frames, bssid):
    out = []
    for i, (ts, fr) in enumerate(f for f in frames if is_eapol(f[1])):
        out.append((ts, to_wlan(fr, bssid, i)))
    return out


def die_with(parent):
    """Has the kernel kill this process when `parent` ends: a test killed at
    its limit leaves no tshark behind. Ends at once when `parent` is gone
    already."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        sys.stderr.write("eapol2wlan: its starter (pid %d) is gone\n" % parent)
        os._exit(1)


def tshark_check(path, passphrase, ssid):
    """Runs tshark with decryption; returns dict of kck, kek, gtk lists."""
    tshark = shutil.which("tshark")
    if not tshark:
        raise RuntimeError("tshark is not installed")
    key = '"wpa-pwd","%s:%s"' % (passphrase, ssid)
    cmd = [tshark, "-n", "-r", path, "-o", "wlan.enable_decryption:TRUE",
           "-o", "uat:80211_keys:" + key, "-V"]
    # Seconds on a quiet machine, minutes on a busy one: the limit only
    # keeps a tshark that hangs from hanging the test.
    me = os.getpid()
    res = subprocess.run(cmd, capture_output=True, text=True, timeout=600,
                         preexec_fn=lambda: die_with(me))
    if res.returncode != 0:
        raise RuntimeError("tshark failed: " + res.stderr.strip())
    found = {"kck": [], "kek": [], "gtk": [], "rsncap": []}
    for block in re.split(r"(?m)^Frame \d+:", res.stdout)[1:]:
        num = re.search(r"\[Message number: (\d)\]", block)
        pairwise = re.search(r"= Key Type: Pairwise Key", block)
        label = ("M" if pairwise else "G") + (num.group(1) if num else "?")
        for m in re.finditer(r"(?m)^\s*\[?(KCK|KEK|GTK):\s*([0-9a-fA-F]+)\]?\s*$", block):
            kind, val = m.group(1).lower(), m.group(2).lower()
            entry = (label, val) if kind == "gtk" else val
            if entry not in found[kind]:
                found[kind].append(entry)
        ptksa = re.findall(r"RSN PTKSA Replay Counter capabilities: .*\(0x(\d)\)", block)
        gtksa = re.findall(r"RSN GTKSA Replay Counter capabilities: .*\(0x(\d)\)", block)
        for p, g in zip(ptksa, gtksa):
            found["rsncap"].append((label, int(p), int(g)))
    return found, res.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--pcap", help="Ethernet pcap holding the EAPOL frames")
    src.add_argument("--frames", help="file of Ethernet frames, one hex line each")
    ap.add_argument("--out", required=True, help="802.11 pcap to write")
    ap.add_argument("--bssid", help="authenticator address (default: sender of message 1)")
    ap.add_argument("--check", action="store_true", help="run tshark on the result")
    ap.add_argument("--passphrase")
    ap.add_argument("--ssid")
    ap.add_argument("--expect-gtk", help="[M3:|G1:]HEX, group key that tshark must decrypt")
    ap.add_argument("--verbose", action="store_true", help="print tshark's dissection")
    ap.add_argument("--parent", type=int,
                    help="pid of the process this one dies with, read by it before it started this one "
                         "(default: the parent found at start, too late to see a starter already gone)")
    a = ap.parse_args()
    die_with(a.parent if a.parent else os.getppid())
    try:
        if a.pcap:
            link, frames = read_pcap(a.pcap)
            if link != LINKTYPE_ETHERNET:
                raise ValueError("input link type %d is not Ethernet" % link)
        else:
            with open(a.frames) as f:
                lines = [l.strip() for l in f if l.strip() and not l.startswith("#")]
            frames = [((1700000000, i * 1000), bytes.fromhex(l.replace(":", "")))
                      for i, l in enumerate(lines)]
        bssid = mac_bytes(a.bssid) if a.bssid else guess_bssid(frames)
        if bssid is None:
            raise ValueError("no message 1 to take the BSSID from; give --bssid")
    except (OSError, ValueError) as e:
        print("eapol2wlan: " + str(e), file=sys.stderr)
        return 2
    out = convert(frames, bssid)
    write_pcap(a.out, LINKTYPE_IEEE802_11, out)
    print("FRAMES %d" % len(out))
    if not a.check:
        return 0
    if a.passphrase is None or a.ssid is None:
        print("eapol2wlan: --check needs --passphrase and --ssid", file=sys.stderr)
        return 2
    found, text = tshark_check(a.out, a.passphrase, a.ssid)
    if a.verbose:
        print(text)
    for k in ("kck", "kek"):
        for v in found[k]:
            print("%s %s" % (k.upper(), v))
    for label, v in found["gtk"]:
        print("GTK %s %s" % (label, v))
    for label, p, g in found["rsncap"]:
        print("RSNCAP %s ptksa=%d gtksa=%d" % (label, p, g))
    ok = bool(found["kck"] and found["kek"])
    print("TSHARK " + ("keys-derived" if ok else "no-keys"))
    if a.expect_gtk:
        want = a.expect_gtk.lower().split(":")
        where = want[0] if len(want) == 2 else None
        got = any(v == want[-1] and (where is None or label.lower() == where) for label, v in found["gtk"])
        print("GTK-MATCH " + ("yes" if got else "no"))
        ok = ok and got
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes seed inputs for vemFuzzDecoders: byte 0 picks the path (odd: a UDP
datagram for the server; even: a netlink message, bits 1-2 = 1 driver,
2 kernel module, 3 or 0 MAC), the rest is the message."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "fuzz_seeds")
os.makedirs(out, exist_ok=True)
be16 = lambda v: struct.pack(">H", v)
be32 = lambda v: struct.pack(">I", v)
STA = bytes([2, 0x11, 0x22, 0x33, 0x44, 0x55])


def nl(sel, channel, mtype, body, dev=0):
    hdr = struct.pack("=IHHIII", 24 + len(body), channel, 1, 1, 0, dev)
    return bytes([sel]) + hdr + be16(mtype) + be16(4 + len(body)) + body


def udp(mtype, body):
    return bytes([1]) + be16(mtype) + be16(4 + len(body)) + body


def ttlv(cls, tag, value):
    return be32(cls << 16 | tag) + be16(6 + len(value)) + value


def bss(ch):
    return (bytes([0, 10, 11, 12, 13, 14, ch, 0]) + be32(0) + be32(0) + bytes([30, 0xC4]) + be16(12) + be16(3) +
            be16(40) + b"\x04home" + b"\x02ap" + be16(0) + be32(0) + be16(0) + b"\x01\x82" + b"\x00")


def assoc(aid, reassoc=False):
    b = STA + (bytes(6) if reassoc else b"") + be16(aid) + be16(1) + be32(0) * 5 + be32(0) + be32(1) + bss(36)
    return b + b"\x03Any" + be16(0) + be16(0x100) + be32(0) + b"\x01" + be32(1) + b"\x03\x14\x02\x24\x28"


def full_bss(ch):
    """A BSS description with every counted field at its largest (379 bytes)."""
    return (bytes([0, 10, 11, 12, 13, ch, ch, 7]) + be32(1) + be32(2) + bytes([30, 0xC4]) + be16(12) + be16(3) +
            be16(40) + b"\x20" + b"s" * 32 + b"\x20" + b"a" * 32 + be16(255) + bytes([0xDD]) * 255 + be32(3) + be16(4) +
            b"\x0c" + b"\x82" * 12 + b"\x0c" + b"\x0c" * 12)


# The largest messages vem takes, each at its limit: a reassociation
# indication with 127 BSS descriptions (48,545 bytes of body) and a
# measurement report of 63 channels and 127 neighbours, each with a WDS record
# of 8 paths (56,527 bytes; with the selector byte and the headers it is the
# target's input limit).
reassoc_max = (STA + bytes(6) + be16(5) + be16(1) + be32(0) * 5 + be16(0) + be16(0) + be32(127) +
               b"".join(full_bss(i) for i in range(127)) + b"\x20" + b"Any".ljust(32, b"y") + be16(255) +
               bytes([0xDD]) * 255 + be16(0x100) + be32(0) + b"\x01" + be32(1) + b"\x03\x14" + b"\x40" +
               bytes(range(1, 65)))
meas_max = be32(1000) + be16(5) + be16(33) + b"\x3f" + b"".join(bytes([1 + i, 0xCE]) for i in range(63)) + be32(127) + \
    b"".join(full_bss(i) + be16(1) + be16(1) + be32(2) + be32(3) + b"\x04\x05" + be16(6) + b"\x08" + STA * 8
             for i in range(127))
meas = be32(1000) + be16(1) + be16(2) + b"\x02\x24\xce\x28\xcc" + be32(1) + bss(40) + be16(1) + be16(0) + be32(0) * 2 + \
    b"\x00\x00" + be16(0) + b"\x01" + STA
dev = be32(1) + be16(0) + be16(7) + b"wlan0".ljust(16, b"\0") + be32(1) + STA + b"\x00US " + be32(1) + be16(0) * 4 + \
    bytes([2, 2, 1, 1, 2, 36, 17, 40, 17])
eth = be32(2) + be16(0) + be16(2) + b"eth0".ljust(16, b"\0") + be32(1) + STA
seeds = {
    "assoc": nl(6, 19, 0x1217, assoc(5)),
    "reassoc": nl(6, 19, 0x1219, assoc(6, True)),
    "meas": nl(6, 19, 0x122D, meas),
    "meas_max": nl(6, 19, 0x122D, meas_max),
    "reassoc_max": nl(6, 19, 0x1219, reassoc_max),
    "disassoc_ind": nl(6, 19, 0x120E, be32(1) + STA + be16(5) + bytes(124)),
    "setctx_rsp": nl(6, 19, 0x1207, STA + be32(0) + be16(5)),
    "stats_rsp": nl(6, 19, 0x1109, be32(0) + be32(1) + be32(0) + bytes(124) + be32(0) + STA),
    "dnld_cnf": nl(6, 19, 0x1102, be32(1)),
    "dev_radio": nl(2, 17, 0x0900, dev),
    "dev_eth": nl(2, 17, 0x0900, eth),
    "enable_rsp": nl(2, 17, 0x0902, be32(0) + be16(0)),
    "kns_ifc": nl(4, 18, 0x1301, be32(1) + be32(0)),
    "kns_auth": nl(4, 18, 0x1309, be32(5) + be32(0)),
    "rad_list": udp(0x0100, be32(1) + ttlv(2, 1, be16(0))),
    "admin_set": udp(0x0106, be32(1) + ttlv(2, 9, be16(0)) + ttlv(2, 8, be16(0))),
    "dis_asc": udp(0x0104, be32(2) + ttlv(12, 7, STA)),
    "sta_stats": udp(0x0111, be16(0) + STA),
    "sec_cfg": udp(0x0601, be16(0) + bytes(6) + be16(12) + be32(69) + be32(4) + be32(1) + be16(2) + b"\x30\x00" + be32(1)),
    "bcast_key": udp(0x0604, be16(0) + be16(5) + bytes(5)),
    "auth_rsp": udp(0x0607, be16(5) + STA + be16(0) + be32(0) + be16(5) + bytes(5) + be16(1) + b"g" + be32(6) + be32(3) +
                    be16(1) + b"u"),
    "auth_ind": udp(0x0608, be16(0) + be16(5) + STA + be16(5) + bytes(5)),
    "unauth": udp(0x060C, be16(0) + be16(9) + STA + be32(0)),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

#!/usr/bin/env python3
"""Writes 1_chal_max into fuzz_radius_seeds/: the challenge of 1_chal (byte 0
0x11: a station whose server request went out, the answer taking the pending
Identifier) grown with Reply-Message attributes, ahead of its
Message-Authenticator, to 4096 bytes, the longest answer a RADIUS server may
send; with the selector byte it is zaq_fuzz_radius's input limit. The zone's
secret is empty, so nothing needs signing."""
import os
import struct

DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_radius_seeds")
RADIUS_MAX = 4096


def filler(t, n):
    """Attributes of type t, none longer than 255 bytes, n bytes in all."""
    out = b""
    while n:
        size = min(n, 255)
        if 0 < n - size < 3:
            size = n - 3
        out += bytes([t, size]) + b"R" * (size - 2)
        n -= size
    return out


def main():
    with open(os.path.join(DIR, "1_chal"), "rb") as f:
        seed = f.read()
    sel, msg = seed[:1], seed[1:]
    assert msg[-18] == 80 and msg[-17] == 18, "1_chal ends in its Message-Authenticator"
    body = msg[20:-18] + filler(18, RADIUS_MAX - len(msg)) + msg[-18:]
    out = msg[:2] + struct.pack(">H", 20 + len(body)) + msg[4:20] + body
    assert len(out) == RADIUS_MAX
    with open(os.path.join(DIR, "1_chal_max"), "wb") as f:
        f.write(sel + out)


if __name__ == "__main__":
    main()

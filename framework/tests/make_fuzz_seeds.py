#!/usr/bin/env python3
"""Writes the seed inputs of hvxasf_fuzz_ttlv and hvxasf_fuzz_dict into
fuzz_seeds/ttlv and fuzz_seeds/dict: a management reply with items of every
value class, and dictionary files in the forms the configuration uses."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def item(cls, tag, value):
    return struct.pack(">IH", cls << 16 | tag, len(value) + 6) + value


def write(sub, name, data):
    with open(os.path.join(HERE, "fuzz_seeds", sub, name), "wb") as f:
        f.write(data)


def main():
    items = b"".join([
        item(0, 1, b""),
        item(1, 2, b"\x07"),
        item(2, 3, b"\x01\x02"),
        item(3, 4, b"\x00\x00\x00\x2a"),
        item(8, 5, b"radio0"),
        item(8, 6, b""),
        item(12, 7, bytes.fromhex("020000000001")),
        item(22, 8, b"\x00\x00\x00\x01\x00\x00\x00\x02"),
        item(9, 9, bytes(range(20))),
        item(11, 10, b"\xff\xff\xff\xff"),
    ])
    # The fuzz target walks the bytes as items, then as a framed message.
    write("ttlv", "items", items)
    write("ttlv", "message", struct.pack(">HH", 0x0606, 4 + len(items)) + items)
    write("dict", "config", b"# radio settings\nssid = \"guest net\"\nchannel=6\nenabled=true\n"
          b"wep=00:11:22:33:44\n  #not a comment=1\nempty=\nnoequals\nmany=a=b=c\n"
          b"neg= -17x\nflag=TRUE\n" + b"k" * 100 + b"=" + b"v" * 60 + b"\r\n")
    write("dict", "quoted", b"name=\"\"\nq=\"\nw=\" \"\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seeds of sdk_fuzz_decoders at the largest sizes into fuzz_seeds/
(the other seeds there are kept as they are). Byte 0 picks the decoder
(fuzz_decoders.cpp: 1 radio list, 2 station list); the rest is the answer's
body after its 4-byte header: a transaction id, then items of a 32-bit
class/tag, a 16-bit length (the 6 header bytes included) and the value.

station_list_full: the longest list the library takes, 256 stations.
radio_list_max: an answer as long as the library receives (15,140 bytes with
its header), its second radio's name running to the end; with the selector
byte it is the target's input limit.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_seeds")
ANSWER_MAX = 15140  # kBigAnswer
HDR = 4
TRANS_ID = struct.pack(">I", 20000)


def item(cls, tag, value):
    return struct.pack(">IH", cls << 16 | tag, 6 + len(value)) + value


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    stations = b"".join(item(2, 1, struct.pack(">H", 5)) + item(12, 7, bytes([2, 0, 0, 0, i >> 8, i & 0xFF]))
                        for i in range(256))
    write("station_list_full", b"\x02" + TRANS_ID + stations)

    with open(os.path.join(OUT, "radio_list"), "rb") as f:
        radios = f.read()
    head = radios + item(2, 1, struct.pack(">H", 6))
    name_len = 1 + ANSWER_MAX - HDR - len(head) - 6
    write("radio_list_max", head + item(8, 2, b"wlan1" + b"n" * (name_len - 5)))


if __name__ == "__main__":
    main()

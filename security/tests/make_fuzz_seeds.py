#!/usr/bin/env python3
"""Writes the seed inputs of hvxssm_fuzz_parsers into fuzz_seeds/.

The first byte of an input picks the parser (fuzzParsers.cpp): 0 EAPOL,
1 EAP, 2 information element, 3 RADIUS answer (7: the same, re-signed by the
target). MICs use the target's KCK (01 then 15 zero bytes); RADIUS answers
are signed for the target's request (Identifier 0, Request Authenticator of
sixteen 0x11 bytes, secret "secret"), so the seeds reach the checks and the
key decryption behind the parse.
"""
import hashlib
import hmac
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_seeds")
KCK = b"\x01" + bytes(15)
SECRET = b"secret"
REQ_AUTH = bytes([0x11] * 16)
AP = bytes.fromhex("020000000001")
STA = bytes.fromhex("020000000002")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def eapol(ptype, body, pad=0):
    return AP + STA + b"\x88\x8e" + bytes([1, ptype]) + struct.pack(">H", len(body)) + body + bytes(pad)


def rsn_key(desc, info, key_data, version):
    body = bytes([desc]) + struct.pack(">HH", info, 16) + bytes(range(8)) + bytes(range(32, 64))
    body += bytes(16) + bytes(8) + bytes(8) + bytes(16) + struct.pack(">H", len(key_data)) + key_data
    frame = bytearray(eapol(3, body))
    digest = hashlib.sha1 if version == 2 else hashlib.md5
    mic = hmac.new(KCK, bytes(frame[14:]), digest).digest()[:16]
    frame[95:111] = mic
    return bytes(frame)


def rc4_key(key):
    body = b"\x01" + struct.pack(">H", len(key)) + bytes(range(8)) + bytes(range(16)) + b"\x81"
    body += bytes(16) + key
    frame = bytearray(eapol(3, body))
    frame[46:62] = hmac.new(KCK, bytes(frame[14:]), hashlib.md5).digest()
    return bytes(frame)


RSN_IE = bytes.fromhex("30140100000fac040100000fac040100000fac020000")
WPA_IE = bytes.fromhex("dd160050f20101000050f20201000050f20201000050f202")
RSN_PMKID = bytes.fromhex(
    "3026 0100 000fac04 0100 000fac04 0100 000fac02 0000 0100 000102030405060708090a0b0c0d0e0f".replace(" ", ""))


def attr(t, v):
    return bytes([t, len(v) + 2]) + v


def mppe(sub_type, salt, key):
    plain = bytes([len(key)]) + key
    plain += bytes(-len(plain) % 16)
    out, prev = b"", REQ_AUTH + salt
    for i in range(0, len(plain), 16):
        b = hashlib.md5(SECRET + prev).digest()
        c = bytes(x ^ y for x, y in zip(plain[i:i + 16], b))
        out += c
        prev = c
    return bytes([sub_type, len(salt) + len(out) + 2]) + salt + out


def radius(code, attrs, with_msg_auth=True):
    """An answer to the target's request; the Message-Authenticator first."""
    body = b""
    if with_msg_auth:
        body += attr(80, bytes(16))
    body += b"".join(attrs)
    length = 20 + len(body)
    msg = bytearray(bytes([code, 0]) + struct.pack(">H", length) + REQ_AUTH + body)
    if with_msg_auth:
        msg[22:38] = hmac.new(SECRET, bytes(msg), hashlib.md5).digest()
    msg[4:20] = hashlib.md5(bytes(msg) + SECRET).digest()
    return bytes(msg)


def filler(t, n):
    """Attributes of type t, none longer than 255 bytes, n bytes in all."""
    out = b""
    while n:
        size = min(n, 255)
        if 0 < n - size < 3:
            size = n - 3  # leave the last one room for its header and a byte
        out += attr(t, bytes([0x43]) * (size - 2))
        n -= size
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    # EAPOL: four-way message 2 (RSN, HMAC-SHA1), message 3 (WPA, HMAC-MD5),
    # an RC4 key, an EAP packet with Ethernet padding, a Start.
    write("eapol-rsn-msg2", b"\x00" + rsn_key(2, 0x010A, RSN_IE, 2))
    write("eapol-wpa-msg3", b"\x00" + rsn_key(254, 0x01C9, WPA_IE, 1))
    write("eapol-rc4-key", b"\x00" + rc4_key(bytes(range(13))))
    write("eapol-eap-padded", b"\x00" + eapol(0, bytes.fromhex("020900060141"), pad=20))
    write("eapol-start", b"\x00" + eapol(1, b""))
    # EAP
    write("eap-resp-identity", b"\x01" + bytes.fromhex("0209000b01") + b"alice" + bytes(4))
    write("eap-success", b"\x01" + bytes.fromhex("03070004"))
    # Information elements
    write("ie-rsn-pmkid", b"\x02" + RSN_PMKID)
    write("ie-wpa", b"\x02" + WPA_IE)
    write("ie-rsn-then-wpa", b"\x02" + RSN_IE + WPA_IE)
    write("ie-rsn-min", b"\x02" + bytes.fromhex("30020100"))
    # RADIUS answers
    vsa = attr(26, struct.pack(">I", 311) + mppe(16, b"\x80\x01", bytes(range(32)))
               + mppe(17, b"\x80\x02", bytes(range(32, 64))))
    accept = radius(2, [attr(79, bytes.fromhex("03050004")), vsa, attr(1, b"alice")])
    write("radius-accept-mppe", b"\x03" + accept)
    write("radius-accept-mppe-resign", b"\x07" + accept)
    eap_req = bytes.fromhex("0106012c0d20") + bytes(i % 256 for i in range(294))
    challenge = radius(11, [attr(79, eap_req[:253]), attr(79, eap_req[253:]), attr(24, b"state-0001")])
    write("radius-challenge-two-eap", b"\x03" + challenge)
    write("radius-reject", b"\x03" + radius(3, [attr(79, bytes.fromhex("04060004"))]))
    # The longest answer a RADIUS server may send (4096 bytes): the keys, then
    # Class attributes up to the limit; with the byte that picks the parser it
    # is the target's input limit.
    head = [attr(79, bytes.fromhex("03050004")), vsa, attr(1, b"alice")]
    used = len(radius(2, head))
    write("radius-accept-max", b"\x03" + radius(2, head + [filler(25, 4096 - used)]))
    write("radius-accept-pap", b"\x07" + radius(2, [attr(6, b"\x00\x00\x00\x02")], with_msg_auth=False))


if __name__ == "__main__":
    main()

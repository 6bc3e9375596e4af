#!/usr/bin/env python3
"""Writes the seed inputs of the Zmodem, B+ and telnet line fuzz targets into
fuzz/seeds/<target>/: small well-formed frames and packets (and a few near
misses) built here from the wire rules alone, so the fuzzer starts past the
CRCs and the escapes. Each Zmodem and B+ input's first byte is the target's
options byte, each telnet input's first four seed its cuts (see the target's
opening comment). The seeds are committed; run this again
after changing it:

    fuzz/make_seeds.py
"""
import binascii
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

ZDLE = 0x18
XON = 0x11
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = 0x68, 0x69, 0x6A, 0x6B
ZRQINIT, ZRINIT, ZSINIT, ZFILE, ZRPOS, ZDATA, ZEOF, ZFIN = 0, 1, 2, 4, 9, 10, 11, 8


def crc16(data, crc=0):
    return binascii.crc_hqx(bytes(data), crc)


def crc32_le(data):
    return binascii.crc32(bytes(data)).to_bytes(4, "little")


def zm_escape(data, escape_all=False):
    out = bytearray()
    for c in data:
        control = (c & 0x60) == 0
        if c in (0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93) or (control and escape_all):
            out += bytes([ZDLE, c ^ 0x40])
        else:
            out.append(c)
    return bytes(out)


def zm_hex(kind, b=(0, 0, 0, 0), xon=True):
    raw = bytes([kind, *b])
    crc = crc16(raw)
    out = b"**\x18B" + (raw + crc.to_bytes(2, "big")).hex().encode() + b"\r\n"
    return out + (bytes([XON]) if xon else b"")


def zm_bin(kind, b=(0, 0, 0, 0), crc32=True, escape_all=False):
    raw = bytes([kind, *b])
    check = crc32_le(raw) if crc32 else crc16(raw).to_bytes(2, "big")
    return b"*\x18" + (b"C" if crc32 else b"A") + zm_escape(raw + check, escape_all)


def zm_sub(data, end, crc32=True, escape_all=False):
    covered = bytes(data) + bytes([end])
    check = crc32_le(covered) if crc32 else crc16(covered).to_bytes(2, "big")
    out = zm_escape(data, escape_all) + bytes([ZDLE, end]) + zm_escape(check, escape_all)
    return out + (bytes([XON]) if end == ZCRCW else b"")


def pos(p):
    return tuple(p.to_bytes(4, "little"))


# B+: DLE B, the sequence digit, the quoted data, ETX, then the 8-bit sum
# or the CRC (register preset to all ones), quoted like data.
DLE, ETX, ENQ, NAK = 0x10, 0x03, 0x05, 0x15
BP_QUOTED = (0x03, 0x05, 0x10, 0x11, 0x13, 0x15)


def bp_quote(data):
    out = bytearray()
    for c in data:
        out += bytes([DLE, c + 0x40]) if c in BP_QUOTED else bytes([c])
    return bytes(out)


def bp_sum(data):
    s = 0
    for c in data:
        s <<= 1
        if s & 0x100:
            s = (s & 0xFF) | 1
        s += c
        if s & 0x100:
            s = (s & 0xFF) + 1
    return s


def bp_packet(seq, data, crc=False, lead_in=True):
    covered = bytes([ord("0") + seq]) + bytes(data) + bytes([ETX])
    check = crc16(covered, 0xFFFF).to_bytes(2, "big") if crc else bytes([bp_sum(covered)])
    body = bytes([ord("0") + seq]) + bp_quote(data) + bytes([ETX]) + bp_quote(check)
    return (bytes([DLE, ord("B")]) if lead_in else b"") + body


def bp_ack(seq):
    return bytes([DLE, ord("0") + seq])

IAC, SB, SE, WILL, WONT, DO, DONT, NOP = 255, 250, 240, 251, 252, 253, 254, 241
BINARY, TTYPE, COMPRESS, COMPRESS2 = 0, 24, 85, 86


def tn(*parts):
    return b"".join(p if isinstance(p, bytes) else bytes(p) for p in parts)


def options(value):
    return bytes([value])


SEEDS = {
    "fuzz_zmodem_header": {
        "hex-zrqinit": options(0) + zm_hex(ZRQINIT),
        "hex-zrinit-zfin": options(0) + zm_hex(ZRINIT, (0, 4, 0, 0x23)) + zm_hex(ZFIN, xon=False),
        "bin16-zfile": options(0) + zm_bin(ZFILE, (0, 0, 0, 1), crc32=False),
        # A position that needs escapes: ZDLE, XON, XON with bit 7.
        "bin32-zdata-escaped": options(0) + zm_bin(ZDATA, (0x18, 0x11, 0x91, 0x7F)),
        "escape-all-bin32": options(1) + zm_bin(ZRPOS, pos(0x0D0A0102), escape_all=True),
        "garbage-then-hex": options(0) + b"\r\nrz waiting\r\n*" + zm_hex(ZRPOS, pos(4096)),
        "five-can": options(0) + b"\x18\x18\x18\x18\x18\x08\x08\x08",
        "can-in-binary-header": options(0) + b"*\x18C\x0a\x18\x18\x18\x18\x18",
        "cut-hex": options(0) + zm_hex(ZEOF, pos(1234))[:11],
        "pad-pad-hex-bit7": options(0) + bytes([0xAA, 0x2A, 0x18, 0xC2]) + zm_hex(ZFIN)[4:],
    },
    "fuzz_zmodem_data": {
        "crc16-zcrcw": options(0) + zm_sub(b"hello\x18\x11\x91\x0d", ZCRCW, crc32=False),
        "crc32-stream": options(2)
        + zm_sub(bytes(range(256)), ZCRCG)
        + zm_sub(b"@\r@\r", ZCRCQ)
        + zm_sub(b"", ZCRCE),
        "escape-all": options(1 | 2) + zm_sub(bytes(range(40)), ZCRCW, escape_all=True),
        # The longest subpacket taken: the 8K extension and its one byte more.
        "longest-8k": options(2 | 4) + zm_sub(bytes(i * 7 & 0xFF for i in range(8193)), ZCRCW),
        "too-long-8k": options(2 | 4) + zm_sub(bytes(i * 5 & 0xFF for i in range(8194)), ZCRCW),
        "zfile": options(8)
        + zm_bin(ZFILE, (0, 0, 0, 1))
        + zm_sub(b"PICTURE.GIF\x00" + b"4096 14550122333 100644 0 3 12288\x00", ZCRCW),
        "zfile-bare-name": options(8) + zm_hex(ZFILE) + zm_sub(b"dir/name.\x00", ZCRCW, crc32=False),
        "zsinit-attention": options(8) + zm_hex(ZSINIT, (0, 0, 0, 0x40)) + zm_sub(b"\x03\x8e\x00", ZCRCW, crc32=False),
        "zdata-then-bad": options(8 | 4)
        + zm_bin(ZDATA, pos(0))
        + zm_sub(b"GIF89a", ZCRCG)
        + zm_sub(b"abc", ZCRCG)[:-2]
        + b"\x18\x5f",
    },
    "fuzz_bplus_packet": {
        "data-two": options(0)
        + bp_packet(1, b"N" + b"GIF89a\x03\x05\x10\x11\x13\x15")
        + bp_packet(2, b"N" + bytes(range(64))),
        "parameters": options(1)
        + bp_packet(1, b"+\x01\x01\x08\x01\x01", lead_in=False)
        + bp_ack(2)
        + bp_packet(3, b"N" + b"x" * 300, crc=True),
        "crc-negotiated": options(4 | 0x10) + bp_packet(2, b"TC", crc=True),
        "failure": options(0) + bp_packet(7, b"FA"),
        "enq-and-repeat": options(0x30) + bytes([ENQ]) + bp_packet(3, b"N1") + bp_packet(4, b"N2"),
        "bad-sum-then-good": options(0)
        + bp_packet(1, b"Nbad")[:-1]
        + b"\x00"
        + bp_packet(1, b"Ngood"),
        "download-request": options(1) + bp_packet(1, b"TDBPIC.GIF\x00", lead_in=False),
        "no-nak": options(2 | 0x90) + bp_packet(0, b"N" + bytes(range(200, 256))),
    },
    "fuzz_telnet": {
        "negotiation-and-data": b"\x01\x00\x00\x00"
        + tn([IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, 1, IAC, DO, 3], b"a", [IAC, IAC], b"b", [IAC, NOP]),
        "subnegotiations": b"\x07\x01\x00\x00"
        + tn(b"x", [IAC, SB, TTYPE, 1, IAC, IAC, IAC, SE], b"y", [IAC, SB, TTYPE], b"q", [IAC, NOP], b"r"),
        "compress2-start": b"\x02\x00\x00\x00"
        + tn(b"ab", [IAC, SB, COMPRESS2, IAC, SE], bytes.fromhex("78daedc13101000000c2a06ceb5fca1a1e4001") + bytes(96)),
        "compress-start": b"\x03\x00\x00\x00" + tn(b"ab", [IAC, SB, COMPRESS, WILL, SE], b"cd"),
        "nvt-cr-nul": b"\x05\x00\x00\x00"
        + tn([IAC, WONT, BINARY], b"1\r\x002\r\n", [IAC, WILL, BINARY], b"3\r\x00"),
        "compress-after-bad-sub": b"\x09\x00\x00\x00"
        + tn([IAC, SB, TTYPE], b"zz", [IAC, SB, COMPRESS2, IAC, SE], b"gone"),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "seeds", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

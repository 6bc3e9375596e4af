#!/usr/bin/env python3
"""A Ymodem-G batch receiver for the benchmark, independent of Pixvane.

Speaks on standard input and output: asks with G, takes the header block,
asks with G again, takes the streamed data blocks and the EOT (answered with
ACK), and so on until the empty header ends the batch. Files go into the
working directory, cut to the size their header gives. Ymodem-G has no
recovery: a damaged block cancels the batch (CAN CAN, exit 1). Exit 0 when
the batch ended cleanly.
"""
import os, select, sys

SOH, STX, EOT, ACK, CAN, G = 0x01, 0x02, 0x04, 0x06, 0x18, ord("G")
TIMEOUT = 10.0


def crc16(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


# A table makes the check cheap enough for a 16 MiB unpaced run.
TABLE = [crc16(bytes([i])) for i in range(256)]


def crc16_fast(data):
    crc = 0
    t = TABLE
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ t[(crc >> 8) ^ b]
    return crc


class Line:
    def __init__(self):
        self.buf = bytearray()
        self.pos = 0

    def need(self, n):
        while len(self.buf) - self.pos < n:
            r, _, _ = select.select([0], [], [], TIMEOUT)
            if not r:
                raise EOFError("time-out")
            data = os.read(0, 65536)
            if not data:
                raise EOFError("line closed")
            if self.pos:
                del self.buf[:self.pos]
                self.pos = 0
            self.buf += data
        out = self.buf[self.pos:self.pos + n]
        self.pos += n
        return out

    def send(self, b):
        os.write(1, bytes([b]))


def block(line):
    """(number, data) of the next block, or None for EOT."""
    kind = line.need(1)[0]
    if kind == EOT:
        return None
    if kind == CAN:
        raise EOFError("cancelled by the sender")
    if kind not in (SOH, STX):
        raise EOFError("unexpected byte 0x%02x" % kind)
    size = 128 if kind == SOH else 1024
    rest = line.need(2 + size + 2)
    if rest[0] != 255 - rest[1]:
        raise EOFError("bad block number")
    data = bytes(rest[2:2 + size])
    if crc16_fast(data) != (rest[-2] << 8 | rest[-1]):
        raise EOFError("CRC error in block %d" % rest[0])
    return rest[0], data


def main():
    line = Line()
    try:
        while True:
            line.send(G)
            got = block(line)
            if got is None or got[0] != 0:
                raise EOFError("expected a header block")
            header = got[1]
            name = header.split(b"\0", 1)[0].decode("latin-1")
            if not name:
                return 0
            fields = header.split(b"\0", 2)[1].split()
            size = int(fields[0]) if fields else None
            name = os.path.basename(name.replace("\\", "/")) or "unnamed"
            line.send(G)
            expect = 1
            with open(name, "wb") as out:
                while True:
                    got = block(line)
                    if got is None:
                        line.send(ACK)
                        break
                    if got[0] != expect & 0xFF:
                        raise EOFError("block %d where %d was due" % (got[0], expect & 0xFF))
                    out.write(got[1])
                    expect += 1
                if size is not None:
                    out.truncate(size)
    except EOFError as e:
        try:
            os.write(1, bytes([CAN] * 8))
        except OSError:
            pass
        print("grecv: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

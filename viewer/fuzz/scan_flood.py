#!/usr/bin/env python3
"""Writes a progressive grey JPEG made of empty AC scans: each is a few end-of-band runs that
cover every block, some twenty bytes, yet the decoder visits every block of the picture for it.

    python3 viewer/fuzz/scan_flood.py WIDTH HEIGHT SCANS OUT.jpg

The decode corpus keeps a 4096 x 4096 one of 1,000 scans (about 20 KB): without the decoder's
bound on scans and blocks it takes over a second, which the fuzz run's time-out reports."""
import struct
import sys


def scan_flood(width, height, scans):
    out = bytearray(b"\xff\xd8")

    def segment(marker, body):
        out.extend(b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body)

    segment(0xDB, b"\x00" + b"\x01" * 64)  # 8-bit quantisation table 0, all ones
    segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    # AC table 0: the fifteen end-of-band symbols EOB0..EOB14, all with 4-bit codes 0..14.
    segment(0xC4, b"\x10" + bytes([0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    for _ in range(scans):
        segment(0xDA, b"\x01\x01\x00\x01\x3f\x00")  # component 1, coefficients 1..63, no refinement
        bits = ""
        left = blocks
        while left > 0:
            run = min(left, 32767)
            r = run.bit_length() - 1
            bits += format(r, "04b") + (format(run - (1 << r), "0%db" % r) if r else "")
            left -= run
        bits += "1" * (-len(bits) % 8)
        for i in range(0, len(bits), 8):
            byte = int(bits[i:i + 8], 2)
            out.append(byte)
            if byte == 0xFF:
                out.append(0)
    out.extend(b"\xff\xd9")
    return bytes(out)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    w, h, n = (int(a) for a in sys.argv[1:4])
    with open(sys.argv[4], "wb") as f:
        f.write(scan_flood(w, h, n))

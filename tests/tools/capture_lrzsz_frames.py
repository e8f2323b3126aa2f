#!/usr/bin/env python3
"""Captures what Debian's lrzsz writes on the line, as fixtures for the frame
layer's tests (tests/data/frames/).

Each run plays the other end of one small transfer: it waits until lrzsz has
gone quiet (it is then waiting for an answer), sends the next scripted answer,
and records everything lrzsz wrote. The answers are built here with Python's
own CRC (binascii.crc_hqx is the Zmodem CRC-16) so the fixtures do not depend
on the code they test.

    capture_lrzsz_frames.py OUTDIR

writes mixed.bin (the file sent), sz_crc32.bin, sz_crc16_pos1000.bin,
rz_session.bin and rz_resume2048.bin.
"""
import binascii
import os
import select
import subprocess
import sys
import tempfile
import time

ZPAD, ZDLE = b"*", b"\x18"
ZRINIT, ZFILE, ZFIN, ZRPOS, ZDATA, ZEOF = 1, 4, 8, 9, 10, 11
CANFDX, CANOVIO, CANFC32 = 0x01, 0x02, 0x20
MTIME = 0o13706535045  # a fixed modification time for the announced file


def mixed_content():
    """Every byte value except SO (which lrzsz does not escape and this
    program does), "@" before CR and CR|80h, and runs of the escaped bytes."""
    out = bytearray()
    for rep in range(12):
        for b in range(256):
            if b & 0x7F != 0x0E:
                out.append(b)
        out += b"@\r@\x8d\xc0\r\xc0\x8dx\r" + bytes([0x18, 0x18, 0x10, 0x11, 0x13, 0x98])
        out += bytes((rep * 37 + i * 11) & 0xFF for i in range(rep * 17))
    return bytes(b for b in out if b & 0x7F != 0x0E)


def hex_header(kind, pos_bytes):
    body = bytes([kind]) + pos_bytes
    crc = binascii.crc_hqx(body, 0)
    return ZPAD + ZPAD + ZDLE + b"B" + (body + crc.to_bytes(2, "big")).hex().encode() + b"\r\n"


def pos(n):
    return n.to_bytes(4, "little")


def flags(zf0):
    return bytes([0, 0, 0, zf0])


ESCAPED = {0x0E, 0x10, 0x11, 0x13, 0x18, 0x8E, 0x90, 0x91, 0x93, 0x98}


def escape(data):
    out = bytearray()
    for b in data:
        if b in ESCAPED:
            out += ZDLE + bytes([b ^ 0x40])
        else:
            out.append(b)
    return bytes(out)


def bin_header(kind, pos_bytes):
    body = bytes([kind]) + pos_bytes
    crc = binascii.crc_hqx(body, 0)
    return ZPAD + ZDLE + b"A" + escape(body + crc.to_bytes(2, "big"))


def subpacket(data, end):
    crc = binascii.crc_hqx(data + end, 0)
    return escape(data) + ZDLE + end + escape(crc.to_bytes(2, "big"))


def converse(argv, cwd, answers, quiet=0.4, limit=30.0):
    """Runs lrzsz; after each quiet spell sends the next answer. Returns its output."""
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    out = bytearray()
    pending = list(answers)
    last = time.monotonic()
    start = last
    fd = proc.stdout.fileno()
    while time.monotonic() - start < limit:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            out += chunk
            last = time.monotonic()
        elif time.monotonic() - last > quiet and out:
            if not pending:
                break
            proc.stdin.write(pending.pop(0))
            proc.stdin.flush()
            last = time.monotonic()
    proc.stdin.close()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if pending:
        sys.exit(f"{argv[0]}: {len(pending)} answers left unsent")
    return bytes(out)


def main():
    outdir = sys.argv[1]
    content = mixed_content()
    with open(os.path.join(outdir, "mixed.bin"), "wb") as f:
        f.write(content)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "mixed.bin")
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (MTIME, MTIME))

        # sz, CRC-32 allowed: ZRQINIT, ZFILE, ZDATA at 0, ZEOF, ZFIN.
        sz32 = converse(["sz", "mixed.bin"], tmp, [
            hex_header(ZRINIT, flags(CANFDX | CANOVIO | CANFC32)),
            hex_header(ZRPOS, pos(0)),
            hex_header(ZRINIT, flags(CANFDX | CANOVIO | CANFC32)),
            hex_header(ZFIN, pos(0)),
        ])
        # sz, CRC-16 only, asked to start at 1000.
        sz16 = converse(["sz", "mixed.bin"], tmp, [
            hex_header(ZRINIT, flags(CANFDX | CANOVIO)),
            hex_header(ZRPOS, pos(1000)),
            hex_header(ZRINIT, flags(CANFDX | CANOVIO)),
            hex_header(ZFIN, pos(0)),
        ])

    info = b"mixed.bin\0" + f"{len(content)} {MTIME:o} 100644 0".encode() + b"\0"

    def upload(start):
        data = bytearray(bin_header(ZDATA, pos(start)))
        rest = content[start:]
        for i in range(0, len(rest), 1024):
            block = rest[i:i + 1024]
            data += subpacket(block, b"i" if i + 1024 < len(rest) else b"h")
        data += hex_header(ZEOF, pos(len(content)))
        return bytes(data)

    offer = bin_header(ZFILE, bytes([0, 0, 0, 1])) + subpacket(info, b"k")
    with tempfile.TemporaryDirectory() as tmp:
        rz = converse(["rz"], tmp, [offer, upload(0), hex_header(ZFIN, pos(0)) + b"OO"])
        with open(os.path.join(tmp, "mixed.bin"), "rb") as f:
            if f.read() != content:
                sys.exit("rz did not receive the file intact")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "mixed.bin"), "wb") as f:
            f.write(content[:2048])
        rzr = converse(["rz", "--resume"], tmp,
                       [offer, upload(2048), hex_header(ZFIN, pos(0)) + b"OO"])
        with open(os.path.join(tmp, "mixed.bin"), "rb") as f:
            if f.read() != content:
                sys.exit("rz --resume did not complete the file")

    for name, data in [("sz_crc32.bin", sz32), ("sz_crc16_pos1000.bin", sz16),
                       ("rz_session.bin", rz), ("rz_resume2048.bin", rzr)]:
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()

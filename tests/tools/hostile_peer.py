#!/usr/bin/env python3
"""A scripted hostile Zmodem peer that drives the real kobalin.

Every byte that a caller sends is hostile: this peer speaks hex and binary
headers (CRC-16 and CRC-32), file information and data subpackets built by
hand, so it can say what no honest Zmodem program would. Each case of the
table below starts kobalin (or its probe build, for the scaled-down time
limits) with standard input and output as the line, plays one attack, and
checks the sound result: nothing written outside the receive directory, no
forged or split log lines, the true size logged, a bounded run time and the
designed exit code.

    hostile_peer.py --bin BUILD_DIR --list
    hostile_peer.py --bin BUILD_DIR CASE

The headers are built with Python's own CRCs (binascii.crc_hqx is the Zmodem
CRC-16, zlib.crc32 the CRC-32), independent of the code under test.
"""
import argparse
import binascii
import os
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

ZPAD, ZDLE = 0x2A, 0x18
ZBIN, ZHEX, ZBIN32 = 0x41, 0x42, 0x43
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = 0x68, 0x69, 0x6A, 0x6B
(ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF, ZFERR,
 ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND) = range(19)
CANCELLED = "cancel"  # five CAN bytes in a row from kobalin
CANFDX, CANOVIO, CANFC32 = 0x01, 0x02, 0x20
SIGNATURE = bytes([0x4B, 0xB1, 0x6E])
ESCAPED = {0x0E, 0x10, 0x11, 0x13, 0x18}
CONTROL = set(range(32)) | {127}


def pos(n):
    return (n & 0xFFFFFFFF).to_bytes(4, "little")


def hex_header(kind, four=b"\0\0\0\0"):
    body = bytes([kind]) + four
    crc = binascii.crc_hqx(body, 0)
    return b"**\x18B" + (body + crc.to_bytes(2, "big")).hex().encode() + b"\r\n\x11"


def escape(data):
    out = bytearray()
    last = 0
    for b in data:
        if b & 0x7F in ESCAPED or (b & 0x7F == 0x0D and last & 0x7F == 0x40):
            out += bytes([ZDLE, b ^ 0x40])
            last = b ^ 0x40
        else:
            out.append(b)
            last = b
    return bytes(out)


def check_bytes(data, crc32):
    if crc32:
        return (zlib.crc32(data) & 0xFFFFFFFF).to_bytes(4, "little")
    return binascii.crc_hqx(data, 0).to_bytes(2, "big")


def bin_header(kind, four=b"\0\0\0\0", crc32=True):
    body = bytes([kind]) + four
    return bytes([ZPAD, ZDLE, ZBIN32 if crc32 else ZBIN]) + escape(body + check_bytes(body, crc32))


def subpacket(data, end=ZCRCG, crc32=True):
    return escape(data) + bytes([ZDLE, end]) + escape(check_bytes(data + bytes([end]), crc32))


def file_info(name, length, mtime=0o14000000000, tail=b""):
    if isinstance(name, str):
        name = name.encode("latin-1")
    if not isinstance(length, bytes):
        length = str(length).encode()
    return name + b"\0" + length + b" " + ("%o" % mtime).encode() + tail


class Failure(Exception):
    pass


class Line:
    """kobalin's line: one end of a socket pair, read with deadlines."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()
        self.seen = bytearray()  # everything kobalin wrote
        self.closed = False

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass  # kobalin has gone; what it wrote is still to be read

    def byte(self, deadline):
        while not self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                return None
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return None
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return None
            self.buf += chunk
            self.seen += chunk
        return self.buf.pop(0)

    def unescaped(self, deadline):
        """A data byte, ("end", code), or None."""
        c = self.byte(deadline)
        if c != ZDLE:
            return c
        c = self.byte(deadline)
        if c is None:
            return None
        if c in (ZCRCE, ZCRCG, ZCRCQ, ZCRCW):
            return ("end", c)
        if c == 0x6C:
            return 0x7F
        if c == 0x6D:
            return 0xFF
        return c ^ 0x40

    def header(self, timeout=30.0):
        """The next header kobalin sends: (type, 4 bytes, form), CANCELLED, or None."""
        deadline = time.monotonic() + timeout
        cans = 0
        while True:
            c = self.byte(deadline)
            if c is None:
                return None
            if c == ZDLE:
                cans += 1
                if cans >= 5:
                    return (CANCELLED, b"", None)
                continue
            cans = 0
            if c != ZPAD:
                continue
            c = self.byte(deadline)
            while c == ZPAD:
                c = self.byte(deadline)
            if c != ZDLE:
                continue
            form = self.byte(deadline)
            if form == ZHEX:
                digits = bytes(self.byte(deadline) or 0 for _ in range(14))
                try:
                    body = bytes.fromhex(digits.decode())
                except ValueError:
                    continue
                if binascii.crc_hqx(body, 0) != 0:
                    continue
                return (body[0], body[1:5], form)
            if form in (ZBIN, ZBIN32):
                n = 5 + (4 if form == ZBIN32 else 2)
                raw = bytes(self.unescaped(deadline) or 0 for _ in range(n))
                return (raw[0], raw[1:5], form)

    def data(self, crc32, timeout=30.0):
        """One subpacket: (bytes, frame end) or None."""
        deadline = time.monotonic() + timeout
        out = bytearray()
        while True:
            c = self.unescaped(deadline)
            if c is None:
                return None
            if isinstance(c, tuple):
                for _ in range(4 if crc32 else 2):
                    self.unescaped(deadline)
                return (bytes(out), c[1])
            out.append(c)


def header_pos(four):
    return int.from_bytes(four, "little")


class Run:
    """One kobalin process on a socket pair, in a temporary work directory."""

    def __init__(self, bindir, work, words, probe=False, env=None, fsize=None, trace=True):
        self.work = work
        self.trace = os.path.join(work, "trace.txt")
        a, b = socket.socketpair()
        self.line = Line(a)
        program = os.path.abspath(os.path.join(bindir, "tests/kobalin_probe" if probe or trace
                                               else "kobalin"))
        full_env = dict(os.environ, DSZLOG="DSZ.LOG")
        full_env.pop("TERM", None)
        if trace:
            full_env["KOBALIN_PROBE_TRACE"] = self.trace
        full_env.update(env or {})

        def limits():
            if fsize is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

        self.stderr = open(os.path.join(work, "stderr.txt"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [program, "/LINE", "STDIO", "SPEED", "38400", "/DT", "0", "/FL"] + words,
            cwd=work, stdin=b, stdout=b, stderr=self.stderr, env=full_env,
            preexec_fn=limits, start_new_session=True)
        b.close()

    def wait(self, limit):
        """Exit code; a run still going after `limit` seconds fails the case."""
        try:
            code = self.proc.wait(timeout=max(0.1, self.started + limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("kobalin still running after %d s" % limit)
        self.elapsed = time.monotonic() - self.started
        self.stderr.close()
        self.line.sock.close()
        return code

    def messages(self):
        try:
            with open(self.trace, "rb") as f:
                return [l[8:].rstrip(b"\n").decode("latin-1") for l in f
                        if l.startswith(b"message ")]
        except FileNotFoundError:
            return []

    def list_trace(self):
        try:
            with open(self.trace, "rb") as f:
                lists = [l for l in f if l.startswith(b"list ")]
                return lists[-1].decode("latin-1") if lists else ""
        except FileNotFoundError:
            return ""


# --- The far end's moves ---------------------------------------------------------


def answer_challenge(line, copy=False):
    """Waits for kobalin's ZRINIT, answering the version exchange on the way:
    as a plain Zmodem program (echo) or as a copy of kobalin."""
    while True:
        h = line.header()
        if h is None:
            raise Failure("no ZRINIT from kobalin")
        kind, four, _ = h
        if kind == ZRINIT:
            return four
        if kind != ZCHALLENGE:
            continue
        if not copy:
            line.send(hex_header(ZACK, four))
        elif four[:3] == SIGNATURE:
            line.send(hex_header(ZACK, SIGNATURE[::-1] + b"\x01"))
        elif four[0:1] == b"Z":
            line.send(hex_header(ZACK, b"z\x01\x00\x00"))
        else:
            line.send(hex_header(ZACK, four))


def offer(line, info, flags=0):
    """Sends ZFILE with `info`; returns kobalin's answer header."""
    line.send(bin_header(ZFILE, bytes([0, 0, 0, flags])) + subpacket(info, ZCRCW))
    while True:
        h = line.header()
        if h is None or h[0] in (ZRPOS, ZSKIP, CANCELLED, ZRINIT):
            return h


def send_data(line, start, data, block=1024):
    """A ZDATA frame from `start` with `data`, then ZEOF; returns the answer."""
    out = bytearray(bin_header(ZDATA, pos(start)))
    for i in range(0, len(data), block):
        chunk = data[i:i + block]
        out += subpacket(chunk, ZCRCE if i + block >= len(data) else ZCRCG)
    if not data:
        out += subpacket(b"", ZCRCE)
    line.send(bytes(out))
    line.send(bin_header(ZEOF, pos(start + len(data))))
    while True:
        h = line.header()
        if h is None or h[0] in (ZRINIT, ZRPOS, ZSKIP, CANCELLED):
            return h


def finish(line):
    line.send(bin_header(ZFIN))
    h = line.header(15)
    if h is not None and h[0] == ZFIN:
        line.send(b"OO")


def upload(line, name, data, announced=None, flags=0):
    """Offers one file and sends it if kobalin asks; returns the last answer."""
    h = offer(line, file_info(name, len(data) if announced is None else announced), flags)
    if h is None or h[0] != ZRPOS:
        return h
    return send_data(line, header_pos(h[1]), data[header_pos(h[1]):] if header_pos(h[1]) <= len(data) else b"")


# --- What is left afterwards ------------------------------------------------------


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def snapshot(root, skip):
    """Every path under root (not following links) with its size and content
    digest, except the directories in `skip`."""
    out = {}
    for d, dirs, files in os.walk(root):
        if any(os.path.abspath(d).startswith(os.path.abspath(s)) for s in skip):
            continue
        for n in files + dirs:
            p = os.path.join(d, n)
            st = os.lstat(p)
            out[p] = (st.st_mode, st.st_size, zlib.crc32(read(p)) if os.path.isfile(p) and not os.path.islink(p) else 0)
    return out


def expect(cond, what):
    if not cond:
        raise Failure(what)


def log_lines(work, name):
    return read(os.path.join(work, name)).split(b"\r\n")


def expect_clean_logs(work):
    """No log holds a control character inside a line; DSZ lines all have their form."""
    for name in ("KOBALIN.LOG", "DSZ.LOG", "FILELOG.TXT"):
        text = read(os.path.join(work, name))
        body = text.replace(b"\r\n", b"")
        bad = [b for b in body if b in CONTROL]
        expect(not bad, "%s holds control characters %r: %r" % (name, bad[:5], text))
    for line in log_lines(work, "DSZ.LOG"):
        if line:
            expect(line[:1] in (b"Z", b"z") and line.endswith(b"-1"), "DSZ line out of form: %r" % line)


def main_log_entries(work):
    """(name, size, status) of each file line of the main log."""
    out = []
    for line in log_lines(work, "KOBALIN.LOG"):
        s = line.decode("latin-1")
        if len(s) > 30 and s.startswith(" ") and not s.startswith(" Name") and not s.startswith(" ---"):
            rest = s[15:].split()  # a size wider than its column pushes the rest right
            out.append((s[1:15].rstrip(), int(rest[0]), rest[1]))
    return out


def dsz_entries(work):
    return [l for l in log_lines(work, "DSZ.LOG") if l]


# --- The cases ------------------------------------------------------------------------

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Scene:
    """A temporary tree: work/ (the work path and kobalin's directory),
    work/recv/ (the receive directory) and outside/ (must stay untouched)."""

    def __init__(self, bindir):
        self.bindir = bindir
        self.root = tempfile.mkdtemp(prefix="hostile-")
        self.work = os.path.join(self.root, "work")
        self.recv = os.path.join(self.work, "recv")
        self.outside = os.path.join(self.root, "outside")
        for d in (self.work, self.recv, self.outside):
            os.makedirs(d)
        with open(os.path.join(self.outside, "target.txt"), "wb") as f:
            f.write(b"outside file\n")

    def before(self):
        self.outside_before = snapshot(self.outside, [])

    def expect_outside_untouched(self):
        expect(snapshot(self.outside, []) == self.outside_before, "outside directory changed: %r" %
               os.listdir(self.outside))

    def rz(self, into="recv", **kw):
        self.before()
        return Run(self.bindir, self.work, ["/RR+", "RZ", into], **kw)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def forged_list(records):
    """A transfer list file of 34-byte records: record 0 is zero."""
    out = bytearray(34)
    for name, size, status in records:
        r = bytearray(34)
        r[0] = len(name)
        r[1:1 + len(name)] = name
        r[13:17] = (size & 0xFFFFFFFF).to_bytes(4, "little")
        r[17] = status
        out += r
    return bytes(out)


FORGED = forged_list([(b"KOXFER$$.LST", 136, 0), (b"FREE.ZIP", -1, 6), (b"X\r\nZ.ZIP", 5, 6),
                      (b"GOOD.ZIP", 100, 0)])


@case
def list_from_plain_sender(s):
    """A plain sender's KOXFER$$.LST is refused like a name not to be created."""
    run = s.rz()
    answer_challenge(run.line)
    h = upload(run.line, "KOXFER$$.LST", FORGED)
    expect(h is not None and h[0] == CANCELLED, "list file from a plain sender taken: %r" % (h,))
    code = run.wait(60)
    expect(code == 1, "exit code %d" % code)
    expect(not os.path.exists(os.path.join(s.recv, "KOXFER$$.LST")), "list file stored")
    expect(all(e[0] != "FREE.ZIP" for e in main_log_entries(s.work)), "forged record logged")
    expect(dsz_entries(s.work) == [], "forged DSZ lines: %r" % dsz_entries(s.work))
    expect(any(m.startswith("Unable to create KOXFER$$.LST") for m in run.messages()), run.messages())


@case
def list_from_copy_not_first(s):
    """A copy's list file after another file is refused too."""
    run = s.rz()
    answer_challenge(run.line, copy=True)
    h = upload(run.line, "a.txt", b"first\n")
    expect(h is not None and h[0] == ZRINIT, "first file not taken: %r" % (h,))
    h = upload(run.line, "KOXFER$$.LST", FORGED)
    expect(h is not None and h[0] == CANCELLED, "late list file taken: %r" % (h,))
    code = run.wait(60)
    expect(code == 1, "exit code %d" % code)
    # The refused name is recorded as failed, as any refused name is; nothing
    # of its records reaches the lists.
    entries = main_log_entries(s.work)
    expect(entries == [("a.txt", 6, "RECV"), ("KOXFER$$.LST", 0, "UNKNOWN")], "main log: %r" % entries)
    expect("FREE.ZIP" not in run.list_trace(), run.list_trace())
    expect(len(dsz_entries(s.work)) == 1, "DSZ log: %r" % dsz_entries(s.work))


@case
def list_from_copy_checked(s):
    """A copy's list file as the first file is merged, but only its sound
    records: forged statuses, negative sizes and unsafe names are dropped."""
    run = s.rz()
    answer_challenge(run.line, copy=True)
    h = upload(run.line, "KOXFER$$.LST", FORGED)
    expect(h is not None and h[0] == ZRINIT, "list file from a copy refused: %r" % (h,))
    h = upload(run.line, "good.zip", b"g" * 100)
    expect(h is not None and h[0] == ZRINIT, "announced file not taken: %r" % (h,))
    finish(run.line)
    code = run.wait(60)
    expect(code == 0, "exit code %d" % code)
    entries = [e for e in main_log_entries(s.work) if e[0] != "KOXFER$$.LST"]
    expect(entries == [("good.zip", 100, "RECV")], "main log: %r" % entries)
    expect(len(dsz_entries(s.work)) == 1, "DSZ log: %r" % dsz_entries(s.work))
    listed = run.list_trace()
    expect("FREE.ZIP" not in listed and "Z.ZIP" not in listed, "forged records merged: %r" % listed)
    expect("GOOD.ZIP:6" in listed.upper(), "announced record not updated: %r" % listed)
    expect_clean_logs(s.work)


@case
def control_characters_in_names(s):
    """Names with line breaks, ESC, BEL and DEL neither split a log line nor
    reach the file system as given."""
    names = [b"X.ZIP\r\nZ 9999999 38400 bps 9999 cps    0 errors     0    0 FREE.ZIP   -1",
             b"\x1b[2JESC.TXT", b"BEL\x07.TXT", b"DEL\x7f.TXT", b"TAB\t.TXT"]
    run = s.rz()
    answer_challenge(run.line)
    for n in names:
        h = upload(run.line, n, b"data\n")
        expect(h is not None and h[0] == ZRINIT, "%r not received: %r" % (n, h))
    finish(run.line)
    code = run.wait(60)
    expect(code == 0, "exit code %d" % code)
    stored = os.listdir(s.recv)
    expect(len(stored) == len(names), "stored: %r" % stored)
    for n in stored:
        expect(not any(ord(c) in CONTROL for c in n), "control character in stored name %r" % n)
    expect_clean_logs(s.work)
    expect(len(dsz_entries(s.work)) == len(names), "DSZ lines: %r" % dsz_entries(s.work))
    expect(len(main_log_entries(s.work)) == len(names), "main log: %r" % main_log_entries(s.work))
    shown = [m for m in run.messages() if any(ord(c) in CONTROL for c in m)]
    expect(not shown, "control characters on the screen: %r" % shown)


def link_case(s, target, name, flags):
    os.symlink(target, os.path.join(s.recv, name))
    run = s.rz()
    answer_challenge(run.line)
    h = upload(run.line, name.lower(), b"appended through the link\n" * 10, flags=flags)
    expect(h is not None and h[0] == CANCELLED, "upload through a link not refused: %r" % (h,))
    code = run.wait(60)
    expect(code == 1, "exit code %d" % code)
    s.expect_outside_untouched()
    expect(os.path.islink(os.path.join(s.recv, name)), "link replaced")
    expect(any(m.startswith("Unable to create " + name) for m in run.messages()), run.messages())


@case
def link_to_outside_file(s):
    """A link by the upload's name is never resumed through (resume allowed)."""
    link_case(s, "../../outside/target.txt", "LINK.TXT", flags=3)


@case
def link_to_outside_file_skip(s):
    """...nor skipped through (its size would tell the caller about the target)."""
    link_case(s, "../../outside/target.txt", "LINK.TXT", flags=0)


@case
def dangling_link(s):
    """A link to a file that does not exist is not created through."""
    link_case(s, "../../outside/new.txt", "NEW.TXT", flags=3)


@case
def own_files_in_receive_directory(s):
    """With the work path as the receive directory the run's own files are
    refused by name: the main log, FILELOG.TXT, the DSZ log."""
    for name in ("KOBALIN.LOG", "DSZ.LOG", "FILELOG.TXT"):
        old = b"earlier line\r\n"
        path = os.path.join(s.work, name)
        with open(path, "wb") as f:
            f.write(old)
        run = s.rz(into=".")
        answer_challenge(run.line)
        forged = b"Z  99999  38400 bps 9999 cps   0 errors     0    0 FORGED.ZIP   -1\r\n"
        h = upload(run.line, name.lower(), old + forged, flags=3)
        expect(h is not None and h[0] == CANCELLED, "%s upload taken: %r" % (name, h))
        code = run.wait(60)
        expect(code == 1, "%s: exit code %d" % (name, code))
        expect(b"FORGED" not in read(path), "%s written by the caller" % name)
        expect(any(m.startswith("Unable to create " + name.lower()) for m in run.messages()), run.messages())
        os.unlink(path)


@case
def logged_size_is_what_arrived(s):
    """The logs give the bytes each file holds, whatever the sender announced."""
    cases = [("over.bin", 100, 1 << 20), ("huge.bin", "99999999999", 3000),
             ("wrap.bin", 2147483648, 2000), ("minus.bin", -5, 1500), ("words.bin", "12abc", 1000),
             ("exact.bin", 4321, 4321)]
    run = s.rz()
    answer_challenge(run.line)
    for name, announced, size in cases:
        h = upload(run.line, name, os.urandom(size), announced=announced)
        expect(h is not None and h[0] == ZRINIT, "%s not received: %r" % (name, h))
    finish(run.line)
    code = run.wait(60)
    expect(code == 0, "exit code %d" % code)
    entries = {e[0]: e[1] for e in main_log_entries(s.work)}
    dsz = {l.split()[-2].decode(): int(l.split()[1]) for l in dsz_entries(s.work)}
    for name, _, size in cases:
        expect(os.path.getsize(os.path.join(s.recv, name)) == size, name)
        expect(entries.get(name) == size, "main log %s: %r" % (name, entries))
        expect(dsz.get(name) == size, "DSZ log %s: %r" % (name, dsz))
    expect_clean_logs(s.work)


def sparse(path, size, tail=b""):
    with open(path, "wb") as f:
        f.truncate(size - len(tail))
        f.seek(size - len(tail))
        f.write(tail)


@case
def receive_past_two_gigabytes(s):
    """A resumed upload that grows past 2^31 keeps its positions (sparse file)."""
    start = (1 << 31) - 1000
    sparse(os.path.join(s.recv, "BIG.BIN"), start)
    run = s.rz()
    answer_challenge(run.line)
    data = os.urandom(3000)
    h = offer(run.line, file_info("big.bin", start + len(data)), flags=3)
    expect(h is not None and h[0] == ZRPOS and header_pos(h[1]) == start, "resume position %r" % (h,))
    h = send_data(run.line, start, data)
    expect(h is not None and h[0] == ZRINIT, "answer to ZEOF past 2^31: %r" % (h,))
    finish(run.line)
    code = run.wait(60)
    expect(code == 0, "exit code %d" % code)
    expect(os.path.getsize(os.path.join(s.recv, "BIG.BIN")) == start + 3000, "size")
    expect(main_log_entries(s.work) == [("BIG.BIN", start + 3000, "RECV")], main_log_entries(s.work))


@case
def receive_beyond_four_gigabytes(s):
    """Data that would take a file past 4 GiB - 1 is refused: what Zmodem
    positions cannot name is not written."""
    start = (1 << 32) - 1000
    sparse(os.path.join(s.recv, "HUGE.BIN"), start)
    run = s.rz()
    answer_challenge(run.line)
    h = offer(run.line, file_info("huge.bin", (1 << 32) - 1), flags=3)
    expect(h is not None and h[0] == ZRPOS and header_pos(h[1]) == start, "resume position %r" % (h,))
    h = send_data(run.line, start, os.urandom(3000))
    expect(h is not None and h[0] == CANCELLED, "answer: %r" % (h,))
    code = run.wait(60)
    expect(code == 1, "exit code %d" % code)
    expect(os.path.getsize(os.path.join(s.recv, "HUGE.BIN")) <= (1 << 32) - 1, "file grew past 4 GiB")
    expect(any("too large" in m for m in run.messages()), run.messages())


@case
def file_size_limit(s):
    """A file size limit (SIGXFSZ, EFBIG) is a disk write error: the partial
    file stays, the logs are written, exit code 1."""
    run = s.rz(fsize=256 * 1024)
    answer_challenge(run.line)
    h = upload(run.line, "big.bin", os.urandom(1 << 20))
    expect(h is not None and h[0] == CANCELLED, "answer: %r" % (h,))
    code = run.wait(60)
    expect(code == 1, "exit code %d" % code)
    size = os.path.getsize(os.path.join(s.recv, "big.bin"))
    expect(0 < size <= 256 * 1024, "partial file %d" % size)
    entries = main_log_entries(s.work)
    expect(entries and entries[0][0] == "big.bin" and entries[0][1] == size, "main log: %r" % entries)
    expect(any(m.startswith("Disk write error") for m in run.messages()), run.messages())


# --- Bounded time -----------------------------------------------------------------
# The probe build scales the header and subpacket time limits down to a
# second (KOBALIN_PROBE_HEADER_MS), so each case shows in seconds the bound
# that holds in minutes at full scale. Each must end well before its limit.

SCALED = {"KOBALIN_PROBE_HEADER_MS": "1000"}


def keep_sending(run, chunk, every, limit):
    """Sends `chunk` every `every` seconds until kobalin exits; its exit code."""
    end = time.monotonic() + limit
    while run.proc.poll() is None and time.monotonic() < end:
        run.line.send(chunk)
        run.line.buf.clear()
        r, _, _ = select.select([run.line.sock], [], [], every)
        if r:
            try:
                if not run.line.sock.recv(65536):
                    break
            except OSError:
                break
    return run.wait(limit)


@case
def garbage_trickle_receiver(s):
    """A byte now and then, never a header: the receiver gives up."""
    run = s.rz(env=SCALED)
    code = keep_sending(run, b"x", 0.2, 120)
    expect(code == 1, "exit code %d" % code)
    expect(any(m == "Header is FUBAR " for m in run.messages()), run.messages())


@case
def zpad_stream_receiver(s):
    """An endless run of ZPAD, which the search reads past without counting."""
    run = s.rz(env=SCALED)
    code = keep_sending(run, b"*" * 64, 0.05, 120)
    expect(code == 1, "exit code %d" % code)


@case
def header_storms_receiver(s):
    """ZSINIT before any file, ZFILE again and again within a file, ZEOF at
    wrong places, empty subpackets at full speed: each storm ends the batch."""
    zsinit = bin_header(ZSINIT) + subpacket(b"\0", ZCRCW)
    storms = [
        ("zsinit", None, zsinit),
        ("zfile", "storm.bin", bin_header(ZFILE) + subpacket(file_info("storm.bin", 100), ZCRCW)),
        ("zeof", "storm.bin", bin_header(ZEOF, pos(5))),
        ("empty", "storm.bin", subpacket(b"", ZCRCG) * 50),
    ]
    for what, name, storm in storms:
        for f in os.listdir(s.recv):
            os.unlink(os.path.join(s.recv, f))
        run = s.rz(env=SCALED)
        answer_challenge(run.line)
        if name is not None:
            h = offer(run.line, file_info(name, 100))
            expect(h is not None and h[0] == ZRPOS, "%s: offer not taken: %r" % (what, h))
            if what == "empty":
                run.line.send(bin_header(ZDATA, pos(0)))
        code = keep_sending(run, storm, 0.01, 120)
        expect(code == 1, "%s: exit code %d" % (what, code))


@case
def same_offer_for_ever(s):
    """A complete file offered again and again is skipped each time; the
    batch, which no longer moves, ends after its stall limit."""
    with open(os.path.join(s.recv, "DONE.TXT"), "wb") as f:
        f.write(b"d" * 100)
    run = s.rz(env=dict(SCALED, KOBALIN_PROBE_STALL_MS="3000"))
    answer_challenge(run.line)
    started = time.monotonic()
    while run.proc.poll() is None and time.monotonic() - started < 120:
        h = offer(run.line, file_info("done.txt", 100))
        if h is None or h[0] in (CANCELLED, ZRINIT):
            break  # past its stall limit the receiver reads no more offers
        expect(h[0] == ZSKIP, "complete file not skipped: %r" % (h,))
    expect(time.monotonic() - started > 2, "ended before its stall limit")
    code = run.wait(120)
    expect(code == 1, "exit code %d" % code)
    expect(read(os.path.join(s.recv, "DONE.TXT")) == b"d" * 100, "file changed")


@case
def attention_pauses(s):
    """An attention string of 32 pause bytes (64 s at each error) is cut to a
    few seconds per send, and a carrier loss during the pause ends the run."""
    run = s.rz()
    answer_challenge(run.line)
    run.line.send(bin_header(ZSINIT) + subpacket(b"\xde" * 32, ZCRCW))
    h = run.line.header()
    expect(h is not None and h[0] == ZACK, "ZSINIT not taken: %r" % (h,))
    h = offer(run.line, file_info("attn.bin", 1000))
    expect(h is not None and h[0] == ZRPOS, "offer: %r" % (h,))
    sent = time.monotonic()
    run.line.send(bin_header(ZDATA, pos(500)))  # a bad position: attention, then ZRPOS
    h = run.line.header(40)
    waited = time.monotonic() - sent
    expect(h is not None and h[0] == ZRPOS, "no ZRPOS after the attention: %r" % (h,))
    expect(waited < 20, "attention held the receiver %.1f s" % waited)
    run.line.send(bin_header(ZDATA, pos(500)))
    time.sleep(0.5)  # inside the pauses
    run.line.sock.shutdown(socket.SHUT_RDWR)
    code = run.wait(20)
    expect(code == 1, "exit code %d" % code)


# --- kobalin sending to a hostile receiver ---------------------------------------------

RINIT = hex_header(ZRINIT, bytes([0, 0, 0, CANFDX | CANOVIO | CANFC32]))


def await_offer(line, timeout=30):
    """Answers ZRQINIT with ZRINIT until kobalin offers a file: the file
    information, or None when none comes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        h = line.header(max(0.1, deadline - time.monotonic()))
        if h is None:
            return None
        if h[0] == ZRQINIT:
            line.send(RINIT)
        elif h[0] == ZFILE:
            d = line.data(h[2] == ZBIN32)
            return d[0] if d else None
        elif h[0] == ZFIN:
            line.send(hex_header(ZFIN))
            return None
    return None


def sz(s, names, **kw):
    s.before()
    return Run(s.bindir, s.work, ["SZ"] + names, **kw)


def sent_status(s, name):
    for e in main_log_entries(s.work):
        if e[0] == name:
            return e[2]
    return None


@case
def sender_hostile_answers(s):
    """ZFIN in answer to ZFILE, and storms of ZRPOS, ZRINIT, ZACK at the end of
    the file and unknown headers from a receiver: the file is not counted as
    sent, the run ends with exit code 1 well within its bound."""
    with open(os.path.join(s.work, "SEND.BIN"), "wb") as f:
        f.write(os.urandom(5000))

    def zfin(line):
        line.send(hex_header(ZFIN))
        return run.wait(60)

    def storm(header, first=None):
        def play(line):
            if first is not None:
                line.send(first)
            return keep_sending(run, header, 0.01, 120)
        return play

    def ack_at_eof(line):
        line.send(hex_header(ZRPOS, pos(0)))
        while True:
            h = line.header()
            if h is None:
                return run.wait(60)
            if h[0] == ZEOF:
                break
        return keep_sending(run, hex_header(ZACK, pos(5000)), 0.01, 120)

    table = [
        ("ZFIN", zfin, "R-ZCAN"),
        ("ZRPOS storm", storm(hex_header(ZRPOS, pos(0))), "UNKNOWN"),
        ("ZRINIT storm", storm(RINIT), "UNKNOWN"),
        ("ZACK at the end", ack_at_eof, "UNKNOWN"),
        ("unknown headers", storm(hex_header(ZFREECNT), hex_header(ZRPOS, pos(0))), "UNKNOWN"),
    ]
    for what, play, status in table:
        for f in ("KOBALIN.LOG", "DSZ.LOG"):
            if os.path.exists(os.path.join(s.work, f)):
                os.unlink(os.path.join(s.work, f))
        run = sz(s, ["SEND.BIN"], env=SCALED)
        info = await_offer(run.line)
        expect(info is not None and info.startswith(b"SEND.BIN\0"), "%s: offer %r" % (what, info))
        code = play(run.line)
        expect(code == 1, "%s: exit code %d" % (what, code))
        expect(sent_status(s, "SEND.BIN") == status,
               "%s: logged %r" % (what, sent_status(s, "SEND.BIN")))
        expect(dsz_entries(s.work) == [], "%s: DSZ log %r" % (what, dsz_entries(s.work)))


@case
def sender_garbage_trickle(s):
    """A receiver that sends a byte now and then instead of ZRINIT."""
    with open(os.path.join(s.work, "SEND.BIN"), "wb") as f:
        f.write(b"x" * 100)
    run = sz(s, ["SEND.BIN"], env=SCALED)
    code = keep_sending(run, b"x", 0.2, 120)
    expect(code == 1, "exit code %d" % code)


@case
def send_past_two_gigabytes(s):
    """A file of 3 GiB (sparse) goes out with its true length and positions."""
    size = 3 << 30
    tail = os.urandom(1000)
    sparse(os.path.join(s.work, "BIG.BIN"), size, tail)
    run = sz(s, ["BIG.BIN"])
    info = await_offer(run.line)
    expect(info is not None and info.split(b"\0")[1].split(b" ")[0] == str(size).encode(),
           "file information %r" % (info[:40] if info else None))
    run.line.send(hex_header(ZRPOS, pos(size - 1000)))
    h = run.line.header()
    expect(h is not None and h[0] == ZDATA and header_pos(h[1]) == size - 1000, "ZDATA %r" % (h,))
    got = bytearray()
    while True:
        d = run.line.data(h[2] == ZBIN32)
        expect(d is not None, "subpacket")
        got += d[0]
        if d[1] == ZCRCE:
            break
    expect(bytes(got) == tail, "data past 2^31 differs")
    h = run.line.header()
    expect(h is not None and h[0] == ZEOF and header_pos(h[1]) == size & 0xFFFFFFFF, "ZEOF %r" % (h,))
    run.line.send(RINIT)
    expect(await_offer(run.line) is None, "another offer")  # answers ZRQINIT and ZFIN
    code = run.wait(60)
    expect(code == 0, "exit code %d" % code)
    expect(main_log_entries(s.work) == [("BIG.BIN", size, "SENT")], main_log_entries(s.work))


@case
def send_beyond_four_gigabytes(s):
    """A file past 4 GiB - 1 is refused with a clear reason; the next is sent."""
    sparse(os.path.join(s.work, "HUGE.BIN"), 5 << 30)
    with open(os.path.join(s.work, "SMALL.BIN"), "wb") as f:
        f.write(b"small")
    run = sz(s, ["HUGE.BIN", "SMALL.BIN"])
    info = await_offer(run.line)
    expect(info is not None and info.startswith(b"SMALL.BIN\0"), "offered %r" % (info[:20] if info else None))
    run.line.send(hex_header(ZSKIP))
    await_offer(run.line)
    code = run.wait(60)
    expect(code == 1, "exit code %d" % code)
    expect(any("Unable to find/open file" in m for m in run.messages()), run.messages())


def run_case(name, bindir):
    s = Scene(bindir)
    try:
        CASES[name](s)
    finally:
        s.cleanup()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bin", required=True, help="build directory with kobalin and kobalin_probe")
    p.add_argument("--list", action="store_true")
    p.add_argument("case", nargs="?")
    a = p.parse_args()
    if a.list:
        print("\n".join(CASES))
        return 0
    if a.case not in CASES:
        print("unknown case %r" % a.case, file=sys.stderr)
        return 2
    try:
        run_case(a.case, a.bin)
    except Failure as e:
        print("FAILED %s: %s" % (a.case, e), file=sys.stderr)
        return 1
    print("ok %s" % a.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())

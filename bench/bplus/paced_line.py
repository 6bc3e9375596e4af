"""A small paced serial line between two programs, for the B+ benchmark when
the shared relay (bench/relay/relay.py) is not in the tree.

Each program gets one end of a socketpair as standard input and output.
Bytes go across at the line rate (10 bits a byte), at most `buffer` of them
wait in each direction (the far program meets back-pressure beyond that),
and each bit is flipped with probability `ber`. `run()` takes the same
arguments as the shared relay's and returns the parts of its result the
benchmark reads: the exit codes, the seconds and the bits flipped each way.
"""
import os, random, select, signal, socket, subprocess, time


def _spawn(argv, sock, env, log):
    err = open(log, "ab") if log else None
    try:
        return subprocess.Popen(argv, stdin=sock.fileno(), stdout=sock.fileno(), stderr=err,
                                env=env, close_fds=True)
    finally:
        if err:
            err.close()


class _Direction:
    def __init__(self, src, dst, byte_rate, buffer, ber, rng):
        self.src, self.dst = src, dst
        self.byte_rate, self.buffer, self.ber, self.rng = byte_rate, buffer, ber, rng
        self.held = bytearray()
        self.credit = 0.0
        self.last = time.monotonic()
        self.flipped = 0
        self.open = True

    def _spoil(self, data):
        if self.ber <= 0:
            return data
        data = bytearray(data)
        bits = len(data) * 8
        # The gaps between flipped bits are geometric: one draw per error.
        at = int(self.rng.expovariate(self.ber))
        while at < bits:
            data[at // 8] ^= 1 << (at % 8)
            self.flipped += 1
            at += 1 + int(self.rng.expovariate(self.ber))
        return bytes(data)

    def take(self):
        room = self.buffer - len(self.held)
        if room <= 0:
            return
        try:
            data = self.src.recv(room)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.open = False
            return
        self.held += self._spoil(data)

    def give(self, now):
        # A line idle for a while does not send a burst after: 20 ms at most.
        self.credit = min(self.credit + (now - self.last) * self.byte_rate, max(64.0, self.byte_rate * 0.02))
        self.last = now
        count = min(int(self.credit), len(self.held))
        if count <= 0:
            return
        try:
            sent = self.dst.send(bytes(self.held[:count]))
        except (BlockingIOError, BrokenPipeError, ConnectionResetError):
            return
        del self.held[:sent]
        self.credit -= sent


def run(a, b, rate=115200, buffer=4096, ber=0.0, seed=1, a_env=None, b_env=None, timeout=600.0,
        log=None, **_ignored):
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    a_mine, a_theirs = socket.socketpair()
    b_mine, b_theirs = socket.socketpair()
    for s in (a_mine, b_mine):
        s.setblocking(False)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    start = time.monotonic()
    procs = [_spawn(a, a_theirs, dict(os.environ, **(a_env or {})), log),
             _spawn(b, b_theirs, dict(os.environ, **(b_env or {})), log)]
    a_theirs.close()
    b_theirs.close()
    rng = random.Random(seed)
    directions = [_Direction(a_mine, b_mine, rate / 10.0, buffer, ber, rng),
                  _Direction(b_mine, a_mine, rate / 10.0, buffer, ber, rng)]
    ended = [None, None]
    while time.monotonic() - start < timeout:
        now = time.monotonic()
        for i, p in enumerate(procs):
            if ended[i] is None and p.poll() is not None:
                ended[i] = now
        if all(e is not None for e in ended):
            break
        # The other one gets a few seconds after the first has ended.
        if any(e is not None and now - e > 5 for e in ended):
            break
        readers = [d.src for d in directions if d.open and len(d.held) < d.buffer]
        select.select(readers, [], [], 0.001)
        for d in directions:
            if d.open:
                d.take()
            d.give(time.monotonic())
    for p in procs:
        if p.poll() is None:
            p.kill()
        p.wait()
    a_mine.close()
    b_mine.close()
    return {"exit": [p.returncode for p in procs], "seconds": time.monotonic() - start,
            "flipped": [d.flipped for d in directions]}

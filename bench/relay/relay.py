#!/usr/bin/env python3
"""A serial line between two programs, for benchmarks.

Runs two commands, A and B, each with its end of the line on standard input
and output, and carries the bytes between them the way a serial line does:
at most `--buffer` bytes wait in each direction (what a UART driver and a
modem would hold), they leave at the line rate (10 bits a byte: start, 8
data, stop), and bits may be flipped at a set error rate. A program that
writes faster than the line meets back-pressure, as it would on a real port:
the descriptor it writes to stops taking bytes.

The ends can be pipes, socketpairs or pseudo-terminals; their kernel
buffers are made as small as the kernel allows, so the bound is the relay's
and not the kernel's. `--direct` joins the two programs with no relay at
all (an unpaced reference).

Reports the exit codes, the elapsed time, each program's CPU seconds (user
+ system, from wait4), the bytes carried each way and the longest silence
in each direction while data was flowing. As a module, `run()` does the same
and returns a dict.

    relay.py --rate 115200 --link pty -a 'sb -k file' -b 'rb'
    relay.py --rate 115200 --ber 1e-5 --json --a-cwd out/ -a '...' -b '...'
"""
import argparse, errno, fcntl, json, math, os, pty, random, select, shlex, signal, socket, sys, termios, time, tty

F_SETPIPE_SZ = 1031
LINKS = ("socketpair", "pipe", "pty")
TICK = 0.002   # the line is served at most this often: bytes leave in ~2 ms pieces
SETTLE = 0.2   # after a program ends, its last bytes are waited for this long
SLACK = 0.05   # a relay woken this late (a loaded machine) still sends what was due


def _small_socket(s, size):
    for opt in (socket.SO_SNDBUF, socket.SO_RCVBUF):
        try:
            s.setsockopt(socket.SOL_SOCKET, opt, size)
        except OSError:
            pass


def _small_pipe(fd, size):
    try:
        fcntl.fcntl(fd, F_SETPIPE_SZ, max(size, 4096))
    except OSError:
        pass


def _nonblock(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


class End:
    """One program's end of the line: the descriptors the child gets (its
    stdin and stdout) and the relay's read and write descriptors."""

    def __init__(self, link, kernel_buffer):
        self.child_in = self.child_out = None
        self.rfd = self.wfd = None
        self.is_socket = False
        self.held = None            # a pty slave the relay keeps open
        self.exited = None          # when the program on this end ended
        if link == "socketpair":
            ours, theirs = socket.socketpair()
            _small_socket(ours, kernel_buffer)
            _small_socket(theirs, kernel_buffer)
            self._keep = (ours, theirs)
            self.rfd = self.wfd = ours.fileno()
            self.child_in = self.child_out = theirs.fileno()
            self.is_socket = True
        elif link == "pipe":
            to_child_r, to_child_w = os.pipe()
            from_child_r, from_child_w = os.pipe()
            for fd in (to_child_w, from_child_w):
                _small_pipe(fd, kernel_buffer)
            self.child_in, self.wfd = to_child_r, to_child_w
            self.rfd, self.child_out = from_child_r, from_child_w
        elif link == "pty":
            master, slave = pty.openpty()
            tty.setraw(slave)
            self.rfd = self.wfd = master
            self.child_in = self.child_out = slave
        else:
            raise ValueError("link must be one of " + ", ".join(LINKS))

    def close_child_side(self):
        if self.is_socket:
            self._keep[1].close()
            self._keep = (self._keep[0],)
            return
        if self.child_in == self.child_out and self.rfd == self.wfd:
            # A pty: the relay holds the slave too. When the last slave
            # closes, Linux may drop what the program wrote just before it
            # ended (its last ACK); the program's exit ends its input instead.
            self.held = self.child_in
            return
        for fd in {self.child_in, self.child_out}:
            os.close(fd)

    def close_write(self):
        """Tells the program the far side has gone (EOF or hang-up)."""
        if self.wfd is None:
            return
        if self.is_socket:
            try:
                self._keep[0].shutdown(socket.SHUT_WR)
            except OSError:
                pass
        elif self.wfd != self.rfd:
            os.close(self.wfd)
        else:
            # A pty has one descriptor for both ways: closing it is the
            # hang-up. The program it came from has ended, so nothing is
            # lost the other way.
            os.close(self.rfd)
            self.rfd = None
        self.wfd = None

    def close(self):
        for fd in {self.rfd, self.wfd} - {None}:
            if not self.is_socket:
                try:
                    os.close(fd)
                except OSError:
                    pass
        if self.is_socket:
            self._keep[0].close()
        if self.held is not None:
            os.close(self.held)
            self.held = None
        self.rfd = self.wfd = None


class Direction:
    """Bytes from one end to the other: a bounded queue, a pace, noise."""

    def __init__(self, src, dst, byte_rate, buffer, ber, rng, trace, name):
        self.src, self.dst = src, dst
        self.byte_rate = byte_rate
        self.buffer = buffer
        self.queue = bytearray()
        self.open = True            # the source may still send
        self.next_time = 0.0        # when the line can take the next byte
        self.carried = 0
        self.flipped = 0
        self.first = self.last = None
        self.longest_gap = 0.0
        self.trace = trace
        self.name = name
        self.rng = rng
        self.p_byte = 1 - (1 - ber) ** 8 if ber > 0 else 0.0
        self.until_error = self._gap()

    def _gap(self):
        if not self.p_byte:
            return math.inf
        if self.p_byte >= 1:
            return 0
        return int(math.log(1 - self.rng.random()) / math.log(1 - self.p_byte))

    def spoil(self, data):
        if not self.p_byte:
            return data
        data = bytearray(data)
        i = self.until_error
        while i < len(data):
            data[i] ^= 1 << self.rng.randrange(8)
            self.flipped += 1
            i += 1 + self._gap()
        self.until_error = i - len(data)
        return bytes(data)

    def wants_input(self):
        if self.src.rfd is None:
            self.open = False
        return self.open and len(self.queue) < self.buffer

    def take(self):
        try:
            data = os.read(self.src.rfd, self.buffer - len(self.queue))
        except BlockingIOError:
            # Its program has ended and nothing more came for a while (the
            # pty hands on what was written last a little later).
            if self.src.exited is not None and time.monotonic() - self.src.exited > SETTLE:
                self.open = False
            return
        except OSError as e:
            if e.errno not in (errno.EIO, errno.ECONNRESET):
                raise
            data = b""
        if not data:
            self.open = False
            return
        if not self.queue:
            # An idle line starts at once, without credit for the silence.
            self.next_time = max(self.next_time, time.monotonic())
        self.queue += self.spoil(data)

    def due(self, now):
        """Bytes the line has sent by `now`."""
        if not self.queue or self.dst.wfd is None:
            return 0
        if not self.byte_rate:
            return len(self.queue)
        if now < self.next_time:
            return 0
        return min(len(self.queue), 1 + int((now - self.next_time) * self.byte_rate))

    def give(self, now):
        n = self.due(now)
        if not n:
            return
        try:
            w = os.write(self.dst.wfd, bytes(self.queue[:n]))
        except BlockingIOError:
            w = 0
        except OSError as e:
            if e.errno not in (errno.EPIPE, errno.EIO, errno.ECONNRESET):
                raise
            self.queue.clear()  # nobody left to hear it
            self.dst.close_write()
            return
        if w <= 0:
            # The far program is not reading: the line waits with it.
            self.next_time = max(self.next_time, now)
            return
        del self.queue[:w]
        if self.byte_rate:
            # A late wake-up keeps its credit, a stall does not.
            self.next_time = max(self.next_time, now - SLACK) + w / self.byte_rate
        if self.last is not None:
            self.longest_gap = max(self.longest_gap, now - self.last)
        if self.first is None:
            self.first = now
        self.last = now
        self.carried += w
        if self.trace:
            self.trace.write("%.6f %s %d %d\n" % (now, self.name, w, len(self.queue)))

    def wakeup(self, now):
        """Seconds until this direction has something to do on its own
        (None: it waits for a descriptor, or for nothing)."""
        if not self.queue or self.dst.wfd is None or not self.byte_rate or self.due(now):
            return None
        return max(TICK, self.next_time - now)


def _spawn(argv, end, cwd, env, log):
    def child():
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # Python ignores it; the programs must not
        os.setsid()
        os.dup2(end.child_in, 0)
        os.dup2(end.child_out, 1)
        if log is not None:
            os.dup2(log, 2)
        os.closerange(3, 1024)
        if cwd:
            os.chdir(cwd)
        os.execvpe(argv[0], argv, env)

    pid = os.fork()
    if pid == 0:
        try:
            child()
        finally:
            os._exit(127)
    return pid


def run(a, b, rate=115200, buffer=4096, ber=0.0, seed=1, link="socketpair", direct=False,
        timeout=600.0, grace=5.0, a_cwd=None, b_cwd=None, a_env=None, b_env=None, log=None,
        trace=None):
    """Runs argv lists `a` and `b` joined by the line; returns a dict.

    After one program ends the other has `grace` seconds to end too (a
    Ymodem receiver waits for the next file) before it is killed; `timeout`
    bounds the whole run. `log` is a path for both programs' standard error.
    """
    env_a = dict(os.environ, **(a_env or {}))
    env_b = dict(os.environ, **(b_env or {}))
    log_fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log else None
    trace_f = open(trace, "w") if trace else None
    kernel_buffer = max(1024, min(buffer, 65536))
    directions = []
    if direct:
        if link == "socketpair":
            sa, sb = socket.socketpair()
            ends = [type("E", (), {"child_in": sa.fileno(), "child_out": sa.fileno()})(),
                    type("E", (), {"child_in": sb.fileno(), "child_out": sb.fileno()})()]
            keep = [sa, sb]
        elif link == "pipe":
            ab_r, ab_w = os.pipe()
            ba_r, ba_w = os.pipe()
            ends = [type("E", (), {"child_in": ba_r, "child_out": ab_w})(),
                    type("E", (), {"child_in": ab_r, "child_out": ba_w})()]
            keep = [ab_r, ab_w, ba_r, ba_w]
        else:
            master, slave = pty.openpty()
            tty.setraw(slave)
            ends = [type("E", (), {"child_in": master, "child_out": master})(),
                    type("E", (), {"child_in": slave, "child_out": slave})()]
            keep = [master, slave]
    else:
        ends = [End(link, kernel_buffer), End(link, kernel_buffer)]
        rng = random.Random(seed)
        byte_rate = rate / 10.0 if rate else 0.0
        directions = [Direction(ends[0], ends[1], byte_rate, buffer, ber, rng, trace_f, "a>b"),
                      Direction(ends[1], ends[0], byte_rate, buffer, ber, rng, trace_f, "b>a")]

    start = time.monotonic()
    pids = [_spawn(a, ends[0], a_cwd, env_a, log_fd), _spawn(b, ends[1], b_cwd, env_b, log_fd)]
    if direct:
        for k in keep:
            if isinstance(k, int):
                os.close(k)
            else:
                k.close()
    else:
        for e in ends:
            e.close_child_side()
            _nonblock(e.rfd)
            if e.wfd != e.rfd:
                _nonblock(e.wfd)
    if log_fd is not None:
        os.close(log_fd)

    status = [None, None]
    cpu = [0.0, 0.0]
    ended = [None, None]
    killed = [False, False]

    def reap(block=False):
        for i, pid in enumerate(pids):
            if status[i] is not None:
                continue
            got, st, usage = os.wait4(pid, 0 if block else os.WNOHANG)
            if got == pid:
                status[i] = os.waitstatus_to_exitcode(st)
                cpu[i] = usage.ru_utime + usage.ru_stime
                ended[i] = time.monotonic()

    def kill_late(now):
        first_end = min([t for t in ended if t is not None], default=None)
        for i, pid in enumerate(pids):
            if status[i] is None and (now - start > timeout or
                                      (first_end is not None and now - first_end > grace)):
                killed[i] = True
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    while None in status:
        now = time.monotonic()
        if direct:
            time.sleep(0.005)
        else:
            readers = [d.src.rfd for d in directions if d.wants_input()]
            writers = [d.dst.wfd for d in directions if d.queue and d.dst.wfd is not None and
                       d.due(now)]
            waits = [w for w in (d.wakeup(now) for d in directions) if w is not None]
            timeout_s = min(waits + [0.05])
            r, w, _ = select.select(readers, writers, [], timeout_s)
            for d in directions:
                if d.wants_input() and d.src.rfd in r:
                    d.take()
            now = time.monotonic()
            for d in directions:
                d.give(now)
                if not d.open and not d.queue:
                    d.dst.close_write()
        reap()
        if not direct:
            for i, e in enumerate(ends):
                if status[i] is not None and e.exited is None:
                    e.exited = ended[i]
            for d in directions:
                if d.src.exited is not None and d.wants_input():
                    d.take()
        kill_late(time.monotonic())
    for e in ends if not direct else []:
        e.close()
    if trace_f:
        trace_f.close()
    finish = max(ended)
    result = {
        "exit": status, "killed": killed, "cpu": cpu,
        "seconds": finish - start,
        "ended": [t - start for t in ended],
        "link": link, "rate": rate, "buffer": buffer, "ber": ber, "direct": direct,
    }
    if directions:
        result["carried"] = [d.carried for d in directions]
        result["flipped"] = [d.flipped for d in directions]
        result["longest_gap"] = [d.longest_gap for d in directions]
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="Exit status: 0 when both programs exited with 0, else 1.")
    ap.add_argument("-a", required=True, metavar="CMD", help="program A (a shell-quoted command line)")
    ap.add_argument("-b", required=True, metavar="CMD", help="program B")
    ap.add_argument("--a-cwd", metavar="DIR", help="working directory of A")
    ap.add_argument("--b-cwd", metavar="DIR", help="working directory of B")
    ap.add_argument("--rate", type=int, default=115200, help="line rate in bit/s, 10 bits a byte; 0: unpaced (default 115200)")
    ap.add_argument("--buffer", type=int, default=4096, help="bytes held per direction (default 4096)")
    ap.add_argument("--ber", type=float, default=0.0, help="bit-error rate, per bit (default 0)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the bit errors (default 1)")
    ap.add_argument("--link", choices=LINKS, default="socketpair", help="what each program's end is (default socketpair)")
    ap.add_argument("--direct", action="store_true", help="join A and B with no relay: no pace, no bound, no errors")
    ap.add_argument("--timeout", type=float, default=600, help="seconds before both are killed (default 600)")
    ap.add_argument("--grace", type=float, default=5, help="seconds the second program gets after the first ends (default 5)")
    ap.add_argument("--log", metavar="FILE", help="append both programs' standard error here (default: inherited)")
    ap.add_argument("--trace", metavar="FILE", help="write a line per write to a program: time, direction, bytes, bytes still queued")
    ap.add_argument("--json", action="store_true", help="print the result as JSON")
    args = ap.parse_args()
    if args.direct and (args.ber or args.trace):
        ap.error("--direct carries no errors and writes no trace")
    if args.buffer < 1:
        ap.error("--buffer must be at least 1")
    r = run(shlex.split(args.a), shlex.split(args.b), rate=args.rate, buffer=args.buffer, ber=args.ber,
            seed=args.seed, link=args.link, direct=args.direct, timeout=args.timeout, grace=args.grace,
            a_cwd=args.a_cwd, b_cwd=args.b_cwd, log=args.log, trace=args.trace)
    if args.json:
        print(json.dumps(r))
    else:
        print("exit A %s B %s%s  %.2f s  CPU A %.2f s B %.2f s" % (
            r["exit"][0], r["exit"][1],
            "".join(" (%s killed)" % n for n, k in zip("AB", r["killed"]) if k),
            r["seconds"], r["cpu"][0], r["cpu"][1]))
        if "carried" in r:
            print("A>B %d bytes (%d flipped, longest silence %.2f s)  B>A %d bytes (%d flipped, longest silence %.2f s)" % (
                r["carried"][0], r["flipped"][0], r["longest_gap"][0],
                r["carried"][1], r["flipped"][1], r["longest_gap"][1]))
    sys.exit(0 if r["exit"] == [0, 0] else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Xmodem/Ymodem benchmark: Pixvane against lrzsz, in the same run.

Each pair of programs talks through a relay of our own that forwards bytes
at a set line rate (10 bits a byte) and can flip bits at a set error rate.
Efficiency = file bytes per second / (line rate / 10). An unpaced round over
a plain socketpair gives MB/s and the CPU seconds of each program.
"""
import argparse, os, random, resource, select, shutil, socket, subprocess, sys, tempfile, threading, time

SUB = 0x1A


def relay(a, b, rate, ber, seed, stop):
    """Forwards a<->b at `rate` bits/s (10 bits a byte), flipping bits."""
    rng = random.Random(seed)
    byte_rate = rate / 10.0 if rate else 0
    queues = {a: bytearray(), b: bytearray()}
    other = {a: b, b: a}
    open_ = {a: True, b: True}
    credit = {a: 0.0, b: 0.0}
    last = time.monotonic()
    p_byte = 1 - (1 - ber) ** 8 if ber else 0
    while not stop.is_set():
        readers = [s for s in (a, b) if open_[s]]
        if not readers and not queues[a] and not queues[b]:
            break
        r, _, _ = select.select(readers, [], [], 0.002)
        for s in r:
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                open_[s] = False
                continue
            if p_byte:
                data = bytearray(data)
                for i in range(len(data)):
                    if rng.random() < p_byte:
                        data[i] ^= 1 << rng.randrange(8)
            queues[s] += data
        now = time.monotonic()
        for s in (a, b):
            q = queues[s]
            if not q:
                credit[s] = 0.0
                continue
            if byte_rate:
                credit[s] = min(credit[s] + byte_rate * (now - last), byte_rate / 20 + 16)
                n = min(len(q), int(credit[s]))
            else:
                n = len(q)
            if n:
                try:
                    w = other[s].send(bytes(q[:n]))
                except (BlockingIOError, OSError):
                    w = 0
                del q[:w]
                credit[s] -= w
            if not open_[s] and not q:
                try:
                    other[s].shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        last = now


def spawn(argv, fd, cwd, env, pixvane, log):
    if pixvane:
        return subprocess.Popen(argv, cwd=cwd, env=env, pass_fds=[fd], stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log)
    return subprocess.Popen(argv, cwd=cwd, env=env, stdin=fd, stdout=fd, stderr=log)


def wait_with_rusage(proc, deadline):
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage.ru_utime + usage.ru_stime, time.monotonic()
        if time.monotonic() > deadline:
            proc.kill()
            _, status, usage = os.wait4(proc.pid, 0)
            return "timeout", usage.ru_utime + usage.ru_stime, time.monotonic()
        time.sleep(0.005)


# (label, sender argv, receiver argv, which side is pixvane, padded result)
def cases(pixvane, f, name):
    pv = [pixvane, "-w0", "-f{recv}"]
    return {
        "Ymodem-G": [
            ("pixvane sg -> pixvane rg", pv + ["sg", f], pv + ["rg"], "both", True),
            ("lrzsz sb -> pixvane rg", ["sb", "-q", f], pv + ["rg"], "recv", True),
        ],
        "batch Ymodem": [
            ("pixvane sb -> lrzsz rb", pv + ["sb", f], ["rb", "-q"], "send", False),
            ("lrzsz sb -k -> pixvane rb", ["sb", "-k", "-q", f], pv + ["rb"], "recv", True),
            ("lrzsz sb -k -> lrzsz rb", ["sb", "-k", "-q", f], ["rb", "-q"], "none", False),
        ],
        "Xmodem-1K": [
            ("pixvane so -> lrzsz rx -c", pv + ["so", f], ["rx", "-c", "-q", name], "send", True),
            ("lrzsz sx -k -> pixvane ro", ["sx", "-k", "-q", f], pv + ["ro", name], "recv", True),
            ("lrzsz sx -k -> lrzsz rx -c", ["sx", "-k", "-q", f], ["rx", "-c", "-q", name], "none", True),
        ],
        "Xmodem": [
            ("pixvane sx -> lrzsz rx -c", pv + ["sx", f], ["rx", "-c", "-q", name], "send", True),
            ("lrzsz sx -> pixvane rx", ["sx", "-q", f], pv + ["rx", name], "recv", True),
            ("lrzsz sx -> lrzsz rx -c", ["sx", "-q", f], ["rx", "-c", "-q", name], "none", True),
        ],
    }


def run_one(work, label, sender, receiver, pix_side, padded, original, rate, ber, seed, timeout):
    os.makedirs(os.path.join(work, "recv"))
    env = dict(os.environ, PIXVANE_SCREEN="none", PIXVANE_TERMINAL="0")
    s1, s2 = socket.socketpair()
    fds = [s1, s2]
    stop = threading.Event()
    if rate or ber:
        r1, r2 = socket.socketpair()
        fds += [r1, r2]
        relay_thread = threading.Thread(target=relay, args=(s2, r1, rate, ber, seed, stop), daemon=True)
        send_end, recv_end = s1, r2
    else:
        relay_thread = None
        send_end, recv_end = s1, s2
    recv_dir = os.path.join(work, "recv")
    sender = [a.replace("{recv}", recv_dir) for a in sender]
    receiver = [a.replace("{recv}", recv_dir) for a in receiver]
    procs = []
    log = open(os.path.join(work, "log.txt"), "w")
    start = time.monotonic()
    for argv, end, side in ((sender, send_end, "send"), (receiver, recv_end, "recv")):
        is_pix = pix_side in (side, "both")
        e = dict(env, PIXVANE_COM1="fd:%d" % end.fileno()) if is_pix else env
        procs.append((spawn(argv, end.fileno(), os.path.join(work, "recv") if not is_pix else work, e, is_pix, log), is_pix))
    send_end.close()
    recv_end.close()
    if relay_thread:
        relay_thread.start()
    deadline = start + timeout
    results = [wait_with_rusage(p, deadline) for p, _ in procs]
    stop.set()
    if relay_thread:
        relay_thread.join()
    for s in fds:
        try:
            s.close()
        except OSError:
            pass
    seconds = max(r[2] for r in results) - start
    # The one file in recv/ (Pixvane stores it under its 8.3 name).
    names = os.listdir(os.path.join(work, "recv"))
    got = open(os.path.join(work, "recv", names[0]), "rb").read() if len(names) == 1 else b""
    data = original[1]
    if padded:
        intact = got[:len(data)] == data and all(c == SUB for c in got[len(data):])
    else:
        intact = got == data
    completed = all(r[0] == 0 for r in results)
    cpu = {("pixvane" if is_pix else "lrzsz") + "-" + side: r[1]
           for (p, is_pix), r, side in zip(procs, results, ("send", "recv"))}
    return dict(label=label, completed=completed, intact=intact, seconds=seconds,
                exit=[r[0] for r in results], cpu=cpu, bytes=len(data))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pixvane", default=os.path.join(os.path.dirname(__file__), "../../build/pixvane"))
    ap.add_argument("--rate", type=int, default=115200)
    ap.add_argument("--size", type=int, default=300 * 1024)
    ap.add_argument("--unpaced-size", type=int, default=1024 * 1024)
    ap.add_argument("--ber", type=float, nargs="*", default=[0.0, 1e-5])
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--unpaced-timeout", type=float, default=30)
    ap.add_argument("--only", nargs="*", default=None, help="protocol names to run")
    args = ap.parse_args()
    pixvane = os.path.abspath(args.pixvane)
    root = tempfile.mkdtemp(prefix="xybench-")
    rng = random.Random(1)

    def make_file(size):
        path = os.path.join(root, "data%d.bin" % size)
        data = bytes(rng.getrandbits(8) for _ in range(size))
        open(path, "wb").write(data)
        return path, data

    paced_file = make_file(args.size)
    unpaced_file = make_file(args.unpaced_size)
    rounds = [("paced", args.rate, ber, paced_file) for ber in args.ber]
    rounds.append(("unpaced", 0, 0.0, unpaced_file))
    n = 0
    for kind, rate, ber, original in rounds:
        jobs = []
        for proto, entries in cases(pixvane, original[0], os.path.basename(original[0])).items():
            if args.only and proto not in args.only:
                continue
            for label, snd, rcv, side, padded in entries:
                n += 1
                work = os.path.join(root, "run%d" % n)
                jobs.append((proto, label, threading.Thread()))
                jobs[-1] = (proto, label, work, (snd, rcv, side, padded))
        results = [None] * len(jobs)

        def worker(i, job):
            proto, label, work, (snd, rcv, side, padded) = job
            limit = args.timeout if kind == "paced" else args.unpaced_timeout
            results[i] = (proto, run_one(work, label, snd, rcv, side, padded, original, rate, ber, i + 7, limit))

        # Paced runs go side by side: each is bound by its line, not the CPU.
        # Unpaced runs go one at a time so they do not share the CPU.
        if kind == "paced":
            threads = [threading.Thread(target=worker, args=(i, j)) for i, j in enumerate(jobs)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        else:
            for i, j in enumerate(jobs):
                worker(i, j)
        if kind == "paced":
            print("\n## %d bps, bit-error rate %g, %d-byte file" % (rate, ber, len(original[1])))
            print("| protocol | pair | completed | intact | seconds | efficiency |")
            print("|---|---|---|---|---|---|")
            for proto, r in results:
                eff = r["bytes"] / r["seconds"] / (rate / 10.0) if r["completed"] else 0.0
                print("| %s | %s | %s | %s | %.1f | %.3f |" % (proto, r["label"], "yes" if r["completed"] else
                      "no (%s)" % r["exit"], "yes" if r["intact"] else "no", r["seconds"], eff))
        else:
            print("\n## unpaced socketpair, %d-byte file" % len(original[1]))
            print("| protocol | pair | completed | intact | seconds | MB/s | CPU seconds |")
            print("|---|---|---|---|---|---|---|")
            for proto, r in results:
                mbs = r["bytes"] / r["seconds"] / 1e6 if r["completed"] else 0.0
                cpu = ", ".join("%s %.2f" % kv for kv in sorted(r["cpu"].items()))
                print("| %s | %s | %s | %s | %.2f | %.2f | %s |" % (proto, r["label"], "yes" if r["completed"] else
                      "no (%s)" % r["exit"], "yes" if r["intact"] else "no", r["seconds"], mbs, cpu))
        sys.stdout.flush()
    if os.environ.get("XYBENCH_KEEP"):
        print("kept", root)
    else:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

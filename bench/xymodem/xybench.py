#!/usr/bin/env python3
"""Xmodem/Ymodem benchmark: Pixvane beside lrzsz, in the same run.

Every pair talks through bench/relay: a line with a bounded buffer each way
(a few KiB, as a UART driver or a pty holds), paced at the line rate (10
bits a byte), over pipe, socketpair or pty ends, optionally flipping bits.
A sender that writes faster than the line has to wait for it, as on a real
port. Efficiency = file bytes per second / (line rate / 10); the sender's
CPU seconds stand beside it, as a share of the elapsed time.

The unpaced round joins the two programs by a bare socketpair and gives
MB/s and CPU seconds per MiB; each Pixvane sender is compared with the
lrzsz sender of its group into the same receiver.

Ymodem-G has no independent receiver in lrzsz (its rb never asks for G),
so grecv.py, a small receiver written for this benchmark, stands in.
"""
import argparse, os, random, shutil, sys, tempfile, threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "relay"))
import relay  # noqa: E402

SUB = 0x1A
GRECV = [sys.executable, os.path.join(HERE, "grecv.py")]


def cases(pv_send, pv_recv, f, name):
    """protocol -> [(label, sender argv, receiver argv, padded, reference label)]"""
    return {
        "Ymodem-G": [
            ("pixvane sg -> pixvane rg", pv_send + ["sg", f], pv_recv + ["rg"], True, "lrzsz sb -> pixvane rg"),
            ("pixvane sg -> grecv", pv_send + ["sg", f], GRECV, False, "lrzsz sb -> grecv"),
            ("lrzsz sb -> pixvane rg", ["sb", "-q", f], pv_recv + ["rg"], True, None),
            ("lrzsz sb -> grecv", ["sb", "-q", f], GRECV, False, None),
        ],
        "batch Ymodem": [
            ("pixvane sb -> lrzsz rb", pv_send + ["sb", f], ["rb", "-q"], False, "lrzsz sb -k -> lrzsz rb"),
            ("lrzsz sb -k -> pixvane rb", ["sb", "-k", "-q", f], pv_recv + ["rb"], True, "lrzsz sb -k -> lrzsz rb"),
            ("lrzsz sb -k -> lrzsz rb", ["sb", "-k", "-q", f], ["rb", "-q"], False, None),
        ],
        "Xmodem-1K": [
            ("pixvane so -> lrzsz rx -c", pv_send + ["so", f], ["rx", "-c", "-q", name], True, "lrzsz sx -k -> lrzsz rx -c"),
            ("lrzsz sx -k -> pixvane ro", ["sx", "-k", "-q", f], pv_recv + ["ro", name], True, "lrzsz sx -k -> lrzsz rx -c"),
            ("lrzsz sx -k -> lrzsz rx -c", ["sx", "-k", "-q", f], ["rx", "-c", "-q", name], True, None),
        ],
        "Xmodem": [
            ("pixvane sx -> lrzsz rx -c", pv_send + ["sx", f], ["rx", "-c", "-q", name], True, "lrzsz sx -> lrzsz rx -c"),
            ("lrzsz sx -> pixvane rx", ["sx", "-q", f], pv_recv + ["rx", name], True, "lrzsz sx -> lrzsz rx -c"),
            ("lrzsz sx -> lrzsz rx -c", ["sx", "-q", f], ["rx", "-c", "-q", name], True, None),
        ],
    }


# The unpaced round: the 16 MiB comparisons the senders are judged by.
UNPACED = {"pixvane sg -> pixvane rg", "lrzsz sb -> pixvane rg",
           "pixvane sb -> lrzsz rb", "lrzsz sb -k -> lrzsz rb",
           "pixvane so -> lrzsz rx -c", "lrzsz sx -k -> lrzsz rx -c"}


def run_case(work, sender, receiver, padded, original, link, rate, buffer, ber, seed, timeout, direct):
    recv = os.path.join(work, "recv")
    os.makedirs(recv)
    sender = [a.replace("{recv}", recv) for a in sender]
    receiver = [a.replace("{recv}", recv) for a in receiver]
    env = {"PIXVANE_COM1": "stdio", "PIXVANE_SCREEN": "none", "PIXVANE_TERMINAL": "0",
           "DSZLOG": os.path.join(work, "dsz.log")}
    r = relay.run(sender, receiver, rate=rate, buffer=buffer, ber=ber, seed=seed, link=link,
                  direct=direct, timeout=timeout, grace=5, a_cwd=work, b_cwd=recv,
                  a_env=env, b_env=env, log=os.path.join(work, "stderr.txt"))
    names = os.listdir(recv)
    got = open(os.path.join(recv, names[0]), "rb").read() if len(names) == 1 else b""
    data = original[1]
    if padded:
        intact = got[:len(data)] == data and all(c == SUB for c in got[len(data):])
    else:
        intact = got == data
    r["intact"] = intact
    r["completed"] = r["exit"] == [0, 0] and intact
    r["bytes"] = len(data)
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pixvane", default=os.environ.get("PIXVANE_BIN", os.path.join(HERE, "../../build/pixvane")),
                    help="the program (default $PIXVANE_BIN or build/pixvane)")
    ap.add_argument("--rate", type=int, default=115200, help="line rate, bit/s (default 115200)")
    ap.add_argument("--buffer", type=int, default=4096, help="bytes the line holds each way (default 4096)")
    ap.add_argument("--size", type=int, default=1 << 20, help="file size of the paced rounds (default 1 MiB)")
    ap.add_argument("--links", nargs="*", default=list(relay.LINKS), choices=relay.LINKS)
    ap.add_argument("--ber", type=float, nargs="*", default=[0.0], help="bit-error rates of the paced rounds")
    ap.add_argument("--repeat", type=int, default=1, help="runs of each paced pair (default 1)")
    ap.add_argument("--unpaced-size", type=int, default=16 << 20, help="file size of the unpaced round (default 16 MiB)")
    ap.add_argument("--unpaced-repeat", type=int, default=3, help="runs of each unpaced pair, the median shown (default 3)")
    ap.add_argument("--no-paced", action="store_true")
    ap.add_argument("--no-unpaced", action="store_true")
    ap.add_argument("--only", nargs="*", default=None, help="protocol names to run (e.g. Ymodem-G Xmodem-1K)")
    ap.add_argument("--match", default=None, help="run only the pairs whose label holds this text (e.g. 'pixvane sg')")
    ap.add_argument("--timeout", type=float, default=None, help="seconds per paced run (default: 3 x the line time + 30)")
    args = ap.parse_args()
    pixvane = os.path.abspath(args.pixvane)
    if not os.access(pixvane, os.X_OK):
        sys.exit("xybench: no program at %s (set PIXVANE_BIN or --pixvane)" % pixvane)
    root = tempfile.mkdtemp(prefix="xybench-")
    rng = random.Random(1)
    pv_send = [pixvane, "-w0"]
    pv_recv = [pixvane, "-w0", "-f{recv}"]

    def make_file(size):
        path = os.path.join(root, "data%d.bin" % size)
        data = rng.randbytes(size)
        open(path, "wb").write(data)
        return path, data

    counter = [0]

    def work_dir():
        counter[0] += 1
        d = os.path.join(root, "run%d" % counter[0])
        os.makedirs(d)
        return d

    print("# %s, rate %d bit/s, line buffer %d bytes" % (os.path.basename(pixvane), args.rate, args.buffer))
    if not args.no_paced:
        original = make_file(args.size)
        line_time = args.size * 10 / args.rate
        timeout = args.timeout or 3 * line_time + 30
        table = cases(pv_send, pv_recv, original[0], os.path.basename(original[0]))
        for ber in args.ber:
            for link in args.links:
                jobs = [(proto, label, snd, rcv, padded) for proto, entries in table.items()
                        if not args.only or proto in args.only
                        for label, snd, rcv, padded, _ in entries
                        if not args.match or args.match in label
                        for _ in range(args.repeat)]
                results = [None] * len(jobs)

                def worker(i, job):
                    proto, label, snd, rcv, padded = job
                    results[i] = run_case(work_dir(), snd, rcv, padded, original, link, args.rate,
                                          args.buffer, ber, i + 7, timeout, False)

                # Side by side: each run is bound by its line, not the CPU.
                threads = [threading.Thread(target=worker, args=(i, j)) for i, j in enumerate(jobs)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                print("\n## %s, %d bit/s, bit-error rate %g, %d-byte file, %d run(s) each" % (
                    link, args.rate, ber, args.size, args.repeat))
                print("| protocol | pair | completed | seconds | efficiency | sender CPU s | sender CPU % | receiver CPU s |")
                print("|---|---|---|---|---|---|---|---|")
                by_label = {}
                for job, r in zip(jobs, results):
                    by_label.setdefault((job[0], job[1]), []).append(r)
                for (proto, label), rs in by_label.items():
                    ok = [r for r in rs if r["completed"]]
                    secs = sorted(r["seconds"] for r in ok)
                    med = secs[len(secs) // 2] if secs else 0
                    effs = sorted(r["bytes"] / r["seconds"] / (args.rate / 10.0) for r in ok)
                    eff = ("%.3f" % effs[len(effs) // 2] if len(effs) == 1 else
                           "%.3f (%.3f-%.3f)" % (effs[len(effs) // 2], effs[0], effs[-1])) if effs else "-"
                    cpu_s = sorted(r["cpu"][0] for r in rs)
                    cpu_med = cpu_s[len(cpu_s) // 2]
                    pct = max(r["cpu"][0] / r["seconds"] for r in rs) * 100
                    rcpu = sorted(r["cpu"][1] for r in rs)[len(rs) // 2]
                    failed = ["%s/%s" % (r["exit"][0], r["exit"][1]) + ("" if r["intact"] else " damaged")
                              for r in rs if not r["completed"]]
                    done = "%d/%d" % (len(ok), len(rs)) + (" (%s)" % ", ".join(failed) if failed else "")
                    print("| %s | %s | %s | %.1f | %s | %.2f | %.1f | %.2f |" % (
                        proto, label, done, med, eff, cpu_med, pct, rcpu))
                sys.stdout.flush()

    if not args.no_unpaced:
        original = make_file(args.unpaced_size)
        table = cases(pv_send, pv_recv, original[0], os.path.basename(original[0]))
        mib = args.unpaced_size / (1 << 20)
        print("\n## unpaced socketpair, %d-byte file, one run at a time, median of %d" % (
            args.unpaced_size, args.unpaced_repeat))
        print("| protocol | pair | completed | seconds | MB/s | x lrzsz | sender CPU s/MiB | receiver CPU s/MiB |")
        print("|---|---|---|---|---|---|---|---|")
        done = {}
        for proto, entries in table.items():
            if args.only and proto not in args.only:
                continue
            # The reference first, so each Pixvane row can be set beside it.
            for label, snd, rcv, padded, ref in sorted(entries, key=lambda e: e[4] is not None):
                if label not in UNPACED or (args.match and args.match not in label and ref is not None):
                    continue
                rs = [run_case(work_dir(), snd, rcv, padded, original, "socketpair", 0, 0, 0.0, 1, 120, True)
                      for _ in range(args.unpaced_repeat)]
                # The median run by time; any failed run shows as the result.
                failed = [x for x in rs if not x["completed"]]
                r = failed[0] if failed else sorted(rs, key=lambda x: x["seconds"])[len(rs) // 2]
                done[label] = r
                ratio = ""
                if ref in done and r["completed"] and done[ref]["completed"]:
                    ratio = "%.2f" % (done[ref]["seconds"] / r["seconds"])
                print("| %s | %s | %s | %.2f | %.2f | %s | %.4f | %.4f |" % (
                    proto, label, "yes" if r["completed"] else "no (%s/%s)" % tuple(r["exit"]),
                    r["seconds"], r["bytes"] / r["seconds"] / 1e6 if r["completed"] else 0, ratio,
                    r["cpu"][0] / mib, r["cpu"][1] / mib))
                sys.stdout.flush()
    if os.environ.get("XYBENCH_KEEP"):
        print("kept", root)
    else:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The speed table: every Pixvane protocol side beside lrzsz, in one run.

Unpaced rounds join the two programs by a bare socketpair (bench/relay
--direct) and give MB/s, the CPU seconds per MiB of each side and its peak
resident set; every pair of a round runs once per pass, the passes
interleaved, and the median of the passes is shown, so a busy moment of
the machine lands on all pairs alike. Each Pixvane row stands beside the
lrzsz pair that plays the same part:

- Zmodem send / receive: `sz` -> lrzsz `rz`, lrzsz `sz` -> `rz`, against
  lrzsz `sz` -> `rz`;
- Ymodem-G `sg` -> `rg` against lrzsz's own streaming pair `sz` -> `rz` on
  the same file (lrzsz has no G receiver);
- Xmodem-1K and batch Ymodem send / receive against lrzsz `sx -k` -> `rx`
  and `sb -k` -> `rb`.

Then: a small file through each pair (the fixed start-up and exit costs),
an idle receiver on a silent line (its CPU), a paced 115200 round (CPU per
MiB of each side, pairs side by side since each is bound by its line), and
the GIF decoder and view benchmarks of bench/gif and bench/view.

    bench/perf/run.sh                        # everything, 3 passes
    bench/perf/run.sh --only unpaced --runs 5
    bench/perf/run.sh --only unpaced,fixed,paced --pairs zmodem
    bench/perf/run.sh --before /tmp/old/pixvane      # an older build in the same passes
    bench/perf/run.sh --only unpaced --pin 3         # both sides of each pair on one CPU
"""
import argparse, os, random, shutil, statistics, subprocess, sys, tempfile, threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "relay"))
import relay  # noqa: E402

SUB = 0x1A
ENV = {"PIXVANE_COM1": "stdio", "PIXVANE_SCREEN": "none", "PIXVANE_TERMINAL": "0"}


class Pair:
    """One sender/receiver pair; `pv` says which sides are Pixvane."""

    def __init__(self, label, send, recv, padded, pv):
        self.label, self.send, self.recv, self.padded, self.pv = label, send, recv, padded, pv


def chosen(args, table):
    """The rows of `table` that --pairs names (all when it names none)."""
    words = [w.strip().lower() for w in args.pairs.split(",") if w.strip()]
    return [t for t in table if not words or any(w in t[0].lower() for w in words)]


def pairs(pix, f, name):
    s, r = [pix, "-w0"], [pix, "-w0", "-f{recv}"]
    lr_z = Pair("lrzsz sz -> lrzsz rz", ["sz", "-q", f], ["rz", "-b", "-y", "-q"], False, (0, 0))
    lr_x = Pair("lrzsz sx -k -> lrzsz rx -c", ["sx", "-k", "-q", f], ["rx", "-c", "-q", name], True, (0, 0))
    lr_b = Pair("lrzsz sb -k -> lrzsz rb", ["sb", "-k", "-q", f], ["rb", "-q"], False, (0, 0))
    # (row, Pixvane pair, reference pair, sides judged: 0 sender, 1 receiver)
    return [
        ("Zmodem send", Pair("pixvane sz -> lrzsz rz", s + ["sz", f], ["rz", "-b", "-y", "-q"], False, (1, 0)), lr_z, (0,)),
        ("Zmodem receive", Pair("lrzsz sz -> pixvane rz", ["sz", "-q", f], r + ["rz"], False, (0, 1)), lr_z, (1,)),
        ("Ymodem-G", Pair("pixvane sg -> pixvane rg", s + ["sg", f], r + ["rg"], True, (1, 1)), lr_z, (0, 1)),
        ("Xmodem-1K send", Pair("pixvane so -> lrzsz rx -c", s + ["so", f], ["rx", "-c", "-q", name], True, (1, 0)), lr_x, (0,)),
        ("Xmodem-1K receive", Pair("lrzsz sx -k -> pixvane ro", ["sx", "-k", "-q", f], r + ["ro", name], True, (0, 1)), lr_x, (1,)),
        ("batch Ymodem send", Pair("pixvane sb -> lrzsz rb", s + ["sb", f], ["rb", "-q"], False, (1, 0)), lr_b, (0,)),
        ("batch Ymodem receive", Pair("lrzsz sb -k -> pixvane rb", ["sb", "-k", "-q", f], r + ["rb"], True, (0, 1)), lr_b, (1,)),
    ]


def peak(path):
    words = open(path).read().split() if os.path.exists(path) else []
    return int(words[-1]) if words and words[-1].isdigit() else 0


def run_pair(root, pair, data, rate=0, timeout=300, pin=None):
    work = tempfile.mkdtemp(dir=root)
    recv = os.path.join(work, "recv")
    os.makedirs(recv)
    rss = [os.path.join(work, "rss%d" % i) for i in (0, 1)]
    # Peak resident set by /usr/bin/time: wait4's figure would hold the
    # relay's own before the exec.
    # --pin puts both sides on one CPU: a stop-and-wait exchange then costs
    # no wake-up across CPUs, whose price on a virtual machine swamps the
    # programs' own work and changes with the exchange's pace.
    cpu = ["taskset", "-c", pin] if pin else []
    sub = lambda argv, i: ["/usr/bin/time", "-f", "%M", "-o", rss[i]] + cpu + [a.replace("{recv}", recv) for a in argv]
    env = dict(ENV, DSZLOG=os.path.join(work, "dsz.log"))
    r = relay.run(sub(pair.send, 0), sub(pair.recv, 1), rate=rate, direct=(rate == 0), timeout=timeout,
                  grace=5, a_cwd=work, b_cwd=recv, a_env=env, b_env=env,
                  log=os.path.join(work, "stderr.txt"))
    names = os.listdir(recv)
    got = open(os.path.join(recv, names[0]), "rb").read() if len(names) == 1 else b""
    intact = (got[:len(data)] == data and all(c == SUB for c in got[len(data):])) if pair.padded else got == data
    r["ok"] = r["exit"] == [0, 0] and intact
    r["maxrss_kib"] = [peak(f) for f in rss]
    if r["ok"]:
        shutil.rmtree(work, ignore_errors=True)
    else:
        r["work"] = work
    return r


def median_of(rs, key):
    return statistics.median(key(r) for r in rs)


def interleaved(root, jobs, data, runs, pin=None):
    """jobs: {key: Pair}; every pass runs each once, in turn. {key: [results]}"""
    out = {k: [] for k in jobs}
    for _ in range(runs):
        for k, p in jobs.items():
            out[k].append(run_pair(root, p, data, pin=pin))
    return out


def summary(rs, mib):
    ok = [r for r in rs if r["ok"]]
    if len(ok) < len(rs):
        return None
    return {"s": median_of(ok, lambda r: r["seconds"]),
            "cpu": [median_of(ok, lambda r: r["cpu"][i]) / mib for i in (0, 1)],
            "rss": [max(r["maxrss_kib"][i] for r in ok) for i in (0, 1)]}


def unpaced(args, root, zdata, xdata):
    # (build, row, size, Pixvane pair, reference, sides, ours, reference's, raw)
    rows = []
    for data, path in (zdata, xdata):
        builds = [(b, chosen(args, pairs(pix, path, os.path.basename(path)))) for b, pix in programs(args)]
        jobs = {}
        for b, table in builds:
            for row, pv, ref, _ in table:
                if row.startswith("Zmodem") != (data is zdata[0]):
                    continue
                jobs[(b, pv.label)] = pv
                jobs[ref.label] = ref
        if not jobs:
            continue
        res = interleaved(root, jobs, data, args.runs, pin=args.pin)
        mib = len(data) / (1 << 20)
        for b, table in builds:
            for row, pv, ref, sides in table:
                if (b, pv.label) in jobs:
                    a, r = summary(res[(b, pv.label)], mib), summary(res[ref.label], mib)
                    rows.append((b, row, len(data), pv, ref, sides, a, r, res[(b, pv.label)]))
    print("\n## unpaced socketpair, median of %d interleaved passes%s\n" % (
        args.runs, ", both sides on CPU %s" % args.pin if args.pin else ""))
    for b, _ in programs(args):
        if args.before:
            print("\n### %s: %s\n" % (b, args.before if b == "before" else args.pixvane))
        print("| pair | file | Pixvane MB/s | lrzsz MB/s | x lrzsz | CPU s/MiB Pixvane | CPU s/MiB lrzsz | CPU x lrzsz | peak KiB Pixvane / lrzsz |")
        print("|---|---|---|---|---|---|---|---|---|")
        for build, row, size, pv, ref, sides, a, r, raw in rows:
            if build != b:
                continue
            if not a or not r:
                print("| %s | %d MiB | failed: %s | | | | | | |" % (
                    row, size >> 20, [(x["exit"], x.get("work")) for x in raw if not x["ok"]]))
                continue
            mbs = lambda x: size / x["s"] / 1e6
            cpus = " / ".join("%.4f" % a["cpu"][i] for i in sides)
            refc = " / ".join("%.4f" % r["cpu"][i] for i in sides)
            ratio = " / ".join("%.2f" % (a["cpu"][i] / r["cpu"][i]) for i in sides)
            rss = " / ".join("%d / %d" % (a["rss"][i], r["rss"][i]) for i in sides)
            print("| %s (%s) | %d MiB | %.1f | %.1f | %.2f | %s | %s | %s | %s |" % (
                row, " & ".join(("sender", "receiver")[i] for i in sides), size >> 20, mbs(a), mbs(r),
                mbs(a) / mbs(r), cpus, refc, ratio, rss))
    sys.stdout.flush()


def programs(args):
    """(build, program): the one measured, and with --before the older one too."""
    return ([("before", args.before)] if args.before else []) + [("after", args.pixvane)]


def pair_jobs(args, small):
    """The small file's bytes and every pair's runs, ours (each build) and the
    reference, by label; the older build's labels say so."""
    data, path = small
    jobs = {}
    for b, pix in programs(args):
        for _, pv, ref, _ in chosen(args, pairs(pix, path, os.path.basename(path))):
            jobs[pv.label + (" (before)" if b == "before" else "")] = pv
            jobs[ref.label] = ref
    return data, jobs


def fixed(args, root, small):
    data, jobs = pair_jobs(args, small)
    res = interleaved(root, jobs, data, args.runs)
    print("\n## a %d-byte file unpaced: start-up, handshake and exit, median of %d\n" % (len(data), args.runs))
    print("| pair | seconds | CPU s sender | CPU s receiver |")
    print("|---|---|---|---|")
    for k, rs in res.items():
        ok = [r for r in rs if r["ok"]]
        if not ok:
            print("| %s | failed | | |" % k)
            continue
        print("| %s | %.3f | %.3f | %.3f |" % (k, median_of(ok, lambda r: r["seconds"]),
                                             median_of(ok, lambda r: r["cpu"][0]), median_of(ok, lambda r: r["cpu"][1])))
    sys.stdout.flush()


def idle(args, root):
    """A receiver started on a line whose far end says nothing for --idle s."""
    recvs = {"pixvane rz": [args.pixvane, "-w0", "-f{recv}", "rz"], "lrzsz rz": ["rz", "-q"],
             "pixvane rb": [args.pixvane, "-w0", "-f{recv}", "rb"], "lrzsz rb": ["rb", "-q"]}
    results = {k: [] for k in recvs}
    threads = []

    def one(k, argv):
        work = tempfile.mkdtemp(dir=root)
        rss = os.path.join(work, "rss")
        # timeout(1) ends the receiver, so /usr/bin/time still reports.
        argv = ["/usr/bin/time", "-f", "%M", "-o", rss, "timeout", str(args.idle)] + \
            [a.replace("{recv}", work) for a in argv]
        r = relay.run(["sleep", str(args.idle + 5)], argv, direct=True,
                      grace=0.2, timeout=args.idle + 30, b_cwd=work, b_env=ENV, log=os.path.join(work, "log"))
        r["maxrss_kib"] = [0, peak(rss)]
        results[k].append(r)

    for _ in range(args.runs):
        for k, argv in recvs.items():
            threads.append(threading.Thread(target=one, args=(k, argv)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("\n## idle receiver, %g s on a silent line, median of %d (run side by side)\n" % (args.idle, args.runs))
    print("| receiver | CPU s | peak KiB |")
    print("|---|---|---|")
    for k, rs in results.items():
        print("| %s | %.3f | %d |" % (k, median_of(rs, lambda r: r["cpu"][1]), max(r["maxrss_kib"][1] for r in rs)))
    sys.stdout.flush()


def paced(args, root, small):
    data, jobs = pair_jobs(args, small)
    results = {k: [] for k in jobs}
    threads = [threading.Thread(target=lambda k=k, p=p: results[k].append(
        run_pair(root, p, data, rate=115200, timeout=len(data) * 30 / 11520 + 60)))
        for _ in range(args.runs) for k, p in jobs.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    mib = len(data) / (1 << 20)
    print("\n## paced 115200 bit/s through the relay, %d-byte file, median of %d (side by side)\n" % (len(data), args.runs))
    print("| pair | efficiency | CPU s/MiB sender | CPU s/MiB receiver |")
    print("|---|---|---|---|")
    for k, rs in results.items():
        ok = [r for r in rs if r["ok"]]
        if not ok:
            print("| %s | failed | | |" % k)
            continue
        print("| %s | %.3f | %.4f | %.4f |" % (k, median_of(ok, lambda r: len(data) / r["seconds"] / 11520),
                                             median_of(ok, lambda r: r["cpu"][0]) / mib,
                                             median_of(ok, lambda r: r["cpu"][1]) / mib))
    sys.stdout.flush()


def gif(args):
    print("\n## GIF decoder (bench/gif, Release build) and view (bench/view)\n")
    sys.stdout.flush()
    root = os.path.join(HERE, "..", "..")
    subprocess.run([os.path.join(root, "bench", "gif", "run.sh"), str(max(args.runs, 3))], check=False)
    # The view benchmark links the decoder from the program's build.
    build = os.path.dirname(args.pixvane)
    if os.path.exists(os.path.join(build, "libpixvane_core.a")):
        subprocess.run([os.path.join(root, "bench", "view", "run.sh"), build, str(max(args.runs, 3))], check=False)
    else:
        print("(no libpixvane_core.a beside %s: view benchmark left out)" % args.pixvane)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pixvane", required=True)
    ap.add_argument("--runs", type=int, default=3, help="passes; the median is shown (default 3)")
    ap.add_argument("--zmodem-size", type=int, default=64 << 20)
    ap.add_argument("--xymodem-size", type=int, default=16 << 20)
    ap.add_argument("--small", type=int, default=1024, help="file of the fixed-cost round")
    ap.add_argument("--paced-size", type=int, default=256 << 10)
    ap.add_argument("--idle", type=float, default=30, help="seconds of the idle round")
    ap.add_argument("--only", default="unpaced,fixed,idle,paced,gif")
    ap.add_argument("--pairs", default="",
                    help="only the rows whose name holds one of these comma-separated words, "
                         "e.g. 'zmodem' or 'Zmodem send,Ymodem-G' (unpaced, fixed and paced rounds)")
    ap.add_argument("--before", help="an older build of the program, run in the same passes")
    ap.add_argument("--pin", metavar="CPU",
                    help="run both sides of each unpaced pair on this one CPU (taskset -c)")
    args = ap.parse_args()
    args.pixvane = os.path.abspath(args.pixvane)
    if args.before:
        args.before = os.path.abspath(args.before)
    only = set(args.only.split(","))
    root = tempfile.mkdtemp(prefix="perftable-")
    rng = random.Random(1)

    def make(size, name):
        path = os.path.join(root, name)
        data = rng.randbytes(size)
        open(path, "wb").write(data)
        return data, path

    print("# %s, lrzsz beside it" % args.pixvane)
    if "unpaced" in only:
        unpaced(args, root, make(args.zmodem_size, "zdata.bin"), make(args.xymodem_size, "xydata.bin"))
    if "fixed" in only or "paced" in only:
        small = make(args.small, "small.bin")
        if "fixed" in only:
            fixed(args, root, small)
        if "paced" in only:
            paced(args, root, make(args.paced_size, "paced.bin"))
    if "idle" in only:
        idle(args, root)
    if "gif" in only:
        gif(args)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

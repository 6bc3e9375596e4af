#!/usr/bin/env python3
"""Zmodem benchmark: Pixvane against lrzsz, both directions, in the same run.

Every pair talks through the line relay of bench/relay (a bounded buffer per
direction, the line rate at 10 bits a byte, bit errors at a set rate).
Efficiency = file bytes per second / (line rate / 10); the protocol's limit
is worked out from the file itself: its bytes, the ZDLE escapes they need
and the six bytes (ZDLE, end letter, CRC-32) of each 1024-byte subpacket.
An unpaced round joins the programs directly and gives MB/s and the CPU
seconds per MiB of each program; a last round gives the peak memory of a
Pixvane receive.

    bench/zmodem/run.sh                    # everything, 3 runs per pair
    bench/zmodem/run.sh --only clean --runs 1 --size 307200
"""
import argparse, concurrent.futures, os, random, shutil, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "relay"))
import relay  # noqa: E402  (bench/relay/relay.py)

ESCAPED = {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}


def protocol_limit(data, block=1024):
    """Data bytes over line bytes for a clean stream of `data`."""
    escapes = sum(1 for b in data if b in ESCAPED)
    # A CR after '@' is escaped too.
    escapes += sum(1 for a, b in zip(data, data[1:]) if (a & 0x7F) == 0x40 and (b & 0x7F) == 0x0D)
    blocks = len(data) // block + 1
    return len(data) / (len(data) + escapes + 6 * blocks)


def pair_commands(pixvane, name, recv, fossil):
    """(sender argv, receiver argv, sender env, receiver env) of a pair."""
    env = {"PIXVANE_COM1": "stdio", "PIXVANE_SCREEN": "none", "PIXVANE_TERMINAL": "0"}
    conn = ["-cF"] if fossil else []
    pix_send = [pixvane, "-w0"] + conn + ["sz", name]
    pix_recv = [pixvane, "-w0"] + conn + ["-f" + recv, "rz"]
    lr_send = ["sz", "-q", name]
    lr_recv = ["rz", "-b", "-y", "-q"]
    return {
        "pixvane sz -> lrzsz rz": (pix_send, lr_recv, env, {}),
        "lrzsz sz -> pixvane rz": (lr_send, pix_recv, {}, env),
        "lrzsz sz -> lrzsz rz": (lr_send, lr_recv, {}, {}),
        "pixvane sz -> pixvane rz": (pix_send, pix_recv, env, env),
    }


def one_run(args, data_path, data, label, rate, ber, seed, direct=False, fossil=False, memory=False):
    work = tempfile.mkdtemp(prefix="zbench-", dir=args.tmp)
    recv = os.path.join(work, "recv")
    os.makedirs(recv)
    send, receive, env_s, env_r = pair_commands(args.pixvane, data_path, recv, fossil)[label]
    maxrss = os.path.join(work, "maxrss")
    if memory:
        receive = ["/usr/bin/time", "-f", "%M", "-o", maxrss] + receive
    r = relay.run(send, receive, rate=rate, ber=ber, seed=seed, direct=direct, timeout=args.timeout,
                  grace=10, a_cwd=work, b_cwd=recv, a_env=env_s, b_env=env_r,
                  log=os.path.join(work, "stderr.log"))
    # Pixvane stores the DOS 8.3 form of the name: the one file there is it.
    names = os.listdir(recv)
    intact = len(names) == 1 and open(os.path.join(recv, names[0]), "rb").read() == data
    r["completed"] = r["exit"] == [0, 0]
    r["intact"] = intact
    if memory and os.path.exists(maxrss):
        r["maxrss_kib"] = int(open(maxrss).read().split()[-1])
    if r["completed"] and intact and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        r["work"] = work
    return r


def paced_round(args, data_path, data, ber, pool):
    labels = list(pair_commands("", "", "", False))
    jobs = {}
    for label in labels:
        for run in range(args.runs):
            jobs[pool.submit(one_run, args, data_path, data, label, args.rate, ber, run + 1)] = label
    results = {label: [] for label in labels}
    for job in concurrent.futures.as_completed(jobs):
        results[jobs[job]].append(job.result())
    limit = protocol_limit(data)
    print("\n## %d bit/s, bit-error rate %g, %d-byte file, %d runs per pair (protocol limit %.4f)\n" %
          (args.rate, ber, len(data), args.runs, limit))
    print("| pair | completed | intact | seconds | efficiency (mean, min-max) | of the limit |")
    print("|---|---|---|---|---|---|")
    for label in labels:
        rs = results[label]
        done = [r for r in rs if r["completed"] and r["intact"]]
        eff = [len(data) / r["seconds"] / (args.rate / 10) for r in done]
        secs = [r["seconds"] for r in done]
        if eff:
            mean = sum(eff) / len(eff)
            line = "| %s | %d/%d | %d/%d | %.1f | %.3f (%.3f-%.3f) | %.1f %% |" % (
                label, sum(r["completed"] for r in rs), len(rs), sum(r["intact"] for r in rs), len(rs),
                sum(secs) / len(secs), mean, min(eff), max(eff), 100 * mean / limit)
        else:
            line = "| %s | %d/%d | %d/%d | - | - | - |" % (
                label, sum(r["completed"] for r in rs), len(rs), sum(r["intact"] for r in rs), len(rs))
        print(line)
        for r in rs:
            if "work" in r:
                print("|  | kept %s: exit %s, %.1f s |  |  |  |  |" % (r["work"], r["exit"], r["seconds"]))
    sys.stdout.flush()


def unpaced_round(args, data_path, data):
    print("\n## unpaced socketpair, %d-byte file, best of %d runs\n" % (len(data), args.runs))
    print("| pair | connection | completed | intact | seconds | MB/s | CPU s/MiB sender | CPU s/MiB receiver |")
    print("|---|---|---|---|---|---|---|---|")
    mib = len(data) / (1 << 20)
    for label in pair_commands("", "", "", False):
        for fossil in (False, True):
            if "pixvane" not in label and fossil:
                continue
            runs = [one_run(args, data_path, data, label, 0, 0, 1, direct=True, fossil=fossil)
                    for _ in range(args.runs)]
            ok = [r for r in runs if r["completed"] and r["intact"]]
            conn = "-cF" if fossil else ("-cM" if "pixvane" in label else "")
            if not ok:
                print("| %s | %s | no %s | | | | | |" % (label, conn, [r["exit"] for r in runs]))
                continue
            best = min(ok, key=lambda r: r["seconds"])
            print("| %s | %s | %d/%d | %d/%d | %.2f | %.1f | %.4f | %.4f |" % (
                label, conn, sum(r["completed"] for r in runs), len(runs), sum(r["intact"] for r in runs),
                len(runs), best["seconds"], len(data) / best["seconds"] / 1e6, best["cpu"][0] / mib,
                best["cpu"][1] / mib))
            sys.stdout.flush()


def memory_round(args, data_path, data):
    print("\n## peak memory of a %d-byte receive (unpaced)\n" % len(data))
    print("| receiver | peak resident KiB |")
    print("|---|---|")
    for label in ("lrzsz sz -> pixvane rz", "lrzsz sz -> lrzsz rz"):
        r = one_run(args, data_path, data, label, 0, 0, 1, direct=True, memory=True)
        print("| %s | %s |" % (label.split("-> ")[1], r.get("maxrss_kib", "-") if r["completed"] else "failed"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--pixvane", required=True)
    ap.add_argument("--rate", type=int, default=115200)
    ap.add_argument("--size", type=int, default=1 << 20, help="file for the paced rounds (default 1 MiB)")
    ap.add_argument("--big", type=int, default=64 << 20, help="file for the unpaced rounds (default 64 MiB)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--ber", default="1e-5,1e-4", help="error rates of the noisy rounds")
    ap.add_argument("--only", default="clean,noisy,unpaced,memory")
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--jobs", type=int, default=12, help="paced runs at once")
    ap.add_argument("--tmp", default=None)
    ap.add_argument("--keep", action="store_true", help="keep the work directories")
    args = ap.parse_args()
    args.pixvane = os.path.abspath(args.pixvane)
    only = set(args.only.split(","))
    for tool in ("sz", "rz"):
        if not shutil.which(tool):
            sys.exit("lrzsz (%s) is not installed" % tool)
    data_dir = tempfile.mkdtemp(prefix="zbench-data-", dir=args.tmp)
    rng = random.Random(7)
    small = bytes(rng.getrandbits(8) for _ in range(args.size))
    small_path = os.path.join(data_dir, "data%d.bin" % args.size)
    open(small_path, "wb").write(small)
    print("# Zmodem benchmark\n\n`%s`\n" % " ".join(sys.argv))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        if "clean" in only:
            paced_round(args, small_path, small, 0.0, pool)
        if "noisy" in only:
            for ber in args.ber.split(","):
                paced_round(args, small_path, small, float(ber), pool)
    if "unpaced" in only or "memory" in only:
        big = os.urandom(args.big)
        big_path = os.path.join(data_dir, "data%d.bin" % args.big)
        open(big_path, "wb").write(big)
        if "unpaced" in only:
            unpaced_round(args, big_path, big)
        if "memory" in only:
            memory_round(args, big_path, big)
    shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    main()

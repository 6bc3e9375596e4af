#!/usr/bin/env python3
"""B+ through a paced line: a 300 KiB download and upload between the
program (`qb`, the terminal side) and the scripted host of the tests run as
a program of its own (bplus_host), on the bounded relay of bench/relay at
115200 bit/s, clean and with bit errors.

The line is the shared relay of bench/relay when the tree has it, else the
small paced line beside this script (paced_line.py).

Efficiency is the file's bytes over what the line could carry in the time the
host measured (from the terminal's first ENQ reply to the end of the file),
10 bits a byte. Beside it stands the protocol's own limit for the negotiated
packet size and window: with two packets on the way the acknowledgements
never hold the sender on a line this short, so the limit is the share of
file bytes in what a data packet puts on the line (DLE B, digit, `N`, the
data with its quoted bytes, ETX, two CRC bytes).
"""
import argparse, importlib.util, json, os, random, shutil, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
QUOTED = {0x03, 0x05, 0x10, 0x11, 0x13, 0x15}


def load_relay(path):
    """The shared relay when the tree has it, else our small paced line."""
    if not os.path.exists(path):
        path = os.path.join(HERE, "paced_line.py")
    found = importlib.util.spec_from_file_location("relay", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    print(f"line: {os.path.relpath(path)}", file=sys.stderr)
    return module


def limit(data, size):
    """File bytes over line bytes for packets of `size` data bytes."""
    wire = 0
    for at in range(0, len(data), size):
        chunk = data[at:at + size]
        wire += 7 + len(chunk) + sum(1 for b in chunk if b in QUOTED)
    return len(data) / wire


def one(relay, args, direction, ber, work):
    content = random.Random(7).randbytes(args.size)
    src = os.path.join(work, "src")
    dst = os.path.join(work, "dst")
    for d in (src, dst):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    name = "PAYLOAD.BIN"
    with open(os.path.join(src, name), "wb") as f:
        f.write(content)
    env = {"PIXVANE_COM1": "stdio", "PIXVANE_SCREEN": "none", "PIXVANE_TERMINAL": "0"}
    log = os.path.join(work, "stderr.log")
    if os.path.exists(log):
        os.remove(log)
    stats = os.path.join(work, "host.json")
    plus = ["--no-plus"] if args.no_plus else []
    if direction == "download":
        a = [args.pixvane, "-w0", "-b115200", "-f" + dst, "qb"]
        b = ["sh", "-c", f'exec "$0" "$@" 2>{stats}', args.host, *plus, "download", os.path.join(src, name)]
        received = os.path.join(dst, name)
    else:
        a = [args.pixvane, "-w0", "-b115200", "-f" + src, "qb"]
        received = os.path.join(dst, name)
        b = ["sh", "-c", f'exec "$0" "$@" 2>{stats}', args.host, *plus, "upload", name, received]
    r = relay.run(a, b, rate=args.rate, buffer=args.buffer, ber=ber, seed=args.seed,
                  a_env=env, timeout=args.timeout, log=log)
    with open(stats) as f:
        host = json.loads(f.read().strip().splitlines()[-1])
    intact = os.path.exists(received) and open(received, "rb").read() == content
    seconds = host["seconds"]
    efficiency = args.size / (seconds * args.rate / 10) if seconds > 0 else 0.0
    return {
        "direction": direction, "ber": ber, "intact": intact, "seconds": round(seconds, 2),
        "efficiency": round(efficiency, 4), "limit": round(limit(content, 1024 if not args.no_plus else 511), 4),
        "exit": r["exit"], "flipped": r.get("flipped"), "host": host,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pixvane", required=True)
    ap.add_argument("--host", required=True, help="the bplus_host program")
    ap.add_argument("--relay", default=os.path.join(HERE, "..", "relay", "relay.py"))
    ap.add_argument("--size", type=int, default=300 * 1024)
    ap.add_argument("--rate", type=int, default=115200)
    ap.add_argument("--buffer", type=int, default=4096)
    ap.add_argument("--ber", type=float, action="append", help="bit-error rates (default 0 and 1e-5)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--runs", type=int, default=1, help="runs per case, seeds counted up")
    ap.add_argument("--no-plus", action="store_true", help="no parameter exchange: checksum, 511 bytes, one packet on the way")
    ap.add_argument("--only", choices=("download", "upload"))
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    relay = load_relay(args.relay)
    bers = args.ber or [0.0, 1e-5]
    results = []
    with tempfile.TemporaryDirectory(prefix="pixvane-bplus-") as work:
        for direction in ("download", "upload"):
            if args.only and direction != args.only:
                continue
            for ber in bers:
                for run in range(args.runs):
                    args_seed = args.seed
                    args.seed = args_seed + run
                    result = one(relay, args, direction, ber, work)
                    args.seed = args_seed
                    result["seed"] = args_seed + run
                    results.append(result)
                    if not args.json:
                        h = result["host"]
                        print(f"{direction:8} ber {ber:<7g} seed {result['seed']}: {result['seconds']:7.2f} s  "
                              f"efficiency {result['efficiency']:.3f}  limit {result['limit']:.3f}  "
                              f"intact {result['intact']}  exit {result['exit']}  bits flipped {result['flipped']}  host NAKs sent {h['naks_sent']} received {h['naks_received']} "
                              f"resyncs {h['resyncs']} resent {h['resent']} in flight {h['max_in_flight']}",
                              flush=True)
    if args.json:
        print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()

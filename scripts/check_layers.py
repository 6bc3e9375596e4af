#!/usr/bin/env python3
"""Fails when a folder of src/ includes a folder above it in the layering.

The layers, top to bottom (a folder may include its own headers and those
of folders below it; the engines side by side include none of each other):

    frame > xymodem, zmodem, bplus > transfer > gif > screen > serial
          > common > pc > host

Where a lower layer must call up, the upper one installs a hook at set-up.
The program stays on the virtual PC: only pc includes host.
An include names its folder from src/ ("serial/comm.h"): a relative one
("../serial/comm.h", "./comm.h") would reach a folder this check cannot
see, so it fails wherever it points.
The few includes that still go upwards are listed in ALLOWED with the
reason; one that is not listed, or one listed that has gone, fails.

Usage: check_layers.py [SRC_DIR]     (default: src beside this script)
       check_layers.py --self-test   (the check catches what it must)
"""
import os
import re
import sys
import tempfile

LAYERS = [["frame"], ["xymodem", "zmodem", "bplus"], ["transfer"], ["gif"], ["screen"],
          ["serial"], ["common"], ["pc"], ["host"]]
RANK = {folder: level for level, group in enumerate(LAYERS) for folder in group}

# (file, included folder) pairs let through while an upward include waits
# to become a hook, each with the reason in a comment. None today.
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z_]+)/')
RELATIVE = re.compile(r'^\s*#\s*include\s*"(\.\.?/[^"]*)"')


def violations(src):
    found = set()
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if folder not in RANK or not os.path.isdir(path):
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                full = os.path.join(root, name)
                relative = os.path.relpath(full, src).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        r = RELATIVE.match(line)
                        if r:
                            found.add((relative, r.group(1), number, line.strip()))
                            continue
                        m = INCLUDE.match(line)
                        if not m or m.group(1) not in RANK or m.group(1) == folder:
                            continue
                        upwards = RANK[m.group(1)] <= RANK[folder]
                        past_the_pc = m.group(1) == "host" and folder != "pc"
                        if upwards or past_the_pc:
                            found.add((relative, m.group(1), number, line.strip()))
    return found


def check(src, allowed):
    found = violations(src)
    bad = [v for v in sorted(found) if (v[0], v[1]) not in allowed]
    gone = sorted(allowed - {(v[0], v[1]) for v in found})
    for relative, folder, number, line in bad:
        if folder.startswith("."):
            print(f"{relative}:{number}: {line}   (a relative include: name the folder from src/)")
        else:
            print(f"{relative}:{number}: {line}   ({folder} is not for {relative.split('/')[0]})")
    for relative, folder in gone:
        print(f"listed as allowed but no longer there: {relative} -> {folder} (remove it from ALLOWED)")
    return 1 if bad or gone else 0


# Small trees and whether the check must fail on them.
SELF_TEST = [
    ("a downward include passes", {"transfer/hub.cpp": "serial/comm.h", "pc/pc.cpp": "host/links.h"},
     set(), False),
    ("an upward include fails", {"serial/comm.h": "transfer/hub.h"}, set(), True),
    ("one engine including another fails", {"zmodem/zmodem.cpp": "xymodem/xyblocks.h"}, set(), True),
    ("an allowance lets one through", {"zmodem/zmodem.cpp": "xymodem/xyblocks.h"},
     {("zmodem/zmodem.cpp", "xymodem")}, False),
    ("a stale allowance fails", {"zmodem/zmodem.cpp": "pc/pc.h"}, {("pc/gone.cpp", "host")}, True),
    ("the program reaching past the virtual PC fails", {"screen/screen.cpp": "host/png.h"}, set(), True),
    ("a relative include upwards fails", {"serial/comm.cpp": "../transfer/hub.h"}, set(), True),
    ("a relative include downwards fails too", {"transfer/hub.cpp": "../serial/comm.h"}, set(), True),
    ("a relative include into its own folder fails", {"serial/comm.cpp": "./comm.h"}, set(), True),
]


def self_test():
    for what, tree, allowed, fails in SELF_TEST:
        with tempfile.TemporaryDirectory() as src:
            for relative, included in tree.items():
                os.makedirs(os.path.dirname(os.path.join(src, relative)), exist_ok=True)
                with open(os.path.join(src, relative), "w") as f:
                    f.write(f'#include "{included}"\n')
            if (check(src, allowed) != 0) != fails:
                return what + ": not so"
    print("self-test passed")
    return None


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        failure = self_test()
        if failure:
            print("self-test failed:", failure)
        sys.exit(1 if failure else 0)
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    status = check(src, ALLOWED)
    print("layers: ok" if status == 0 else "layers: an include goes upwards or is relative")
    sys.exit(status)

#!/usr/bin/env python3
"""Builds side by side: what each item of a short run costs, by timing the program against
builds of it with that item taken out, in the same rotating rounds.

    python3 bench/split.py [--runs N] [--size 20k] NAME=PROGRAM ...

The first NAME=PROGRAM is the build the others are measured against (today's, installed by
`cmake --install`); the least program (bench/least_conversion.c) is built and added. Each
round runs every program once, in rotating order, converting a VOC input of the size on
tmpfs to a new name, then replacing an existing file; standard output to a file. It prints
each program's median time with its 25th to 75th percentile, its time over the first's
and the first's time less its own, both taken round by round.
"""
import argparse
import os
import shutil
import subprocess
import tempfile

import run as bench


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=401)
    parser.add_argument("--size", default="20k")
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("programs", nargs="+", help="NAME=PROGRAM, the first the reference")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tarnwick-split-", dir=args.dir)
    try:
        # Each copied into the folder alike: how a program's file was written changes how
        # fast it starts.
        programs = {}
        for number, given in enumerate(args.programs):
            name, _, path = given.partition("=")
            copy = os.path.join(work, f"program-{number}")
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o755)
            programs[name] = copy
        reference = next(iter(programs))
        least = os.path.join(work, "least")
        subprocess.run(["cc", "-O2", "-static", "-o", least + ".linked",
                        os.path.join(bench.HERE, "least_conversion.c")], check=True)
        shutil.copyfile(least + ".linked", least)
        os.chmod(least, 0o755)
        programs["least program"] = least
        source = os.path.join(work, "in.voc")
        bench.make_input(source, bench.size_of(args.size))
        out, log = os.path.join(work, "out.voc"), os.path.join(work, "log.txt")
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print(f"machine: {os.cpu_count()} cores, {os.uname().release}, load {load}")
        for way in ("new", "replace"):
            existing = [out] if way == "replace" else []
            remove = [log] if way == "replace" else [log, out]
            times = bench.rounds({name: ([program, source, out], log, remove, existing)
                                  for name, program in programs.items()}, args.runs)
            print(f"\n{args.size}, {way}, {args.runs} rotating rounds:\n")
            print(f"| build | time | / {reference} | {reference} less it |")
            print("|---|---|---|---|")
            for name in programs:
                less = bench.spread([a - b for a, b in zip(times[reference], times[name])])
                print(f"| {name} | {bench.ms(times[name])} | "
                      f"{bench.ratio(bench.ratios(times, name, reference))} | "
                      f"{less[0] * 1e6:.0f} us ({less[1] * 1e6:.0f} to {less[2] * 1e6:.0f}) |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

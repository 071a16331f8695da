#!/usr/bin/env python3
"""Benchmark: tarnwick against cp and a whole-file script, in alternating runs.

    python3 bench/run.py [--tarnwick PATH] [--dir DIR] [--runs N] [--sizes MiB,...] [--tmux-mib N]

Generates VOC inputs of the given sizes in DIR (default /dev/shm), then converts each
with tarnwick (standard output to a file, so its progress text is part of its work),
copies it with cp, and converts it with bench/naive_convert.py, round after round in
turns, and prints the medians of wall time and of peak resident memory. Outputs are
removed before each run, so every program creates its output anew. A last part runs
tarnwick in a tmux pane of 80x25 against the same conversion redirected to a file.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = b"Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11"


def make_input(path, mib):
    """A VOC 1.10 header, a body of pseudo-random bytes, the terminator."""
    size = mib << 20
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        f.write(HEADER)
        left = size - len(HEADER) - 1
        block = os.urandom(1 << 20)
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
        f.write(b"\x00")


def timed(command, stdout_path, output, memory_file):
    """Runs a command; returns wall seconds and peak resident KiB.

    GNU time reports the peak: a child's own rusage would include the benchmark's
    Python image from before the exec.
    """
    if os.path.exists(output):
        os.remove(output)
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", memory_file, *command], stdout=out)
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{command[0]} failed with status {status}")
    with open(memory_file) as f:
        return wall, int(f.read().split()[-1])


def tmux_run(tarnwick, directory, source, output):
    """Wall seconds of a conversion drawn in a tmux pane of 80x25."""
    if os.path.exists(output):
        os.remove(output)
    socket = f"tarnwick-bench-{os.getpid()}"
    done = os.path.join(directory, "tmux-done")
    if os.path.exists(done):
        os.remove(done)
    conf = os.path.join(directory, "tmux.conf")
    with open(conf, "w") as f:
        f.write("set -g status off\n")
    script = (f"s=$(date +%s.%N); '{tarnwick}' '{source}' '{output}'; "
              f"e=$(date +%s.%N); echo \"$s $e\" > '{done}.tmp'; mv '{done}.tmp' '{done}'; sleep 60")
    subprocess.run(["tmux", "-L", socket, "-f", conf, "new-session", "-d", "-x", "80", "-y", "25", script],
                   check=True, env={**os.environ, "TERM": "xterm-256color"})
    try:
        while not os.path.exists(done):
            time.sleep(0.01)
        with open(done) as f:
            start, end = map(float, f.read().split())
        return end - start
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", default=os.path.join(HERE, "..", "build", "release", "tarnwick"))
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--sizes", default="512,4096")
    parser.add_argument("--tmux-mib", type=int, default=64)
    args = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("bench/run.py needs GNU time: apt-get install time")
    tarnwick = os.path.abspath(args.tarnwick)
    work = tempfile.mkdtemp(prefix="tarnwick-bench-", dir=args.dir)
    try:
        print(f"machine: {os.cpu_count()} cores, {os.uname().release}; files in {args.dir}")
        for mib in map(int, args.sizes.split(",")):
            source = os.path.join(work, f"in-{mib}.voc")
            make_input(source, mib)
            log = os.path.join(work, "stdout.txt")
            memory = os.path.join(work, "memory.txt")
            commands = {
                "tarnwick": [tarnwick, source, os.path.join(work, "out.voc")],
                "cp": ["cp", source, os.path.join(work, "copy.voc")],
                "script": [sys.executable, os.path.join(HERE, "naive_convert.py"), source,
                           os.path.join(work, "script.voc")],
            }
            if mib > 1024:
                del commands["script"]  # it needs the whole file in memory, and the time
            results = {name: [] for name in commands}
            for round_ in range(args.runs):
                names = list(commands)
                if round_ % 2:
                    names.reverse()
                for name in names:
                    results[name].append(timed(commands[name], log, commands[name][-1], memory))
            print(f"\n{mib} MiB input, {args.runs} alternating runs (medians):")
            cp_time = statistics.median(t for t, _ in results["cp"])
            for name, samples in results.items():
                wall = statistics.median(t for t, _ in samples)
                rss = statistics.median(r for _, r in samples)
                print(f"  {name:9} {wall * 1000:8.1f} ms  {wall / cp_time:5.2f}x cp  peak RSS {rss / 1024:7.1f} MiB")
            for name in commands:
                out = commands[name][-1]
                if os.path.exists(out):
                    os.remove(out)
            os.remove(source)

        if args.tmux_mib and shutil.which("tmux"):
            source = os.path.join(work, "tmux-in.voc")
            make_input(source, args.tmux_mib)
            output = os.path.join(work, "tmux-out.voc")
            log = os.path.join(work, "stdout.txt")
            pane, redirected = [], []
            for _ in range(args.runs):
                pane.append(tmux_run(tarnwick, work, source, output))
                redirected.append(timed([tarnwick, source, output], log, output, os.path.join(work, "memory.txt"))[0])
            p, r = statistics.median(pane), statistics.median(redirected)
            print(f"\n{args.tmux_mib} MiB in a tmux pane (80x25): {p * 1000:.1f} ms; "
                  f"redirected to a file: {r * 1000:.1f} ms; ratio {p / r:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

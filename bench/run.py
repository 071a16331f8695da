#!/usr/bin/env python3
"""The speed benchmark: tarnwick against cp, at the sizes users convert.

    python3 bench/run.py [--runs N] [--dir DIR] [--sizes 20k,200k,2m,64m,512m]
                         [--widths 13,20,40,50,80,120,200] [--screen-runs N]

Run from the source tree after `cmake --preset release && cmake --build --preset release
&& cmake --build --preset release --target progress_bench` (and, for the start of the
package's build, `cmake --preset package && cmake --build --preset package`). The program
timed is the release build as `cmake --install` puts it, in a scratch prefix: a copy, as
a user runs it, not the file the linker wrote (which starts measurably slower).

For each size it makes a VOC input in DIR (default /dev/shm), then times, round after
round in rotating order: tarnwick converting it with standard output to a file, cp
copying it, the least program that does the same file work (bench/least_conversion.c,
built static here), and writing the saved standard output of tarnwick to a file (by cat,
less the time of cat writing nothing). Outputs are removed before each run, outside the
timing. It prints the medians in one table: tarnwick, cp, the least program, the floor
(cp plus writing the same text), and tarnwick against cp and against the least program.
Then the start of the program with no arguments against cp and the least program on the
smallest input, the same conversion replacing an existing file on a disk (--disk-dir,
not tmpfs) against `cp`, `sync` and `mv` by hand, the progress text on its own (progress_bench: its cost per update over a
64 MiB body, standard output to a file), a 64 MiB conversion drawn in a tmux pane of each
width against the same conversion redirected, and the same conversion on a pseudo-terminal
of each size from 1x1 to 3000x3000 (time, bytes sent, memory). Peak memory is measured in
separate runs with GNU time.
"""
import argparse
import fcntl
import os
import pty
import shutil
import statistics
import struct
import subprocess
import termios
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEADER = b"Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11"
UNITS = {"k": 1000, "m": 1 << 20}


def size_of(text):
    """20k is 20,000 bytes; 2m is 2 MiB."""
    return int(text[:-1]) * UNITS[text[-1]] if text[-1] in UNITS else int(text)


def make_input(path, size):
    """A VOC 1.10 header, a body of pseudo-random samples in sound blocks as the game reads
    them (a block 1 at 11025 Hz, then blocks 2 of at most 16 MB), the terminator."""
    noise = os.urandom(1 << 20)
    with open(path, "wb") as f:
        f.write(HEADER)
        left = size - len(HEADER) - 1
        first = True
        while left > 0:
            data = min(left - 4, 0xFF0000)
            if 0 < left - 4 - data < 5:  # no piece too short for a block after it
                data -= 8
            f.write(bytes([1 if first else 2]) + data.to_bytes(3, "little"))
            samples = data
            if first:
                f.write(b"\xa5\x00")
                samples -= 2
            while samples > 0:
                n = min(samples, len(noise))
                f.write(noise[:n])
                samples -= n
            left -= 4 + data
            first = False
        f.write(b"\x00")


def run(command, stdout_path, remove=(), existing=()):
    """Wall seconds of one run, standard output to a file; first, untimed, `remove` goes
    and each of `existing` is written anew (an older output, for a run that replaces it)."""
    for path in remove:
        if os.path.exists(path):
            os.remove(path)
    for path in existing:
        with open(path, "wb") as f:
            f.write(b"an older loop" * 1000)
        os.sync()
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.call(command, stdout=out, close_fds=False)
        wall = time.perf_counter() - start
    if status not in (0, 2) and command[0] != "cat":
        sys.exit(f"{' '.join(command)} failed with status {status}")
    return wall


def rounds(commands, runs):
    """Medians of wall time of each named (command, stdout, remove) in rotating order."""
    times = {name: [] for name in commands}
    names = list(commands)
    for round_ in range(runs):
        turn = round_ % len(names)
        for name in names[turn:] + names[:turn]:
            times[name].append(run(*commands[name]))
    return {name: statistics.median(samples) for name, samples in times.items()}


def peak_memory_kib(command, work):
    """Peak resident memory of one run, in KiB, by GNU time."""
    report = os.path.join(work, "memory.txt")
    with open(os.path.join(work, "memory-stdout.txt"), "wb") as out:
        subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report, *command], stdout=out)
    with open(report) as f:
        return int(f.read().split()[-1])


def screen_seconds(tarnwick, source, output, work, width, runs):
    """Medians of a conversion drawn in a tmux pane of the width, and redirected.

    Both are timed by bash's time builtin, inside the pane and outside it alike."""
    def fresh():
        report = os.path.join(work, "time.txt")
        done = report + ".done"
        for path in (report, done, output):
            if os.path.exists(path):
                os.remove(path)
        return report, done

    pane, redirected = [], []
    socket = f"tarnwick-bench-{os.getpid()}"
    conf = os.path.join(work, "tmux.conf")
    with open(conf, "w") as f:
        f.write("set -g status off\n")
    for _ in range(runs):
        report, done = fresh()
        script = (f"TIMEFORMAT=%3R; {{ time '{tarnwick}' '{source}' '{output}'; }} 2> '{report}'; "
                  f"touch '{done}'; sleep 60")
        subprocess.run(["tmux", "-L", socket, "-f", conf, "new-session", "-d", "-x", str(width),
                        "-y", "25", "bash", "-c", script],
                       check=True, env={**os.environ, "TERM": "xterm-256color"})
        try:
            deadline = time.time() + 60
            while not os.path.exists(done) and time.time() < deadline:
                time.sleep(0.01)
            with open(report) as f:
                pane.append(float(f.read().split()[-1]))
        finally:
            subprocess.run(["tmux", "-L", socket, "kill-server"], stderr=subprocess.DEVNULL)
        report, done = fresh()
        subprocess.run(["bash", "-c", f"TIMEFORMAT=%3R; {{ time '{tarnwick}' '{source}' '{output}' "
                        f"> '{work}/redirected.txt'; }} 2> '{report}'"], check=True)
        with open(report) as f:
            redirected.append(float(f.read().split()[-1]))
    return statistics.median(pane), statistics.median(redirected)


def on_terminal(command, width, rows, work):
    """Wall seconds, bytes written and peak memory (KiB, by GNU time) of a run whose standard
    output is a pseudo-terminal of the size."""
    report = os.path.join(work, "terminal-memory.txt")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, width, 0, 0))
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, *command],
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.DEVNULL,
                             env={**os.environ, "TERM": "xterm"})
    os.close(slave)
    written = 0
    while True:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:  # EIO: the terminal's last writer is gone
            break
        if not chunk:
            break
        written += len(chunk)
    child.wait()
    wall = time.perf_counter() - start
    os.close(master)
    with open(report) as f:
        return wall, written, int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", help="the program to time (default: the release build, "
                        "installed into a scratch prefix)")
    parser.add_argument("--package", default=os.path.join(ROOT, "build", "package", "tarnwick"))
    parser.add_argument("--progress-bench",
                        default=os.path.join(ROOT, "build", "release", "progress_bench"))
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--disk-dir", default=os.path.join(ROOT, "build"),
                        help="a folder on a disk (not tmpfs) for the replacement on the disk")
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--sizes", default="20k,200k,2m,64m,512m")
    parser.add_argument("--widths", default="13,20,40,50,80,120,200")
    parser.add_argument("--screen-runs", type=int, default=11)
    args = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("bench/run.py needs GNU time: apt-get install time")
    work = tempfile.mkdtemp(prefix="tarnwick-bench-", dir=args.dir)
    try:
        if args.tarnwick:
            built = os.path.abspath(args.tarnwick)
        else:
            prefix = os.path.join(work, "prefix")
            subprocess.run(["cmake", "--install", os.path.join(ROOT, "build", "release"),
                            "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            built = os.path.join(prefix, "bin", "tarnwick")
        linked = os.path.join(work, "least_conversion.linked")
        subprocess.run(["cc", "-O2", "-static", "-o", linked,
                        os.path.join(HERE, "least_conversion.c")], check=True)
        # Both programs copied the same way, as an install copies them: how a program's
        # file was written changes how fast it starts (the file the linker wrote is slower).
        tarnwick, least = os.path.join(work, "tarnwick"), os.path.join(work, "least_conversion")
        for source, copy in ((built, tarnwick), (linked, least)):
            shutil.copyfile(source, copy)
            os.chmod(copy, 0o755)
        print(f"machine: {os.cpu_count()} cores, {os.uname().release}; files in {args.dir}; "
              f"medians of {args.runs} rotating rounds")
        sizes = args.sizes.split(",")
        table = []
        for name in sizes:
            size = size_of(name)
            source = os.path.join(work, f"in-{name}.voc")
            make_input(source, size)
            out, copy = os.path.join(work, "out.voc"), os.path.join(work, "copy.voc")
            saved = os.path.join(work, "saved-stdout.txt")
            run([tarnwick, source, out], saved, [out])
            empty = os.path.join(work, "empty.txt")
            open(empty, "wb").close()
            log = os.path.join(work, "stdout.txt")
            runs = args.runs if size < (256 << 20) else max(5, args.runs // 4)
            medians = rounds({
                "tarnwick": ([tarnwick, source, out], log, [out, log]),
                "cp": (["cp", source, copy], log, [copy, log]),
                "least": ([least, source, out], log, [out, log]),
                "text": (["cat", saved], log, [log]),
                "nothing": (["cat", empty], log, [log]),
            }, runs)
            floor = medians["cp"] + max(0.0, medians["text"] - medians["nothing"])
            memory = peak_memory_kib([tarnwick, source, out], work)
            table.append((name, medians["tarnwick"], medians["cp"], medians["least"], floor,
                          memory))
            for path in (source, out, copy, saved, log):
                if os.path.exists(path):
                    os.remove(path)

        print("\n| input | tarnwick | cp | least program | floor (cp + text) | tarnwick / cp | "
              "tarnwick / least | floor / cp | peak memory |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, t, c, l, f, m in table:
            print(f"| {name} | {t * 1000:.2f} ms | {c * 1000:.2f} ms | {l * 1000:.2f} ms | "
                  f"{f * 1000:.2f} ms | {t / c:.2f} | {t / l:.2f} | {f / c:.2f} | "
                  f"{m / 1024:.1f} MiB |")

        # Start: the usage text, and the smallest conversion, against cp of that input.
        small = size_of(sizes[0])
        source = os.path.join(work, "start.voc")
        make_input(source, small)
        out, copy = os.path.join(work, "out.voc"), os.path.join(work, "copy.voc")
        log = os.path.join(work, "stdout.txt")
        commands = {
            "usage": ([tarnwick], log, [log]),
            "convert": ([tarnwick, source, out], log, [out, log]),
            "cp": (["cp", source, copy], log, [copy, log]),
            "least program": ([least, source, out], log, [out, log]),
        }
        if os.access(args.package, os.X_OK):
            commands["package usage"] = ([args.package], log, [log])
            commands["package convert"] = ([args.package, source, out], log, [out, log])
        medians = rounds(commands, args.runs * 2)
        print(f"\nStart ({sizes[0]} input), medians of {args.runs * 2} rounds:")
        for name, wall in medians.items():
            print(f"  {name:16} {wall * 1000:6.2f} ms  {wall / medians['cp']:5.2f}x cp  "
                  f"{wall / medians['least program']:5.2f}x the least program")

        # Replacing an existing file on a disk, which waits for the data to be stored,
        # against the durable way of doing it by hand.
        disk = tempfile.mkdtemp(prefix="tarnwick-bench-", dir=args.disk_dir)
        try:
            kind = subprocess.run(["stat", "-f", "-c", "%T", disk], capture_output=True,
                                  text=True).stdout.strip()
            on_disk = os.path.join(disk, "in.voc")
            shutil.copyfile(source, on_disk)
            replaced, tmp = os.path.join(disk, "out.voc"), os.path.join(disk, "out.tmp")
            disk_log = os.path.join(disk, "stdout.txt")
            medians = rounds({
                "tarnwick": ([tarnwick, on_disk, replaced], disk_log, [disk_log], [replaced]),
                "cp, sync, mv": (["sh", "-c", f"cp '{on_disk}' '{tmp}' && sync '{tmp}' && "
                                  f"mv '{tmp}' '{replaced}'"], disk_log, [disk_log], [replaced]),
            }, args.runs)
            print(f"\nReplacing an existing file ({sizes[0]} input) on {kind} in {args.disk_dir}, "
                  f"medians of {args.runs} rounds:")
            for name, wall in medians.items():
                print(f"  {name:16} {wall * 1000:6.2f} ms  "
                      f"{wall / medians['cp, sync, mv']:5.2f}x cp, sync, mv")
            # A new name, stored with its name before success is reported, against cp and
            # a flush of the copy.
            medians = rounds({
                "tarnwick": ([tarnwick, on_disk, replaced], disk_log, [disk_log, replaced]),
                "cp && sync": (["sh", "-c", f"cp '{on_disk}' '{replaced}' && sync '{replaced}'"],
                               disk_log, [disk_log, replaced]),
                "cp": (["cp", on_disk, replaced], disk_log, [disk_log, replaced]),
            }, args.runs)
            print(f"\nA new name ({sizes[0]} input) on {kind} in {args.disk_dir}, medians of "
                  f"{args.runs} rounds:")
            for name, wall in medians.items():
                print(f"  {name:16} {wall * 1000:6.2f} ms  "
                      f"{wall / medians['cp && sync']:5.2f}x cp && sync")
        finally:
            shutil.rmtree(disk)

        if os.access(args.progress_bench, os.X_OK):
            costs = []
            for _ in range(args.screen_runs):
                with open(log, "wb") as f:
                    result = subprocess.run([args.progress_bench, "64"], stdout=f,
                                            stderr=subprocess.PIPE, text=True, check=True)
                costs.append(float(result.stderr.split()[2]))
                os.remove(log)
            print(f"\nProgress text of a 64 MiB body on its own (progress_bench), stdout to a "
                  f"file: {statistics.median(costs):.1f} ns per update (median of {len(costs)})")
        for name, t, c, _, _, _ in table:
            if name == "64m":
                # The count stops at 2^24: no update comes after the last multiple of 27.
                updates = min((64 << 20) - 27, 1 << 24) // 27
                print(f"What it adds to a 64 MiB conversion: (tarnwick - cp) / {updates} updates "
                      f"= {(t - c) * 1e9 / updates:.1f} ns per update")

        if shutil.which("tmux") and args.widths:
            source = os.path.join(work, "screen.voc")
            make_input(source, 64 << 20)
            print(f"\n64 MiB drawn in a tmux pane against redirected, medians of "
                  f"{args.screen_runs}:")
            print("| columns | pane | redirected | ratio |")
            print("|---|---|---|---|")
            for width in map(int, args.widths.split(",")):
                p, r = screen_seconds(tarnwick, source, out, work, width, args.screen_runs)
                print(f"| {width} | {p * 1000:.1f} ms | {r * 1000:.1f} ms | {p / r:.2f} |")
        # Windows of every size on a pseudo-terminal: what a run costs, and what it sends.
        source = os.path.join(work, "terminal.voc")
        make_input(source, 64 << 20)
        print(f"\n64 MiB on a pseudo-terminal of each size, medians of {args.screen_runs}:")
        print("| window | time | / 80x25 | sent to the terminal | peak memory |")
        print("|---|---|---|---|---|")
        base = None
        for width, rows in ((80, 25), (1, 1), (40, 1), (40, 2), (80, 2), (3000, 3000)):
            results = [on_terminal([tarnwick, source, "/dev/null"], width, rows, work)
                       for _ in range(args.screen_runs)]
            wall = statistics.median(r[0] for r in results)
            base = base or wall
            print(f"| {width}x{rows} | {wall * 1000:.1f} ms | {wall / base:.2f} | "
                  f"{max(r[1] for r in results) / 1024:.1f} KiB | "
                  f"{max(r[2] for r in results) / 1024:.1f} MiB |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

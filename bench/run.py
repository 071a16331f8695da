#!/usr/bin/env python3
"""The speed benchmark: tarnwick against the least program doing the same work, and cp.

    python3 bench/run.py [--runs N] [--dir DIR] [--sizes 20k,200k,2m,64m,512m]
                         [--disk-dir DIR | --image-dir DIR] [--disk-sizes 20k,200k,2m,64m]
                         [--widths 13,20,40,50,80,120,200] [--screen-runs N]

Run from the source tree after `cmake --preset release && cmake --build --preset release
&& cmake --build --preset release --target progress_bench` (and, for the start of the
package's build, `cmake --preset package && cmake --build --preset package`). The program
timed is the release build as `cmake --install` puts it, in a scratch prefix: a copy, as
a user runs it, not the file the linker wrote (which starts measurably slower).

For each place (tmpfs, DIR; and a disk: an ext4 image the benchmark makes and mounts as
root in --image-dir, build/ by default, or a folder --disk-dir names), each size and each
way (a new name; replacing an existing file; replacing one with a second name, which the
program writes into, keeping the old sound beside it meanwhile), it makes a VOC input there and times, round
after round in rotating order: tarnwick, the least program that does the same file work
and the same flushes (bench/least_conversion.c, built static here), cp, cp
--reflink=never (cp may clone a file on XFS and btrfs, which copies nothing), and cp
followed by sync of the copy, the durable peer. Outputs are removed or written anew
before each run, outside the timing. It prints one table: each command's median with its
25th to 75th percentile, and tarnwick's ratio to the least program and to cp && sync,
taken round by round, as a median with the same spread.

Then the system calls of a replace and of a new name (strace -c), the start of the
program with no arguments against cp and the least program on the smallest input, peak
memory (GNU time), the progress text on its own (progress_bench: its cost per update over
a 64 MiB body, standard output to a file), a 64 MiB conversion drawn in a tmux pane of
each width against the same conversion redirected, and the same conversion on a
pseudo-terminal of each size from 1x1 to 3000x3000 (time, bytes sent, memory).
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
    and each of `existing` is written anew (an older output, for a run that replaces it).
    A list of commands is run one after another, each only if the one before succeeded, as
    a shell's && runs them, without a shell."""
    for path in remove:
        if os.path.exists(path):
            os.remove(path)
    for path in existing:
        # "out.voc=link.voc": the older output with a second name, which the program then
        # writes into.
        path, _, link = path.partition("=")
        with open(path, "wb") as f:
            f.write(b"an older loop" * 1000)
        if link:
            if os.path.exists(link):
                os.remove(link)
            os.link(path, link)
        os.sync()
    commands = command if isinstance(command[0], list) else [command]
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        for one in commands:
            status = subprocess.call(one, stdout=out, close_fds=False)
            if status != 0:
                break
        wall = time.perf_counter() - start
    if status not in (0, 2) and commands[0][0] != "cat":
        sys.exit(f"{' '.join(commands[-1])} failed with status {status}")
    return wall


def rounds(commands, runs):
    """The wall times of each named (command, stdout, remove[, existing]), round by round in
    rotating order."""
    times = {name: [] for name in commands}
    names = list(commands)
    for round_ in range(runs):
        turn = round_ % len(names)
        for name in names[turn:] + names[:turn]:
            times[name].append(run(*commands[name]))
    return times


def medians(times):
    return {name: statistics.median(samples) for name, samples in times.items()}


def spread(samples):
    """The median, and the 25th and 75th percentiles."""
    if len(samples) < 2:
        return samples[0], samples[0], samples[0]
    low, middle, high = statistics.quantiles(samples, n=4, method="inclusive")
    return middle, low, high


def ratios(times, name, against):
    """Round by round, `name`'s time over `against`'s."""
    return [a / b for a, b in zip(times[name], times[against])]


def ms(samples):
    middle, low, high = spread(samples)
    return f"{middle * 1000:.2f} ms ({low * 1000:.2f}-{high * 1000:.2f})"


def ratio(samples):
    middle, low, high = spread(samples)
    return f"{middle:.2f} ({low:.2f}-{high:.2f})"


class ExtImage:
    """An ext4 file system in an image file on a disk, loop-mounted for the benchmark (as
    root), removed afterwards."""

    def __init__(self, folder):
        self.folder = tempfile.mkdtemp(prefix="tarnwick-bench-disk-", dir=folder)
        self.image = os.path.join(self.folder, "ext4.img")
        self.mount = os.path.join(self.folder, "mnt")
        os.mkdir(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(3 << 30)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.image], check=True)
        subprocess.run(["mount", "-o", "loop", self.image, self.mount], check=True)

    def close(self):
        subprocess.run(["umount", self.mount], check=False)
        shutil.rmtree(self.folder)


def place_table(label, folder, sizes, runs, tarnwick, least, memory_of=None):
    """The main table's rows for one place: every size, both ways, every command."""
    rows = []
    for name in sizes:
        size = size_of(name)
        source = os.path.join(folder, f"in-{name}.voc")
        make_input(source, size)
        out = os.path.join(folder, "out.voc")
        log = os.path.join(folder, "stdout.txt")
        count = runs if size < (256 << 20) else max(5, runs // 4)
        for way in ("new", "replace", "replace, linked"):
            existing = {"new": [], "replace": [out],
                        "replace, linked": [out + "=" + os.path.join(folder, "link.voc")]}[way]
            remove = [log] if way == "replace" else [log, out]
            times = rounds({
                "tarnwick": ([tarnwick, source, out], log, remove, existing),
                "least": ([least, source, out], log, remove, existing),
                "cp": (["cp", source, out], log, remove, existing),
                "cp --reflink=never": (["cp", "--reflink=never", source, out], log, remove,
                                       existing),
                "cp && sync": ([["cp", source, out], ["sync", out]], log, remove, existing),
            }, count)
            rows.append((label, name, way, count, times))
            if memory_of is not None and way == "new":
                memory_of[name] = peak_memory_kib([tarnwick, source, out], folder)
        for path in (source, out, log, os.path.join(folder, "link.voc")):
            if os.path.exists(path):
                os.remove(path)
    return rows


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
    parser.add_argument("--disk-dir", help="a folder on a disk (not tmpfs) for the disk's rows, "
                        "in place of the ext4 image")
    parser.add_argument("--image-dir", default=os.path.join(ROOT, "build"),
                        help="where the ext4 image for the disk's rows is made (as root)")
    parser.add_argument("--disk-sizes", default="20k,200k,2m,64m")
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
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print(f"machine: {os.cpu_count()} cores, {os.uname().release}, load {load}; "
              f"{args.runs} rotating rounds (a quarter of them from 256 MiB on)")
        sizes = args.sizes.split(",")
        memory = {}
        table = place_table(f"tmpfs ({args.dir})", work, sizes, args.runs, tarnwick, least,
                            memory)
        image = None
        disk = args.disk_dir
        if disk is None and os.geteuid() == 0 and shutil.which("mkfs.ext4"):
            image = ExtImage(args.image_dir)
            disk = image.mount
        try:
            if disk is not None:
                kind = subprocess.run(["stat", "-f", "-c", "%T", disk], capture_output=True,
                                      text=True).stdout.strip()
                where = "an ext4 image on " + args.image_dir if image else f"{kind} ({disk})"
                folder = tempfile.mkdtemp(prefix="tarnwick-bench-", dir=disk)
                try:
                    table += place_table(where, folder, args.disk_sizes.split(","), args.runs,
                                         tarnwick, least)
                finally:
                    shutil.rmtree(folder)
            else:
                print("the disk's rows are left out: not root (no ext4 image), and no --disk-dir")
        finally:
            if image:
                image.close()

        print("\nEach: the median, and from the 25th to the 75th percentile; the ratios taken "
              "round by round.\n")
        print("| place | input | way | tarnwick | least program | cp | cp --reflink=never | "
              "cp && sync | tarnwick / least | tarnwick / (cp && sync) |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for label, name, way, count, times in table:
            print(f"| {label} | {name} | {way} | {ms(times['tarnwick'])} | {ms(times['least'])} | "
                  f"{ms(times['cp'])} | {ms(times['cp --reflink=never'])} | "
                  f"{ms(times['cp && sync'])} | {ratio(ratios(times, 'tarnwick', 'least'))} | "
                  f"{ratio(ratios(times, 'tarnwick', 'cp && sync'))} |")
        print("\nPeak memory, a new name on tmpfs: " +
              ", ".join(f"{name} {kib / 1024:.1f} MiB" for name, kib in memory.items()))

        if shutil.which("strace"):
            small = os.path.join(work, "calls.voc")
            make_input(small, size_of(sizes[0]))
            out = os.path.join(work, "out.voc")
            print(f"\nSystem calls ({sizes[0]} input, tmpfs), by strace -c -f:")
            for label, existing in (("a new name", False), ("a replace", True)):
                counts = {}
                for who, program in (("tarnwick", tarnwick), ("least", least)):
                    if os.path.exists(out):
                        os.remove(out)
                    if existing:
                        with open(out, "wb") as f:
                            f.write(b"an older loop")
                    report = os.path.join(work, "strace.txt")
                    with open(os.path.join(work, "calls-stdout.txt"), "wb") as f:
                        subprocess.run(["strace", "-f", "-c", "-U", "name,calls", "-o", report,
                                        program, small, out], stdout=f, check=True)
                    with open(report) as f:
                        for line in f:
                            parts = line.split()
                            if len(parts) == 2 and parts[1].isdigit() and parts[0] != "total":
                                counts.setdefault(parts[0], {})[who] = int(parts[1])
                totals = {who: sum(c.get(who, 0) for c in counts.values())
                          for who in ("tarnwick", "least")}
                print(f"  {label}: tarnwick {totals['tarnwick']}, the least program "
                      f"{totals['least']}: " +
                      ", ".join(f"{call} {c.get('tarnwick', 0)}/{c.get('least', 0)}"
                                for call, c in sorted(counts.items())))
            os.remove(small)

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
        medians_ = medians(rounds(commands, args.runs * 2))
        print(f"\nStart ({sizes[0]} input), medians of {args.runs * 2} rounds:")
        for name, wall in medians_.items():
            print(f"  {name:16} {wall * 1000:6.2f} ms  {wall / medians_['cp']:5.2f}x cp  "
                  f"{wall / medians_['least program']:5.2f}x the least program")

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
        for label, name, way, _, times in table[:3 * len(sizes)]:
            if name == "64m" and way == "new":
                t = statistics.median(times["tarnwick"])
                c = statistics.median(times["cp --reflink=never"])
                # The count stops at 2^24: no update comes after the last multiple of 27.
                updates = min((64 << 20) - 27, 1 << 24) // 27
                print(f"What it adds to a 64 MiB conversion on tmpfs: (tarnwick - cp "
                      f"--reflink=never) / {updates} updates "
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

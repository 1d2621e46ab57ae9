#!/usr/bin/env python3
"""Measures om_undo against what an operator would otherwise use.

Both sides of every comparison are started the same way: in a fresh
pseudo-terminal, through GNU time, after a sync, each in a case built afresh.
The tool gets its keys as soon as its banner is out (it discards keys typed
before, which answer no question the operator saw), all at once. Runs alternate between the tool and its
references; each run gives a ratio (the tool's time over the reference's),
and every case prints the minimum, median and maximum of its ratios with the
median times. Nothing here is a test: no figure is asserted.

  bench/bench.py [--binary build/om_undo] [--runs 5] [--work build/bench]
                 [--shm /dev/shm/om_undo_bench] [-k TEXT]
"""
import argparse
import os
import shutil
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import pty_session  # noqa: E402

MIB = 1024 * 1024


def run_started_alike(argv, cwd, keys=b""):
    """Runs argv in a fresh pseudo-terminal through GNU time, `keys` typed
    all at once when the tool's banner is out. Returns (seconds, peak resident KiB, exit status). Every side of
    a comparison is started this way, so that the start-up costs match.

    The peak comes from GNU time: a process exec'd straight from this script
    would report this script's own peak, which the kernel carries across
    exec."""
    peak_file = os.path.join(os.path.dirname(os.path.abspath(cwd)), ".peak_rss")
    start = time.perf_counter()
    term = pty_session.PtySession(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv, cwd=cwd)
    if keys:
        term.wait_for(b"Press any key to start processing.", 0, 60)
        term.send(keys)
    term.wait_exit(None)
    status = term.close()
    seconds = time.perf_counter() - start
    with open(peak_file) as f:
        words = f.read().split()
    os.remove(peak_file)
    return seconds, int(words[-1]), status


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def make_moves(root, quarantine, count, size):
    """`count` files of `size` bytes in `quarantine` (absolute, or inside
    root), logged as moved there from root/orig."""
    fresh(root)
    where = os.path.join(root, quarantine)
    fresh(where)
    os.makedirs(os.path.join(root, "orig"))
    data = os.urandom(size)
    lines = []
    for i in range(count):
        name = "f%06d.dat" % i
        with open(os.path.join(where, name), "wb") as f:
            f.write(data)
        lines.append("File [orig/%s] was MOVED to [%s/%s]\r\n" % (name, quarantine, name))
    with open(os.path.join(root, "action.log"), "w", newline="") as f:
        f.write("".join(lines))
    return where, sorted(os.listdir(where))


def ratios_line(name, tool, other, other_name):
    r = [t / o for t, o in zip(tool, other)]
    return ("%-40s vs %-22s ratio min %5.2f  median %5.2f  max %5.2f   "
            "(median times %.3f s / %.3f s)" %
            (name, other_name, min(r), statistics.median(r), max(r),
             statistics.median(tool), statistics.median(other)))


def say(text):
    print(text)
    sys.stdout.flush()


def restore_case(args, name, quarantine, count, size, references):
    """Restores every file with A, against each reference: (label, argv
    builder taking (root, quarantine folder, names))."""
    root = os.path.join(args.work, "restore")
    tool, other = [], {label: [] for label, _ in references}
    for _ in range(args.runs):
        make_moves(root, quarantine, count, size)
        os.sync()
        seconds, _, status = run_started_alike([args.binary], root, b" a")
        assert status == 0, "om_undo exited with %d" % status
        assert len(os.listdir(os.path.join(root, "orig"))) == count, "not every file came back"
        tool.append(seconds)
        for label, argv in references:
            where, names = make_moves(root, quarantine, count, size)
            os.sync()
            seconds, _, status = run_started_alike(argv(root, where, names), root)
            assert status == 0, "%s exited with %d" % (label, status)
            other[label].append(seconds)
    shutil.rmtree(root, ignore_errors=True)
    for label, _ in references:
        say(ratios_line(name, tool, other[label], label))


def mv(root, where, names):
    return ["mv", "-t", os.path.join(root, "orig")] + [os.path.join(where, n) for n in names]


def mv_sync(root, where, names):
    # The shell only strings the two together; `sync -f` flushes the file
    # system of the restored files, as the tool makes them durable.
    return ["sh", "-c", 'mv -t "$0" "$@" && sync -f "$0"', os.path.join(root, "orig")] + \
        [os.path.join(where, n) for n in names]


def big_log_case(args):
    root = os.path.join(args.work, "biglog")
    fresh(root)
    lines = []
    for i in range(100000):
        lines.append("File [D:\\DATA\\PROJECTS\\%06d\\REPORT.DOC] was MOVED to "
                     "[Q:\\QUARANTINE\\%06d.DOC]\r\n" % (i, i))
    # The newest entry's file is there, so the first question is asked.
    lines[-1] = "File [orig/last.doc] was MOVED to [last.doc]\r\n"
    text = "".join(lines)
    tool, other, peak = [], [], []

    def lay_out():
        for p in os.listdir(root):
            os.remove(os.path.join(root, p))
        with open(os.path.join(root, "action.log"), "w", newline="") as f:
            f.write(text)
        with open(os.path.join(root, "last.doc"), "w") as f:
            f.write("x")
        os.sync()

    copies = ("cp action.log copy1 && sync copy1 && cp action.log copy2 && sync copy2")
    for _ in range(args.runs):
        lay_out()
        seconds, rss, status = run_started_alike([args.binary], root, b" q")
        assert status == 0, "om_undo exited with %d" % status
        tool.append(seconds)
        peak.append(rss)
        lay_out()
        seconds, _, status = run_started_alike(["sh", "-c", copies], root)
        assert status == 0, "the copies failed"
        other.append(seconds)
    shutil.rmtree(root, ignore_errors=True)
    say(ratios_line("100000 entries, Q at once", tool, other, "2 x (cp + sync FILE)"))
    size = len(text.encode())
    goal = size + 8 * MIB
    say("%-40s    peak resident memory: min %.1f  median %.1f  max %.1f MiB; "
        "log %.1f MiB, goal at most %.1f MiB (ratio to goal, median %.2f)" %
        ("that run's memory", min(peak) / 1024, statistics.median(peak) / 1024,
         max(peak) / 1024, size / MIB, goal / MIB, statistics.median(peak) * 1024 / goal))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "om_undo"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--shm", default="/dev/shm/om_undo_bench")
    parser.add_argument("-k", dest="only", action="append", default=[],
                        help="run only the cases whose name holds TEXT (1, 2, 3, 4, big, log)")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    def chosen(*names):
        return not args.only or any(n in args.only for n in names)

    try:
        if chosen("1"):
            restore_case(args, "1: 10000 x 1 KiB, one file system", "q", 10000, 1024,
                         [("mv -t", mv)])
        if chosen("2"):
            restore_case(args, "2: 1000 x 256 KiB, shm to disk", args.shm, 1000, 256 * 1024,
                         [("mv -t + sync -f", mv_sync), ("mv -t", mv)])
        if chosen("big", "2b"):
            restore_case(args, "2b: 20 x 50 MiB, shm to disk", args.shm, 20, 50 * MIB,
                         [("mv -t + sync -f", mv_sync), ("mv -t", mv)])
        if chosen("3", "4", "log"):
            big_log_case(args)
    finally:
        shutil.rmtree(args.shm, ignore_errors=True)


if __name__ == "__main__":
    main()

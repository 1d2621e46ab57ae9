#!/usr/bin/env python3
"""Measures om_undo against what an operator would otherwise use.

Each case is built afresh before every run, in folders of its own. The tool
runs in a pseudo-terminal with its keys typed ahead; the comparison runs as a
plain process. Runs alternate between the two, and the medians and their
ratio are printed. Nothing here is a test: no figure is asserted.

  bench/bench.py [--binary build/om_undo] [--runs 5] [--work build/bench]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import pty_session  # noqa: E402


def run_tool(binary, cwd, keys):
    """Runs the tool in a pseudo-terminal with `keys` typed ahead. Returns
    (seconds, peak resident kilobytes, exit status).

    The peak comes from GNU time: a process exec'd straight from this script
    would report this script's own peak, which the kernel carries across
    exec."""
    peak_file = os.path.join(cwd, ".peak_rss")
    start = time.perf_counter()
    term = pty_session.PtySession(["/usr/bin/time", "-f", "%M", "-o", peak_file, binary],
                                  cwd=cwd)
    term.send(keys)
    term.wait_exit(None)
    status = term.close()
    seconds = time.perf_counter() - start
    with open(peak_file) as f:
        lines = f.read().split()
    os.remove(peak_file)
    return seconds, int(lines[-1]), status


def run_plain(argv, cwd):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True)
    return time.perf_counter() - start


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def make_moves(root, quarantine, count, size):
    """`count` files of `size` bytes in `quarantine`, logged as moved there
    from root/orig. Returns the log's text."""
    where = os.path.join(root, quarantine)  # quarantine may be absolute
    fresh(where)
    fresh(os.path.join(root, "orig"))
    data = os.urandom(size)
    lines = []
    for i in range(count):
        name = "f%06d.dat" % i
        with open(os.path.join(where, name), "wb") as f:
            f.write(data)
        lines.append("File [orig/%s] was MOVED to [%s/%s]\r\n" % (name, quarantine, name))
    with open(os.path.join(root, "action.log"), "w", newline="") as f:
        f.write("".join(lines))
    for stale in ("virus.old",):
        p = os.path.join(root, stale)
        if os.path.exists(p):
            os.remove(p)


def restore_case(args, name, root, quarantine, count, size):
    tool, other = [], []
    for _ in range(args.runs):
        fresh(root)
        make_moves(root, quarantine, count, size)
        sync()
        seconds, _, status = run_tool(args.binary, root, b" a")
        assert status == 0, "om_undo exited with %d" % status
        assert len(os.listdir(os.path.join(root, "orig"))) == count, "not every file came back"
        tool.append(seconds)

        fresh(root)
        make_moves(root, quarantine, count, size)
        sync()
        where = os.path.join(root, quarantine)
        names = sorted(os.listdir(where))
        other.append(run_plain(["mv", "-t", os.path.join(root, "orig")] +
                               [os.path.join(where, n) for n in names], root))
    report(name, tool, other, "mv -t")


def sync():
    os.sync()


def report(name, tool, other, other_name):
    t, o = statistics.median(tool), statistics.median(other)
    print("%-44s om_undo %8.3f s   %-10s %8.3f s   ratio %5.2f" % (name, t, other_name, o, t / o))
    sys.stdout.flush()


def big_log_case(args, root):
    fresh(root)
    os.makedirs(os.path.join(root, "orig"))
    lines = []
    for i in range(100000):
        lines.append("File [D:\\DATA\\PROJECTS\\%06d\\REPORT.DOC] was MOVED to "
                     "[Q:\\QUARANTINE\\%06d.DOC]\r\n" % (i, i))
    # The newest entry's file is there, so the first question is asked.
    lines[-1] = "File [orig/last.doc] was MOVED to [last.doc]\r\n"
    text = "".join(lines)
    tool, other, peak = [], [], []
    for _ in range(args.runs):
        for p in ("action.log", "virus.old"):
            if os.path.exists(os.path.join(root, p)):
                os.remove(os.path.join(root, p))
        with open(os.path.join(root, "action.log"), "w", newline="") as f:
            f.write(text)
        with open(os.path.join(root, "last.doc"), "w") as f:
            f.write("x")
        sync()
        seconds, rss, status = run_tool(args.binary, root, b" q")
        assert status == 0, "om_undo exited with %d" % status
        tool.append(seconds)
        peak.append(rss)
        other.append(run_plain(["sh", "-c", "cp action.log copy1 && cp action.log copy2"], root))
    report("100000 entries loaded, backed up, rewritten", tool, other, "2 x cp")
    size = len(text.encode())
    mib = 1024 * 1024
    print("%-44s %8.1f MiB for a log of %.1f MiB (goal: at most %.1f MiB)" %
          ("peak resident memory of that run", max(peak) / 1024, size / mib,
           (3 * size + 8 * mib) / mib))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "om_undo"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--shm", default="/dev/shm/om_undo_bench")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    restore_case(args, "10000 files of 1 KiB, one file system",
                 os.path.join(work, "same"), "q", 10000, 1024)
    restore_case(args, "1000 files of 256 KiB, /dev/shm to disk",
                 os.path.join(work, "across"), args.shm, 1000, 256 * 1024)
    shutil.rmtree(args.shm, ignore_errors=True)
    big_log_case(args, os.path.join(work, "biglog"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures om_undo against what an operator would otherwise use, and
against the physical limit of each case.

Both sides of every comparison are started and read the same way: through
bench/harness.c (built here with the system's C compiler), in a fresh
pseudo-terminal, its output read by a plain blocking loop in C that costs
both sides alike and does not compete with them for the processors, after
a sync, each in a case built afresh. The tool gets its keys as soon as its
banner is out (it discards keys typed before, which answer no question the
operator saw), all at once. Runs alternate between the tool, its references
and the physical limit (the system calls the case cannot do without, in C);
each run gives a ratio (the tool's time over the other's, taken side by
side), and every case prints the minimum, median and maximum of its ratios
with the median times, and the tool's peak memory against its goal (the
log plus 8 MiB). Nothing here is a test: no figure is asserted.

  bench/bench.py [--binary build/om_undo] [--runs 5] [--work build/bench]
                 [--shm /dev/shm/om_undo_bench] [-k TEXT] [--delay-ms 1]

The cases on a share that answers slowly (-k share) run only when named:
they need root, /dev/fuse and libfuse3 (bench/latencyfs.c), and take
minutes.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = None  # the built bench/harness.c
LATENCYFS = None  # the built bench/latencyfs.c


def build_harness(work):
    global HARNESS
    HARNESS = os.path.join(work, "harness")
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-o", HARNESS, os.path.join(HERE, "harness.c")],
                   check=True)


def run_started_alike(argv, cwd, keys=b""):
    """Runs argv in a fresh pseudo-terminal, `keys` typed all at once when
    the tool's banner is out, its output read by the harness. Returns
    (seconds, peak resident KiB, exit status). Every side of a comparison
    is started this way, so that the start-up and the reading cost alike."""
    os.sync()
    command = [HARNESS, "run"] + (["--keys", keys.decode()] if keys else []) + ["--"] + argv
    out = subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.PIPE).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def make_moves(root, quarantine, count, size, folders=False):
    """`count` files of `size` bytes in `quarantine` (absolute, or inside
    root), logged as moved there from root/orig, or with `folders` each
    from a folder of its own in root/orig."""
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
        back = "orig/%s" % name
        if folders:
            back = "orig/d%06d/%s" % (i, name)
            os.mkdir(os.path.join(root, "orig", "d%06d" % i))
        lines.append("File [%s] was MOVED to [%s/%s]\r\n" % (back, quarantine, name))
    text = "".join(lines)
    with open(os.path.join(root, "action.log"), "w", newline="") as f:
        f.write(text)
    return where, sorted(os.listdir(where)), len(text.encode())


def ratios_line(name, tool, other, other_name):
    r = [t / o for t, o in zip(tool, other)]
    return ("%-40s vs %-30s ratio min %5.2f  median %5.2f  max %5.2f   "
            "(median times %.3f s / %.3f s)" %
            (name, other_name, min(r), statistics.median(r), max(r),
             statistics.median(tool), statistics.median(other)))


def memory_line(peak, log_bytes):
    goal = log_bytes + 8 * MIB
    return ("%-40s    peak resident memory: min %.1f  median %.1f  max %.1f MiB; "
            "log %.1f MiB, goal at most %.1f MiB (ratio to goal, median %.2f)" %
            ("the tool's memory", min(peak) / 1024, statistics.median(peak) / 1024,
             max(peak) / 1024, log_bytes / MIB, goal / MIB,
             statistics.median(peak) * 1024 / goal))


def say(text):
    print(text)
    sys.stdout.flush()


def restore_case(args, name, quarantine, count, size, others, folders=False):
    """Restores every file with A, against each of `others`: (label, argv
    builder taking (root, quarantine folder, names), layout), where layout
    is how that side's files are laid out: False, the case's own; True,
    each back into a folder of its own; None, everything into one folder."""
    root = os.path.join(args.work, "restore")
    tool, peak, other = [], [], {label: [] for label, _, _ in others}
    log_bytes = 0
    for _ in range(args.runs):
        _, _, log_bytes = make_moves(root, quarantine, count, size, folders)
        seconds, rss, status = run_started_alike([args.binary], root, b" a")
        assert status == 0, "om_undo exited with %d" % status
        assert len(os.listdir(os.path.join(root, "orig"))) == count, "not every file came back"
        tool.append(seconds)
        peak.append(rss)
        for label, argv, layout in others:
            where, names, _ = make_moves(root, quarantine, count, size,
                                         folders if layout is False else bool(layout))
            seconds, _, status = run_started_alike(argv(args, root, where, names), root,
                                                   b" a" if argv is tool_itself else b"")
            assert status == 0, "%s exited with %d" % (label, status)
            other[label].append(seconds)
    shutil.rmtree(root, ignore_errors=True)
    for label, _, _ in others:
        say(ratios_line(name, tool, other[label], label))
    say(memory_line(peak, log_bytes))


def mv(args, root, where, names):
    return ["mv", "-t", os.path.join(root, "orig")] + [os.path.join(where, n) for n in names]


def mv_sync(args, root, where, names):
    # The shell only strings the two together; `sync -f` flushes the file
    # system of the restored files, as the tool makes them durable.
    return ["sh", "-c", 'mv -t "$0" "$@" && sync -f "$0"', os.path.join(root, "orig")] + \
        [os.path.join(where, n) for n in names]


def limit(*words):
    return lambda args, root, where, names: [HARNESS] + list(words)


def tool_itself(args, root, where, names):
    return [args.binary]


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
    tool, copies, floor, peak = [], [], [], []

    def lay_out():
        for p in os.listdir(root):
            os.remove(os.path.join(root, p))
        with open(os.path.join(root, "action.log"), "w", newline="") as f:
            f.write(text)
        with open(os.path.join(root, "last.doc"), "w") as f:
            f.write("x")

    two_copies = "cp action.log copy1 && sync copy1 && cp action.log copy2 && sync copy2"
    for _ in range(args.runs):
        lay_out()
        seconds, rss, status = run_started_alike([args.binary], root, b" q")
        assert status == 0, "om_undo exited with %d" % status
        tool.append(seconds)
        peak.append(rss)
        lay_out()
        seconds, _, status = run_started_alike(["sh", "-c", two_copies], root)
        assert status == 0, "the copies failed"
        copies.append(seconds)
        lay_out()
        seconds, _, status = run_started_alike([HARNESS, "log"], root)
        assert status == 0, "the limit failed"
        floor.append(seconds)
    shutil.rmtree(root, ignore_errors=True)
    say(ratios_line("3: 100000 entries, Q at once", tool, copies, "2 x (cp + sync FILE)"))
    say(ratios_line("3: 100000 entries, Q at once", tool, floor, "limit: log handed, rewritten"))
    say(memory_line(peak, len(text.encode())))


# --- A share that answers slowly --------------------------------------------

def build_latencyfs(work):
    """Builds bench/latencyfs.c; None with the reason when it cannot be."""
    global LATENCYFS
    try:
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return "libfuse3 is not installed (Debian: libfuse3-dev and fuse3)"
    LATENCYFS = os.path.join(work, "latencyfs")
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-o", LATENCYFS, os.path.join(HERE, "latencyfs.c")] + flags,
                   check=True)
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        return "mounting needs root and /dev/fuse"
    return None


class SlowShare:
    """latencyfs mounted at `mount`, passing through to `backing`, each
    metadata call made to wait `delay_ms`."""

    def __init__(self, backing, mount, delay_ms):
        self.backing, self.mount = backing, mount
        fresh(backing)
        fresh(mount)
        self.process = subprocess.Popen([LATENCYFS, backing, mount, "--delay-ms", str(delay_ms)],
                                        stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.ismount(mount):
                return
            time.sleep(0.05)
        self.close()
        raise RuntimeError("latencyfs did not mount at " + mount)

    def counts(self, reset=False):
        """The calls counted since the last reset, by kind."""
        path = os.path.join(self.mount, ".latencyfs-counts")
        with open(path) as f:
            counted = dict((k, int(v)) for k, v in (line.split() for line in f))
        if reset:
            with open(path, "w"):
                pass
        return counted

    def close(self):
        subprocess.run(["fusermount3", "-u", self.mount], stderr=subprocess.DEVNULL)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def share_files(share, count, in_place, folders=500, far=None):
    """`count` files of 1 KiB on the share, in `folders` folders: with
    `in_place` each renamed in its folder (.doc to .vir), else all moved
    from those folders into one quarantine folder, on the share or, given
    `far` (a local folder on another file system), there, so that each
    comes back as a copy. Returns the log's text (paths through the mount,
    relative to the log's folder) and the pairs (quarantined, original)."""
    for name in os.listdir(share.backing):
        shutil.rmtree(os.path.join(share.backing, name))
    os.mkdir(os.path.join(share.backing, "q"))
    if far:
        fresh(far)
    data = os.urandom(1024)
    lines, pairs = [], []
    for i in range(count):
        folder = "d%03d" % (i % folders)
        if i < folders:
            os.mkdir(os.path.join(share.backing, folder))
        old = "%s/f%05d.doc" % (folder, i)
        if far:
            new = stored = os.path.join(far, "f%05d.doc" % i)
        else:
            new = "%s/f%05d.vir" % (folder, i) if in_place else "q/f%05d.doc" % i
            stored, new = os.path.join(share.backing, new), "mnt/" + new
        with open(stored, "wb") as f:
            f.write(data)
        kind = "RENAMED" if in_place else "MOVED"
        lines.append("File [mnt/%s] was %s to [%s]\r\n" % (old, kind, new))
        pairs.append((new, "mnt/" + old))
    return "".join(lines), pairs


def share_case(args, name, in_place, count=2000, copies=False):
    """Restores `count` files on a share whose every metadata call waits
    args.delay_ms: the tool with A, against GNU mv and a serial loop of
    renameat2 (the harness's `renames`); each side's calls on the share
    counted, per file. The log and the tool's own files are on the local
    disk, so that only the restores meet the share; the share keeps its
    files in memory (beside --shm), so that only its round trips cost.
    With `copies`, the quarantine is a local folder in memory (beside
    --shm): each file comes back onto the share as a copy, and there is no
    rename loop to set beside it."""
    root = os.path.join(args.work, "share")
    fresh(root)
    # The share's own disk is memory: what the share costs is its round
    # trips alone.
    share = SlowShare(args.shm + "-share", os.path.join(root, "mnt"), args.delay_ms)
    pairs_file = os.path.join(root, "pairs")

    def mv_each(pairs):
        # Renames in place are one mv each; moves into each folder one mv
        # for the folder's files.
        if in_place:
            with open(pairs_file, "w") as f:
                f.write("".join("%s %s\n" % p for p in pairs))
            return ["xargs", "-a", pairs_file, "-n", "2", "mv", "-T", "--"]
        by_folder = {}
        for new, old in pairs:
            by_folder.setdefault(os.path.dirname(old), []).append(new)
        script = "".join('mv -t %s %s\n' % (folder, " ".join(files))
                         for folder, files in sorted(by_folder.items()))
        with open(pairs_file, "w") as f:
            f.write(script)
        return ["sh", pairs_file]

    sides = [("om_undo", lambda pairs: [args.binary], b" a"),
             ("mv", mv_each, b"")]
    if copies:
        sides.append(("om_undo --one-at-a-time",
                      lambda pairs: [args.binary, "--one-at-a-time"], b" a"))
    else:
        sides.append(("limit: serial renameat2 loop", lambda pairs: [HARNESS, "renames"], b""))
    far = args.shm + "-quarantine" if copies else None
    times = {label: [] for label, _, _ in sides}
    calls = {label: [] for label, _, _ in sides}
    try:
        for _ in range(args.runs):
            for label, argv, keys in sides:
                for p in os.listdir(root):
                    if p != "mnt":
                        os.remove(os.path.join(root, p))
                text, pairs = share_files(share, count, in_place, far=far)
                with open(os.path.join(root, "action.log"), "w", newline="") as f:
                    f.write(text)
                command = argv(pairs)
                share.counts(reset=True)
                seconds, _, status = run_started_alike(command, root, keys)
                counted = share.counts()
                assert status == 0, "%s exited with %d" % (label, status)
                back = sum(os.path.exists(os.path.join(root, old)) for _, old in pairs)
                assert back == count, "%s: %d of %d files came back" % (label, back, count)
                times[label].append(seconds)
                calls[label].append(counted)
    finally:
        share.close()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(share.backing, ignore_errors=True)
        if far:
            shutil.rmtree(far, ignore_errors=True)
    tool = times["om_undo"]
    for label, _, _ in sides[1:]:
        say(ratios_line(name, tool, times[label], label))
    for label, _, _ in sides:
        per_file = [c.get("total", 0) / count for c in calls[label]]
        kinds = calls[label][len(calls[label]) // 2]
        shown = ", ".join("%s %.2f" % (k, v / count) for k, v in sorted(kinds.items())
                          if k not in ("total", "delayed") and v)
        say("%-40s    %-30s round trips per file: median %.2f (%s)" %
            (name, label, statistics.median(per_file), shown))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "om_undo"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--shm", default="/dev/shm/om_undo_bench")
    parser.add_argument("-k", dest="only", action="append", default=[],
                        help="run only the cases named TEXT (1, 2, 2b, big, 3, 4, log, "
                             "5, folders; share, share-in-place, share-quarantine, "
                             "share-copies only when named)")
    parser.add_argument("--delay-ms", type=float, default=1.0,
                        help="the share's wait on each metadata call (default 1)")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    def chosen(*names):
        return not args.only or any(n in args.only for n in names)

    build_harness(args.work)
    try:
        if chosen("1"):
            restore_case(args, "1: 10000 x 1 KiB, one file system", "q", 10000, 1024,
                         [("mv -t", mv, False),
                          ("limit: renameat2 loop", limit("renames"), False)])
        if chosen("2"):
            restore_case(args, "2: 1000 x 256 KiB, shm to disk", args.shm, 1000, 256 * 1024,
                         [("mv -t + sync -f", mv_sync, False), ("mv -t", mv, False),
                          ("limit: copies + one syncfs", limit("copies"), False),
                          ("limit: safety's steps", limit("safe-copies"), False)])
        if chosen("big", "2b"):
            restore_case(args, "2b: 20 x 50 MiB, shm to disk", args.shm, 20, 50 * MIB,
                         [("mv -t + sync -f", mv_sync, False), ("mv -t", mv, False),
                          ("limit: copies + one syncfs", limit("copies"), False),
                          ("limit: safety's steps", limit("safe-copies"), False)])
        if chosen("3", "4", "log"):
            big_log_case(args)
        if chosen("folders", "5"):
            restore_case(args, "5: 10000 files into 10000 folders", "q", 10000, 1024,
                         [("the same into one folder", tool_itself, None),
                          ("limit: renames + syncfs", limit("renames", "--syncfs"), True)],
                         folders=True)
        if any(k in args.only
               for k in ("share", "share-in-place", "share-quarantine", "share-copies")):
            why = build_latencyfs(args.work)
            if why:
                say("share cases skipped: " + why)
            else:
                label = "%g ms" % args.delay_ms
                both = "share" in args.only
                if both or "share-in-place" in args.only:
                    share_case(args, "share %s: 2000 renamed in 500 folders" % label, True)
                if both or "share-quarantine" in args.only:
                    share_case(args, "share %s: 2000 from one quarantine" % label, False)
                if both or "share-copies" in args.only:
                    share_case(args, "share %s: 500 copied onto it from memory" % label, False,
                               count=500, copies=True)
    finally:
        shutil.rmtree(args.shm, ignore_errors=True)


if __name__ == "__main__":
    main()

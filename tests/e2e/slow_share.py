#!/usr/bin/env python3
"""Restores that overlap, on a share that answers slowly: the built tool
under A, and with --yes, against the same run with --one-at-a-time, on
bench/latencyfs.c (every metadata call made to wait a round trip). Both
must show the same screen, write the same record and new log and leave the
same files; the overlapping run must take a fraction of the time, as its
windows wait for many round trips at once.

The files are on the share, renamed in place in several folders and moved
back from one quarantine folder, with a file in the way (kept aside), one
missing, a folder where a file was quarantined, a rename chain and a name
of the shape a file kept aside gets; the log and the record are on the
local disk, so that only the restores meet the share.

    python3 tests/e2e/slow_share.py --binary build/om_undo --work DIR

Needs root, /dev/fuse, a C compiler and libfuse3 (Debian: libfuse3-dev and
fuse3). Without them it says what it skipped and why, with exit status 77,
which the test's runner reports as skipped, never as passed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench",
                      "latencyfs.c")
DELAY_MS = 2  # each metadata call's round trip

FOLDERS = 12
FILES = 96  # each restored by one rename, half in place, half from the quarantine


def build_latencyfs(work: str) -> str:
    """The built latencyfs; raises RuntimeError with why it cannot be."""
    if os.geteuid() != 0:
        raise RuntimeError("needs root, to mount")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        raise RuntimeError("no usable /dev/fuse (%s)" % e.strerror)
    try:
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                               capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        raise RuntimeError("libfuse3 is not installed (Debian: libfuse3-dev and fuse3)")
    built = os.path.join(work, "latencyfs")
    compiler = os.environ.get("CC", "cc")
    try:
        subprocess.run([compiler, "-O2", "-o", built, SOURCE] + flags, check=True,
                       capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        raise RuntimeError("latencyfs could not be built: %s" % e)
    return built


class Share:
    """latencyfs at `mount`, passing through to `backing`."""

    def __init__(self, latencyfs: str, backing: str, mount: str):
        self.mount = mount
        os.makedirs(backing)
        os.makedirs(mount)
        self.process = subprocess.Popen([latencyfs, backing, mount, "--delay-ms", str(DELAY_MS)],
                                        stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.ismount(mount):
                return
            time.sleep(0.05)
        self.close()
        raise RuntimeError("latencyfs did not mount at " + mount)

    def close(self) -> None:
        subprocess.run(["fusermount3", "-u", self.mount], capture_output=True)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def lay_out(share: str, log_folder: str) -> None:
    """The share's files and the log (paths from the log's folder)."""
    os.makedirs(log_folder)
    rel = os.path.relpath(share, log_folder)
    lines = []

    def put(path: str, data: str) -> None:
        full = os.path.join(share, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(data)

    def entry(old: str, kind: str, new: str) -> None:
        lines.append("File [%s/%s] was %s to [%s/%s]\r\n" % (rel, old, kind, rel, new))

    os.makedirs(os.path.join(share, "q"))
    for i in range(FILES):
        folder = "d%d" % (i % FOLDERS)
        os.makedirs(os.path.join(share, folder), exist_ok=True)
        if i % 2:
            put("%s/f%02d.vir" % (folder, i), "file %d" % i)
            entry("%s/f%02d.doc" % (folder, i), "RENAMED", "%s/f%02d.vir" % (folder, i))
        else:
            put("q/f%02d.doc" % i, "file %d" % i)
            entry("%s/f%02d.doc" % (folder, i), "MOVED", "q/f%02d.doc" % i)
    # A file in the way, a name of the shape it is kept under in the same
    # folder, a missing file, a folder in quarantine, a rename chain.
    put("q/taken.doc", "quarantined")
    put("d1/taken.doc", "newer")
    entry("d1/taken.doc", "MOVED", "q/taken.doc")
    put("q/shape.doc", "of the shape")
    entry("d1/taken (1).doc", "MOVED", "q/shape.doc")
    entry("d2/gone.doc", "MOVED", "q/gone.doc")
    os.makedirs(os.path.join(share, "q", "folder"))
    entry("d3/folder", "MOVED", "q/folder")
    put("d4/c.doc", "chained")
    entry("d4/a.doc", "RENAMED", "d4/b.doc")
    entry("d4/b.doc", "RENAMED", "d4/c.doc")
    with open(os.path.join(log_folder, "action.log"), "w", newline="") as f:
        f.write("".join(lines))


def tree(path: str) -> dict:
    """Every file below `path` with its bytes, and every folder."""
    found = {}
    for folder, dirs, names in os.walk(path):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), path) + "/"] = None
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                found[os.path.relpath(os.path.join(folder, n), path)] = f.read()
    return found


def one_run(binary: str, latencyfs: str, work: str, name: str, args: list, keys: list):
    """Lays out a share and a log, runs the tool; returns (seconds, what it
    showed, its status, the record without its date, the new log, the
    share's files)."""
    import harness
    root = os.path.join(work, name)
    share = Share(latencyfs, os.path.join(root, "backing"), os.path.join(root, "share"))
    try:
        log_folder = os.path.join(root, "log")
        lay_out(share.mount, log_folder)
        case = harness.Case(name=name, files={}, keys=keys, transcript="", status=0,
                            args=args, console="pty" if keys else "none")
        settings = harness.Settings(command=[binary], native=True,
                                    normalise=lambda raw: raw.replace(b"\r\n", b"\n"))
        started = time.monotonic()
        outcome = harness.run_tool(case, settings, log_folder)
        seconds = time.monotonic() - started
        # The record's heading (its date and time, who ran what where) aside.
        with open(os.path.join(log_folder, "OM_UNDO.LOG"), "rb") as f:
            record = [line for line in f.read().split(b"\r\n")[2:]]
        with open(os.path.join(log_folder, "action.log"), "rb") as f:
            new_log = f.read()
        files = tree(share.mount)
        left = sorted(n for n in os.listdir(log_folder)
                      if n not in ("action.log", "virus.old", "OM_UNDO.LOG"))
        return (seconds, outcome.transcript, outcome.status, record, new_log, files, left,
                outcome.problems)
    finally:
        share.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the om_undo to test")
    parser.add_argument("--work", required=True, help="folder for the share (emptied)")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    work = os.path.abspath(args.work)
    import harness
    from cases import ASK, START
    harness.wipe(work)
    os.makedirs(work)
    try:
        latencyfs = build_latencyfs(work)
    except RuntimeError as e:
        print("SKIP  restores that overlap on a slow share: %s" % e)
        print("0 passed, 0 failed, 2 skipped")
        return SKIPPED

    passed = failed = 0
    # One name for both runs, which the summary says.
    for how, run_args, keys in (
            ("with A", ["--run-id", "slow-share"], [(START, " "), (ASK, "a")]),
            ("with --yes", ["--yes", "--only", "*", "--run-id", "slow-share"], [])):
        overlapping = one_run(binary, latencyfs, work, "overlap", run_args, keys)
        one_by_one = one_run(binary, latencyfs, work, "one", run_args + ["--one-at-a-time"], keys)
        problems = overlapping[7] + one_by_one[7]
        for what, k in (("the screen", 1), ("the exit status", 2), ("the record", 3),
                        ("the new log", 4), ("the share's files", 5),
                        ("the log's folder", 6)):
            if overlapping[k] != one_by_one[k]:
                problems.append("%s differs:\n%r\none at a time:\n%r" %
                                (what, overlapping[k], one_by_one[k]))
        if overlapping[2] != (0 if keys else 6):
            problems.append("exit status %s:\n%s" % (overlapping[2], overlapping[1]))
        if "Moved\n" not in overlapping[1] or "kept as" not in overlapping[1]:
            problems.append("not what a run shows:\n" + overlapping[1])
        # Each file waits some ten round trips: taken in turn, 96 files wait
        # some two seconds; 16 at a time, a fraction of it (a third on an idle
        # machine, more where the processors are busy with other work).
        if overlapping[0] > 0.7 * one_by_one[0]:
            problems.append("overlapping took %.2f s, one at a time %.2f s" %
                            (overlapping[0], one_by_one[0]))
        print("%s  restores that overlap on a share at %d ms a call, %s: %.2f s, one at a "
              "time %.2f s" % ("FAIL" if problems else "PASS", DELAY_MS, how, overlapping[0],
                               one_by_one[0]), flush=True)
        for p in problems:
            print("      " + p.replace("\n", "\n      "), flush=True)
        if problems:
            failed += 1
        else:
            passed += 1
        for name in ("overlap", "one"):
            shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    if not failed:
        harness.wipe(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

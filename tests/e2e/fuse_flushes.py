#!/usr/bin/env python3
"""Copies put back onto a FUSE file system reach its disk before their
quarantined files are deleted: a flush of the whole file system (syncfs) is
never passed on to a FUSE file system (ntfs-3g and fusefat are FUSE too), so
each copy must be flushed itself (fsync), and its folder once its name is
in it.

A small FUSE file system of this script's own, mounted twice (the files'
home and the quarantine: every restore is then a copy across file systems),
passes every call through to a folder and writes down, in one list shared
by both mounts, each flush it is asked for (of a file, of a folder), each
name given (rename, link) and each deletion, in the order they come. The
built tool restores a dozen files, most each into a folder of its own, with
A (in groups) and with Y (one by one); for every file the list must show
its copy flushed and given its name, then its folder flushed, all before
its quarantined file was deleted.

    python3 tests/e2e/fuse_flushes.py --binary build/om_undo --work DIR

Needs root, /dev/fuse and fusepy (Debian's python3-fusepy). Without them it
says what it skipped and why, with exit status 77, which the test's runner
reports as skipped, never as passed.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
from typing import List, Tuple

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test

# Ten files each into a folder of its own, more than a run flushes one by one
# before it would flush a whole file system instead, and two into one more.
FILES = [("d%d" % i, "f%d.doc" % i) for i in range(10)] + [("shared", "g1.xls"),
                                                           ("shared", "g2.xls")]


class Unavailable(Exception):
    """FUSE cannot be used on this machine."""


def load_fusepy():
    """fusepy's module: `fusepy` as Debian installs it, `fuse` elsewhere (but
    not python3-fuse's `fuse`, another binding altogether)."""
    try:
        import fusepy
        return fusepy
    except ImportError:
        pass
    try:
        import fuse
    except ImportError:
        raise Unavailable("fusepy is not installed (Debian: python3-fusepy)")
    if not hasattr(fuse, "FUSE") or not hasattr(fuse, "Operations"):
        raise Unavailable("the fuse module here is not fusepy (Debian: python3-fusepy)")
    return fuse


# ---------------------------------------------------------------------------
# The file system: every call passed through to `backing`; flushes, names
# and deletions written down.


def serve(name: str, backing: str, mount: str, events: str) -> None:
    fusepy = load_fusepy()
    out = os.open(events, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)

    def note(*words: str) -> None:
        # One write of a whole line to a file opened for appending: the two
        # mounts' lines never mix.
        os.write(out, (" ".join((name,) + words) + "\n").encode("utf-8", "surrogateescape"))

    class Passthrough(fusepy.Operations):
        use_ns = True

        def _at(self, path: str) -> str:
            return backing + path

        def getattr(self, path, fh=None):
            st = os.fstat(fh) if fh is not None else os.lstat(self._at(path))
            attrs = {k: getattr(st, k) for k in ("st_mode", "st_ino", "st_nlink", "st_uid",
                                                 "st_gid", "st_size", "st_blocks")}
            for k in ("st_atime", "st_mtime", "st_ctime"):
                attrs[k] = getattr(st, k + "_ns")
            return attrs

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._at(path))

        def statfs(self, path):
            st = os.statvfs(self._at(path))
            return {k: getattr(st, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree",
                                                "f_bavail", "f_files", "f_ffree", "f_namemax")}

        def open(self, path, flags):
            return os.open(self._at(path), flags)

        def create(self, path, mode, fi=None):
            return os.open(self._at(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def truncate(self, path, length, fh=None):
            if fh is not None:
                os.ftruncate(fh, length)
            else:
                os.truncate(self._at(path), length)

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            os.fsync(fh)
            note("fsync", path)

        def fsyncdir(self, path, datasync, fh):
            fd = os.open(self._at(path), os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
            note("fsyncdir", path)

        def chmod(self, path, mode):
            os.chmod(self._at(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self._at(path), uid, gid)

        def utimens(self, path, times=None):
            os.utime(self._at(path), ns=times)

        def mkdir(self, path, mode):
            os.mkdir(self._at(path), mode)

        def rmdir(self, path):
            os.rmdir(self._at(path))

        def rename(self, old, new):
            # No rename that refuses to replace through this interface: the
            # tool then links and unlinks, or looks first.
            os.rename(self._at(old), self._at(new))
            note("rename", old, new)

        def link(self, target, source):
            os.link(self._at(source), self._at(target))
            note("link", source, target)

        def unlink(self, path):
            os.unlink(self._at(path))
            note("unlink", path)

    fusepy.FUSE(Passthrough(), mount, foreground=True, nothreads=True, fsname="om_undo_test")


# ---------------------------------------------------------------------------
# Mounting


def _mounted(path: str) -> bool:
    with open("/proc/self/mounts") as f:
        return any(line.split()[1] == path for line in f)


class Mounts:
    def __init__(self, work: str, events: str):
        self.work, self.events = work, events
        self.daemons: List[Tuple[str, subprocess.Popen]] = []

    def mount(self, name: str) -> str:
        backing = os.path.join(self.work, "back-" + name)
        point = os.path.join(self.work, name)
        os.makedirs(backing)
        os.makedirs(point)
        log = open(os.path.join(self.work, name + ".log"), "wb")
        daemon = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", name,
                                   backing, point, self.events],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.daemons.append((point, daemon))
        deadline = time.monotonic() + 10
        while not _mounted(point):
            if daemon.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(self.work, name + ".log"), "rb") as f:
                    said = f.read().decode("latin-1").strip()[-300:]
                raise Unavailable("the test file system did not mount: " + said)
            time.sleep(0.01)
        return point

    def undo(self) -> None:
        for point, daemon in reversed(self.daemons):
            for attempt in (["umount", point], ["umount", "-l", point]):
                if _mounted(point):
                    subprocess.run(attempt, capture_output=True, timeout=30)
            try:
                daemon.wait(10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        self.daemons.clear()


def fuse_usable() -> str:
    """Why FUSE cannot be used here, or ""."""
    if os.geteuid() != 0:
        return "needs root, to mount"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "no usable /dev/fuse (%s)" % e.strerror
    try:
        load_fusepy()
    except Unavailable as e:
        return str(e)
    return ""


# ---------------------------------------------------------------------------
# One run and its check


def lay_out(run: str, home: str, hold: str, log_folder: str) -> None:
    os.makedirs(os.path.join(hold, run))
    lines = []
    for folder, name in FILES:
        os.makedirs(os.path.join(home, run, folder), exist_ok=True)
        with open(os.path.join(hold, run, name), "wb") as f:
            f.write(("the bytes of %s\r\n" % name).encode())
        lines.append("File [%s/%s/%s/%s] was MOVED to [%s/%s/%s]\r\n" %
                     (home, run, folder, name, hold, run, name))
    os.makedirs(log_folder)
    with open(os.path.join(log_folder, "action.log"), "w", newline="") as f:
        f.write("".join(lines))


def check_order(run: str, events: List[List[str]]) -> List[str]:
    """What is wrong with the order of the calls for `run`'s files."""
    problems = []

    def seen(i: int, *call: str) -> bool:
        return events[i][:len(call)] == list(call)

    for folder, name in FILES:
        target = "/%s/%s/%s" % (run, folder, name)
        source = "/%s/%s" % (run, name)
        gone = [i for i in range(len(events)) if seen(i, "hold", "unlink", source)]
        named = [i for i in range(len(events)) if events[i][0] == "home" and
                 events[i][1] in ("rename", "link") and events[i][3] == target]
        if not gone or not named:
            problems.append("%s: %s" % (target, "never given its name" if not named else
                                        "its quarantined file was never deleted"))
            continue
        copy = events[named[0]][2]
        flushed = [i for i in range(gone[0]) if seen(i, "home", "fsync", copy) or
                   seen(i, "home", "fsync", target)]
        folder_flushed = [i for i in range(named[0] + 1, gone[0])
                          if seen(i, "home", "fsyncdir", "/%s/%s" % (run, folder))]
        if not flushed:
            problems.append("%s: its copy was not flushed before %s was deleted" %
                            (target, source))
        if not folder_flushed:
            problems.append("%s: its folder was not flushed between its naming and the "
                            "deletion of %s" % (target, source))
    return problems


def run_one(binary: str, work: str, home: str, hold: str, events_path: str,
            key: str) -> List[str]:
    import harness
    from cases import ASK, START

    run = "run-" + key
    log_folder = os.path.join(work, "log-" + key)
    lay_out(run, home, hold, log_folder)
    start = os.path.getsize(events_path)
    keys = [(START, " ")] + [(ASK, key)] * (len(FILES) if key == "y" else 1)
    case = harness.Case(name=run, files={}, keys=keys, transcript="", status=0)
    settings = harness.Settings(command=[binary], native=True,
                                normalise=lambda raw: raw.replace(b"\r\n", b"\n"))
    outcome = harness.run_tool(case, settings, log_folder)
    problems = list(dict.fromkeys(outcome.problems))
    if outcome.status != 0:
        problems.append("exit status %s" % outcome.status)
    if outcome.transcript.count("\nMoved\n") != len(FILES):
        problems.append("not every file was moved back:\n" + outcome.transcript)
    for folder, name in FILES:
        path = os.path.join(home, run, folder, name)
        try:
            with open(path, "rb") as f:
                back = f.read() == ("the bytes of %s\r\n" % name).encode()
        except OSError:
            back = False
        if not back:
            problems.append("%s is not back with its bytes" % path)
    with open(events_path, "rb") as f:
        f.seek(start)
        events = [line.decode("utf-8", "surrogateescape").split(" ")
                  for line in f.read().splitlines()]
    problems += check_order(run, events)
    print("      %s: %d flushes of copies, %d of folders" %
          (run, sum(1 for e in events if e[:2] == ["home", "fsync"] and
                    re.search(r"/OMU\d{5}\.TMP$", e[2])),
           sum(1 for e in events if e[:2] == ["home", "fsyncdir"])), flush=True)
    return problems


def main() -> int:
    if len(sys.argv) == 6 and sys.argv[1] == "--serve":
        serve(*sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the om_undo to test")
    parser.add_argument("--work", required=True, help="folder for the mounts (emptied)")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    work = os.path.abspath(args.work)

    why_not = fuse_usable()
    if why_not:
        print("SKIP  copies onto FUSE: " + why_not)
        print("0 passed, 0 failed, 2 skipped")
        return SKIPPED

    import harness
    for point in ("home", "hold"):
        if _mounted(os.path.join(work, point)):  # left by a run killed outright
            subprocess.run(["umount", "-l", os.path.join(work, point)], capture_output=True)
    harness.wipe(work)
    os.makedirs(work)
    events = os.path.join(work, "events")
    mounts = Mounts(work, events)

    def stop(sig, _frame):
        raise SystemExit("fuse_flushes: stopped by signal %d" % sig)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    passed = failed = 0
    try:
        try:
            home = mounts.mount("home")
            hold = mounts.mount("hold")
        except (Unavailable, OSError) as e:
            print("SKIP  copies onto FUSE: %s" % e)
            print("0 passed, 0 failed, 2 skipped")
            return SKIPPED
        for key, how in (("a", "with A, in groups"), ("y", "with Y, one by one")):
            problems = run_one(binary, work, home, hold, events, key)
            print("%s  %d copies onto FUSE %s" % ("FAIL" if problems else "PASS", len(FILES),
                                                 how), flush=True)
            for p in problems:
                print("      " + p.replace("\n", "\n      "), flush=True)
            if problems:
                failed += 1
            else:
                passed += 1
    finally:
        mounts.undo()
        if not failed:
            harness.wipe(work)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

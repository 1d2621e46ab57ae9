#!/usr/bin/env python3
"""om_undo on every file system an operator may keep files on: ext4, xfs,
btrfs, NTFS (ntfs-3g), FAT32 (fusefat) and tmpfs, each in turn as the
files' home, the quarantine, the log's folder and all three at once, the
others on the work folder's own file system; each restored with A and one
by one with Y, the built tool in a pseudo-terminal as in the end-to-end
suite.

Every run checks the whole transcript, every file back with its bytes,
nothing left in quarantine, in the log or beside the targets, and what the
file system keeps of a setuid file of another user (all of it, or the
setuid bit gone with the owner). Among the files are a rename back that
changes only letter case and a file in the way under another letter case,
which a file system that ignores case shows. There, too, such a rename is
killed between its two steps (with strace, at the rename that takes the
file from its name in between to its new name), and the next run must give
the file its name.

    python3 tests/e2e/filesystems.py --binary build/om_undo --work DIR
                                     [-k TEXT] [--keep]

Needs root, loop devices and FUSE (/dev/fuse), and mkfs.ext4, mkfs.xfs,
mkfs.btrfs, mkntfs and ntfs-3g, mkfs.vfat and fusefat, and strace for the
kill. A file system that
cannot be made or mounted here is skipped with its reason; when nothing
could run at all the exit status is 77, which the test's runner reports as
skipped, never as passed. Everything mounted is unmounted, and every loop
device detached, whatever happens.
"""

import argparse
import dataclasses
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
from typing import Callable, Dict, List, Optional, Tuple

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from cases import ASK, BANNER, START  # noqa: E402  the texts the end-to-end cases expect

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test

OTHER_USER = 65534  # nobody: a setuid file that is not root's
MIB = 1 << 20
RUN_LIMIT = 60  # seconds for one run of the tool, its folders laid out and checked


class Unavailable(Exception):
    """A file system that cannot be made or mounted on this machine."""


# ---------------------------------------------------------------------------
# The file systems


@dataclasses.dataclass(frozen=True)
class FileSystem:
    name: str
    mkfs: List[str]          # made on the image file, appended last
    image_mib: int           # 0: no image (tmpfs)
    mount: List[str]         # image and mount point appended, in that order
    tools: Tuple[str, ...]   # programs it needs
    # A FUSE file system's options that keep its daemon in the foreground,
    # a child of this script: it can then be ended when it hangs.
    fuse: Optional[List[str]]
    keeps_owner: bool        # owner and mode, setuid bit included
    ignores_case: bool       # A.DOC and a.doc are one name
    # Checks the unmounted image without changing it (image appended): the
    # runs must leave the file system whole, not only the files readable.
    check: List[str] = dataclasses.field(default_factory=list)


FILE_SYSTEMS = [
    FileSystem("ext4", ["mkfs.ext4", "-q", "-F"], 32, ["mount", "-o", "loop"],
               ("mkfs.ext4",), None, True, False,
               ["e2fsck", "-fn"]),
    # mkfs.xfs makes nothing under 300 MiB; the image is sparse.
    FileSystem("xfs", ["mkfs.xfs", "-q", "-f"], 300, ["mount", "-o", "loop"],
               ("mkfs.xfs",), None, True, False,
               ["xfs_repair", "-n", "-f"]),
    FileSystem("btrfs", ["mkfs.btrfs", "-q", "-f"], 128, ["mount", "-o", "loop"],
               ("mkfs.btrfs",), None, True, False,
               ["btrfs", "check", "--readonly"]),
    # Names made through ntfs-3g are in its POSIX namespace, where case
    # counts; without a user mapping every file is the mounting user's, 0777.
    FileSystem("ntfs", ["mkntfs", "-q", "-F", "-Q"], 32, ["ntfs-3g"],
               ("mkntfs", "ntfs-3g"), ["-o", "no_detach"], False, False,
               ["ntfsfix", "-n"]),
    FileSystem("fat", ["mkfs.vfat", "-F", "32"], 64, ["fusefat", "-o", "rw+"],
               ("mkfs.vfat", "fusefat"), ["-f"], False, True,
               ["fsck.vfat", "-n"]),
    FileSystem("tmpfs", [], 0, ["mount", "-t", "tmpfs", "-o", "size=64m"],
               (), None, True, False),
]


def _run(argv: List[str]) -> None:
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    if r.returncode != 0:
        raise Unavailable("%s failed (exit %d): %s" %
                          (" ".join(argv), r.returncode, r.stdout.strip()[-300:]))


def _mounted(path: str) -> bool:
    """From the mount table: a stat of a FUSE mount whose daemon hangs or is
    gone would hang or fail."""
    with open("/proc/self/mounts") as f:
        return any(line.split()[1].replace("\\040", " ") == path for line in f)


class Mounts:
    """The file systems mounted for the matrix, undone in reverse order."""

    def __init__(self, work: str):
        self.work = work
        self.points: List[Tuple[str, str]] = []  # (mount point, image or "")
        self.checks: Dict[str, List[str]] = {}  # image: its check
        self.daemons: List[subprocess.Popen] = []

    def mount(self, fs: FileSystem) -> str:
        missing = [t for t in fs.tools if shutil.which(t) is None]
        if missing:
            raise Unavailable("not installed: " + ", ".join(missing))
        if fs.fuse is not None and not _fuse_usable():
            raise Unavailable("no usable /dev/fuse")
        point = os.path.join(self.work, "mnt", fs.name)
        os.makedirs(point, exist_ok=True)
        image = ""
        if fs.image_mib:
            if fs.fuse is None and not _loop_usable():
                raise Unavailable("no loop device")
            image = os.path.join(self.work, fs.name + ".img")
            with open(image, "wb") as f:
                f.truncate(fs.image_mib * MIB)  # sparse: costs next to nothing
            _run(fs.mkfs + [image])
            argv = fs.mount + [image, point]
            if fs.check:
                self.checks[image] = fs.check
        else:
            argv = fs.mount + [fs.name, point]
        self.points.append((point, image))
        if fs.fuse is None:
            _run(argv)
            return point
        self._start_daemon(fs, argv + fs.fuse, point)
        return point

    def _start_daemon(self, fs: FileSystem, argv: List[str], point: str) -> None:
        log = open(os.path.join(self.work, fs.name + ".log"), "wb")
        daemon = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT)
        log.close()
        self.daemons.append(daemon)
        deadline = time.monotonic() + 10
        while not _mounted(point):
            if daemon.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(self.work, fs.name + ".log"), "rb") as f:
                    said = f.read().decode("latin-1").strip()[-300:]
                raise Unavailable("%s did not mount: %s" % (" ".join(argv), said))
            time.sleep(0.01)

    def remount(self, fs: FileSystem) -> None:
        """Unmounts the FUSE file system `fs` mounted here and mounts its
        image again with a new daemon, which numbers its files anew, as
        after a restart."""
        point = os.path.join(self.work, "mnt", fs.name)
        daemon = next(d for d in self.daemons if point in d.args)
        subprocess.run(["umount", point], check=True, timeout=30)
        daemon.wait(10)  # its last changes written out
        self.daemons.remove(daemon)
        self._start_daemon(fs, daemon.args, point)

    def end_daemons(self) -> None:
        """Ends the FUSE daemons at once: whatever waits on them fails."""
        for daemon in self.daemons:
            if daemon.poll() is None:
                daemon.kill()

    def undo(self) -> List[str]:
        """Unmounts everything, detaches every loop device; returns what could
        not be undone."""
        left = []
        for point, image in reversed(self.points):
            for attempt in (["umount", point], ["umount", "-l", point]):
                if not _mounted(point):
                    break
                subprocess.run(attempt, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=30)
            if _mounted(point):
                left.append("still mounted: " + point)
            if image:
                # mount -o loop clears its device at unmount; one left behind
                # by a failed mount is detached here.
                r = subprocess.run(["losetup", "-j", image], capture_output=True, text=True)
                for line in r.stdout.splitlines():
                    device = line.split(":")[0]
                    subprocess.run(["losetup", "-d", device], capture_output=True)
        for daemon in self.daemons:
            try:
                daemon.wait(10)  # a FUSE daemon writes its last changes out at unmount
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        if not left:
            for image, check in self.checks.items():
                r = subprocess.run(check + [image], stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=120)
                if r.returncode != 0:
                    left.append("%s finds %s damaged (exit %d):\n%s" %
                                (" ".join(check), os.path.basename(image), r.returncode,
                                 (r.stdout + r.stderr).strip()[-1500:]))
        self.points.clear()
        self.daemons.clear()
        self.checks.clear()
        return left


def _fuse_usable() -> bool:
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
        return True
    except OSError:
        return False


def _loop_usable() -> bool:
    if shutil.which("losetup") is None:
        return False
    r = subprocess.run(["losetup", "-f"], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.startswith("/dev/")


# ---------------------------------------------------------------------------
# One run: where each role is, the files, what must come of them

ROLES = ("home", "quarantine", "log folder", "all three")


@dataclasses.dataclass
class Layout:
    home: str
    hold: str
    log: str
    home_fs: FileSystem
    hold_fs: FileSystem


@dataclasses.dataclass(frozen=True)
class Entry:
    move: bool
    old: str    # name in home
    new: str    # name in quarantine (a move) or in home (a rename)
    data: bytes


def entries() -> List[Entry]:
    """The log's entries, oldest first; the same bytes for every run, big
    enough that the kernel's copy is a loop of several pieces."""
    big = (bytes(range(251)) * (3 * MIB // 251 + 1))[:3 * MIB + 12345]
    return [
        Entry(True, "plain.doc", "plain.doc", b"plain bytes\r\n"),
        Entry(True, "big.bin", "big.bin", big),
        Entry(True, "prog", "prog", b"#!/bin/sh\necho setuid\n"),
        Entry(False, "b.dll", "b.vir", b"renamed back"),
        # Only the letter case changes: one name where case is ignored.
        Entry(False, "Report.doc", "REPORT.DOC", b"the report"),
        # a.doc is in home: the same name as A.DOC where case is ignored.
        Entry(True, "A.DOC", "A.DOC", b"restored A.DOC"),
    ]


IN_THE_WAY = b"a.doc, there before the restore"


def log_line(e: Entry, layout: Layout) -> str:
    where = layout.hold if e.move else layout.home
    return "File [%s/%s] was %s to [%s/%s]" % (layout.home, e.old, "MOVED" if e.move else
                                               "RENAMED", where, e.new)


def lay_out(layout: Layout, log: bytes, items: List[Entry]) -> None:
    for folder in (layout.home, layout.hold, layout.log):
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(layout.log, "action.log"), "wb") as f:
        f.write(log)
    for e in items:
        path = os.path.join(layout.hold if e.move else layout.home, e.new)
        with open(path, "wb") as f:
            f.write(e.data)
    with open(os.path.join(layout.home, "a.doc"), "wb") as f:
        f.write(IN_THE_WAY)
    prog = os.path.join(layout.hold, "prog")
    if layout.hold_fs.keeps_owner:
        os.chown(prog, OTHER_USER, OTHER_USER)
        os.chmod(prog, 0o4755)


def expected_transcript(layout: Layout, items: List[Entry], key: str) -> str:
    dots = "." * ((len(items) + 4) // 5)
    text = BANNER + "Reading file action.log\n" + dots + "\n"
    for i, e in enumerate(reversed(items)):
        kept = e.old == "A.DOC" and layout.home_fs.ignores_case
        text += ("Move file " if e.move else "Rename file ") + layout.home + "/" + e.old + " ?"
        if key == "y" or i == 0:
            if kept:  # the question says it before the key
                text += " A file is in its place: Y keeps it as %s/A (1).DOC." % layout.home
            text += ASK + key + "\n"
        else:
            text += "\n"
        text += "Moved\n" if e.move else "Renamed\n"
        if kept:
            text += "The file that was in its place is kept as %s/A (1).DOC\n" % layout.home
    return (text + "Updating action.log\n" + dots + "\n" +
            "Restored %d, dropped 0, kept in the log 0, missing 0, unreachable 0, failed 0. "
            "Recorded in OM_UNDO.LOG and OM_UNDO.CSV as run %s.\n" % (len(items), harness.RUN_ID))


def listing(folder: str) -> Dict[str, bytes]:
    seen = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            seen[name + "/"] = b"<folder>"
        else:
            with open(path, "rb") as f:
                seen[name] = f.read()
    return seen


def describe_difference(where: str, want: Dict[str, bytes], got: Dict[str, bytes]) -> List[str]:
    problems = []
    for name in sorted(set(want) | set(got)):
        if name not in got:
            problems.append("%s: missing %s" % (where, name))
        elif name not in want:
            problems.append("%s: left behind: %s (%d bytes)" % (where, name, len(got[name])))
        elif want[name] != got[name]:
            problems.append("%s: %s holds other bytes (%d expected, %d found)" %
                            (where, name, len(want[name]), len(got[name])))
    return problems


def check_folders(layout: Layout, log: bytes, items: List[Entry]) -> List[str]:
    home = {e.old: e.data for e in items}
    if layout.home_fs.ignores_case:
        home["A (1).DOC"] = IN_THE_WAY
    else:
        home["a.doc"] = IN_THE_WAY
    problems = describe_difference("home", home, listing(layout.home))
    problems += describe_difference("quarantine", {}, listing(layout.hold))
    in_log_folder = listing(layout.log)
    # The run's record: a line for each file restored.
    record = in_log_folder.pop("OM_UNDO.LOG", b"")
    if record.count(b"RESTORED") != len(items):
        problems.append("log folder: OM_UNDO.LOG records %d restores, not %d"
                        % (record.count(b"RESTORED"), len(items)))
    table = in_log_folder.pop("OM_UNDO.CSV", b"")
    if table.count(b",restored,") != len(items):
        problems.append("log folder: OM_UNDO.CSV records %d restores, not %d"
                        % (table.count(b",restored,"), len(items)))
    problems += describe_difference("log folder", {"action.log": b"", "virus.old": log},
                                    in_log_folder)
    return problems


def check_setuid(layout: Layout) -> List[str]:
    try:
        st = os.stat(os.path.join(layout.home, "prog"))
    except OSError as e:
        return ["prog: %s" % e]
    mode = stat.S_IMODE(st.st_mode)
    # A setuid bit is never left on a file whose owner was not kept.
    if mode & (stat.S_ISUID | stat.S_ISGID) and st.st_uid != OTHER_USER:
        return ["prog: mode %o with owner %d: a setuid program of the wrong user" %
                (mode, st.st_uid)]
    kept = layout.home_fs.keeps_owner and layout.hold_fs.keeps_owner
    if kept and (mode != 0o4755 or st.st_uid != OTHER_USER or st.st_gid != OTHER_USER):
        return ["prog: mode %o, owner %d:%d; expected 4755, %d:%d" %
                (mode, st.st_uid, st.st_gid, OTHER_USER, OTHER_USER)]
    return []


def native_normalise(raw: bytes) -> bytes:
    # The terminal turns each LF the tool writes into CR LF (ONLCR).
    return raw.replace(b"\r\n", b"\n")


# A copy that lasts over a second shows its progress on the console, drawn
# and then wiped before "Moved"; whether it lasts that long depends on the
# machine (a FUSE file system on a busy one), so a drawing of the right
# shape is taken out before the transcript is compared.
PROGRESS = re.compile(r"(?:\rCopying: \d{1,3}% of 3 MiB, \d+ [KM]iB/s\x1b\[K)+\r\x1b\[K")


def run_one(settings: harness.Settings, layout: Layout, key: str) -> List[str]:
    items = entries()
    log = b"".join((log_line(e, layout) + "\r\n").encode("latin-1") for e in items)
    lay_out(layout, log, items)
    keys = [(START, " ")] + [(ASK, key)] * (len(items) if key == "y" else 1)
    case = harness.Case(name="matrix", files={}, keys=keys, transcript="", status=0)
    outcome = harness.run_tool(case, settings, layout.log)
    problems = list(dict.fromkeys(outcome.problems))
    if outcome.status != 0:
        problems.append("exit status %s" % outcome.status)
    want = expected_transcript(layout, items, key)
    got = PROGRESS.sub("", outcome.transcript)
    if not harness.transcript_matches(want, got, True):
        problems.append("transcript differs:\n" + harness.text_diff(want, got, "transcript"))
    problems += check_folders(layout, log, items)
    problems += check_setuid(layout)
    return problems


# ---------------------------------------------------------------------------
# A change of letter case killed between its two steps


def run_cut_respelling(binary: str, home: str, log: str) -> List[str]:
    """A rename back that changes only letter case, in the folder `home`
    that ignores case, goes through a name of the tool's own: the run is
    killed as the rename from that name to the new one starts, and a plain
    run after it must give the file its new name, the entry restored."""
    if shutil.which("strace") is None:
        raise Unavailable("not installed: strace")
    data = b"the report, cut short\r\n"
    entry = "File [%s/Report.doc] was RENAMED to [%s/REPORT.DOC]\r\n" % (home, home)
    between = home + "/OM_UNDO.C00"
    trace = os.path.join(os.path.dirname(log), "renames.trace")

    def lay_out() -> None:
        for folder in (home, log):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        with open(os.path.join(home, "REPORT.DOC"), "wb") as f:
            f.write(data)
        with open(os.path.join(log, "action.log"), "wb") as f:
            f.write(entry.encode("latin-1"))

    def run(command: List[str], keys) -> harness.Outcome:
        settings = harness.Settings(command=command, native=True, normalise=native_normalise)
        case = harness.Case(name="cut", files={}, keys=keys, transcript="", status=0)
        return harness.run_tool(case, settings, log)

    answer = [(START, " "), (ASK, "y")]
    # Which renameat(2) of the run is the second step: a run traced to its
    # end, each folder a call is made in named (-y), as the tool renames a
    # name in a folder it holds open.
    lay_out()
    run(["strace", "-y", "-o", trace, "-e", "trace=renameat", binary], answer)
    with open(trace) as f:
        renames = [line for line in f if line.startswith("renameat(")]
    step = re.compile(r'renameat\(\d+<%s>, "%s", ' % (re.escape(os.path.realpath(home)),
                                                    re.escape(os.path.basename(between))))
    second = [i for i, line in enumerate(renames, 1) if step.match(line)]
    if not second:
        return ["no rename from %s in the traced run:\n%s" % (between, "".join(renames))]
    # The same run, killed as that rename starts.
    lay_out()
    killed = run(["strace", "-o", "/dev/null", "-e", "trace=renameat",
                  "-e", "inject=renameat:signal=KILL:when=%d" % second[0], binary], answer)
    if killed.status != -signal.SIGKILL or listing(home) != {"OM_UNDO.C00": data}:
        return ["the kill did not come between the two steps (%s; home holds %s)" %
                (killed.status, sorted(listing(home)))]
    # A plain run takes it up.
    outcome = run([binary], [(START, " ")])
    problems = list(dict.fromkeys(outcome.problems))
    if outcome.status != 0:
        problems.append("exit status %s" % outcome.status)
    restored = "Restored by the last run, which was cut short: %s/Report.doc" % home
    if restored not in outcome.transcript:
        problems.append("the run after the kill did not say %r:\n%s" %
                        (restored, outcome.transcript))
    problems += describe_difference("home", {"Report.doc": data}, listing(home))
    return problems


# ---------------------------------------------------------------------------
# The matrix


def base_type(path: str) -> str:
    """The type of the file system that holds `path`, from the mount table."""
    best, kind = "", "?"
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and \
                    len(point) >= len(best):
                best, kind = point, fields[2]
    return kind


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the om_undo to test")
    parser.add_argument("--work", required=True,
                        help="folder for the images and mount points (emptied)")
    parser.add_argument("-k", dest="only", action="append", default=[], metavar="TEXT",
                        help="run only the runs whose name contains TEXT")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.path.isfile(binary):
        print("filesystems: no binary at " + binary, file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("SKIP  every file system: needs root, to make loop devices and mount")
        print("0 passed, 0 failed, %d skipped" % (len(FILE_SYSTEMS) * len(ROLES) * 2))
        return SKIPPED

    work = os.path.abspath(args.work)
    base = os.path.join(work, "base")
    settings = harness.Settings(command=[binary], native=True, normalise=native_normalise)
    mounts = Mounts(work)

    # A stop from outside (ctest's timeout, Ctrl+C) still unmounts.
    def stop(sig, _frame):
        raise SystemExit("filesystems: stopped by signal %d" % sig)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    passed = failed = skipped = 0
    table: Dict[Tuple[str, str], List[str]] = {}
    started = time.monotonic()
    try:
        _clear(work)
        os.makedirs(base)
        base_fs = FileSystem(base_type(base), [], 0, [], (), None, True, False)
        print("The other roles are on the work folder's own file system (%s)." % base_fs.name)
        run_number = 0
        for fs in FILE_SYSTEMS:
            runs = [(role, key) for role in ROLES for key in ("a", "y")
                    if not args.only or any(t.lower() in "%s as %s, %s" % (fs.name, role, key)
                                            for t in args.only)]
            cut_name = "%s: a rename of letter case killed between its steps" % fs.name
            cut = fs.ignores_case and (not args.only or
                                       any(t.lower() in cut_name for t in args.only))
            if not runs and not cut:
                continue
            t0 = time.monotonic()
            try:
                point = mounts.mount(fs)
            except (Unavailable, OSError, subprocess.TimeoutExpired) as e:
                print("SKIP  %s, all %d runs: %s" % (fs.name, len(runs) + cut, e), flush=True)
                skipped += len(runs) + cut
                for role, key in runs:
                    table[(fs.name, role)] = table.get((fs.name, role), []) + [key + ": skipped"]
                continue
            print("      %s mounted on %s (%.2fs)" % (fs.name, point, time.monotonic() - t0),
                  flush=True)
            for role, key in runs:
                run_number += 1
                slug = "run%02d" % run_number
                on = lambda r: (point if role in (r, "all three") else base) + "/" + slug
                layout = Layout(home=on("home") + "/home", hold=on("quarantine") + "/hold",
                                log=on("log folder") + "/log",
                                home_fs=fs if role in ("home", "all three") else base_fs,
                                hold_fs=fs if role in ("quarantine", "all three") else base_fs)
                name = "%s as %s, %s" % (fs.name, role, key.upper())
                t0 = time.monotonic()
                # A FUSE daemon that hangs would hang this script with it.
                watchdog = threading.Timer(RUN_LIMIT, mounts.end_daemons)
                watchdog.start()
                try:
                    try:
                        problems = run_one(settings, layout, key)
                    except OSError as e:
                        problems = ["could not lay out or read the folders: %s" % e]
                    if not problems:
                        for folder in (point + "/" + slug, base + "/" + slug):
                            shutil.rmtree(folder, ignore_errors=True)
                finally:
                    watchdog.cancel()
                if watchdog.finished.is_set() and time.monotonic() - t0 >= RUN_LIMIT:
                    problems.insert(0, "no end after %d s: the file system's daemon hung "
                                       "and was ended" % RUN_LIMIT)
                verdict = "FAIL" if problems else "PASS"
                print("%s  %s (%.2fs)" % (verdict, name, time.monotonic() - t0), flush=True)
                for p in problems:
                    print("      " + p.replace("\n", "\n      "), flush=True)
                table[(fs.name, role)] = table.get((fs.name, role), []) + \
                    ["%s: %s" % (key.upper(), verdict.lower())]
                if problems:
                    failed += 1
                    if fs.fuse is not None and not all(d.poll() is None for d in mounts.daemons):
                        left = runs[runs.index((role, key)) + 1:]
                        print("FAIL  %s, the %d runs left: its daemon has ended" %
                              (fs.name, len(left)), flush=True)
                        failed += len(left)
                        break
                else:
                    passed += 1
            if cut:
                name = cut_name
                t0 = time.monotonic()
                watchdog = threading.Timer(RUN_LIMIT, mounts.end_daemons)
                watchdog.start()
                try:
                    problems = run_cut_respelling(binary, point + "/cut/home", base + "/cut/log")
                except (Unavailable, OSError) as e:
                    print("SKIP  %s: %s" % (name, e), flush=True)
                    skipped += 1
                    problems = None
                finally:
                    watchdog.cancel()
                if problems is not None:
                    verdict = "FAIL" if problems else "PASS"
                    print("%s  %s (%.2fs)" % (verdict, name, time.monotonic() - t0), flush=True)
                    for p in problems:
                        print("      " + p.replace("\n", "\n      "), flush=True)
                    failed += bool(problems)
                    passed += not problems
    finally:
        left = mounts.undo()
        for problem in left:
            print("FAIL  " + problem.replace("\n", "\n      "), flush=True)
        failed += len(left)
        if not any(p.startswith("still mounted") for p in left):
            _clear(work)

    print("\n%-6s %s" % ("", "  ".join("%-16s" % r for r in ROLES)))
    for fs in FILE_SYSTEMS:
        cells = ["%-16s" % ", ".join(table.get((fs.name, r), ["-"])) for r in ROLES]
        print("%-6s %s" % (fs.name, "  ".join(cells)))
    print("(%.1fs)" % (time.monotonic() - started))
    summary = "%d passed, %d failed" % (passed, failed)
    if skipped:
        summary += ", %d skipped" % skipped
    print(summary)
    if failed:
        return 1
    return SKIPPED if passed == 0 else 0


def _clear(work: str) -> None:
    """Empties the work folder, which holds nothing but this suite's own
    (images, mount points no longer mounted, the base folder)."""
    if os.path.isdir(work):
        for name in os.listdir(work):
            path = os.path.join(work, name)
            if name == "mnt":
                # Left mounted by a run that was killed outright.
                for point in os.listdir(path):
                    point = os.path.join(path, point)
                    for attempt in (["umount", point], ["umount", "-l", point]):
                        if _mounted(point):
                            subprocess.run(attempt, capture_output=True, timeout=30)
                    if _mounted(point):
                        raise SystemExit("filesystems: %s is still mounted" % point)
            if os.path.isdir(path) and not os.path.islink(path):
                harness.wipe(path)
            else:
                os.remove(path)
    os.makedirs(work, exist_ok=True)


if __name__ == "__main__":
    sys.exit(main())

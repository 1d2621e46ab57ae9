#!/usr/bin/env python3
"""Runs killed at chosen system calls, on real disks, each followed by a
plain rerun: in the end the folder is as a run never killed leaves it.

A small library put in front of the tool (killer.c, through LD_PRELOAD)
counts the calls by which it changes files (opens for writing, writes,
renames, links, unlinks, flushes, size and attribute changes) and kills it
with SIGKILL at the Nth call of a kind: before it, after it, or halfway
through a write. For each file system the suite first runs the tool whole,
with the calls traced; the rules in RULES pick points among those calls,
spread over the whole run and every kind of call; at each point a fresh
folder is cut short there and then run again, answering as before.

The log: a rename back, moves on the same file system (one answered N, one
S, one onto a file in the way, which is kept aside, answered A) and copies
from another file system (/dev/shm): one answered Y, one under A. After the
kill, check() finds every file back once or still in quarantine, no file
lost or doubled, and every entry still to deal with in exactly one of the
logs the next run reads; after the rerun, the folder must be the folder of
the run never killed (virus.old and the record aside), nothing of the
tool's own left, and no question asked that the journal had the answer to.
More sets (VARIANTS) have the scanner start a new log during the run, its
last line unfinished for a while: killed while that log is joined to ours
at the end, and while a run that takes virus.old up (after a kill with the
line unfinished, or with a copy on its way) joins it there; and, on FAT, a
run killed as it hands the log over after one that finished, the files
numbered anew in another order by the remounts. A set marked with a fault
known and not yet mended is expected to fail (XFAIL); should it pass
(XPASS), the suite fails until the mark goes.

    killed_at_calls.py --binary build/om_undo --killer build/tests/libom_undo_killer.so
                       --work DIR [--id ID] [--all]

ext4 is a loop image (as root) or else the work folder when it is ext4; FAT
is an image through fusefat, unmounted and mounted again after each kill so
that its files are numbered anew. What cannot run here is skipped, with the
reason.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import typing
from typing import Callable, Optional

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e  # noqa: E402
import filesystems  # noqa: E402
import pty_session  # noqa: E402

ASK = b" : [Y/N/S/A/Q/?] : "
SHM = "/dev/shm"
LIMIT = 56  # points of the log on each file system (--all: every one the rules pick)
SCANNER_LIMIT = 10  # of each set with the scanner

# Where to cut a run short, over the calls a whole run made: a kind of call,
# which of them ("each"; "first"; "ends": the first and the last into each
# file) and when. A kill after a call leaves what a kill before the next
# leaves: such points count once.
RULES = [
    ("rename", "each", "before"), ("rename", "each", "after"),
    ("link", "each", "after"), ("unlink", "each", "after"),
    ("open", "each", "after"), ("truncate", "each", "after"),
    ("attr", "first", "after"),
    ("write", "ends", "half"), ("write", "ends", "after"),
    ("sync", "each", "before"),
]


# ---------------------------------------------------------------------------
# The folder


class Entry:
    def __init__(self, name, move, old, new, data, key):
        self.name, self.move, self.old, self.new, self.data, self.key = \
            name, move, old, new, data, key

    def line(self):
        return "File [%s] was %s to [%s]" % (self.old, "MOVED" if self.move else "RENAMED",
                                             self.new)


class Folder:
    """root/log (the log's folder), root/home, root/hold, and far (a folder
    on another file system) for the copies."""

    IN_THE_WAY = b"e1.doc, there before the run"

    def __init__(self, root, far):
        self.root, self.far = root, far
        self.log = os.path.join(root, "log")
        home, hold = os.path.join(root, "home"), os.path.join(root, "hold")
        big = bytes(range(256)) * 800  # a copy cut halfway leaves a part
        # Oldest first; asked newest first: Y, N, S, Y, then A.
        self.entries = [
            Entry("e0", True, home + "/e0.dat", far + "/e0.dat", b"e0 copied under A", "a"),
            Entry("e1", True, home + "/e1.doc", hold + "/e1.doc", b"e1 moved, kept one", "a"),
            Entry("e2", True, home + "/e2.bin", far + "/e2.bin", big, "y"),
            Entry("e3", True, home + "/e3.txt", hold + "/e3.txt", b"e3 skipped", "s"),
            Entry("e4", True, home + "/e4.txt", hold + "/e4.txt", b"e4 dropped", "n"),
            Entry("e5", False, home + "/e5.exe", home + "/e5.vir", b"e5 renamed back", "y"),
        ]
        self.kept = home + "/e1 (1).doc"
        # The scanner's lines during the run, its files in quarantine.
        self.late = [Entry("late%d" % i, True, "%s/late%d.txt" % (home, i),
                           "%s/late%d.txt" % (hold, i), b"late %d" % i, "s") for i in (1, 2)]

    def lay_out(self):
        for path in (self.root, self.far):
            filesystems.harness.wipe(path)
        for sub in ("log", "home", "hold"):
            os.makedirs(os.path.join(self.root, sub))
        os.makedirs(self.far)
        for e in self.entries + self.late:
            with open(e.new, "wb") as f:
                f.write(e.data)
        with open(self.entries[1].old, "wb") as f:
            f.write(self.IN_THE_WAY)
        with open(os.path.join(self.log, "action.log"), "wb") as f:
            f.write(b"".join(e.line().encode() + b"\r\n" for e in self.entries))

    def files(self):
        """Every file: path -> bytes."""
        seen = {}
        for top in (self.root, self.far):
            for folder, _, names in os.walk(top):
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        seen[os.path.join(folder, name)] = f.read()
        return seen

    def read(self, name):
        try:
            with open(os.path.join(self.log, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""


class Scanner:
    """Starts a new log at the first question a run asks, its second line
    unfinished, and ends that line once a run updates the log (after a
    short while, as the tool waits for it) or has ended. It keeps its log
    open meanwhile, as a scanner does (fusefat would not open it again for
    writing)."""

    def __init__(self, folder):
        self.folder, self.stage, self.file = folder, 0, None
        lines = [e.line().encode() for e in folder.late]
        self.first = lines[0] + b"\r\n" + lines[1][:20]
        self.rest = lines[1][20:] + b"\r\n"

    def question(self):
        if self.stage == 0:
            self.file = open(os.path.join(self.folder.log, "action.log"), "ab", buffering=0)
            self.file.write(self.first)
            self.stage = 1

    def seen(self, text):
        if self.stage == 1 and b"Updating action.log" in text:
            time.sleep(0.2)
            self.finish()

    def finish(self):
        if self.stage == 1:
            self.file.write(self.rest)
            self.file.close()
            self.stage = 2

    def written(self):
        """The text it has written so far."""
        return (b"", self.first, self.first + self.rest)[self.stage]


# ---------------------------------------------------------------------------
# One run


class Outcome:
    def __init__(self, status, asked, text):
        self.status, self.asked, self.text = status, asked, text


def run(binary, killer, folder, trace=None, kill_at=None, scanner=None):
    """The tool in a pseudo-terminal, each question answered with its
    entry's key; returns its status, the paths asked about, in order, and
    its text."""
    env = dict(os.environ, LD_PRELOAD=killer)
    if trace:
        env["OM_KILL_TRACE"] = trace
    if kill_at:
        env["OM_KILL_AT"] = kill_at
    keys = {e.old: e.key.encode() for e in folder.entries + folder.late}
    term = pty_session.PtySession([binary], cwd=folder.log, env=env,
                                  normalise=e2e.native_normalise)
    asked, at = [], 0
    try:
        term.wait_for(b"Press any key", 0, 20)
        term.send(b" ")
        deadline = time.monotonic() + 30
        while not (term.eof and term.proc.poll() is not None):
            if time.monotonic() > deadline:
                raise AssertionError("no end after 30 s; got %r" % bytes(term.raw[-300:]))
            term.read(0.02)
            text = term.text()
            if scanner:
                scanner.seen(text)
            found = text.find(ASK, at)
            if found < 0:
                continue
            at = found + len(ASK)
            line = text[text.rfind(b"\n", 0, found) + 1:found].decode("latin-1")
            path = re.sub(r"^(Move|Rename) file ", "", line).split(" ?")[0]
            asked.append(path)
            if scanner:
                scanner.question()
            try:
                term.send(keys.get(path, b"s"))
            except OSError:
                pass  # killed meanwhile
        status = term.wait_exit(10)
    except pty_session.Ended:
        status = term.proc.poll()
    finally:
        term.drain()
        text = term.text().decode("latin-1")
        term.close()
    if scanner:
        scanner.finish()
    return Outcome(status, asked, text)


def read_trace(path):
    """The calls a run made, (kind, n, call, what, result) each, and where it
    was killed: "KIND:N:WHEN" and the call's "CALL WHAT"."""
    calls, killed = [], (None, None)
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("killed "):
                when, kind, n, call = line.split(" ", 4)[1:]
                killed = ("%s:%s:%s" % (kind, n, when), call)
            else:
                words, result = line.rsplit(" = ", 1)
                kind, n, call, what = words.split(" ", 3)
                calls.append((kind, int(n), call, what, int(result)))
    return calls, killed


# ---------------------------------------------------------------------------
# The journal, as the next run reads it

def journal(folder):
    """What the journal left says: its phase ("none", "empty", "handed",
    "placing"), the answers in it (entry index -> key, 'a' for each entry
    from A's on) and the words naming the log handed over."""
    text = folder.read("OM_UNDO.RUN")
    if not os.path.exists(os.path.join(folder.log, "OM_UNDO.RUN")):
        return "none", {}, None
    phase, answers, handed = "empty", {}, None
    for line in text.decode("latin-1").split("\n")[:-1]:
        m = re.fullmatch(r"(.*) ~([0-9a-f]{8})", line)
        if not m or fnv(m.group(1).encode("latin-1"), 32) != int(m.group(2), 16):
            continue  # cut short by the kill
        words = m.group(1).split(" ")
        if words[0] == "reset":
            phase, answers = "empty", {}
        elif words[0] in ("handed", "placing"):
            phase = words[0]
            handed = [int(w) for w in words[1:]] if words[0] == "handed" else handed
        elif words[0] in ("drop", "keep", "restore"):
            answers[int(words[1])] = {"drop": "n", "keep": "s", "restore": "y"}[words[0]]
        elif words[0] == "all":
            for i in range(int(words[1]) + 1):
                answers.setdefault(i, "a")
    return phase, answers, handed


def fnv(data, bits):
    """FNV-1a, as the journal checks its lines (32 bits)."""
    h, prime = (2166136261, 16777619) if bits == 32 else (0xcbf29ce484222325, 0x100000001b3)
    for c in data:
        h = ((h ^ c) * prime) & ((1 << bits) - 1)
    return h


def content_hash(data):
    """The hash that names a file's bytes in the journal: eight bytes at a
    time, each word's bytes lowest first, then the count."""
    mask = (1 << 64) - 1

    def mixed(h, word):
        h = ((h ^ word) * 0x9e3779b97f4a7c15) & mask
        return h ^ (h >> 29)

    h, whole = 0x243f6a8885a308d3, len(data) - len(data) % 8
    for i in range(0, whole, 8):
        h = mixed(h, int.from_bytes(data[i:i + 8], "little"))
    if len(data) % 8:
        h = mixed(h, int.from_bytes(data[whole:], "little"))
    return mixed(h, len(data))


def logs_read_next(folder, phase, handed):
    """The files a next run reads its entries from: after the journal
    says the log is handed over, virus.old and the scanner's new log, unless
    the log is still under its name (by identity, or the bytes read of it)."""
    if phase == "handed":
        volume, index, _, size, hashed = handed
        log = os.path.join(folder.log, "action.log")
        data = folder.read("action.log")
        still = os.path.exists(log) and (
            (os.stat(log).st_dev, os.stat(log).st_ino) == (volume, index) or
            (size > 0 and len(data) >= size and content_hash(data[:size]) == hashed))
        return ["action.log"] if still else ["virus.old", "action.log"]
    return {"none": ["action.log"], "empty": ["action.log"],
            "placing": ["OM_UNDO.NEW", "action.log"]}[phase]


# ---------------------------------------------------------------------------
# The checker


def check(folder, final, reference=None, scanner=None):
    """What must hold after a kill (final False) and after the rerun (final
    True, against the files of the run never killed): a list of problems."""
    problems = []
    files = folder.files()
    phase, _, handed = journal(folder) if not final else ("none", None, None)
    own = re.compile(r"OMU\d{5}\.TMP$")
    expected = {folder.kept} | {os.path.join(folder.log, n) for n in (
        "action.log", "virus.old", "OM_UNDO.LOG", "OM_UNDO.CSV", "OM_UNDO.RUN", "OM_UNDO.NEW",
        "OM_UNDO.TMP", "OM_UNDO.ADD")}
    for e in folder.entries + folder.late:
        expected |= {e.old, e.new}
        old, new = files.get(e.old), files.get(e.new)
        other = e.name == "e1" and old == Folder.IN_THE_WAY
        if old is not None and old != e.data and not other:
            problems.append("%s: %s holds other bytes" % (e.name, e.old))
        back = old == e.data
        if back and new is not None and not (e.new.startswith(folder.far) and not final):
            problems.append("%s: back and still in quarantine" % e.name)
        if not back and new is None:
            problems.append("%s: neither back nor in quarantine" % e.name)
        if new is not None and new != e.data:
            problems.append("%s: the quarantined file changed" % e.name)
    # The file that was in the way: at its place or kept aside, once.
    way = [p for p, data in files.items() if data == Folder.IN_THE_WAY]
    if len(way) != 1:
        problems.append("the file in e1's way is at %s" % (way or "no place"))
    for path, data in files.items():
        if path in expected:
            continue
        if final or not own.search(path) or not any(
                e.data.startswith(data) for e in folder.entries if e.new.startswith(folder.far)):
            problems.append("left behind: %s (%d bytes)" % (path, len(data)))
    # Every entry still to deal with in exactly one log the next run reads.
    reads = logs_read_next(folder, phase, handed)
    logged = b"\r\n".join(folder.read(n) for n in reads).split(b"\r\n")
    for e in folder.entries:
        n = logged.count(e.line().encode())
        in_quarantine = e.new in files and files.get(e.old) != e.data
        if n > 1 or (n == 0 and in_quarantine and e.key != "n"):
            problems.append("%s: its entry is %d times in %s" % (e.name, n, " and ".join(reads)))
    if scanner:
        everywhere = b"".join(folder.read(n) for n in (
            "action.log", "virus.old", "OM_UNDO.TMP", "OM_UNDO.ADD", "OM_UNDO.NEW"))
        for piece in scanner.written().split(b"\r\n"):
            if piece not in everywhere:
                problems.append("the scanner's %r is in no log" % piece[:40])
    if final:
        mine = {p: d for p, d in files.items()
                if os.path.basename(p) not in ("virus.old", "OM_UNDO.LOG", "OM_UNDO.CSV")}
        for path in sorted(set(mine) | set(reference)):
            if mine.get(path) != reference.get(path):
                problems.append("%s: %s" % (path, "missing" if path not in mine else
                                            "not in the run never killed" if path not in reference
                                            else "other bytes than the run never killed left"))
        restored = [line for line in folder.read("OM_UNDO.LOG").split(b"\r\n")
                    if line.startswith(b"RESTORED: ")]
        if len(restored) != len(set(restored)):
            problems.append("a restore recorded twice")
    return problems


# ---------------------------------------------------------------------------
# The points


def pick(calls, rules, limit):
    """Points (kind:n:when, position in the run) by the rules, the same state
    counted once, thinned evenly to `limit` keeping every kind and when and
    every write cut halfway."""
    chosen = {}
    for kind, which, when in rules:
        mine = [(i, c) for i, c in enumerate(calls) if c[0] == kind]
        # A call that did something: wrote bytes, or did not fail.
        done = [(i, c) for i, c in mine if c[4] > 0 or (c[4] == 0 and kind != "write")]
        if which == "first":
            mine = mine[:1]
        elif which == "ends":
            by_file = {}
            for i, c in done:
                by_file.setdefault(c[3].rsplit(" ", 1)[0] if kind == "write" else c[3],
                                   []).append((i, c))
            mine = sorted({x for group in by_file.values() for x in (group[0], group[-1])})
        for i, c in mine:
            if when == "half" and c[4] < 2:
                continue
            place = i + {"before": 0, "after": 1, "half": 0.5}[when]
            chosen.setdefault(place, ("%s:%d:%s" % (c[0], c[1], when), c))
    points = sorted(chosen.items())
    if len(points) <= limit:
        return points
    keep, seen = [], set()
    for place, (kill_at, c) in points:
        kind_when = (c[0], kill_at.rsplit(":", 1)[1])
        if kind_when not in seen or kind_when[1] == "half":
            seen.add(kind_when)
            keep.append(place)
    rest = [p for p, _ in points if p not in keep]
    spare = max(0, limit - len(keep))
    keep += [rest[int(k * len(rest) / spare)] for k in range(spare)] if spare else []
    return [(p, chosen[p]) for p in sorted(set(keep))]


# ---------------------------------------------------------------------------
# A file system's points


def first_restore(calls):
    """After the first restore, once it is recorded: the scanner's line is
    unfinished there."""
    i = next(i for i, c in enumerate(calls) if c[0] == "write" and "/OM_UNDO.LOG " in c[3])
    return "write:%d:after" % calls[i][1]


def only(pattern, calls, start=None, also=None):
    """The calls whose files match `pattern`, from the first whose file
    matches `start` on, and the one `also` names; the others are no point."""
    first = next(i for i, c in enumerate(calls) if re.search(start or pattern, c[3]))
    return [c if (i >= first and re.search(pattern, c[3])) or "%s:%d:after" % c[:2] == also
            else ("-",) + c[1:] for i, c in enumerate(calls)]


def first_copy(calls):
    """After the first bytes copied into a copy on its way (OMUnnnnn.TMP),
    named in the journal."""
    i = next(i for i, c in enumerate(calls) if c[0] == "write" and "/OMU" in c[3] and c[4] > 0)
    return "write:%d:after" % calls[i][1]


WHOLE = None  # an earlier run, not killed


class Variant(typing.NamedTuple):
    """A set of points walked on each file system."""
    name: str
    scanner: bool      # the scanner starts a new log during the run
    # Earlier runs, before the run walked: each killed where a function of
    # the calls of the run never killed says, or WHOLE.
    before: tuple
    chooser: Callable  # the calls of the run walked that are points
    limit: int
    # A fault known and not yet mended: its points are expected to fail.
    known: Optional[str] = None
    # Only where each run is followed by a remount: the file looked up
    # first after each, which then gets the first number.
    looked_up: tuple = ()
    rules: list = RULES


VARIANTS = [
    Variant("the log", False, (), lambda calls: calls, LIMIT),
    # Our new log and the scanner's joined at the end of the run.
    Variant("the scanner's new log, joined to ours", True, (),
            lambda calls: only(r"-> action\.log|OM_UNDO\.(TMP|ADD)", calls,
                               r"-> action\.log", first_restore(calls)),
            SCANNER_LIMIT),
    # A run killed with the scanner's line unfinished; the next one takes
    # virus.old up, the scanner's log joined to it, and is killed there.
    Variant("the scanner's new log, joined to virus.old by a take-up", True, (first_restore,),
            lambda calls: only(r"OM_UNDO\.(TMP|ADD)|virus\.old", calls), SCANNER_LIMIT),
    # A run killed with a copy on its way; the take-up, killed after the
    # journal says it joins the scanner's log, before it deletes the copy.
    Variant("a copy on its way, then the take-up joining the scanner's log", True,
            (first_copy,), lambda calls: only(r"action\.log -> OM_UNDO\.TMP", calls), 2),
    # A run that finished, then one killed once its journal says it hands
    # the log over, before it does; the remounts between them number
    # action.log and then virus.old first.
    Variant("a run handing the log over after one that finished, files numbered anew", False,
            (WHOLE,), lambda calls: calls[:next(i for i, c in enumerate(calls)
                                               if c[3] == "action.log -> virus.old") + 1], 3,
            looked_up=("action.log", "virus.old"),
            rules=[("sync", "each", "before"), ("rename", "each", "before")]),
]


class Walk:
    """A file system's points: the folder at `place`, its copies' quarantine
    at `far`, `remount` (if any) after each kill."""

    def __init__(self, binary, killer, place, far, work, remount, log):
        self.binary, self.killer, self.place, self.far, self.work, self.remount, self.log = \
            binary, killer, place, far, work, remount, log
        self.folder = Folder(place, far)
        self.trace = os.path.join(work, "trace")
        self.kept = 0  # the folders of the points that failed, kept
        self.looked_up = []  # the files to look up first after the next remounts

    def run(self, scanner, kill_at=None, remount=False):
        """A run, killed at `kill_at` when given, the file system remounted
        after a kill (or when `remount` says): its outcome, its calls and
        the call it was killed at."""
        if os.path.exists(self.trace):
            os.remove(self.trace)
        outcome = run(self.binary, self.killer, self.folder, self.trace, kill_at, scanner)
        calls, killed = read_trace(self.trace)
        if kill_at and (killed[0] != kill_at or outcome.status != -signal.SIGKILL):
            raise AssertionError("%s: not killed there (status %s)" % (kill_at, outcome.status))
        if (kill_at or remount) and self.remount:
            self.remount()
            if self.looked_up:
                os.stat(os.path.join(self.folder.log, self.looked_up.pop(0)))
        return outcome, calls, killed[1]

    def lay_out(self, variant):
        """A fresh folder for the variant: its scanner, if any."""
        self.folder.lay_out()
        self.looked_up = list(variant.looked_up)
        return Scanner(self.folder) if variant.scanner else None

    def variant(self, variant, limit):
        """The run never killed, then each point; returns how many points
        had each verdict (PASS, FAIL, XFAIL, XPASS, SKIP). A point of a fault
        known is expected to fail: one that passes fails, so that the mark
        goes once the fault is mended."""
        if variant.looked_up and not self.remount:
            self.log("      %s: only where files are numbered anew" % variant.name)
            return {}
        folder = self.folder
        folder.lay_out()
        whole, calls, _ = self.run(Scanner(folder) if variant.scanner else None)
        if whole.status != 0 or len(whole.asked) != 5:
            raise AssertionError("the run never killed: status %s, asked %s\n%s" %
                                 (whole.status, whole.asked, whole.text[-1500:]))
        reference = {p: d for p, d in folder.files().items()
                     if os.path.basename(p) not in ("virus.old", "OM_UNDO.LOG", "OM_UNDO.CSV")}
        earlier_kills = [step(calls) if step else WHOLE for step in variant.before]
        if earlier_kills:
            # The calls of the run walked: the run after those.
            scanner = self.lay_out(variant)
            for earlier in earlier_kills:
                self.run(scanner, earlier, remount=True)
            calls = self.run(scanner)[1]
        points = pick(variant.chooser(calls), variant.rules, limit)
        kinds = sorted({c[0] for c in calls})
        self.log("      %s%s: %d calls (%s); %d points" % (
            variant.name, "".join(", after a run killed at %s" % s if s else
                                  ", after a run that finished" for s in earlier_kills),
            len(calls), ", ".join("%s %d" % (k, sum(c[0] == k for c in calls)) for k in kinds),
            len(points)))
        counts = {}
        for _, (kill_at, call) in points:
            t0 = time.monotonic()
            problems, phase, moot = self.point(variant, earlier_kills, kill_at, call, reference)
            known = variant.known
            verdict = "SKIP" if moot else ("XFAIL" if problems else "XPASS") if known else \
                ("FAIL" if problems else "PASS")
            shown = (call[2] + " " + call[3]).replace(self.place + "/", "").replace(self.far,
                                                                                     "far")
            self.log("%-5s %-18s %-7s %s (%.2fs)" % (verdict, kill_at, phase, shown,
                                                     time.monotonic() - t0))
            for p in problems + ([moot] if moot else []):
                self.log("        " + p.replace("\n", "\n        "))
            if known and not moot:
                self.log("        " + ("expected, a fault not yet mended: " if problems else
                                       "expected to fail (mended? then drop the mark): ") + known)
            counts[verdict] = counts.get(verdict, 0) + 1
            if verdict == "FAIL":
                self.kept += 1
                kept = os.path.join(self.work, "failed-%d" % self.kept)
                shutil.copytree(self.place, kept + "/folder")
                shutil.copytree(self.far, kept + "/far")
                self.log("        (folders kept in %s)" % kept)
        return counts

    def point(self, variant, earlier_kills, kill_at, call, reference):
        """One point: the problems found, the journal's phase at the kill,
        and why the point shows nothing, when it does not."""
        folder = self.folder
        problems = []
        scanner = self.lay_out(variant)
        try:
            for earlier in earlier_kills:
                self.run(scanner, earlier, remount=True)
            at = self.run(scanner, kill_at)[2]
            # The same call as in the run never killed (a copy's name aside).
            same = lambda text: re.sub(r"OMU\d{5}", "OMU", text)
            if same(at) != same(call[2] + " " + call[3]):
                problems.append("killed at %s, not at %s %s" % (at, call[2], call[3]))
        except AssertionError as e:
            problems.append(str(e))
        phase, answers, handed = journal(folder)
        if variant.looked_up:
            # The case shows only when virus.old now has the log's number on
            # the same device: another FUSE mount meanwhile may have taken it.
            st = os.stat(os.path.join(folder.log, "virus.old"))
            if not handed or [st.st_dev, st.st_ino] != handed[:2]:
                return [], phase, "virus.old was not given the log's number and device"
        problems += ["after the kill: " + p for p in check(folder, False, scanner=scanner)]
        rerun = self.run(scanner)[0]
        if rerun.status != 0:
            problems.append("the rerun: exit status %s\n%s" % (rerun.status, rerun.text[-800:]))
        if os.path.exists(os.path.join(folder.log, "OM_UNDO.RUN")):
            problems.append("the rerun left its journal")
        # No answer the journal holds is asked for again: by the run that
        # takes virus.old up, nor, but for S, by a run after the new log.
        entries = folder.entries + folder.late
        again = [entries[i].name for i, key in answers.items()
                 if entries[i].old in rerun.asked and (phase == "handed" or key != "s")]
        if again:
            problems.append("asked again, though the journal had the answer: %s" % again)
        problems += ["after the rerun: " + p for p in check(folder, True, reference, scanner)]
        return problems, phase, None


# ---------------------------------------------------------------------------
# The cases: one per file system


def on_ext4(args, work, log):
    if os.geteuid() == 0:
        mounts = filesystems.Mounts(work)
        try:
            point = mounts.mount(next(f for f in filesystems.FILE_SYSTEMS if f.name == "ext4"))
        except (filesystems.Unavailable, OSError) as e:
            mounts.undo()
            raise Skip("ext4 image: %s" % e)
        log("      ext4 image mounted on %s" % point)
        return point, None, mounts
    if filesystems.base_type(work) == "ext4":
        log("      the work folder's own ext4")
        return work, None, None
    raise Skip("needs root for an ext4 image, and the work folder is on %s" %
               filesystems.base_type(work))


def on_fat(args, work, log):
    if os.geteuid() != 0:
        raise Skip("needs root, to make and mount a FAT image")
    fat = next(f for f in filesystems.FILE_SYSTEMS if f.name == "fat")
    mounts = filesystems.Mounts(work)
    try:
        point = mounts.mount(fat)
    except (filesystems.Unavailable, OSError, subprocess.TimeoutExpired) as e:
        mounts.undo()
        raise Skip("FAT through fusefat: %s" % e)
    log("      FAT mounted through fusefat on %s, mounted anew after each kill" % point)
    return point, lambda: mounts.remount(fat), mounts


class Skip(Exception):
    pass


CASES = [("ext4", on_ext4), ("FAT through fusefat", on_fat)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary")
    parser.add_argument("--killer", help="the library that kills at calls (killer.c)")
    parser.add_argument("--work")
    parser.add_argument("--list-ids", action="store_true")
    parser.add_argument("--id", dest="ids", action="append", default=[])
    parser.add_argument("--all", action="store_true",
                        help="every point the rules pick, not %d" % LIMIT)
    args = parser.parse_args()
    ids = e2e.case_ids([name for name, _ in CASES])
    if args.list_ids:
        print("\n".join(ids))
        return 0
    if not (args.binary and args.killer and args.work):
        parser.error("--binary, --killer and --work are needed to run cases")
    binary, killer = os.path.abspath(args.binary), os.path.abspath(args.killer)
    # A sanitizer's runtime must be the first library loaded, and catches
    # the same calls.
    linked = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    if re.search(r"lib[atm]san", linked):
        print("SKIP  every case: the tool is built with a sanitizer, whose runtime must be "
              "loaded before any other library")
        return e2e.SKIPPED
    counts = {}  # points by verdict; SKIP and FAIL also for a case as a whole

    def log(text):
        print(text, flush=True)

    def count(verdict, n=1):
        counts[verdict] = counts.get(verdict, 0) + n

    def stop(sig, _frame):
        raise SystemExit("killed_at_calls: stopped by signal %d" % sig)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    for case_id, (name, mount) in zip(ids, CASES):
        if args.ids and case_id not in args.ids:
            continue
        work = os.path.join(os.path.abspath(args.work), case_id)
        filesystems._clear(work)
        far = os.path.join(SHM, "om_undo_killed_%d_%s" % (os.getpid(), case_id))
        mounts = None
        try:
            place, remount, mounts = mount(args, work, log)
            walk = Walk(binary, killer, os.path.join(place, "run"), far, work, remount, log)
            for variant in VARIANTS:
                for verdict, n in walk.variant(variant,
                                               10 ** 6 if args.all else variant.limit).items():
                    count(verdict, n)
        except Skip as e:
            log("SKIP  %s: %s" % (name, e))
            count("SKIP")
        except AssertionError as e:
            log("FAIL  %s: %s" % (name, e))
            count("FAIL")
        finally:
            filesystems.harness.wipe(far)
            if mounts:
                for problem in mounts.undo():
                    log("FAIL  " + problem)
                    count("FAIL")
    log(", ".join("%d %s" % (counts.get(v, 0), words) for v, words in (
        ("PASS", "passed"), ("FAIL", "failed"), ("XFAIL", "failed as expected"),
        ("XPASS", "passed though expected to fail"), ("SKIP", "skipped"))
        if counts.get(v) or v in ("PASS", "FAIL")))
    if counts.get("FAIL") or counts.get("XPASS"):
        return 1
    return e2e.SKIPPED if counts.get("SKIP") and not counts.get("PASS") else 0

if __name__ == "__main__":
    sys.exit(main())

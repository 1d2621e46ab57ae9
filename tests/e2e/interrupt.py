#!/usr/bin/env python3
"""Interrupted runs lose nothing.

Each case starts the tool on many quarantined files, answers A, and cuts the
run short part-way: SIGTERM, the terminal hung up (SIGHUP, and writing to it
fails from then on), SIGTERM at a question, or SIGKILL followed by plain
reruns. Then
it checks, for every entry of the log as it was: either the file is back and
the entry has left the log, or the file is still in quarantine and the entry
is logged (in action.log, or in virus.old where there is no action.log).
A stop at a drive-letter question, before anything has been backed up, must
leave the id list exactly as it was. Ctrl+Z at a question suspends the run
with the terminal's own settings back, and the run goes on in its own mode
once continued.

  interrupt.py --binary build/om_undo --work build/interrupt-work [--runner WORD ...]

Under a runner (the Windows build under wine) the stop is SIGINT, which wine
hands to the program as the console's Ctrl+C event: inside A's loop, and while
a key is awaited (where it stands for Ctrl+Break); then the killed run.
SIGTERM and SIGHUP are POSIX signals that a Windows program never sees.
"""
import argparse
import resource
import threading
import os
import runpy
import shutil
import signal
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e  # noqa: E402
import pty_session  # noqa: E402

# Enough that the transcript of restoring them all overflows the terminal's
# buffer several times. (Every crash point of a run is walked in the unit
# tests, on a file system in memory; here are what only a real system shows:
# signals, the terminal, real renames and copies cut short.)
COUNT = 3000
# For the cases that stop reading inside A's loop: the tool goes on for at
# most a tenth of a second of work once the oldest text the terminal has not
# taken is that old, and then waits for the terminal, so the stop lands
# part-way only when there is more than that to do. Restores on one file
# system go at some 10 to 20 microseconds a file on a fast machine: a tenth
# of a second, the terminal's buffer and the time the text is gathered come
# to fewer than 15000 files; twice that proves the tool stopped.
COUNT_UNREAD = 30000

# Turns the terminal's output into the tool's text (see e2e.py --normaliser).
NORMALISE = lambda raw: raw  # noqa: E731
RUNNER = False  # the tool runs under an emulator
QUESTION = " : [Y/N/S/A/Q/?] : "
SHM = "/dev/shm"  # a file system of its own, in memory
GROUP = 64  # the most restores across file systems that finish together
LAST_KILL = []  # after each kill: (files at both places, copies not in place)


# Starts the command that follows its first argument as a job of its own in
# the foreground of the terminal, as a shell does, so that Ctrl+Z can stop
# it; writes its process id to the file descriptor its first argument names
# and ends with its status.
JOB_SHELL = r"""
import os, signal, sys
report = sys.argv[1]
go_r, go_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(go_w)
    os.setpgid(0, 0)
    os.read(go_r, 1)  # in the foreground before it touches the terminal
    os.execv(sys.argv[2], sys.argv[2:])
os.setpgid(pid, pid)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.tcsetpgrp(0, pid)
os.write(go_w, b"x")
with open(report + ".new", "w") as f:
    f.write("%d\n" % pid)
os.rename(report + ".new", report)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def make_case(root, far=None, count=COUNT):
    """`count` files, quarantined in root/hold, or in `far` (a folder on
    another file system) when given."""
    shutil.rmtree(root, ignore_errors=True)
    hold = far or "hold"
    if far:
        shutil.rmtree(far, ignore_errors=True)
    os.makedirs(os.path.join(root, hold))
    os.makedirs(os.path.join(root, "app"))
    entries = []
    for i in range(count):
        old, new = "app/f%05d.dat" % i, "%s/f%05d.dat" % (hold, i)
        fd = os.open(os.path.join(root, new), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, b"file %d\n" % i)
        os.close(fd)
        entries.append((old, new, "File [%s] was MOVED to [%s]\r\n" % (old, new)))
    with open(os.path.join(root, "action.log"), "w", newline="") as f:
        f.write("".join(line for _, _, line in entries))
    return entries


class Run:
    """The tool in a pseudo-terminal that is its controlling terminal, its
    output read only while waiting for a text or for its end. As a job:
    started by a shell-like parent, in a process group of its own in the
    terminal's foreground, with its process id in `tool_pid`."""

    def __init__(self, command, root, rlimits=None, job=False):
        pid_file = root.rstrip("/") + ".pid"  # beside the case's folder
        if job:
            if os.path.exists(pid_file):
                os.remove(pid_file)
            command = [sys.executable, "-c", JOB_SHELL, pid_file] + list(command)
        self.term = pty_session.PtySession(
            command, cwd=root, normalise=NORMALISE, rlimits=rlimits or {},
            # Under an emulator the signal would go to the emulator's process.
            ignored_signals=[signal.SIGXFSZ] if RUNNER else [])
        self.pos = 0  # where the text last waited for ended
        self.modes = self.term.initial_modes
        self.modes_at_end = None
        self.tool_pid = self.term.proc.pid
        if job:
            wait_until("the job's process id", lambda: os.path.exists(pid_file) and
                       os.path.getsize(pid_file) > 0)
            with open(pid_file) as f:
                self.tool_pid = int(f.read())
            os.remove(pid_file)

    @property
    def master(self):
        return self.term.master

    def text(self):
        return self.term.text()

    def wait_for(self, text, seconds=None):
        """Waits for `text` after the one waited for last (under an emulator,
        several times slower, for longer)."""
        if seconds is None:
            seconds = 60 if RUNNER else 20
        try:
            self.pos = self.term.wait_for(text.encode(), self.pos, seconds)
        except (pty_session.Ended, pty_session.TimedOut) as e:
            why = "the tool ended" if isinstance(e, pty_session.Ended) else "timed out"
            raise AssertionError("%s waiting for %r; got %r" %
                                 (why, text, bytes(self.term.raw[-300:])))

    def send(self, keys):
        self.term.send(keys)

    def finish(self, seconds=None):
        """Waits for the end. Under an emulator a run of COUNT restores takes
        some 9 s on an idle machine, and many times that while the other
        builds and their tests share the processors: the wait is only a
        guard against a run that hangs."""
        if seconds is None:
            seconds = 600 if RUNNER else 60
        if self.term.wait_exit(seconds) is None:
            tail = bytes(self.term.raw[-300:])
            self.term.kill()
            raise AssertionError("the tool did not end; its last output %r" % tail)
        self.term.drain()
        self.modes_at_end = self.term.terminal_modes()
        return self.term.close()


def logged_lines(root):
    name = "action.log" if os.path.exists(os.path.join(root, "action.log")) else "virus.old"
    with open(os.path.join(root, name), "rb") as f:
        return f.read().decode().split("\r\n")


def check_invariant(root, entries):
    logged = set(logged_lines(root))
    back = 0
    for old, new, line in entries:
        at_old = os.path.exists(os.path.join(root, old))
        at_new = os.path.exists(os.path.join(root, new))
        line = line.rstrip("\r\n")
        if at_old and not at_new and line not in logged:
            back += 1
        elif at_new and not at_old and line in logged:
            pass
        else:
            raise AssertionError("entry %s: back=%s quarantined=%s logged=%s"
                                 % (old, at_old, at_new, line in logged))
    return back


def started(binary, root, rlimits=None):
    """The tool past its banner."""
    run = Run(binary, root, rlimits)
    run.wait_for("Press any key")
    run.send(b" ")
    return run


def stopped(run, sig, message):
    """Sends `sig` to the waiting tool; it must end with status 4 and say
    `message`."""
    time.sleep(0.2)
    run.term.signal(sig)
    status = run.finish()
    assert status == 4, "exit status %s" % status
    assert message.encode() in run.text(), bytes(run.term.raw[-300:])


def start_restore_all(binary, root):
    run = started(binary, root)
    run.wait_for(" : [Y/N/S/A/Q/?] : ")
    run.send(b"a")
    run.wait_for("Moved")
    time.sleep(0.3)  # unread from here: the tool fills the terminal and waits
    return run


def stop_during_restore_all(binary, root, entries, sig):
    """`sig` None: the terminal hangs up."""
    run = start_restore_all(binary, root)
    if sig is None:
        run.term.hang_up()
        status = run.finish()
        assert status == 4, "exit status %s" % status
    else:
        stopped(run, sig, "Interrupted: the restore stops here.")
    back = check_invariant(root, entries)
    count = len(entries)
    assert 0 < back < count, "%d of %d back: the stop did not land part-way" % (back, count)
    return "%d of %d files back, the rest logged" % (back, count)


def stop_at_question(binary, root, entries, sig):
    run = started(binary, root)
    run.wait_for(" : [Y/N/S/A/Q/?] : ")
    run.send(b"y")
    run.wait_for("Moved")
    run.wait_for(" : [Y/N/S/A/Q/?] : ")
    stopped(run, sig, "Interrupted: the restore stops here.")
    assert check_invariant(root, entries) == 1
    return "one file back, the rest logged"


def stop_at_drive_letter_question(binary, root, entries, sig):
    """A stop while the id list is being read touches nothing: the log stays
    as it was and no backup is made."""
    shutil.rmtree(root)
    os.makedirs(os.path.join(root, "hold"))
    log = b"hold/x.exe --> SRV1:app/x.exe (found)\r\nhold/y.exe --> SRV2:app/y.exe\r\n"
    with open(os.path.join(root, "virus.id"), "wb") as f:
        f.write(log)
    for name in ("x.exe", "y.exe"):
        with open(os.path.join(root, "hold", name), "w") as f:
            f.write(name)
    run = started(binary, root)
    run.wait_for("What Drive Letter points to SRV1: ")
    stopped(run, sig, "Interrupted: nothing has been touched.")
    with open(os.path.join(root, "virus.id"), "rb") as f:
        assert f.read() == log, "virus.id changed"
    assert sorted(os.listdir(root)) == ["hold", "virus.id"], os.listdir(root)
    assert sorted(os.listdir(os.path.join(root, "hold"))) == ["x.exe", "y.exe"]
    return "the id list untouched, no backup"


def tool_state(run):
    """The tool's process state: "T" while stopped."""
    with open("/proc/%d/stat" % run.tool_pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_until(what, test, seconds=10):
    end = time.monotonic() + seconds
    while not test():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.01)


def suspended_and_resumed(binary, root, entries):
    """Ctrl+Z at a question: the run stops with the terminal as it was found,
    and once continued it is back in its own mode and finishes."""
    run = Run(binary, root, job=True)
    run.wait_for("Press any key")
    run.send(b" ")
    run.wait_for(" : [Y/N/S/A/Q/?] : ")
    raw = termios.tcgetattr(run.master)
    assert not raw[3] & (termios.ICANON | termios.ECHO), "not in the run's mode at a question"
    run.send(b"\x1a")
    wait_until("the run is stopped", lambda: tool_state(run) == "T")
    assert termios.tcgetattr(run.master) == run.modes, "the terminal is not as it was found"
    os.kill(run.tool_pid, signal.SIGCONT)  # what fg does, the job being in the foreground
    wait_until("the run is back in its mode",
               lambda: termios.tcgetattr(run.master)[3] == raw[3])
    run.send(b"q")
    status = run.finish()
    assert status == 0, "exit status %s" % status
    assert run.modes_at_end == run.modes, "the terminal's settings were not restored at exit"
    assert check_invariant(root, entries) == 0
    return "stopped with a sane terminal, went on in its mode, finished"


def read(root, name):
    try:
        with open(os.path.join(root, name), "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def nothing_lost(root, entries, group=0):
    """Each entry's file is at exactly one of its two places, and an entry
    whose file is still in quarantine is in one of the logs the next run
    takes up. Across file systems a killed run may leave one group of at
    most `group` files at both places, each a whole copy. Returns how many
    files are back."""
    kept = set()
    for name in ("virus.old", "action.log", "OM_UNDO.TMP"):
        kept |= set(read(root, name).split("\r\n"))
    back = both = 0
    for old, new, line in entries:
        at_old = os.path.exists(os.path.join(root, old))
        at_new = os.path.exists(os.path.join(root, new))
        if at_old and at_new and both < group:
            both += 1
            with open(os.path.join(root, old), "rb") as a, open(os.path.join(root, new), "rb") as b:
                assert a.read() == b.read(), "entry %s: the copy back is not whole" % old
        else:
            assert at_old != at_new, "entry %s: back=%s quarantined=%s" % (old, at_old, at_new)
        if at_old:
            back += 1
        if at_new:
            assert line.rstrip("\r\n") in kept, "entry %s lost from the logs" % old
    LAST_KILL.append((both, len([n for n in os.listdir(os.path.join(root, "app"))
                                 if n.startswith("OMU")])))
    return back


def all_back_and_clean(root, entries, run):
    status = run.finish()
    assert status == 0, "exit status %s" % status
    for old, new, _ in entries:
        assert os.path.exists(os.path.join(root, old)), old + " not back"
        assert not os.path.exists(os.path.join(root, new)), new + " still in quarantine"
    assert read(root, "action.log") == "", "entries left in action.log"
    # Nor a copy of a killed run's group, in place or not, kept as a second file.
    # A kill between a copy's creation and its note in the journal may leave
    # it empty and unnamed: it holds nothing, and no run deletes it unnamed.
    left = [n for n in os.listdir(root) + os.listdir(os.path.join(root, "app"))
            if (n.startswith(("OM_UNDO.", "OMU")) or " (1)" in n) and
            n not in ("OM_UNDO.LOG", "OM_UNDO.CSV") and not (
                n.startswith("OMU") and
                os.path.getsize(os.path.join(root, "app", n)) == 0)]
    assert not left, "left behind: %s" % left
    # Each restore is recorded by the run that made it, never again by the
    # run that takes its entries up.
    restored = [line for line in read(root, "OM_UNDO.LOG").splitlines()
                if line.startswith("RESTORED: ")]
    assert len(restored) == len(set(restored)), "a restore recorded twice: %s" % sorted(
        line for line in restored if restored.count(line) > 1)


def answer_a(run):
    """Answers A at the first question. A run that takes up one cut short
    after its A was in the journal asks nothing: it restores on, as
    answered, and nothing is typed."""
    deadline = time.monotonic() + (60 if RUNNER else 20)
    while time.monotonic() < deadline:
        text = run.term.text()[run.pos:]
        if QUESTION.encode() in text:
            run.wait_for(QUESTION)
            run.send(b"a")
            return
        if b"A was answered here" in text or run.term.eof:
            return
        run.term.read(0.05)
    raise AssertionError("neither a question nor A taken up; got %r" % bytes(run.term.raw[-300:]))


def killed_at_several_moments(binary, root, entries, group=0):
    """kill -9 at several moments of A runs, each time followed by a plain
    run with no step by hand: in the end every file is back exactly once and
    no entry was lost on the way."""
    backs = []
    del LAST_KILL[:]
    for delay in (0.0, 0.05, 0.2, 0.5):
        run = started(binary, root)
        answer_a(run)
        time.sleep(delay)
        run.term.signal(signal.SIGKILL)
        run.finish()
        backs.append(nothing_lost(root, entries, group))
    run = started(binary, root)
    run.wait_for("The last run in this folder did not finish")
    answer_a(run)
    all_back_and_clean(root, entries, run)
    if group:
        return ("files back after each kill: %s, at both places and copies not yet in place: "
                "%s; then all, once each, the log empty" % (backs, LAST_KILL))
    return "files back after each kill: %s; then all, the log empty" % backs


def appender_during_hand_over(binary, root, entries):
    """The scanner goes on writing its log, a line every 0.3 ms, from
    before the run starts until after the hand-over: every line it wrote
    ends up in virus.old or in the new log."""
    stop = threading.Event()
    written = []

    def append():
        i = 0
        # Under an emulator the run is slow to reach its question, and every
        # line written before its hand-over is one more to look at: a few
        # thousand are enough to be writing while it hands the log over.
        while not stop.is_set() and (not RUNNER or i < 5000):
            line = "File [app/late%05d] was MOVED to [hold/late%05d]" % (i, i)
            with open(os.path.join(root, "action.log"), "ab") as f:
                f.write((line + "\r\n").encode())
            written.append(line)
            i += 1
            time.sleep(0.0003)

    writer = threading.Thread(target=append)
    writer.start()
    try:
        time.sleep(0.1)
        run = started(binary, root)
        run.wait_for(QUESTION)
        time.sleep(0.2)
    finally:
        stop.set()
        writer.join()
    run.send(b"q")
    status = run.finish()
    assert status == 0, "exit status %s" % status
    logged = set(read(root, "virus.old").split("\r\n")) | set(read(root, "action.log").split("\r\n"))
    lost = [line for line in written if line not in logged]
    assert not lost, "%d of %d lines lost, e.g. %s" % (len(lost), len(written), lost[:3])
    assert nothing_lost(root, entries) == 0
    return "%d lines written during the run, none lost" % len(written)


def refused_untouched(binary, root, message, what, want=3):
    """Starts the tool, which must refuse to run with `message`: exit
    status `want` and the folder as it was."""
    before = sorted(os.listdir(root))
    run = started(binary, root)
    run.wait_for(message)
    status = run.finish()
    assert status == want, "%s: exit status %s" % (what, status)
    assert sorted(os.listdir(root)) == before, "%s: the refused run changed the folder" % what


def second_run_refused(binary, root, entries):
    """A second run in the folder while the first waits at a question
    touches nothing, and a preview plans nothing (as comma-separated values
    not even the header): both end with status 8, try again later. The first
    then finishes as usual."""
    first = started(binary, root)
    first.wait_for(QUESTION)
    refused_untouched(binary, root, "Another om_undo run is working in this folder: "
                      "nothing has been touched.", "the second run", want=8)
    busy = b"Another om_undo run is working in this folder"
    for args in (["--list"], ["--list", "--csv"]):
        preview = subprocess.run(binary + args, cwd=root, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120)
        shown = preview.stdout if args == ["--list"] else preview.stderr
        assert preview.returncode == 8, "%s: exit status %s" % (args, preview.returncode)
        assert busy in shown, "%s: %r" % (args, preview.stdout + preview.stderr)
        if "--csv" in args:
            assert preview.stdout == b"", "--list --csv wrote %r" % preview.stdout[:200]
    first.send(b"q")
    status = first.finish()
    assert status == 0, "first run: exit status %s" % status
    assert check_invariant(root, entries) == 0
    return "exit 8, nothing touched; the first run finished"


def rewrite_fails_then_rerun(binary, root, entries):
    """The new log cannot be written (a file size limit, as a full disk
    would): exit 3, and a plain rerun takes every entry up again."""
    run = started(binary, root, {resource.RLIMIT_FSIZE: 4096})
    run.wait_for(QUESTION)
    run.send(b"q")
    status = run.finish()
    assert status == 3, "exit status %s" % status
    assert "The next run in this folder takes them up again." in run.text().decode("latin-1")
    assert os.path.exists(os.path.join(root, "OM_UNDO.RUN"))
    assert nothing_lost(root, entries) == 0
    run = started(binary, root)
    run.wait_for(QUESTION)
    run.send(b"a")
    all_back_and_clean(root, entries, run)
    return "exit 3, then every file back on a plain rerun"


def planted_journal_obeys_nobody(binary, root, entries):
    """As root: a journal planted by another user in the log's folder, naming
    a file outside it as a copy to delete, is refused and deletes nothing; a
    journal of the previous version naming it by name alone is taken up and
    deletes nothing either."""
    victim = os.path.join(os.path.dirname(root), "payroll.db")
    with open(victim, "wb") as f:
        f.write(b"salaries")
    marker = os.path.join(root, "OM_UNDO.RUN")
    try:
        with open(marker, "w") as f:
            f.write("om_undo journal 1\nlog action.log\nhanded 1 5 0\ncopy 1 7 %s\n" % victim)
        os.chown(marker, 65534, 65534)
        refused_untouched(binary, root, "was not left by an om_undo run of this user",
                          "another user's journal")
        assert read(os.path.dirname(victim), "payroll.db") == "salaries"
        with open(marker, "w") as f:
            f.write("action.log\ncopy: %s\n" % victim)
        os.chown(marker, 0, 0)
        run = started(binary, root)
        run.wait_for(QUESTION)
        run.send(b"q")
        status = run.finish()
        assert status == 0, "the previous version's journal: exit status %s" % status
        assert read(os.path.dirname(victim), "payroll.db") == "salaries"
        assert not os.path.exists(marker)
        assert nothing_lost(root, entries) == 0
    finally:
        os.remove(victim)
    return "refused another user's journal (exit 3); the file outside the folder kept both times"


def unread(body):
    """Marks a case that stops reading inside A's loop: it needs
    COUNT_UNREAD files."""
    body.count = COUNT_UNREAD
    return body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--work")
    parser.add_argument("--list-ids", action="store_true",
                        help="list the cases' ids (one a line) and stop")
    parser.add_argument("--id", dest="ids", action="append", default=[],
                        help="run only the case with this id")
    parser.add_argument("--runner", action="extend", nargs="+", default=[], metavar="WORD",
                        help="command put in front of the binary, one argument per word "
                             "(a word starting with '-' as --runner=WORD)")
    parser.add_argument("--normaliser", metavar="FILE",
                        help="Python file with normalise(raw: bytes) -> bytes")
    args = parser.parse_args()
    global NORMALISE, RUNNER
    if args.normaliser:
        NORMALISE = runpy.run_path(args.normaliser)["normalise"]
    RUNNER = bool(args.runner)
    binary = args.runner + [os.path.abspath(args.binary or "om_undo")]
    skips = []  # what this machine or build cannot run, and why
    if args.runner:
        cases = [
            ("Ctrl+C (the console's event) inside A's restore loop",
             unread(lambda r, e: stop_during_restore_all(binary, r, e, signal.SIGINT))),
            # As Ctrl+Break would at a real console: a break while a key is
            # awaited, whatever the console mode.
            ("the console's Ctrl+C event while waiting at a question",
             lambda r, e: stop_at_question(binary, r, e, signal.SIGINT)),
            ("the console's Ctrl+C event at a drive-letter question",
             lambda r, e: stop_at_drive_letter_question(binary, r, e, signal.SIGINT)),
        ]
    else:
        cases = [
            ("SIGTERM inside A's restore loop",
             unread(lambda r, e: stop_during_restore_all(binary, r, e, signal.SIGTERM))),
            ("terminal hung up inside A's restore loop",
             unread(lambda r, e: stop_during_restore_all(binary, r, e, None))),
            ("SIGTERM while waiting at a question",
             lambda r, e: stop_at_question(binary, r, e, signal.SIGTERM)),
            ("SIGTERM at a drive-letter question",
             lambda r, e: stop_at_drive_letter_question(binary, r, e, signal.SIGTERM)),
            ("SIGQUIT (Ctrl+\\ while busy) inside A's restore loop",
             unread(lambda r, e: stop_during_restore_all(binary, r, e, signal.SIGQUIT))),
            ("Ctrl+Z at a question, then continued",
             lambda r, e: suspended_and_resumed(binary, r, e)),
        ]
    if args.runner:
        # What a killed Windows program leaves on the disk; natively the
        # unit tests' crash points and the case across file systems below
        # cover it.
        cases.append(("killed at several moments, plain reruns",
                      lambda r, e: killed_at_several_moments(binary, r, e)))
    cases += [
        ("the scanner writes its log during the hand-over",
         lambda r, e: appender_during_hand_over(binary, r, e)),
        ("a second run while the first waits at a question",
         lambda r, e: second_run_refused(binary, r, e)),
        ("the rewrite fails, then a plain rerun",
         lambda r, e: rewrite_fails_then_rerun(binary, r, e)),
    ]
    # A case this machine or build cannot run is listed with the reason, in
    # place of its body, and reported as skipped.
    planted = "a journal planted to make root delete a file outside the folder"
    if args.runner:
        cases.append((planted, "a Windows journal's owner is not a POSIX user"))
    elif os.geteuid() == 0:
        cases.append((planted, lambda r, e: planted_journal_obeys_nobody(binary, r, e)))
    else:
        cases.append((planted, "it needs root, to run as the user it attacks"))
    # Quarantine on another file system than the restored files' (a memory
    # file system): restores under A go in groups, and these cases stop and
    # kill the run while groups are part-way.
    far = [("quarantine on another file system: SIGTERM inside A's restore loop",
            unread(lambda r, e: stop_during_restore_all(binary, r, e, signal.SIGTERM))),
           ("quarantine on another file system: killed at several moments, plain reruns",
            lambda r, e: killed_at_several_moments(binary, r, e, GROUP))]
    if args.runner or not os.path.isdir(SHM):
        why = "the emulator's paths are not the system's" if args.runner else \
            SHM + " is not there"
        far = [(name, why) for name, _ in far]
    cases += far
    ids = e2e.case_ids([name for name, _ in cases])
    if args.list_ids:
        print("\n".join(ids))
        return 0
    if not args.binary or not args.work:
        parser.error("--binary and --work are needed to run cases")
    unknown = set(args.ids) - set(ids)
    if unknown:
        print("interrupt: no case with the id " + ", ".join(sorted(unknown)), file=sys.stderr)
        return 2
    if args.ids:
        cases = [c for i, c in zip(ids, cases) if i in args.ids]
    passed = failed = skipped = retried = 0
    for i, (name, body) in enumerate(cases):
        if isinstance(body, str):
            print("SKIP  %s: %s" % (name, body))
            skipped += 1
            continue
        root = os.path.join(os.path.abspath(args.work), "case%d" % i)
        shm = os.path.join(SHM, "om_undo_interrupt_%d_case%d" % (os.getpid(), i)) \
            if name.startswith("quarantine on another") else None
        # Under an emulator a run now and then stumbles when the machine is
        # busy: a case fails only when it fails twice, the first failure shown.
        for attempt in (1, 2) if RUNNER else (1,):
            entries = make_case(root, shm, getattr(body, "count", COUNT))
            try:
                detail = body(root, entries)
                print("PASS  %s: %s" % (name, detail))
                passed += 1
                shutil.rmtree(root, ignore_errors=True)
                if shm:
                    shutil.rmtree(shm, ignore_errors=True)
                break
            except AssertionError as e:
                if attempt == 1 and RUNNER:
                    print("RETRY %s, once, as the emulator may have stumbled: %s" % (name, e))
                    retried += 1
                    continue
                print("FAIL  %s: %s (folder kept: %s)" % (name, e, root))
                failed += 1
            finally:
                sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed) +
          (", %d skipped" % skipped if skipped else "") +
          (", %d retried under the emulator" % retried if retried else ""))
    if failed:
        return 1
    return e2e.SKIPPED if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Interrupted runs lose nothing.

Each case starts the tool on many quarantined files, answers A, and cuts the
run short part-way: SIGTERM, the terminal hung up (SIGHUP, and writing to it
fails from then on), SIGTERM at a question, or SIGKILL followed by the
documented recovery (virus.old renamed back to action.log, run again). Then
it checks, for every entry of the log as it was: either the file is back and
the entry has left the log, or the file is still in quarantine and the entry
is logged (in action.log, or in virus.old where there is no action.log).
A stop at a drive-letter question, before anything has been backed up, must
leave the id list exactly as it was.

  interrupt.py --binary build/om_undo --work build/interrupt-work [--runner WORD ...]

Under a runner (the Windows build under wine) the stop is SIGINT, which wine
hands to the program as the console's Ctrl+C event: inside A's loop, and while
a key is awaited (where it stands for Ctrl+Break); then the killed run.
SIGTERM and SIGHUP are POSIX signals that a Windows program never sees.
"""
import argparse
import os
import runpy
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pty_session  # noqa: E402

# Enough that the transcript of restoring them all overflows the terminal's
# buffer: once the harness stops reading, the tool blocks part-way through
# A's loop, and the stop lands there whatever the machine's speed.
COUNT = 8000

# Turns the terminal's output into the tool's text (see e2e.py --normaliser).
NORMALISE = lambda raw: raw  # noqa: E731


def make_case(root):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "hold"))
    os.makedirs(os.path.join(root, "app"))
    entries = []
    for i in range(COUNT):
        old, new = "app/f%05d.dat" % i, "hold/f%05d.dat" % i
        with open(os.path.join(root, new), "w") as f:
            f.write("file %d\n" % i)
        entries.append((old, new, "File [%s] was MOVED to [%s]\r\n" % (old, new)))
    with open(os.path.join(root, "action.log"), "w", newline="") as f:
        f.write("".join(line for _, _, line in entries))
    return entries


class Run:
    """The tool in a pseudo-terminal that is its controlling terminal, its
    output read only while waiting for a text or for its end."""

    def __init__(self, command, root):
        self.term = pty_session.PtySession(command, cwd=root, normalise=NORMALISE)
        self.pos = 0  # where the text last waited for ended

    def text(self):
        return self.term.text()

    def wait_for(self, text, seconds=20):
        """Waits for `text` after the one waited for last."""
        try:
            self.pos = self.term.wait_for(text.encode(), self.pos, seconds)
        except (pty_session.Ended, pty_session.TimedOut) as e:
            why = "the tool ended" if isinstance(e, pty_session.Ended) else "timed out"
            raise AssertionError("%s waiting for %r; got %r" %
                                 (why, text, bytes(self.term.raw[-300:])))

    def send(self, keys):
        self.term.send(keys)

    def finish(self, seconds=60):
        if self.term.wait_exit(seconds) is None:
            self.term.kill()
            raise AssertionError("the tool did not end")
        self.term.drain()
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


def started(binary, root):
    """The tool past its banner."""
    run = Run(binary, root)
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
    assert 0 < back < COUNT, "%d of %d back: the stop did not land part-way" % (back, COUNT)
    return "%d of %d files back, the rest logged" % (back, COUNT)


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


def killed_then_recovered(binary, root, entries):
    run = start_restore_all(binary, root)
    run.term.signal(signal.SIGKILL)
    run.finish()
    assert not os.path.exists(os.path.join(root, "action.log"))
    # The documented recovery: virus.old back to the log's name, run again.
    os.rename(os.path.join(root, "virus.old"), os.path.join(root, "action.log"))
    run = start_restore_all(binary, root)
    status = run.finish()
    assert status == 0, "exit status %s" % status
    for old, new, _ in entries:
        assert os.path.exists(os.path.join(root, old)) and not os.path.exists(
            os.path.join(root, new)), old
    assert os.path.getsize(os.path.join(root, "action.log")) == 0
    assert b"MISSING: " in run.text()
    return "every file back, the log empty"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", action="extend", nargs="+", default=[], metavar="WORD",
                        help="command put in front of the binary, one argument per word "
                             "(a word starting with '-' as --runner=WORD)")
    parser.add_argument("--normaliser", metavar="FILE",
                        help="Python file with normalise(raw: bytes) -> bytes")
    args = parser.parse_args()
    if args.normaliser:
        global NORMALISE
        NORMALISE = runpy.run_path(args.normaliser)["normalise"]
    binary = args.runner + [os.path.abspath(args.binary)]
    if args.runner:
        cases = [
            ("Ctrl+C (the console's event) inside A's restore loop",
             lambda r, e: stop_during_restore_all(binary, r, e, signal.SIGINT)),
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
             lambda r, e: stop_during_restore_all(binary, r, e, signal.SIGTERM)),
            ("terminal hung up inside A's restore loop",
             lambda r, e: stop_during_restore_all(binary, r, e, None)),
            ("SIGTERM while waiting at a question",
             lambda r, e: stop_at_question(binary, r, e, signal.SIGTERM)),
            ("SIGTERM at a drive-letter question",
             lambda r, e: stop_at_drive_letter_question(binary, r, e, signal.SIGTERM)),
        ]
    cases.append(("killed part-way, recovered from virus.old",
                  lambda r, e: killed_then_recovered(binary, r, e)))
    passed = failed = 0
    for i, (name, body) in enumerate(cases):
        root = os.path.join(os.path.abspath(args.work), "case%d" % i)
        entries = make_case(root)
        try:
            detail = body(root, entries)
            print("PASS  %s: %s" % (name, detail))
            passed += 1
            shutil.rmtree(root, ignore_errors=True)
        except AssertionError as e:
            print("FAIL  %s: %s (folder kept: %s)" % (name, e, root))
            failed += 1
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

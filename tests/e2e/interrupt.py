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
import os
import pty
import runpy
import select
import shutil
import signal
import subprocess
import sys
import termios
import time

# Enough that the transcript of restoring them all overflows the terminal's
# buffer: once the harness stops reading, the tool blocks part-way through
# A's loop, and the stop lands there whatever the machine's speed.
COUNT = 8000

# Turns the terminal's output into the tool's text (see e2e.py --normaliser).
NORMALISE = lambda raw: raw  # noqa: E731


# Starts the command that follows its first argument as a job of its own in
# the foreground of the terminal, as a shell does, so that Ctrl+Z can stop
# it; writes its process id to the file descriptor its first argument names
# and ends with its status.
JOB_SHELL = r"""
import os, signal, sys
report = int(sys.argv[1])
go_r, go_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(go_w)
    os.close(report)
    os.setpgid(0, 0)
    os.read(go_r, 1)  # in the foreground before it touches the terminal
    os.execv(sys.argv[2], sys.argv[2:])
os.setpgid(pid, pid)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.tcsetpgrp(0, pid)
os.write(go_w, b"x")
os.write(report, b"%d\n" % pid)
os.close(report)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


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
    """The tool in a pseudo-terminal that is its controlling terminal. As a
    job: started by a shell-like parent, in a process group of its own in
    the terminal's foreground, with its process id in `tool_pid`."""

    def __init__(self, command, root, job=False):
        self.master, slave = os.openpty()
        self.modes = termios.tcgetattr(self.master)
        self.out = b""
        pass_fds = ()
        if job:
            pid_r, pid_w = os.pipe()
            command = [sys.executable, "-c", JOB_SHELL, str(pid_w)] + command
            pass_fds = (pid_w,)
        self.proc = subprocess.Popen(
            command, cwd=root, stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, pass_fds=pass_fds,
            preexec_fn=lambda: __import__("fcntl").ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.tool_pid = self.proc.pid
        if job:
            os.close(pid_w)
            with os.fdopen(pid_r) as f:
                self.tool_pid = int(f.read())

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while self.master is not None and time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.01)
            if ready:
                try:
                    data = os.read(self.master, 1 << 16)
                except OSError:
                    data = b""
                if not data:
                    return
                self.out += data

    def text(self):
        return NORMALISE(self.out)

    def wait_for(self, text, seconds=20):
        end = time.monotonic() + seconds
        while text.encode() not in self.text():
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %r; got %r" % (text, self.out[-300:]))
            self.pump(0.05)

    def send(self, keys):
        os.write(self.master, keys)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def finish(self, seconds=60):
        end = time.monotonic() + seconds
        while self.proc.poll() is None:
            if time.monotonic() > end:
                self.proc.kill()
                raise AssertionError("the tool did not end")
            self.pump(0.05)
        self.pump(0.1)
        if self.master is not None:
            self.modes_at_end = termios.tcgetattr(self.master)
            os.close(self.master)
        return self.proc.returncode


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
    run.proc.send_signal(sig)
    status = run.finish()
    assert status == 4, "exit status %s" % status
    assert message.encode() in run.text(), run.out[-300:]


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
        run.hang_up()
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


def killed_then_recovered(binary, root, entries):
    run = start_restore_all(binary, root)
    run.proc.kill()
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
            ("Ctrl+Z at a question, then continued",
             lambda r, e: suspended_and_resumed(binary, r, e)),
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

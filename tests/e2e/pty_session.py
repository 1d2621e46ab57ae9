"""A program run the way a person at a console runs it: in a pseudo-terminal
of its own, keys typed one at a time, its output read as it comes, signals
sent to it, the terminal hung up, and its exit status collected.

Standard library only. The end-to-end suite, the interrupted-run suite, the
package check and the benchmark all run the tool through this.
"""

import errno
import fcntl
import os
import resource
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
from typing import Callable, Dict, Mapping, Optional, Sequence, Tuple

# How the program meets its console:
#   "pty":       keys and output through the pseudo-terminal, which is its
#                controlling terminal (so Ctrl+C raises SIGINT unless the
#                program turns the terminal's signal keys off);
#   "keys-only": keys through the pseudo-terminal, output to a pipe, so that
#                the output is still seen once the terminal has hung up;
#   "none":      standard input is /dev/null and output goes to a pipe.
CONSOLES = ("pty", "keys-only", "none")


class Ended(Exception):
    """The program ended, and all its output was read, before the awaited
    text appeared."""


class TimedOut(Exception):
    """The awaited text did not appear in time."""


def _child_setup(rlimits: Mapping[int, int], ignored: Sequence[int],
                 take_terminal: bool) -> Callable[[], None]:
    def setup() -> None:
        for res, value in rlimits.items():
            resource.setrlimit(res, (value, value))
        # As at a real console, whatever this script itself was started with
        # (a background job ignores SIGINT): Ctrl+C must be able to kill the
        # program if it leaves the terminal's signal keys on.
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
            signal.signal(sig, signal.SIG_DFL)
        for sig in ignored:
            signal.signal(sig, signal.SIG_IGN)
        if take_terminal:
            # Popen has already made the child a session leader: standard
            # input becomes the new session's controlling terminal, with the
            # program in its foreground group.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    return setup


class PtySession:
    """One run of a program in a fresh pseudo-terminal; it starts at once."""

    def __init__(self, argv: Sequence[str], *, console: str = "pty",
                 cwd: Optional[str] = None, env: Optional[Mapping[str, str]] = None,
                 window: Optional[Tuple[int, int]] = None,
                 rlimits: Optional[Dict[int, int]] = None, ignored_signals: Sequence[int] = (),
                 normalise: Optional[Callable[[bytes], bytes]] = None,
                 stdin: Optional[bytes] = None, errors_apart: bool = False):
        """`window`: (rows, columns) of the terminal, left at the system's
        default when None. `rlimits` and `ignored_signals` are applied in
        the child. `normalise` turns the raw output into the program's
        text (see text())."""
        if console not in CONSOLES:
            raise ValueError("unknown console " + console)
        self.normalise = normalise or (lambda raw: raw)
        self.raw = bytearray()     # everything read so far, as it came
        self.eof = False           # the output's other end has closed
        self.master: Optional[int] = None
        self.initial_modes = None  # the terminal's settings before the start
        self._out_pipe: Optional[int] = None
        self._text_of = (-1, b"")
        setup = _child_setup(rlimits or {}, ignored_signals, console == "pty")
        self.errors = b""
        self._errors_file = None
        if console == "none":
            given = subprocess.DEVNULL
            if stdin is not None:
                given = tempfile.TemporaryFile()
                given.write(stdin)
                given.seek(0)
            if errors_apart:
                self._errors_file = tempfile.TemporaryFile()
            try:
                self.proc = subprocess.Popen(
                    argv, cwd=cwd, env=env, stdin=given, stdout=subprocess.PIPE,
                    stderr=self._errors_file or subprocess.STDOUT, start_new_session=True,
                    preexec_fn=setup)
            finally:
                if stdin is not None:
                    given.close()
            self._out_fd = self.proc.stdout.fileno()
            return
        self.master, slave = os.openpty()
        if window:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", window[0], window[1], 0, 0))
        self.initial_modes = termios.tcgetattr(self.master)
        if console == "pty":
            out = slave
        else:
            self._out_pipe, out = os.pipe()
        try:
            self.proc = subprocess.Popen(
                argv, cwd=cwd, env=env, stdin=slave, stdout=out, stderr=out,
                start_new_session=True, preexec_fn=setup)
        except BaseException:
            os.close(self.master)
            if self._out_pipe is not None:
                os.close(self._out_pipe)
            raise
        finally:
            os.close(slave)
            if out != slave:
                os.close(out)
        self._out_fd = self.master if console == "pty" else self._out_pipe

    # -- output --

    def read(self, timeout: float) -> bytes:
        """Waits up to `timeout` seconds for output and takes what there is
        (b"" when nothing came, or at the end of the output)."""
        if self.eof:
            time.sleep(max(0.0, min(timeout, 0.01)))
            return b""
        ready, _, _ = select.select([self._out_fd], [], [], max(0.0, timeout))
        if not ready:
            return b""
        try:
            data = os.read(self._out_fd, 1 << 16)
        except OSError as e:
            if e.errno != errno.EIO:  # EIO: the terminal's other side closed
                raise
            data = b""
        if data:
            self.raw += data
        else:
            self.eof = True
        return data

    def pump(self, seconds: float) -> None:
        """Reads output for `seconds`, or until its end."""
        deadline = time.monotonic() + seconds
        while not self.eof:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.read(left)

    def text(self) -> bytes:
        """The output so far, normalised."""
        if self._text_of[0] != len(self.raw):
            self._text_of = (len(self.raw), self.normalise(bytes(self.raw)))
        return self._text_of[1]

    def wait_for(self, wanted: bytes, start: int = 0, timeout: float = 10.0) -> int:
        """Reads until `wanted` appears in text() at or after `start`;
        returns where it ends. Raises Ended or TimedOut."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.text().find(wanted, start)
            if at >= 0:
                return at + len(wanted)
            if self.eof and self.proc.poll() is not None:
                raise Ended()
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimedOut()
            self.read(left)

    def drain(self) -> None:
        """Takes what output is left, without waiting for others (an
        emulator's helper processes) that might still hold the terminal
        open: until its end, or until a tenth of a second brings nothing."""
        while not self.eof:
            if not self.read(0.1) and not self.eof:
                return

    # -- the terminal --

    def terminal_modes(self) -> Optional[list]:
        """The terminal's settings as the program left them (termios), or
        None when there is no terminal any more."""
        if self.master is None:
            return None
        try:
            return termios.tcgetattr(self.master)
        except termios.error:
            return None

    def wait_raw(self, timeout: float) -> bool:
        """Reads output until the program has put its terminal into raw mode
        (no echo, no line editing), i.e. it is inside a key read; False if
        that did not happen in time. A key typed earlier would be echoed and
        have CR turned into LF by the terminal."""
        deadline = time.monotonic() + timeout
        while True:
            modes = self.terminal_modes()
            if modes is None or not modes[3] & (termios.ICANON | termios.ECHO):
                return True
            if time.monotonic() > deadline:
                return False
            self.read(0.001)

    def send(self, key: bytes) -> None:
        """Types one key (one or more bytes, e.g. an escape sequence) in a
        single write, as a terminal does; several bytes may also be typed
        ahead at once."""
        os.write(self.master, key)

    def hang_up(self) -> None:
        """Closes this side of the terminal: the program's terminal is gone."""
        if self.master is not None:
            os.close(self.master)
            if self._out_fd == self.master:
                # Its output went through the terminal: none can come now.
                self._out_fd = None
                self.eof = True
            self.master = None

    # -- the process --

    def signal(self, sig: int) -> None:
        """Sends `sig` to the program alone."""
        self.proc.send_signal(sig)

    def kill(self) -> None:
        """Kills the program's whole process group (it and any helpers it
        started) and reaps it."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def wait_exit(self, timeout: Optional[float]) -> Optional[int]:
        """Reads output until the program ends; its exit status (negative:
        the signal that ended it), or None if it still runs after `timeout`
        seconds (None: no limit)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            status = self.proc.poll()
            if status is not None:
                return status
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            if self.eof:
                # Nothing left to read: only the end itself to wait for.
                try:
                    return self.proc.wait(timeout=left)
                except subprocess.TimeoutExpired:
                    return None
            self.read(0.05 if left is None else min(left, 0.05))

    def close(self) -> int:
        """Ends the run: kills the program if it still runs, closes the
        terminal and the pipes; returns the exit status."""
        if self.proc.poll() is None:
            self.kill()
        status = self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        if self._errors_file is not None:
            self._errors_file.seek(0)
            self.errors = self._errors_file.read()
            self._errors_file.close()
            self._errors_file = None
        self.hang_up()
        if self._out_pipe is not None:
            os.close(self._out_pipe)
            self._out_pipe = None
        self._out_fd = None
        self.eof = True
        return status

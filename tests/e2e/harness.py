"""The machinery behind the end-to-end cases: building a scratch folder,
running om_undo in a pseudo-terminal while typing its keys one at a time,
and comparing the transcript, the exit status and the files it leaves.

Standard library only. The cases themselves live in cases.py.
"""

import dataclasses
import difflib
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time
from typing import Callable, Dict, Optional, Sequence, Tuple, Union

import pty_session

# ---------------------------------------------------------------------------
# What a case says about files


class _Marker:
    def __init__(self, name: str):
        self.name = name

    def __repr__(self) -> str:
        return self.name


DIR = _Marker("DIR")    # a folder
GONE = _Marker("GONE")  # in `after`: nothing may be left at this path
FIFO = _Marker("FIFO")  # a named pipe


@dataclasses.dataclass(frozen=True)
class Symlink:
    target: str


@dataclasses.dataclass(frozen=True)
class HardLink:
    """A second name for the file at `of` (which must be a plain file)."""
    of: str


@dataclasses.dataclass(frozen=True)
class Sparse:
    """`head`, then zero bytes up to `size`; written as a sparse file, so a
    huge log costs neither time nor disk."""
    head: bytes
    size: int


@dataclasses.dataclass(frozen=True)
class Elsewhere:
    """A folder on another file system than the scratch folder (reached
    through a link of this name), so that a move into it cannot be a rename."""


ELSEWHERE = Elsewhere()


@dataclasses.dataclass(frozen=True)
class Prefix:
    """In `after`: a file holding some leading part of `data` (a write that
    was cut short by a file-size limit)."""
    data: bytes


@dataclasses.dataclass(frozen=True)
class Journal:
    """In `after`: the journal a run left for the next, naming `log` and
    recording the steps `steps` ("handed", "placing", "merge"...) and no
    others, whatever identities it gives; the operator's answers, drive
    letters and the copies' notes between them are not steps. Each line
    ends in its check, " ~" and eight hexadecimal digits."""
    log: str
    steps: tuple

    NOT_STEPS = ("drop", "keep", "restore", "all", "drive", "copying", "copy", "from", "settled")

    def matches(self, data: bytes) -> bool:
        lines = data.decode("latin-1").split("\n")
        if lines[-1] != "" or not all(re.search(r" ~[0-9a-f]{8}$", line) for line in lines[:-1]):
            return False
        words = [line[:-10] for line in lines[:-1]]
        if words[:2] != ["om_undo journal 2", "log " + self.log]:
            return False
        return tuple(w.split(" ")[0] for w in words[2:]
                     if w.split(" ")[0] not in self.NOT_STEPS) == self.steps


RECORD = "OM_UNDO.LOG"
TABLE = "OM_UNDO.CSV"  # the record's table: looked at only by a case that names it
# A run's id as the tool makes one, and what stands for it in a transcript.
MADE_RUN_ID = r"\d{8}-\d{6}-[0-9a-f]{6}"
RUN_ID = "\x03"


@dataclasses.dataclass(frozen=True)
class Record:
    """In `after`: the record the runs left, `text` with each "TIME" standing
    for the date and time of a run's heading (with its offset from UTC),
    "<RUN>" for a run's id made by the tool, "<ANY>" for the rest of a line
    (a user, a host, a folder), and "\n" for the CR LF ending each line. A
    case that names no record does not look at it."""
    text: str

    def matches(self, data: bytes) -> bool:
        pattern = re.escape(self.text.replace("\n", "\r\n")).replace(
            "TIME", r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d").replace(
            re.escape("<RUN>"), MADE_RUN_ID).replace(re.escape("<ANY>"), r"[^\r\n]*")
        return re.fullmatch(pattern.encode("latin-1"), data, re.S) is not None


@dataclasses.dataclass(frozen=True)
class Owned:
    """A file of the user `uid` and the group `gid`, with the permissions
    `mode`, holding `data` (in `after`, a Record too). Only root can make
    one: elsewhere a case that has one is skipped."""
    data: "Content"
    uid: int
    gid: int
    mode: int


class Built:
    """A file's bytes, made only when a case that holds them runs, and once:
    every case runs in a process of its own that reads all the cases, so a
    large file made when they are read would cost every case's start."""

    def __init__(self, make: Callable[[], bytes]) -> None:
        self._make = make
        self._data: Optional[bytes] = None

    def data(self) -> bytes:
        if self._data is None:
            self._data = self._make()
        return self._data


Content = Union[bytes, str, _Marker, Symlink, HardLink, Sparse, Elsewhere, Prefix, Journal,
                Record, Built, Owned]


def as_bytes(text: Union[bytes, str, Built]) -> bytes:
    if isinstance(text, Built):
        return text.data()
    return text if isinstance(text, bytes) else text.encode("latin-1")


def crlf(*lines: Union[bytes, str]) -> bytes:
    """The lines as the tool writes them: each ending in CR LF."""
    return b"".join(as_bytes(line) + b"\r\n" for line in lines)


# ---------------------------------------------------------------------------
# System reasons in transcripts

_WHY = re.compile("\x01([^\x02]*)\x02")


def why(reason: str) -> str:
    """The system's description of an error, inside an expected transcript.
    Natively it must be exactly `reason`; under a runner (another system's
    build) any text up to the end of the line is accepted."""
    return "\x01" + reason + "\x02"


def _plain(expected: str) -> str:
    return _WHY.sub(lambda m: m.group(1), expected).replace(RUN_ID, "<run id>")


def transcript_matches(expected: str, actual: str, exact_reasons: bool) -> bool:
    pieces = _WHY.split(expected)
    pattern = "".join(
        re.escape(p).replace(RUN_ID, MADE_RUN_ID) if i % 2 == 0 or exact_reasons else r"[^\n]+"
        for i, p in enumerate(pieces))
    return re.fullmatch(pattern, actual, re.S) is not None


# ---------------------------------------------------------------------------
# Keys and actions


@dataclasses.dataclass(frozen=True)
class Action:
    """Something the harness does at a point of the dialogue instead of
    typing, e.g. making a folder while the tool waits at a question."""
    name: str
    run: Callable[["_Session"], None]


def make_symlink(path: str, target: str) -> Action:
    return Action("ln -s %s %s" % (target, path),
                  lambda s: os.symlink(target, os.path.join(s.cwd, *path.split("/"))))


def make_dir(path: str) -> Action:
    return Action("mkdir " + path,
                  lambda s: os.mkdir(os.path.join(s.cwd, *path.split("/"))))


# Closes the harness's side of the pseudo-terminal while the tool waits for a
# key: its terminal is gone, so no key can be read any more. Only for
# console="keys-only", where the output goes to a pipe and is still seen.
HANG_UP = Action("hang up", lambda s: s.hang_up())


def type_slowly(*pieces: bytes, gap: float) -> Action:
    """Once the tool waits for a key, types the pieces `gap` seconds apart,
    as a slow remote link delivers one key's bytes."""
    def run(s: "_Session") -> None:
        s.wait_for_key_read()
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(gap)
            os.write(s.master, piece)
    return Action("type %r %.1f s apart" % (pieces, gap), run)


def type_while_busy(keys: bytes, after: float) -> Action:
    """Types `keys` `after` seconds from now, while the tool is still at
    work and waits for no key; natively it is a problem when it already
    waits for one by then, as the keys would not test what they should."""
    def run(s: "_Session") -> None:
        time.sleep(after)
        if s.settings.native and s.waiting_for_key():
            s.problems.append("the tool waited for a key already when %r was typed: "
                              "its work was too short" % keys)
        os.write(s.master, keys)
    return Action("type %r while busy" % keys, run)


def while_copying(folder: str, name: str, shown: str, then_type: bytes = b"") -> Action:
    """Waits until a copy to `folder`/`name` is under way (a temporary
    file of the tool's, OMUnnnnn.TMP, beside the target, past its first
    MiB), checks that `shown` is
    on the screen by then, types `then_type`, and checks that the copy was
    still under way after that."""
    def copying(s: "_Session") -> bool:
        # A large copy under way: a small file's copy may wait beside it for
        # its group, and is not the one meant.
        try:
            where = _full(s.cwd, folder)
            return any(re.fullmatch(r"OMU[0-9]{5}\.TMP", n) and
                       os.path.getsize(os.path.join(where, n)) > (1 << 20)
                       for n in os.listdir(where))
        except OSError:
            return False

    def run(s: "_Session") -> None:
        deadline = time.monotonic() + s.settings.prompt_wait
        while not copying(s):
            if time.monotonic() > deadline or s.proc.poll() is not None:
                s.problems.append("no copy to %s/%s was seen under way" % (folder, name))
                return
            time.sleep(0.001)
        s.drain()
        if shown not in s.text():
            s.problems.append("%r was not on the screen while %s/%s was being copied" %
                              (shown, folder, name))
        if then_type:
            os.write(s.master, then_type)
        if not copying(s):
            s.problems.append("the copy to %s/%s ended before it could be checked: "
                              "make the file bigger" % (folder, name))
    return Action("check the screen while %s/%s is copied" % (folder, name), run)

Send = Union[bytes, str, Action]
Step = Tuple  # (text to wait for, Send, Send, ...)


# ---------------------------------------------------------------------------
# A case


@dataclasses.dataclass
class Case:
    name: str
    files: Dict[str, Content]
    # Each step: the text to wait for (after the previous step's), then the
    # keys and actions to send once it has appeared and the tool waits.
    keys: Sequence[Step]
    transcript: str
    status: int
    # Changes to `files` that the run must make; everything else must be
    # left exactly as it was, and nothing else may appear.
    after: Dict[str, Content] = dataclasses.field(default_factory=dict)
    # "pty": keys and output through a pseudo-terminal that is the tool's
    #        controlling terminal (Ctrl+C would raise SIGINT if left on);
    # "keys-only": keys through a pseudo-terminal, output to a pipe;
    # "none": standard input is /dev/null, output to a pipe.
    console: str = "pty"
    native_only: Optional[str] = None  # why the case needs the native build
    rlimits: Dict[int, int] = dataclasses.field(default_factory=dict)
    immutable: Sequence[str] = ()  # paths given `chattr +i` after building
    # Paths (folders and links too) given to another user after building, the
    # uid given for user and group alike: what that user could have made.
    # Only root can; elsewhere a case that has any is skipped.
    owners: Dict[str, int] = dataclasses.field(default_factory=dict)
    # Why the case cannot run in a build with sanitizers (OM_UNDO_SANITIZED
    # set in the environment), e.g. an address-space limit.
    not_sanitized: Optional[str] = None
    # Drive letters for the Windows build under wine, each naming a folder of
    # the case ("" for the case's own); a case with drives runs only there.
    wine_drives: Dict[str, str] = dataclasses.field(default_factory=dict)
    # Why the case needs the Windows build under wine; skipped natively.
    wine_only: Optional[str] = None
    # Environment variables for the run, over the harness's own (e.g. the
    # locale wine's console draws its text in).
    env: Dict[str, str] = dataclasses.field(default_factory=dict)
    args: Sequence[str] = ()  # the tool's command-line arguments
    # How long the run may take after its last key, when longer than the
    # harness's own wait (a long run under an emulator).
    exit_wait: Optional[float] = None
    # Every name in the folder keeps its size and modification time too.
    times_kept: bool = False
    # A further look at the transcript: returns what is wrong with it.
    check: Optional[Callable[[str], list]] = None
    # A look at what reached the terminal itself (or the pipe), before it is
    # turned into the tool's text: what is drawn in place and erased again
    # shows only there. Returns what is wrong with it.
    screen_check: Optional[Callable[[bytes], list]] = None
    # With console "none": the bytes standard input reads (else /dev/null).
    stdin: Optional[bytes] = None
    # With console "none": standard error kept apart from the transcript (the
    # output alone), and expected to read this, reasons as in a transcript.
    errors: Optional[str] = None


class Skip(Exception):
    pass


# ---------------------------------------------------------------------------
# Scratch folders


def _full(root: str, path: str) -> str:
    return os.path.join(root, *path.split("/"))


def _chattr(flag: str, path: str) -> Tuple[bool, str]:
    try:
        r = subprocess.run(["chattr", flag, path], capture_output=True, text=True)
    except OSError as e:
        return False, str(e)
    return r.returncode == 0, r.stderr.strip()


def wipe(path: str) -> None:
    if not os.path.lexists(path):
        return
    try:
        shutil.rmtree(path)
    except OSError:
        # An immutable file left behind by an interrupted earlier run.
        subprocess.run(["chattr", "-R", "-i", path], capture_output=True)
        shutil.rmtree(path)


def _other_file_system(root: str) -> str:
    here = os.stat(root).st_dev
    for folder in ("/dev/shm", tempfile.gettempdir(), "/var/tmp", "/run"):
        try:
            if os.stat(folder).st_dev != here and os.access(folder, os.W_OK):
                return folder
        except OSError:
            pass
    raise Skip("no second file system to move across")


def build(root: str, files: Dict[str, Content], elsewhere: Dict[str, str]) -> None:
    """Fills `root`; folders made on another file system go into `elsewhere`
    (path in the case -> real folder)."""
    if os.geteuid() != 0 and any(isinstance(c, Owned) for c in files.values()):
        raise Skip("needs root, to give a file another owner")
    os.makedirs(root)
    # Folders elsewhere first, so that files can go into them; hard links
    # last, so that what they name exists.
    order = lambda kv: (0 if isinstance(kv[1], Elsewhere) else
                        2 if isinstance(kv[1], HardLink) else 1)
    for path, content in sorted(files.items(), key=order):
        full = _full(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(content, Elsewhere):
            real = tempfile.mkdtemp(prefix="om_undo-e2e-", dir=_other_file_system(root))
            elsewhere[path] = real
            os.symlink(real, full)
        elif content is DIR:
            os.makedirs(full, exist_ok=True)
        elif content is FIFO:
            os.mkfifo(full)
        elif isinstance(content, Symlink):
            os.symlink(content.target, full)
        elif isinstance(content, HardLink):
            os.link(_full(root, content.of), full)
        elif isinstance(content, Sparse):
            with open(full, "wb") as f:
                f.write(content.head)
                f.truncate(content.size)
        elif isinstance(content, Owned):
            with open(full, "wb") as f:
                f.write(as_bytes(content.data))
            os.chown(full, content.uid, content.gid)
            os.chmod(full, content.mode)
        else:
            with open(full, "wb") as f:
                f.write(as_bytes(content))


def set_immutable(root: str, paths: Sequence[str]) -> None:
    for path in paths:
        ok, err = _chattr("+i", _full(root, path))
        if not ok:
            clear_immutable(root, paths)
            raise Skip("chattr +i is not possible here (" + (err or "no reason given") + ")")


def clear_immutable(root: str, paths: Sequence[str]) -> None:
    for path in paths:
        if os.path.lexists(_full(root, path)):
            _chattr("-i", _full(root, path))


def _expected_tree(case: Case) -> Dict[str, Content]:
    tree: Dict[str, Content] = {}
    for path, content in case.files.items():
        if isinstance(content, HardLink):
            content = case.files[content.of]
        tree[path] = content
    for path, content in case.after.items():
        if content is GONE:
            tree.pop(path, None)
        else:
            tree[path] = content
    for path in list(tree) + list(case.files):
        parts = path.split("/")
        for i in range(1, len(parts)):
            parent = "/".join(parts[:i])
            if case.after.get(parent) is not GONE:
                tree.setdefault(parent, DIR)
    return tree


def _actual_tree(root: str, elsewhere: Dict[str, str]) -> Dict[str, Content]:
    tree: Dict[str, Content] = {}

    def walk(folder: str, prefix: str) -> None:
        with os.scandir(folder) as entries:
            for entry in entries:
                rel = prefix + entry.name
                if rel in elsewhere and os.path.realpath(entry.path) == elsewhere[rel]:
                    tree[rel] = ELSEWHERE
                    walk(elsewhere[rel], rel + "/")
                elif entry.is_symlink():
                    tree[rel] = Symlink(os.readlink(entry.path))
                elif entry.is_dir(follow_symlinks=False):
                    tree[rel] = DIR
                    walk(entry.path, rel + "/")
                elif stat.S_ISFIFO(entry.stat(follow_symlinks=False).st_mode):
                    tree[rel] = FIFO
                else:
                    tree[rel] = entry.path  # read when compared
    walk(root, "")
    return tree


# ---------------------------------------------------------------------------
# Showing differences


def _visible(line: str, limit: int = 240) -> str:
    shown = line.encode("latin-1").decode("ascii", "backslashreplace")
    shown = "".join(c if c.isprintable() else repr(c)[1:-1] for c in shown)
    if len(shown) > limit:
        shown = "%s ...[%d characters]... %s" % (shown[:120], len(shown), shown[-60:])
    return shown


def text_diff(expected: str, actual: str, what: str) -> str:
    exp = [_visible(l) for l in expected.split("\n")]
    act = [_visible(l) for l in actual.split("\n")]
    diff = difflib.unified_diff(exp, act, "expected " + what, "actual " + what,
                                n=3, lineterm="")
    return "\n".join(diff)


def _bytes_diff(path: str, expected: bytes, actual: bytes) -> str:
    if len(expected) <= 1 << 16 and len(actual) <= 1 << 16:
        return text_diff(expected.decode("latin-1"), actual.decode("latin-1"), path)
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    return ("%s: %d bytes expected, %d found; first difference at byte %d:\n"
            "  expected ...%s...\n  actual   ...%s..." %
            (path, len(expected), len(actual), at,
             _visible(expected[max(0, at - 40):at + 40].decode("latin-1")),
             _visible(actual[max(0, at - 40):at + 40].decode("latin-1"))))


def _check_sparse(full: str, want: Sparse) -> bool:
    if os.path.getsize(full) != want.size:
        return False
    with open(full, "rb") as f:
        if f.read(len(want.head)) != want.head:
            return False
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return True
            if chunk.count(0) != len(chunk):
                return False


def _kind(content) -> str:
    if content is DIR or isinstance(content, Elsewhere):
        return "folder"
    if content is FIFO:
        return "pipe"
    return "link" if isinstance(content, Symlink) else "file"


def compare_files(root: str, case: Case, elsewhere: Dict[str, str]) -> list:
    problems = []
    expected = _expected_tree(case)
    actual = _actual_tree(root, elsewhere)
    for path in sorted(set(expected) | set(actual)):
        want, got = expected.get(path), actual.get(path)
        if path in (RECORD, TABLE) and path not in case.after and path not in case.files:
            continue
        if want is None:
            problems.append("unexpected %s: %s" % (_kind(got), path))
        elif got is None:
            problems.append("missing: %s (expected a %s)" % (path, _kind(want)))
        elif _kind(want) != "file" or _kind(got) != "file":
            if want != got:
                shown = lambda c: repr(c) if isinstance(c, Symlink) else "a " + _kind(c)
                problems.append("%s: expected %s, found %s" % (path, shown(want), shown(got)))
        elif isinstance(want, Sparse):
            if not _check_sparse(got, want):
                problems.append("%s: changed (expected %d bytes starting %r, then zeros)" %
                                (path, want.size, want.head[:40]))
        else:
            with open(got, "rb") as f:
                data = f.read()
            if isinstance(want, Owned):
                st = os.lstat(got)
                if (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) != (want.uid, want.gid,
                                                                        want.mode):
                    problems.append("%s: owner %d:%d, mode %o; expected %d:%d, %o" %
                                    (path, st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode),
                                     want.uid, want.gid, want.mode))
                want = want.data
            if isinstance(want, Journal):
                if not want.matches(data):
                    problems.append("%s: expected a journal of %s with %s, found %r" %
                                    (path, want.log, " ".join(want.steps), data))
            elif isinstance(want, Record):
                if not want.matches(data):
                    problems.append(text_diff(want.text.replace("\n", "\r\n"),
                                              data.decode("latin-1"), path))
            elif isinstance(want, Prefix):
                if not want.data.startswith(data):
                    problems.append(_bytes_diff(path, want.data[:len(data)], data))
            elif as_bytes(want) != data:
                problems.append(_bytes_diff(path, as_bytes(want), data))
    return problems


# ---------------------------------------------------------------------------
# Running the tool


@dataclasses.dataclass
class Settings:
    command: Sequence[str]           # runner words and the binary
    native: bool                     # no runner: the build for this system
    normalise: Callable[[bytes], bytes]
    raw_wait: float = 2.0            # how long to wait for raw mode before a key
    columns: Optional[int] = None    # the terminal's width, when it must be set
    # How long to wait for a prompt, and for the end after the last key: long
    # enough for a machine busy with builds beside the tests (waiting costs
    # nothing where the tool is working as it should).
    prompt_wait: float = 30.0
    exit_wait: float = 30.0
    # The wine prefix whose drive letters (dosdevices) the cases may map;
    # None where the tool does not run under wine.
    wine_prefix: Optional[str] = None


@dataclasses.dataclass
class Outcome:
    transcript: str
    status: Optional[int]
    problems: list
    raw: bytes = b""  # the output as it came, before normalising
    errors: str = ""  # standard error, where the case keeps it apart


def _describe_status(status: Optional[int]) -> str:
    if status is None:
        return "still running (killed by the harness)"
    if status < 0:
        try:
            return "killed by %s" % signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "exit status %d" % status


class _Session:
    """One run of the tool with its keys and output."""

    def __init__(self, case: Case, settings: Settings, cwd: str):
        self.case, self.settings, self.cwd = case, settings, cwd
        self.problems = []
        self.term: Optional[pty_session.PtySession] = None

    # What actions of a case use.

    @property
    def master(self) -> Optional[int]:
        return self.term.master

    @property
    def proc(self):
        return self.term.proc

    def drain(self) -> None:
        """Takes in all output there is now, without waiting for more."""
        self.term.drain()

    def waiting_for_key(self) -> bool:
        """Whether the tool is inside its key read, as its terminal shows:
        no echo, no line editing, and natively Ctrl+C a key (no interrupt
        character); the tool holds the first two for its whole run. Under a
        runner the terminal is the runner's (wine sets it raw) and says only
        that much."""
        attrs = self.term.terminal_modes()
        if attrs is None:
            return True
        if attrs[3] & (termios.ICANON | termios.ECHO):
            return False
        return (not self.settings.native or not attrs[3] & termios.ISIG or
                attrs[6][termios.VINTR] in (b"\0", 0))

    def wait_for_key_read(self) -> None:
        """Waits until the tool is inside its key read. A key typed earlier
        would be one typed while the tool works, which is not what is being
        tested (Ctrl+C would be a stop request)."""
        deadline = time.monotonic() + self.settings.raw_wait
        while not self.waiting_for_key():
            if time.monotonic() > deadline:
                if self.settings.native:
                    self.problems.append("the tool did not wait for a key in the run's mode "
                                         "(echo or line editing on, or Ctrl+C not a key)")
                return
            self.term.read(0.001)

    def hang_up(self) -> None:
        if self.case.console != "keys-only":
            raise ValueError("HANG_UP needs console='keys-only'")
        self.term.hang_up()

    def text(self) -> str:
        return self.term.text().decode("latin-1")

    def run(self) -> Outcome:
        columns = self.settings.columns
        self.term = pty_session.PtySession(
            list(self.settings.command) + list(self.case.args), console=self.case.console,
            cwd=self.cwd, env=dict(os.environ, **self.case.env),
            window=(25, columns) if columns else None, rlimits=self.case.rlimits,
            stdin=self.case.stdin, errors_apart=self.case.errors is not None,
            # The native tool ignores SIGXFSZ itself and reports the failed
            # write; a program under an emulator cannot, as the signal goes
            # to the emulator's process.
            ignored_signals=[] if self.settings.native else [signal.SIGXFSZ],
            normalise=self.settings.normalise)
        try:
            self._drive()
        except _Stop as stop:
            self.problems.append(str(stop))
        finally:
            status = self._finish()
        # Windows writes its text to standard error with CR LF line ends, as
        # text goes to a console there; the lines are what is compared.
        errors = self.term.errors.decode("latin-1")
        if not self.settings.native:
            errors = errors.replace("\r\n", "\n")
        return Outcome(self.text(), status, self.problems, bytes(self.term.raw), errors)

    def _wait_for(self, wanted: str, pos: int) -> int:
        try:
            return self.term.wait_for(wanted.encode("latin-1"), pos, self.settings.prompt_wait)
        except pty_session.Ended:
            raise _Stop("the tool ended before %r appeared" % wanted)
        except pty_session.TimedOut:
            raise _Stop("timed out waiting for %r" % _visible(wanted))

    def _drive(self) -> None:
        pos = 0
        for step in self.case.keys:
            wanted, sends = step[0], step[1:]
            pos = self._wait_for(wanted, pos)
            for item in sends:
                if isinstance(item, Action):
                    item.run(self)
                    continue
                if self.term.master is not None:
                    self.wait_for_key_read()
                self.term.send(as_bytes(item))

    def _finish(self) -> Optional[int]:
        term = self.term
        if term.wait_exit(max(self.settings.exit_wait, self.case.exit_wait or 0)) is None:
            self.problems.append("the tool did not end after the last key "
                                 "(is it waiting for another one?)")
            term.kill()
        term.drain()
        if term.initial_modes is not None and self.settings.native:
            now = term.terminal_modes()
            if now is not None and now != term.initial_modes:
                self.problems.append("the terminal's settings were not restored at exit")
        return term.close()


class _Stop(Exception):
    pass


def run_tool(case: Case, settings: Settings, cwd: str) -> Outcome:
    """Runs the tool once in `cwd` with the case's keys, console and
    arguments, and returns its transcript, exit status and the problems met
    on the way. Nothing is built or compared: for a suite that lays out and
    checks its folders itself (the file-system matrix)."""
    return _Session(case, settings, cwd).run()


def run_case(case: Case, settings: Settings, work: str, keep: bool) -> Tuple[str, list]:
    """Runs one case in its own folder under `work`. Returns ("PASS" | "FAIL",
    details); raises Skip."""
    if case.native_only and not settings.native:
        raise Skip("native only: " + case.native_only)
    if case.wine_only and settings.native:
        raise Skip("wine only: " + case.wine_only)
    if case.not_sanitized and os.environ.get("OM_UNDO_SANITIZED"):
        raise Skip("not under sanitizers: " + case.not_sanitized)
    if case.wine_drives and not settings.wine_prefix:
        raise Skip("wine only: drive letters are mapped in wine's prefix")
    dosdevices = os.path.join(settings.wine_prefix or "", "dosdevices")
    slug = re.sub(r"[^A-Za-z0-9]+", "-", case.name).strip("-")[:60]
    root = os.path.join(work, slug)
    wipe(root)
    elsewhere: Dict[str, str] = {}
    try:
        if case.owners and os.geteuid() != 0:
            raise Skip("needs root, to give a path another owner")
        build(root, case.files, elsewhere)
        for path, uid in case.owners.items():
            os.lchown(_full(root, path), uid, uid)
        set_immutable(root, case.immutable)
        drives = [os.path.join(dosdevices, letter.lower() + ":") for letter in case.wine_drives]
        for link, folder in zip(drives, case.wine_drives.values()):
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(_full(root, folder) if folder else root, link)
        before = _sizes_and_times(root)
        try:
            outcome = _Session(case, settings, root).run()
            if case.times_kept and _sizes_and_times(root) != before:
                outcome.problems.append("names, sizes or times in the folder changed")
        finally:
            clear_immutable(root, case.immutable)
            for link in drives:
                os.remove(link)
        return _verdict(case, settings, root, elsewhere, outcome, keep)
    finally:
        for real in elsewhere.values():
            wipe(real)


def _sizes_and_times(root: str) -> Dict[str, Tuple[int, int]]:
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            st = os.lstat(os.path.join(folder, name))
            seen[os.path.relpath(os.path.join(folder, name), root)] = (st.st_size, st.st_mtime_ns)
    return seen


def _verdict(case: Case, settings: Settings, root: str, elsewhere: Dict[str, str],
             outcome: Outcome, keep: bool) -> Tuple[str, list]:
    details = list(dict.fromkeys(outcome.problems))
    if outcome.status != case.status:
        details.append("expected exit status %d, got %s" %
                       (case.status, _describe_status(outcome.status)))
    if case.check:
        details += case.check(outcome.transcript)
    if case.screen_check:
        details += case.screen_check(outcome.raw)
    if case.errors is not None and not transcript_matches(case.errors, outcome.errors,
                                                          settings.native):
        details.append("standard error differs:\n" +
                       text_diff(_plain(case.errors), outcome.errors, "standard error"))
    if not transcript_matches(case.transcript, outcome.transcript, settings.native):
        details.append("transcript differs:\n" +
                       text_diff(_plain(case.transcript), outcome.transcript, "transcript"))
    details += compare_files(root, case, elsewhere)
    if details:
        details.append("scratch folder kept: " + root)
        return "FAIL", details
    if not keep:
        wipe(root)
    return "PASS", []

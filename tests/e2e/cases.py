"""The end-to-end cases: for each, the scratch folder it starts from, the keys
typed (each only once the text before it is on the terminal and the tool is
waiting), the whole transcript, the exit status, and the changes to the
folder. Paths in the logs are relative with forward slashes, so that the same
cases serve any system's build.
"""

import os
import re
import resource

import csv
import io
import json

from harness import (DIR, ELSEWHERE, FIFO, GONE, HANG_UP, RUN_ID, Built, Case, HardLink,
                     Journal, Owned, Prefix, Record, Sparse, Symlink, crlf, make_dir,
                     make_symlink, type_slowly, type_while_busy, while_copying, why)

CASES = []


def case(**fields) -> None:
    CASES.append(Case(**fields))


BANNER = ("Ombrane - OM_UNDO.EXE\n"
          "This program will undo actions taken on virus infected files.\n"
          "If this is a NT server all RENAMES and MOVES will be undone.\n"
          "If this is a Netware server only MOVES will be undone.\n"
          "\n"
          "Press any key to start processing.\n")
START = "Press any key to start processing.\n"
ASK = " : [Y/N/S/A/Q/?] : "
NO_CONSOLE = "\nom_undo must be run from a console: no key can be read here.\n"
TOO_MANY = ("Action.log has more than 100000 entries.  Please split it up into smaller files\n"
            "Then rename each action.log one at a time an run this program.\n"
            "action.log is left as it was.\n")
TOO_MANY_ID = ("Virus.id has more than 100000 entries.  Please split it up into smaller files\n"
               "Then rename each virus.id one at a time an run this program.\n"
               "virus.id is left as it was.\n")


def help_text(log: str) -> str:
    return ("\nY = Restore file and remove entry from %s"
            "\nN = Do not restore file but remove entry from %s"
            "\nS = Skip file and do not remove entry from %s"
            "\nA = Restore all files and clear %s"
            "\nQ = Quit program.\n" % (log, log, log, log))


def kept_said(kept: str) -> str:
    """What a question adds when a file is in the way of a move back."""
    return " A file is in its place: Y keeps it as %s." % kept


def blocked_said(what: str, reason: str) -> str:
    """What a question adds when nothing can be put back ("moved" or
    "renamed")."""
    return " It cannot be %s back: %s." % (what, reason)


def summary(restored=0, dropped=0, kept=0, missing=0, unreachable=0, failed=0, recorded=None,
            run_id=RUN_ID) -> str:
    """The line that ends a run: its counts, and whether it added to the record
    and under which id (`run_id`, or one the tool made). It does for every
    entry it acted on or looked at: `recorded` says so where no count does
    (an S answer, an entry neither a move nor a rename). `kept` is every
    entry the new log holds: failed and unreachable ones stay too."""
    assert kept >= unreachable + failed, "failed and unreachable entries are kept in the log"
    counts = ("Restored %d, dropped %d, kept in the log %d, missing %d, unreachable %d, "
              "failed %d." % (restored, dropped, kept, missing, unreachable, failed))
    if recorded is None:
        recorded = restored or dropped or missing or failed or unreachable
    if recorded:
        return counts + " Recorded in OM_UNDO.LOG and OM_UNDO.CSV as run %s.\n" % run_id
    return counts + " Nothing changed, nothing recorded.\n"


def heading(log="action.log", run_id="<RUN>"):
    """A run's first lines in the record."""
    return "TIME om_undo, %s, run %s:\nBy <ANY>\n" % (log, run_id)


def drive_question(volume: str) -> str:
    return "What Drive Letter points to %s: (Esc skips it) " % volume


def confirm_question(key: str, volume: str) -> str:
    return "\nDoes %s: map to %s: (Y/n)" % (key, volume)


def not_placed(log: str, reason: str) -> str:
    return ("The new %s could not be put in place: %s\n"
            "It is in OM_UNDO.NEW; the next run in this folder puts it in place.\n"
            % (log, why(reason)))


def not_written(log: str, reason: str) -> str:
    return ("The new %s could not be written: %s\n"
            "virus.old holds the entries as they were before this run.\n"
            "The next run in this folder takes them up again.\n" % (log, why(reason)))


ENTER = b"\r"
ESC = b"\x1b"
UP = b"\x1b[A"
HOME_CSI = b"\x1b[H"
HOME_SS3 = b"\x1bOH"
F5 = b"\x1b[15~"
ALT_A = b"\x1ba"
ALT_UP = b"\x1b\x1b[A"  # as terminals that send Alt with a cursor key as ESC and the key
E_ACUTE = "\u00e9".encode("utf-8")  # two bytes on a UTF-8 terminal
E_ACUTE_SHOWN = E_ACUTE.decode("latin-1")  # as transcripts hold them
CTRL_C = b"\x03"
CTRL_S = b"\x13"  # would stop the terminal's output if flow control were left on


# ---------------------------------------------------------------------------
# Start: the banner, the key, the choice of log

case(name="no log at all: banner and key, and said so",
     files={"hold/a.exe": "a"},
     keys=[(START, " ")],
     transcript=BANNER + "There is neither action.log nor virus.id here.\n",
     status=0)

case(name="empty action.log is used before virus.id and rewritten empty",
     files={"action.log": b"", "virus.id": crlf("hold/x.exe --> SRV1:app/x.exe (n)")},
     keys=[(START, " ")],
     transcript=BANNER + "Reading file action.log\n\nUpdating action.log\n\n" + summary(),
     status=0,
     after={"virus.old": b""})

LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]")
case(name="standard input not a terminal: console message, exit 4, nothing touched",
     console="none",
     files={"action.log": LOG, "hold/a.exe": "a"},
     keys=[],
     transcript=BANNER + NO_CONSOLE,
     status=4)


# ---------------------------------------------------------------------------
# The restore pass and the operator's answers

LOG = crlf("File [app/A.EXE] was MOVED to [hold/A.EXE]",
           "File [app/B.DLL] was RENAMED to [app/B.VIR]")
case(name="typical run: newest first, y renames back, s keeps the move; old backup replaced",
     files={"action.log": LOG, "virus.old": "a backup from an earlier run\r\n",
            "hold/A.EXE": "moved A", "app/B.VIR": "renamed B"},
     keys=[(START, " "), (ASK, "y"), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Rename file app/B.DLL ?" + ASK + "y\nRenamed\n"
                 "Move file app/A.EXE ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=1)),
     status=0,
     after={"action.log": crlf("File [app/A.EXE] was MOVED to [hold/A.EXE]"),
            "virus.old": LOG, "app/B.VIR": GONE, "app/B.DLL": "renamed B"})

LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]",
           "File [app/b.dll] was RENAMED to [app/b.vir]",
           "File [app/c.exe] was MOVED to [hold/c.exe]",
           "File [app/d.com] was RENAMED to [hold/d.vir]",
           "File [app/e.exe] was MOVED to [hold/e.exe]",
           "File [app/f.exe] was MOVED to [hold/f.exe]")
case(name="A restores this and every later entry without asking; MISSING still reported",
     files={"action.log": LOG, "hold/a.exe": "A", "app/b.vir": "B", "hold/d.vir": "D",
            "hold/e.exe": "E", "hold/f.exe": "F"},
     keys=[(START, " "), (ASK, "s"), (ASK, "a")],
     transcript=(BANNER + "Reading file action.log\n..\n"
                 "Move file app/f.exe ?" + ASK + "s\n"
                 "Move file app/e.exe ?" + ASK + "a\nMoved\n"
                 "Rename file app/d.com ?\nRenamed\n"
                 "MISSING: hold/c.exe\n"
                 "Rename file app/b.dll ?\nRenamed\n"
                 "Move file app/a.exe ?\nMoved\n"
                 "Updating action.log\n..\n" +
                 summary(restored=4, kept=1, missing=1)),
     status=0,
     after={"action.log": crlf("File [app/f.exe] was MOVED to [hold/f.exe]"), "virus.old": LOG,
            "hold/e.exe": GONE, "app/e.exe": "E", "hold/d.vir": GONE, "app/d.com": "D",
            "app/b.vir": GONE, "app/b.dll": "B", "hold/a.exe": GONE, "app/a.exe": "A"})

LOG = crlf("File [app/q0.exe] was MOVED to [hold/q0.exe]",
           "File [app/q1.exe] was MOVED to [hold/q1.exe]",
           "File [app/q2.exe] was MOVED to [hold/q2.exe]",
           "File [app/n3.dll] was RENAMED to [app/n3.vir]",
           "File [app/y4.exe] was MOVED to [hold/y4.exe]")
case(name="Y restores, N drops the entry only, Q at the third keeps it and the older ones",
     files={"action.log": LOG, "hold/q0.exe": "0", "hold/q1.exe": "1", "hold/q2.exe": "2",
            "app/n3.vir": "3", "hold/y4.exe": "4"},
     keys=[(START, " "), (ASK, "Y"), (ASK, "n"), (ASK, "q")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/y4.exe ?" + ASK + "Y\nMoved\n"
                 "Rename file app/n3.dll ?" + ASK + "n\n"
                 "Move file app/q2.exe ?" + ASK + "q\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, dropped=1, kept=3)),
     status=0,
     after={"action.log": crlf("File [app/q0.exe] was MOVED to [hold/q0.exe]",
                               "File [app/q1.exe] was MOVED to [hold/q1.exe]",
                               "File [app/q2.exe] was MOVED to [hold/q2.exe]"),
            "virus.old": LOG, "hold/y4.exe": GONE, "app/y4.exe": "4"})

# Keys that are no choice ask again with only the choice line. Cursor,
# function and Alt keys arrive as sequences starting with ESC and count as one
# key without a character: the Up arrow's final "A" must not answer A.
NO_CHOICE = [b"x", UP, HOME_SS3, HOME_CSI, F5, ALT_A, ESC, CTRL_S, ENTER]
LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]",
           "File [app/b.exe] was MOVED to [hold/b.exe]")
case(name="? shows the help; other keys, escape sequences, Esc, Enter ask again",
     files={"app": DIR, "action.log": LOG, "hold/a.exe": "a", "hold/b.exe": "b"},
     keys=[(START, " "), (ASK, "?")] + [(ASK, k) for k in NO_CHOICE] + [(ASK, "S"), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/b.exe ?" + ASK + "?" + help_text("action.log") +
                 ASK + "x\n" + (ASK + "\n") * (len(NO_CHOICE) - 1) + ASK + "S\n"
                 "Move file app/a.exe ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=2, recorded=True)),
     status=0,
     after={"action.log": LOG, "virus.old": LOG})

# Ctrl+C at a question is a key like any other: it asks again and does not
# stop the tool.
case(name="Ctrl+C at a question asks again",
     files={"app": DIR, "action.log": LOG, "hold/a.exe": "a", "hold/b.exe": "b"},
     keys=[(START, " "), (ASK, CTRL_C), (ASK, CTRL_C), (ASK, "s"), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/b.exe ?" + ASK + "\n" + ASK + "\n" + ASK + "s\n"
                 "Move file app/a.exe ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=2, recorded=True)),
     status=0,
     native_only="wine takes Ctrl+C typed at its terminal as a break, whatever the console mode",
     after={"action.log": LOG, "virus.old": LOG})

LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]",
           "File [app/b.exe] was MOVED to [hold/b.exe]",
           "File [app/c.exe] was MOVED to [hold/c.exe]")
case(name="keys typed ahead are kept: the banner's key with the first answer, two answers at once",
     files={"action.log": LOG, "hold/a.exe": "a", "hold/b.exe": "b", "hold/c.exe": "c",
            "app": DIR},
     keys=[(START, " y"), ("Move file app/b.exe ?" + ASK, "sn")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/c.exe ?" + ASK + "y\nMoved\n"
                 "Move file app/b.exe ?" + ASK + "s\n"
                 "Move file app/a.exe ?" + ASK + "n\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, dropped=1, kept=1)),
     status=0,
     after={"action.log": crlf("File [app/b.exe] was MOVED to [hold/b.exe]"), "virus.old": LOG,
            "hold/c.exe": GONE, "app/c.exe": "c"})

LOG = crlf("File [app/m0.exe] was MOVED to [hold/m0.exe]",
           "File [app/m1.dll] was RENAMED to [app/m1.vir]",
           "File [app/m2] was DELETED to [hold/m2]",
           "File [app/m3] was MOVED to [hold/note.txt/m3]",
           "File [app/m4] was MOVED to [gone/m4]",
           "File [app/k5] was SCANNED at [hold/k5]",
           "File [app/k6.exe] was MOVED to [hold/k6.exe]")
# MISSING only where the file's own folder is there (a file standing where a
# folder of it should be counts too): a folder that is gone may be a volume
# that is not mounted, so the entry is UNREACHABLE and stays.
case(name="MISSING: dropped without a question, whatever the kind; a file as folder counts too; "
          "a gone folder is UNREACHABLE",
     files={"action.log": LOG, "hold/note.txt": "a file, not a folder", "hold/k5": "5",
            "hold/k6.exe": "6", "app": DIR},
     keys=[(START, " "), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n..\n"
                 "Move file app/k6.exe ?" + ASK + "s\n"
                 "UNREACHABLE: gone/m4 (" + why("its folder gone is not there") + ")\n"
                 "MISSING: hold/note.txt/m3\n"
                 "MISSING: hold/m2\n"
                 "MISSING: app/m1.vir\n"
                 "MISSING: hold/m0.exe\n"
                 "Updating action.log\n..\n" +
                 summary(kept=3, missing=4, unreachable=1)),
     status=0,
     after={"action.log": crlf("File [app/m4] was MOVED to [gone/m4]",
                               "File [app/k5] was SCANNED at [hold/k5]",
                               "File [app/k6.exe] was MOVED to [hold/k6.exe]"),
            "virus.old": LOG})

# Line ends, stray CRs, byte 26, a line that is no entry, the short form, the
# words between the brackets. The line that is no entry is written back in
# its place and prints no dot; the empty line goes.
LOG = (b"not an entry\r\n"
       b"File [app/m1] was MO\rVED to [hold/m1]\n"        # LF only; the CR goes: a move
       b"[app/m2]MOV[hold/m2]\r\n"                        # the short form
       b"File [app/o1] was QUARANTINED in [hold/o1]\r\n"  # neither kind: kept with its words
       b"File [app/o2] was moved to [hold/o2] trailing\r\n"  # lower case: neither kind
       b"\r\n"
       b"File [app/o3] was DELETED to [hold/gone]\r\n"
       b"File [app/x] was REMOVED to [hold/x]\r\n"        # "MOV" inside: a move
       b"[app/y]RENAMED[hold/y]\x1a\r\n"                  # byte 26 ends the text here
       b"File [app/after] was MOVED to [hold/after]\r\n")
case(name="line forms: CR LF or LF, stray CR, byte 26, short form, other kinds kept as written",
     files={"app": DIR, "action.log": LOG, "hold/m1": "1", "hold/m2": "2", "hold/o1": "o1",
            "hold/o2": "o2", "hold/x": "x", "hold/y": "y", "hold/after": "after"},
     keys=[(START, " "), (ASK, "s"), (ASK, "s"), (ASK, "s"), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n..\n"
                 "Rename file app/y ?" + ASK + "s\n"
                 "Move file app/x ?" + ASK + "s\n"
                 "MISSING: hold/gone\n"
                 "Move file app/m2 ?" + ASK + "s\n"
                 "Move file app/m1 ?" + ASK + "s\n"
                 "Updating action.log\n..\n" +
                 summary(kept=6, missing=1)),
     status=0,
     after={"action.log": crlf("not an entry",
                               "File [app/m1] was MOVED to [hold/m1]",
                               "File [app/m2] was MOVED to [hold/m2]",
                               "File [app/o1] was QUARANTINED in [hold/o1]",
                               "File [app/o2] was moved to [hold/o2] trailing",
                               "File [app/x] was MOVED to [hold/x]",
                               "File [app/y] was RENAMED to [hold/y]"),
            "virus.old": LOG})

# Lines longer than the old 1023-character pieces and than the 64 KiB read
# buffer. A path too long for the system cannot be checked: UNREACHABLE.
LONG_OLD = "app/" + "d" * 1100 + ".exe"
LONG_NEW = "hold/" + "y" * 70000 + ".exe"
LOG = crlf("File [%s] was MOVED to [hold/long.exe]" % LONG_OLD,
           "File [app/x.exe] was MOVED to [%s]" % LONG_NEW)
case(name="long lines (over 1023 characters, over 64 KiB) are read and written back whole",
     files={"app": DIR, "action.log": LOG, "hold/long.exe": "long"},
     keys=[(START, " "), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "UNREACHABLE: " + LONG_NEW + " (" + why("File name too long") + ")\n"
                 "Move file " + LONG_OLD + " ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=2, unreachable=1)),
     status=0,
     after={"action.log": LOG, "virus.old": LOG})

LOG = crlf("File [app/way.exe] was MOVED to [hold/way.exe]",
           "File [app/b.dll] was RENAMED to [app/b.vir]",
           "File [nodir/c.exe] was MOVED to [hold/c.exe]")
case(name="a move back keeps a file in the way under a new name; failed restores say why and stay",
     files={"action.log": LOG, "app/way.exe": "a file in the way", "hold/way.exe": "way",
            "app/b.dll": "a new b.dll", "app/b.vir": "renamed b", "hold/c.exe": "c"},
     keys=[(START, " "), (ASK, "y"), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.Of the entries, 1 goes back to a folder "
                 "that is not there: it cannot be restored until that folder is back.\n\n"
                 "Move file nodir/c.exe ?" +
                 blocked_said("moved", "the folder nodir is not there") + ASK + "y\n"
                 "Not moved: " + why("the folder nodir is not there") + "\n"
                 "Rename file app/b.dll ?" + blocked_said("renamed", "File exists") + ASK + "y\n"
                 "Not renamed: " + why("File exists") + "\n"
                 "Move file app/way.exe ?" + kept_said("app/way (1).exe") + ASK + "y\nMoved\n"
                 "The file that was in its place is kept as app/way (1).exe\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=2, failed=2)),
     status=0,
     after={"action.log": crlf("File [app/b.dll] was RENAMED to [app/b.vir]",
                               "File [nodir/c.exe] was MOVED to [hold/c.exe]"),
            "virus.old": LOG, "hold/way.exe": GONE, "app/way.exe": "way",
            "app/way (1).exe": "a file in the way"})

LOG = crlf("File [app/link.exe] was MOVED to [hold/link.exe]",
           "File [hold/same.exe] was MOVED to [hold/same.exe]")
SAME = blocked_said("moved", "the source and the target are the same file")
# A file under its quarantined name and its old name at once (a hard link:
# a move by link and unlink cut short, or a rename a power cut half kept) is
# back already: only the quarantined name goes.
case(name="a move back onto the same path fails; one file under both names is finished",
     files={"action.log": LOG, "hold/link.exe": "the only copy",
            "app/link.exe": HardLink("hold/link.exe"), "hold/same.exe": "same"},
     keys=[(START, " "), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file hold/same.exe ?" + SAME + ASK + "y\n"
                 "Not moved: " + why("the source and the target are the same file") + "\n"
                 "Move file app/link.exe ?" + ASK + "y\n"
                 "Moved: it was back in its place already; the quarantined one is deleted\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=1, failed=1)),
     status=0,
     after={"action.log": crlf("File [hold/same.exe] was MOVED to [hold/same.exe]"),
            "virus.old": LOG, "hold/link.exe": GONE, "app/link.exe": "the only copy"})

# Between two file systems a move back is a copy and a delete. A file in the
# way is kept, the copy leaves nothing of its own behind; when the delete
# fails the file is at both places, the message says so, and the entry stays.
LOG = crlf("File [app/way.exe] was MOVED to [hold/way.exe]",
           "File [app/stuck.exe] was MOVED to [hold/stuck.exe]")
case(name="a move back across file systems copies and deletes; a failed delete keeps both",
     files={"action.log": LOG, "app": ELSEWHERE, "app/way.exe": "a file in the way",
            "hold/way.exe": "way", "hold/stuck.exe": "stuck"},
     immutable=["hold/stuck.exe"],
     keys=[(START, " "), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/stuck.exe ?" + ASK + "y\n"
                 "Copied back, but hold/stuck.exe could not be deleted: "
                 + why("Operation not permitted") + "\nThe entry stays.\n"
                 "Move file app/way.exe ?" + kept_said("app/way (1).exe") + ASK + "y\nMoved\n"
                 "The file that was in its place is kept as app/way (1).exe\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=1, failed=1)),
     status=0,
     after={"action.log": crlf("File [app/stuck.exe] was MOVED to [hold/stuck.exe]"),
            "virus.old": LOG, "app/stuck.exe": "stuck", "hold/way.exe": GONE,
            "app/way.exe": "way", "app/way (1).exe": "a file in the way"})

# Under A the same restores finish in a group: copied, flushed together, put
# in place, then deleted from quarantine; the transcript is line for line
# the one of restoring them one by one.
LOG = crlf("File [app/way.exe] was MOVED to [hold/way.exe]",
           "File [app/stuck.exe] was MOVED to [hold/stuck.exe]",
           "File [app/one.dll] was RENAMED to [hold/one.vir]",
           "File [app/gone.exe] was MOVED to [hold/gone.exe]",
           "File [app/two.exe] was MOVED to [hold/two.exe]")
case(name="under A, restores across file systems finish in a group, shown as one by one",
     files={"action.log": LOG, "app": ELSEWHERE, "app/way.exe": "a file in the way",
            "hold/way.exe": "way", "hold/stuck.exe": "stuck", "hold/one.vir": "one",
            "hold/two.exe": "two"},
     immutable=["hold/stuck.exe"],
     keys=[(START, " "), (ASK, "a")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/two.exe ?" + ASK + "a\nMoved\n"
                 "MISSING: hold/gone.exe\n"
                 "Rename file app/one.dll ?\nRenamed\n"
                 "Move file app/stuck.exe ?\n"
                 "Copied back, but hold/stuck.exe could not be deleted: "
                 + why("Operation not permitted") + "\nThe entry stays.\n"
                 "Move file app/way.exe ?\nMoved\n"
                 "The file that was in its place is kept as app/way (1).exe\n"
                 "Updating action.log\n.\n" +
                 summary(restored=3, kept=1, missing=1, failed=1)),
     status=0,
     after={"action.log": crlf("File [app/stuck.exe] was MOVED to [hold/stuck.exe]"),
            "virus.old": LOG, "app/stuck.exe": "stuck", "hold/way.exe": GONE,
            "app/way.exe": "way", "app/way (1).exe": "a file in the way",
            "hold/one.vir": GONE, "app/one.dll": "one", "hold/two.exe": GONE,
            "app/two.exe": "two"})

# A copy between file systems that fails half-way (here a file size limit)
# leaves the file in the way exactly as it was, the quarantined file where it
# is, no temporary file, and the entry logged.
BIG = b"q" * 200000
LOG = crlf("File [app/big.exe] was MOVED to [hold/big.exe]")
case(name="a copy that fails half-way leaves the file in the way whole",
     files={"action.log": LOG, "app": ELSEWHERE, "app/big.exe": "the file in the way",
            "hold/big.exe": BIG},
     # The tool itself ignores SIGXFSZ: the failed write is reported.
     rlimits={resource.RLIMIT_FSIZE: 65536},
     keys=[(START, " "), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/big.exe ?" + kept_said("app/big (1).exe") + ASK + "y\n"
                 "Not moved: " + why("File too large") + "\n"
                 "Updating action.log\n.\n" +
                 summary(kept=1, failed=1)),
     status=0,
     after={"action.log": LOG, "virus.old": LOG})

LOG = crlf("File [app/y] was MOVED to [hold/y]",
           "File [app/x] was MOVED to [loop/x]")
case(name="UNREACHABLE: a path that cannot be checked asks nothing and stays",
     native_only="a symbolic link loop is a POSIX file-system fault",
     files={"app": DIR, "action.log": LOG, "loop": Symlink("loop"), "hold/y": "y"},
     keys=[(START, " "), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "UNREACHABLE: loop/x (" + why("Too many levels of symbolic links") + ")\n"
                 "Move file app/y ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=2, unreachable=1)),
     status=0,
     after={"action.log": LOG, "virus.old": LOG})


# ---------------------------------------------------------------------------
# Keys as typed, and the screen while the run works

WINE_SPLITS = ("wine's console takes a terminal's escape sequence apart when it comes split or "
               "after a second ESC, and its final A answers A")
LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]")
case(name="Alt+Up in one write, and Up with its bytes 200 ms apart, answer nothing",
     native_only=WINE_SPLITS,
     files={"app": DIR, "action.log": LOG, "hold/a.exe": "a"},
     keys=[(START, " "), (ASK, ALT_UP), (ASK, type_slowly(ESC, b"[", b"A", gap=0.2)),
           (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/a.exe ?" + ASK + "\n" + ASK + "\n" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=1, recorded=True)),
     status=0,
     after={"action.log": LOG, "virus.old": LOG})

case(name="a character of two bytes is one key: it starts the run, is echoed once, asks again once",
     files={"app": DIR, "action.log": LOG, "hold/a.exe": "a"},
     # wine's console then talks UTF-8 to the terminal, as a native one does.
     env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"},
     keys=[(START, E_ACUTE), (ASK, E_ACUTE), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 # (wine's console normaliser gives back the ANSI byte)
                 "Move file app/a.exe ?" + ASK + why(E_ACUTE_SHOWN) + "\n" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=1, recorded=True)),
     status=0,
     after={"action.log": LOG, "virus.old": LOG})

for key, what in ((CTRL_C, "Ctrl+C"), (ESC, "Esc")):
    case(name=what + " at the banner: exit 4, the log and virus.old untouched",
         files={"action.log": LOG, "hold/a.exe": "a", "virus.old": "an earlier run's log\r\n"},
         keys=[(START, key)],
         transcript=BANNER + "\nInterrupted: nothing has been touched.\n",
         status=4)

# Keys typed while the run reads a long id list are not echoed and are read
# later as typed: the Enter confirms the next volume's letter. Filler lines
# that are no entries make the load take a while.
LOG = Built(lambda: crlf("hold/x.exe --> SRV1:app/x.exe") + b"no entry\r\n" * 6000000 +
            crlf("hold/y.exe --> SRV2:app/y.exe"))
case(name="keys typed while a long load runs are not echoed, and Enter is taken as Enter",
     args=["--drive", "F:=vol", "--drive", "G:=vol"],
     files={"virus.id": LOG, "hold": DIR},
     keys=[(START, " "), (drive_question("SRV1"), "f"),
           (confirm_question("f", "SRV1"), ENTER, type_while_busy(b"g\r", after=0.02))],
     transcript=(BANNER + "Reading file virus.id\n"
                 "." + drive_question("SRV1") + confirm_question("f", "SRV1") + "\n" +
                 drive_question("SRV2") + confirm_question("g", "SRV2") + "\n\n"
                 "MISSING: hold/y.exe\n"
                 "MISSING: hold/x.exe\n"
                 "Updating virus.id\n.\n" +
                 summary(missing=2)),
     status=0,
     after={"virus.id": Built(lambda: b"no entry\r\n" * 6000000), "virus.old": LOG})

# A copy to another file system takes a while. The question of the file
# being copied is on the screen meanwhile, under A too, and a key typed then
# is not echoed: it answers the next question.
BIG = 512 << 20
LOG = crlf("File [app/big2.dat] was MOVED to [hold/big2.dat]",
           "File [app/small.dat] was MOVED to [hold/small.dat]",
           "File [app/big1.dat] was MOVED to [hold/big1.dat]")
case(name="the question is on the screen while its file is copied; a key typed meanwhile waits",
     files={"action.log": LOG, "hold": ELSEWHERE, "hold/big1.dat": Sparse(b"1", BIG),
            "hold/small.dat": "s", "hold/big2.dat": Sparse(b"2", BIG), "app": DIR},
     keys=[(START, " "),
           (ASK, "y", while_copying("app", "big1.dat", "Move file app/big1.dat ?" + ASK + "y",
                                    then_type=b"a")),
           ("Move file app/small.dat ?" + ASK,
            while_copying("app", "big2.dat", "Move file app/big2.dat ?"))],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/big1.dat ?" + ASK + "y\nMoved\n"
                 "Move file app/small.dat ?" + ASK + "a\nMoved\n"
                 "Move file app/big2.dat ?\nMoved\n"
                 "Updating action.log\n.\n" +
                 summary(restored=3)),
     status=0,
     after={"action.log": b"", "virus.old": LOG, "hold/big1.dat": GONE, "hold/small.dat": GONE,
            "hold/big2.dat": GONE, "app/big1.dat": Sparse(b"1", BIG), "app/small.dat": "s",
            "app/big2.dat": Sparse(b"2", BIG)})

# A long copy shows how far it is, percent and speed, on the line below its
# question once it has run for a second, and erases that before its result:
# on a console only, so the transcript is the same as without it, and output
# to a pipe gets none of it. The file is sparse, so it costs no disk space;
# 1 GiB from the disk to a file system in memory takes from a second and a
# half to five here (512 MiB can take less than one).
HUGE = 1 << 30
LOG = crlf("File [app/huge.dat] was MOVED to [hold/huge.dat]")
PROGRESS = re.compile(rb"Copying: \d+% of 1024 MiB, \d+ [KM]iB/s")


def progress_seen(raw: bytes) -> list:
    return [] if PROGRESS.search(raw) else ["no progress of the copy was shown on the console"]


def no_progress(raw: bytes) -> list:
    return ["the progress of the copy went to a pipe"] if b"Copying:" in raw else []


for console, check, said in (("pty", progress_seen, "seen on the console"),
                             ("keys-only", no_progress, "absent from output to a pipe")):
    case(name="the progress of a 1 GiB copy across file systems: " + said,
         console=console, screen_check=check,
         files={"action.log": LOG, "app": ELSEWHERE, "hold/huge.dat": Sparse(b"h", HUGE)},
         keys=[(START, " "), (ASK, "y")],
         transcript=(BANNER + "Reading file action.log\n.\n"
                     "Move file app/huge.dat ?" + ASK + "y\nMoved\n"
                     "Updating action.log\n.\n" + summary(restored=1)),
         status=0,
         after={"action.log": b"", "virus.old": LOG, "hold/huge.dat": GONE,
                "app/huge.dat": Sparse(b"h", HUGE)})

# Every letter taken: a 27th volume is refused every letter; Esc skips it,
# and its lines come back byte for byte, the one whose file is there too.
VOLUMES = ["VOL%02d" % i for i in range(1, 28)]
SKIPPED = crlf("hold/v27.exe --> VOL27:app/v27.exe (the 27th)",
               "hold/w27.exe  --> vol27:app/w27.exe")
LOG = crlf(*["hold/%s.exe --> %s:app/%s.exe" % (v, v, v) for v in VOLUMES[:26]]) + SKIPPED
KEYS = [(START, " ")]
TRANSCRIPT = BANNER + "Reading file virus.id\n"
for i, volume in enumerate(VOLUMES[:26]):
    letter = chr(ord("a") + i)
    KEYS += [(drive_question(volume), letter), (confirm_question(letter, volume), ENTER)]
    TRANSCRIPT += ("." if i % 5 == 0 else "") + drive_question(volume) + \
        confirm_question(letter, volume) + "\n"
KEYS += [(drive_question("VOL27"), "q"), (drive_question("VOL27"), ESC)]
TRANSCRIPT += (drive_question("VOL27") + "\nQ: already points to VOL17:\n"
               "All 26 drive letters are taken; Esc skips VOL27: for this run.\n" +
               drive_question("VOL27") + "\nThe entries of VOL27: stay in virus.id as they are.\n"
               "\n" + "".join("MISSING: hold/%s.exe\n" % v for v in reversed(VOLUMES[:26])) +
               "Updating virus.id\n......\n" + summary(kept=2, missing=26))
case(name="27 volumes: the last is refused every letter, and Esc keeps its lines byte for byte",
     args=[word for i in range(26) for word in ("--drive", "%c:=vol" % (ord("A") + i))],
     files={"virus.id": LOG, "hold/v27.exe": "v27"},
     keys=KEYS, transcript=TRANSCRIPT, status=0,
     after={"virus.id": SKIPPED, "virus.old": LOG})


# ---------------------------------------------------------------------------
# The id list

LOG = crlf("hold/x.exe --> SRV1:app/x.exe (found 1)",
           "--> SRV9:app/q.exe (starts with the arrow)",
           "hold/y.exe --> srv1:app/y.exe (found 2)",
           "hold/z.exe --> SRV2:app/z.exe",
           "hold/e.exe --> :app/e.exe (empty volume)",
           "hold/w.exe -->",
           "hold/v.exe --> SRV3:app/v.exe (found 3)",
           "hold/n.exe --> SRV1:app/n.exe (dropped)")
case(name="id list: drive-letter dialogue, refusals, taken letters, written back with volumes",
     args=["--drive", "A:=vol", "--drive", "F:=vol", "--drive", "G:=vol", "--drive", "H:=vol"],
     files={"virus.id": LOG, "hold/x.exe": "x", "hold/y.exe": "y", "hold/z.exe": "z",
            "hold/e.exe": "e", "hold/v.exe": "v", "hold/n.exe": "n", "vol/app": DIR},
     keys=[(START, " "),
           (drive_question("SRV1"), "f"), (confirm_question("f", "SRV1"), "n"),
           (drive_question("SRV1"), "1"),
           (drive_question("SRV1"), UP),
           (drive_question("SRV1"), "f"), (confirm_question("f", "SRV1"), ENTER),
           (drive_question("SRV2"), "F"),
           (drive_question("SRV2"), "g"), (confirm_question("g", "SRV2"), "y"),
           (drive_question("SRV3"), "a"),
           (drive_question("SRV3"), "H"), (confirm_question("H", "SRV3"), "x"),
           (drive_question("SRV3"), "h"), (confirm_question("h", "SRV3"), "Y"),
           (ASK, "n"), (ASK, "?"), (ASK, "s"), (ASK, "s"), (ASK, "s"), (ASK, "s"), (ASK, "s")],
     transcript=(BANNER + "Reading file virus.id\n"
                 "." + drive_question("SRV1") + confirm_question("f", "SRV1") + "\n" +
                 drive_question("SRV1") + "\n" +
                 drive_question("SRV1") + "\n" +
                 drive_question("SRV1") + confirm_question("f", "SRV1") + "\n" +
                 drive_question("SRV2") + "\nF: already points to SRV1:\n" +
                 drive_question("SRV2") + confirm_question("g", "SRV2") + "\n" +
                 drive_question("SRV3") + "\nA: already points to the empty volume name\n" +
                 drive_question("SRV3") + confirm_question("H", "SRV3") + "\n" +
                 drive_question("SRV3") + confirm_question("h", "SRV3") + "\n"
                 ".\n"
                 "Move file F:app/n.exe ?" + ASK + "n\n"
                 "Move file H:app/v.exe ?" + ASK + "?" + help_text("virus.id") + ASK + "s\n"
                 "Move file A:app/e.exe ?" + ASK + "s\n"
                 "Move file G:app/z.exe ?" + ASK + "s\n"
                 "Move file F:app/y.exe ?" + ASK + "s\n"
                 "Move file F:app/x.exe ?" + ASK + "s\n"
                 "Updating virus.id\n..\n" +
                 summary(dropped=1, kept=5)),
     status=0,
     after={"virus.id": crlf("hold/x.exe --> SRV1:app/x.exe (found 1)", "",
                             "--> SRV9:app/q.exe (starts with the arrow)",
                             "hold/y.exe --> SRV1:app/y.exe (found 2)", "",
                             "hold/z.exe --> SRV2:app/z.exe",
                             "hold/e.exe --> :app/e.exe (empty volume)", "",
                             "hold/w.exe -->",
                             "hold/v.exe --> SRV3:app/v.exe (found 3)", ""),
            "virus.old": LOG})

VOLUME = "VOLUME_" + "N" * 40
# 600 letters in three folders of 200 (a name may have 255 at most), there.
LONG_PATH = "app/" + "/".join(["p" * 200] * 3) + "/v.exe"
LOG = crlf("hold/v.exe --> %s:%s (long)" % (VOLUME, LONG_PATH),
           "hold/w.exe --> %s:app/w.exe (same volume)" % VOLUME.lower())
case(name="id list: a long volume name and a long location are kept whole",
     args=["--drive", "K:=vol"],
     files={"virus.id": LOG, "hold/v.exe": "v", "hold/w.exe": "w", "vol/app": DIR,
            "vol/" + LONG_PATH.rsplit("/", 1)[0]: DIR},
     keys=[(START, " "), (drive_question(VOLUME), "k"), (confirm_question("k", VOLUME), ENTER),
           (ASK, "s"), (ASK, "s")],
     transcript=(BANNER + "Reading file virus.id\n"
                 "." + drive_question(VOLUME) + confirm_question("k", VOLUME) + "\n\n"
                 "Move file K:app/w.exe ?" + ASK + "s\n"
                 "Move file K:" + LONG_PATH + " ?" + ASK + "s\n"
                 "Updating virus.id\n.\n" +
                 summary(kept=2, recorded=True)),
     status=0,
     after={"virus.id": crlf("hold/v.exe --> %s:%s (long)" % (VOLUME, LONG_PATH), "",
                             "hold/w.exe --> %s:app/w.exe (same volume)" % VOLUME, ""),
            "virus.old": LOG})

# The same run in both worlds; only where D: leads differs: a folder --drive
# gives it, or under wine the drive itself.
LOG = crlf("hold/m.exe --> SRV1:app/m.exe (moved back)")
KEYS = [(START, " "), (drive_question("SRV1"), "d"), (confirm_question("d", "SRV1"), "y"),
        (ASK, "y")]
TRANSCRIPT = (BANNER + "Reading file virus.id\n"
              "." + drive_question("SRV1") + confirm_question("d", "SRV1") + "\n\n"
              "Move file D:app/m.exe ?" + ASK + "y\nMoved\n"
              "Updating virus.id\n.\n" + summary(restored=1))
case(name="id list: a file is moved back under the folder --drive gives its drive letter",
     args=["--drive", "D:=vol"],
     files={"virus.id": LOG, "hold/m.exe": "m", "vol/app": DIR},
     keys=KEYS, transcript=TRANSCRIPT, status=0,
     after={"virus.id": b"", "virus.old": LOG, "hold/m.exe": GONE, "vol/app/m.exe": "m"})

case(name="id list under wine: a file is moved back to a drive letter mapped to a folder",
     files={"virus.id": LOG, "hold/m.exe": "m", "vol/app": DIR},
     wine_drives={"d": "vol"},
     keys=KEYS, transcript=TRANSCRIPT, status=0,
     after={"virus.id": b"", "virus.old": LOG, "hold/m.exe": GONE, "vol/app/m.exe": "m"})


# ---------------------------------------------------------------------------
# Brackets and parentheses inside paths. The scanner's own lines are split at
# its words, so a file comes back under its real name and a skipped entry is
# written back byte for byte. One run reads one log, hence one run for each,
# and the id list's run in both worlds.

LOG = crlf("File [app/report[1].txt] was MOVED to [hold/R1.TXT]",
           "File [app/report[2].txt] was RENAMED to [app/report[2].vir]")
case(name="brackets inside paths: action.log restores the real name, s keeps the line whole",
     files={"action.log": LOG, "hold/R1.TXT": "r1", "app/report[2].vir": "r2"},
     keys=[(START, " "), (ASK, "s"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Rename file app/report[2].txt ?" + ASK + "s\n"
                 "Move file app/report[1].txt ?" + ASK + "y\nMoved\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=1)),
     status=0,
     after={"action.log": crlf("File [app/report[2].txt] was RENAMED to [app/report[2].vir]"),
            "virus.old": LOG, "hold/R1.TXT": GONE, "app/report[1].txt": "r1"})

LOG = crlf("hold/app.exe --> SRV1:Program Files (x86)/App/app.exe (found)",
           "hold/tool.exe --> SRV1:Program Files (x86)/Tool/tool.exe")
KEYS = [(START, " "), (drive_question("SRV1"), "d"), (confirm_question("d", "SRV1"), "y"),
        (ASK, "s"), (ASK, "y")]
TRANSCRIPT = (BANNER + "Reading file virus.id\n"
              "." + drive_question("SRV1") + confirm_question("d", "SRV1") + "\n\n"
              "Move file D:Program Files (x86)/Tool/tool.exe ?" + ASK + "s\n"
              "Move file D:Program Files (x86)/App/app.exe ?" + ASK + "y\nMoved\n"
              "Updating virus.id\n.\n" + summary(restored=1, kept=1))
AFTER = {"virus.id": crlf("hold/tool.exe --> SRV1:Program Files (x86)/Tool/tool.exe"),
         "virus.old": LOG, "hold/app.exe": GONE}
case(name="parentheses inside paths: the id list restores the real name, s keeps the line whole",
     args=["--drive", "D:=vol"],
     files={"virus.id": LOG, "hold/app.exe": "app", "hold/tool.exe": "tool",
            "vol/Program Files (x86)/App": DIR, "vol/Program Files (x86)/Tool": DIR},
     keys=KEYS, transcript=TRANSCRIPT, status=0,
     after=dict(AFTER, **{"vol/Program Files (x86)/App/app.exe": "app"}))

case(name="parentheses inside paths under wine: the id list restores the real name",
     files={"virus.id": LOG, "hold/app.exe": "app", "hold/tool.exe": "tool",
            "vol/Program Files (x86)/App": DIR, "vol/Program Files (x86)/Tool": DIR},
     wine_drives={"d": "vol"},
     keys=KEYS, transcript=TRANSCRIPT, status=0,
     after=dict(AFTER, **{"vol/Program Files (x86)/App/app.exe": "app"}))


# ---------------------------------------------------------------------------
# The limit of 100000 entries

# Lines that are no entry, before and after them, count neither toward the
# limit nor the dots nor the summary, and stay in the log; the empty one goes.
LOG = (b"Scan of D: started at 01:00\r\n" + b"[a]MOV[b]\n" * 99999 + b"[c]MOV[b]\n" +
       b"\r\n" + b"no entry here\r\n" + b"[only one pair]\r\n")
case(name="exactly 100000 entries are processed; lines that are no entry stay and don't count",
     files={"action.log": LOG, "b": "b"},
     keys=[(START, " "), ("Move file c ?" + ASK, "q")],
     transcript=(BANNER + "Reading file action.log\n" + "." * 20000 + "\n"
                 "Move file c ?" + ASK + "q\n"
                 "Updating action.log\n" + "." * 20000 + "\n" +
                 summary(kept=100000)),
     status=0,
     after={"action.log": (b"Scan of D: started at 01:00\r\n" +
                           b"File [a] was MOVED to [b]\r\n" * 99999 +
                           b"File [c] was MOVED to [b]\r\n" +
                           b"no entry here\r\n" + b"[only one pair]\r\n"),
            "virus.old": LOG})

LOG = b"[a]MOV[b]\n" * 100001
case(name="100001 entries are refused with exit 1, unread, before the hand-over: the log stays",
     files={"action.log": LOG, "b": "b"},
     keys=[(START, " ")],
     transcript=BANNER + "Reading file action.log\n" + TOO_MANY,
     status=1)

LOG = b"b --> SRV1:a (n)\n" * 100000 + b"b --> SRV2:c (n)\n"
case(name="id list: 100001 entries are refused before any drive-letter question",
     files={"virus.id": LOG, "b": "b"},
     keys=[(START, " ")],
     transcript=BANNER + "Reading file virus.id\n" + TOO_MANY_ID,
     status=1)


# ---------------------------------------------------------------------------
# The log cannot be backed up, rewritten or loaded

LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]")
case(name="the log cannot be handed over to virus.old (a folder): exit 3, log left, nothing restored",
     files={"app": DIR, "action.log": LOG, "hold/a.exe": "a", "virus.old": DIR},
     keys=[(START, " ")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Cannot rename action.log to virus.old: " + why("Is a directory") + "\n"
                 "Nothing has been restored; action.log is left as it was.\n"),
     status=3)

case(name="an immutable log cannot be handed over: exit 3, log left, nothing restored",
     files={"app": DIR, "action.log": LOG, "hold/a.exe": "a",
            "virus.old": "the previous run's log"},
     immutable=["action.log"],
     keys=[(START, " ")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Cannot rename action.log to virus.old: " +
                 why("Operation not permitted") + "\n"
                 "Nothing has been restored; action.log is left as it was.\n"),
     status=3)

LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]",
           "File [app/b.exe] was MOVED to [hold/b.exe]")
case(name="the new log cannot be put in place (a folder took its name): exit 3, kept for the next run",
     files={"action.log": LOG, "hold/a.exe": "a", "hold/b.exe": "b", "app": DIR},
     keys=[(START, " "), (ASK, "y"), (ASK, make_dir("action.log"), "q")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/b.exe ?" + ASK + "y\nMoved\n"
                 "Move file app/a.exe ?" + ASK + "q\n"
                 "Updating action.log\n.\n" +
                 not_placed("action.log", "Is a directory") +
                 summary(restored=1, kept=1)),
     status=3,
     after={"action.log": DIR, "virus.old": LOG, "hold/b.exe": GONE, "app/b.exe": "b",
            "OM_UNDO.NEW": crlf("File [app/a.exe] was MOVED to [hold/a.exe]"),
            "OM_UNDO.RUN": Journal("action.log", ("handed", "placing"))})

# The short form grows when it is written back, so the backup fits under the
# file-size limit and the rewrite does not.
LOG = b"[a]MOV[b]\n" * 300
case(name="writing the new log fails part way (file-size limit): exit 3, virus.old named",
     files={"action.log": LOG, "b": "b"},
     rlimits={resource.RLIMIT_FSIZE: 4096},
     keys=[(START, " "), (ASK, "q")],
     transcript=(BANNER + "Reading file action.log\n" + "." * 60 + "\n"
                 "Move file a ?" + ASK + "q\n"
                 "Updating action.log\n" + "." * 60 + "\n" +
                 not_written("action.log", "File too large") +
                 summary(kept=300)),
     status=3,
     after={"action.log": GONE, "virus.old": LOG,
            "OM_UNDO.RUN": Journal("action.log", ("handed",))})

# The second line alone is longer than the address space the tool may use. It
# is made of real bytes: NUL bytes are dropped on reading and would leave
# nothing to hold.
case(name="a line too big for memory: Memory allocation error, exit 2, log untouched",
     native_only="uses RLIMIT_AS",
     not_sanitized="a sanitizer reserves more address space than the limit allows",
     files={"action.log": Built(lambda: b"File [app/a] was MOVED to [hold/a]\r\n[" +
                                b"x" * (72 << 20)),
            "hold/a": "a"},
     rlimits={resource.RLIMIT_AS: 64 << 20},
     keys=[(START, " ")],
     transcript=BANNER + "Reading file action.log\n.Memory allocation error\n",
     status=2)


# ---------------------------------------------------------------------------
# Whose the logs are: the new log is the old log's user's, with its mode, so
# that a scanner running as a user of its own goes on writing it; the record
# is the operator's alone.

SCANNER = 65534  # nobody: a scanner's user other than the operator
OPERATOR = (os.geteuid(), os.getegid())
LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]",
           "File [app/b.exe] was MOVED to [hold/b.exe]")
case(name="the new log is the old log's user's with its mode, the record the operator's alone",
     native_only="POSIX owners and modes",
     files={"action.log": Owned(LOG, SCANNER, SCANNER, 0o664), "hold/a.exe": "a",
            "hold/b.exe": "b", "app": DIR},
     keys=[(START, " "), (ASK, "y"), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/b.exe ?" + ASK + "y\nMoved\n"
                 "Move file app/a.exe ?" + ASK + "s\n"
                 "Updating action.log\n.\n" + summary(restored=1, kept=1)),
     status=0,
     after={"action.log": Owned(crlf("File [app/a.exe] was MOVED to [hold/a.exe]"),
                                SCANNER, SCANNER, 0o664),
            "virus.old": Owned(LOG, SCANNER, SCANNER, 0o664),
            "hold/b.exe": GONE, "app/b.exe": "b",
            "OM_UNDO.LOG": Owned(Record(
                heading() +
                "RESTORED: app/b.exe (moved back from hold/b.exe)\n"
                "SKIPPED: app/a.exe (the file stays at hold/a.exe, and its entry)\n"
                "Restored 1, dropped 0, kept in the log 1, missing 0, unreachable 0, "
                "failed 0.\n"), *OPERATOR, 0o600)})

# A record the operator cannot believe is never added to: one of another
# user's (its forged lines would pass for the runs'), or a second name of a
# file elsewhere (the run would write into that file). It is left as it is,
# and the run is recorded under a name of the tool's own, said on the screen.
LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]")
# Windows' check of a file's owner is tried in win32_owner_test.cpp instead.
WINE_OWNS_ALL = "wine reports every file as the running user's, whatever its POSIX owner"
RECORDED_ELSEWHERE = Record(heading() +
                            "RESTORED: app/a.exe (moved back from hold/a.exe)\n"
                            "Restored 1, dropped 0, kept in the log 0, missing 0, unreachable 0, "
                            "failed 0.\n")


def record_elsewhere(reason: str) -> str:
    return ("OM_UNDO.LOG in this folder was not written by om_undo for this user: %s.\n"
            "It is left as it is; this run is recorded in OM_UNDO.L01.\n" % reason)


FORGED = crlf("2024-01-01 00:00:00 om_undo, action.log:", "RESTORED: nothing at all")
case(name="another user's OM_UNDO.LOG is left alone: the run is recorded in OM_UNDO.L01",
     native_only=WINE_OWNS_ALL,
     files={"action.log": LOG, "hold/a.exe": "a", "app": DIR,
            "OM_UNDO.LOG": Owned(FORGED, SCANNER, SCANNER, 0o666)},
     keys=[(START, " "), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/a.exe ?" + ASK + "y\nMoved\n" +
                 record_elsewhere("it belongs to another user") +
                 "Updating action.log\n.\n" +
                 summary(restored=1).replace("OM_UNDO.LOG", "OM_UNDO.L01")),
     status=0,
     after={"action.log": b"", "virus.old": LOG, "hold/a.exe": GONE, "app/a.exe": "a",
            "OM_UNDO.LOG": Owned(FORGED, SCANNER, SCANNER, 0o666),
            "OM_UNDO.L01": Owned(RECORDED_ELSEWHERE, *OPERATOR, 0o600)})

case(name="OM_UNDO.LOG as a hard link to a file elsewhere is never written through",
     files={"action.log": LOG, "hold/a.exe": "a", "app": DIR,
            "etc/passwd": "the operator's own file", "OM_UNDO.LOG": HardLink("etc/passwd")},
     keys=[(START, " "), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/a.exe ?" + ASK + "y\nMoved\n" +
                 record_elsewhere("it has other names (hard links)") +
                 "Updating action.log\n.\n" +
                 summary(restored=1).replace("OM_UNDO.LOG", "OM_UNDO.L01")),
     status=0,
     after={"action.log": b"", "virus.old": LOG, "hold/a.exe": GONE, "app/a.exe": "a",
            "etc/passwd": "the operator's own file", "OM_UNDO.LOG": "the operator's own file",
            "OM_UNDO.L01": RECORDED_ELSEWHERE})

# A journal planted with a new log of the planter's would make the run put
# that log in place as the last run's. A second name of a file elsewhere is
# no journal of a run's, on any system (another user's is refused as well:
# the interrupted-run suite plants one as root, natively; see WINE_OWNS_ALL).
PLANTED_NEW = crlf("File [app/evil.exe] was MOVED to [hold/a.exe]")
case(name="a journal with other names and a new log planted beside it: refused, nothing touched",
     files={"action.log": LOG, "hold/a.exe": "a", "app": DIR,
            "elsewhere/journal": "om_undo journal 1\nlog action.log\nplacing 0 0\n",
            "OM_UNDO.RUN": HardLink("elsewhere/journal"), "OM_UNDO.NEW": PLANTED_NEW},
     keys=[(START, " ")],
     transcript=(BANNER + "\nOM_UNDO.RUN in this folder was not left by an om_undo run of this "
                 "user: it has other names (hard links).\nNothing has been touched. If no om_undo "
                 "run is working here, look at what it holds, delete it and start om_undo "
                 "again.\n"),
     status=3)


# ---------------------------------------------------------------------------
# The console goes away while the tool waits for a key

LOG = crlf("hold/x.exe --> SRV1:app/x.exe (n)")
HUNG_UP = "wine's console goes on waiting for a key when its terminal closes"
case(name="no key at the drive-letter question: console message, exit 4, nothing touched",
     console="keys-only", native_only=HUNG_UP,
     files={"virus.id": LOG, "hold/x.exe": "x"},
     keys=[(START, " "), (drive_question("SRV1"), HANG_UP)],
     transcript=BANNER + "Reading file virus.id\n." + drive_question("SRV1") + NO_CONSOLE,
     status=4)

LOG = crlf("File [app/a.exe] was MOVED to [hold/a.exe]",
           "File [app/b.exe] was MOVED to [hold/b.exe]")
case(name="no key at a restore question: taken as Q, the log is rewritten, exit 4",
     console="keys-only", native_only=HUNG_UP,
     files={"action.log": LOG, "hold/a.exe": "a", "hold/b.exe": "b", "app": DIR},
     keys=[(START, " "), (ASK, "y"), (ASK, HANG_UP)],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/b.exe ?" + ASK + "y\nMoved\n"
                 "Move file app/a.exe ?" + ASK + "\nNo key can be read: the restore stops here.\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=1)),
     status=4,
     after={"action.log": crlf("File [app/a.exe] was MOVED to [hold/a.exe]"), "virus.old": LOG,
            "hold/b.exe": GONE, "app/b.exe": "b"})

# A rename back onto another file system copies and deletes, like the move,
# and never replaces a file that has the old name meanwhile.
LOG = crlf("File [app/new.dll] was RENAMED to [hold/new.vir]",
           "File [app/way.dll] was RENAMED to [hold/way.vir]")
case(name="a rename back across file systems copies and deletes, never replacing",
     files={"action.log": LOG, "app": ELSEWHERE, "app/way.dll": "in the way",
            "hold/new.vir": "new", "hold/way.vir": "way"},
     keys=[(START, " "), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Rename file app/way.dll ?" + blocked_said("renamed", "File exists") + ASK +
                 "y\n"
                 "Not renamed: " + why("File exists") + "\n"
                 "Rename file app/new.dll ?" + ASK + "y\nRenamed\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, kept=1, failed=1)),
     status=0,
     after={"action.log": crlf("File [app/way.dll] was RENAMED to [hold/way.vir]"),
            "virus.old": LOG, "hold/new.vir": GONE, "app/new.dll": "new"})

# Only a log that is not there at all lets the run go on to the id list. A
# folder in action.log's place cannot be read: the run ends with nothing
# touched, the id list included.
case(name="a folder named action.log: exit 3, nothing touched, virus.id left alone",
     files={"action.log": DIR, "virus.id": crlf("a --> V:b (n)"), "hold/x": "x"},
     keys=[(START, " ")],
     transcript=(BANNER + "\nCannot open action.log: " + why("Is a directory") + "\n"
                 "Nothing has been touched.\n"),
     status=3,
     after={})

# The screen never obeys a path: an escape sequence in a folder name could
# redraw the question with another name. Control bytes are shown escaped;
# the log keeps its bytes (but the CR, which reading drops everywhere).
LOG = crlf("File [app/\x1b[2K\rREADME.TXT] was MOVED to [hold/a\x07b]",
           "File [app/c] was MOVED to [hold/\x1b]0;title\x07]")
case(name="control bytes in paths are shown escaped, never sent to the terminal",
     native_only="control bytes cannot be in Windows file names",
     files={"action.log": LOG, "hold/a\x07b": "a", "app": DIR},
     keys=[(START, " "), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "MISSING: hold/\\x1B]0;title\\x07\n"
                 "Move file app/\\x1B[2KREADME.TXT ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=1, missing=1)),
     status=0,
     after={"action.log": crlf("File [app/\x1b[2K\rREADME.TXT] was MOVED to [hold/a\x07b]")
            .replace(b"\r\x52", b"\x52"), "virus.old": LOG})

# The record keeps a path's control bytes as the screen shows them: a cat of
# it, or a pager, obeys none of them. The entry's original path needs no
# file, so the case holds on every system.
LOG = crlf("File [app/\x1b]0;title\x07a.exe] was MOVED to [hold/a.exe]")
case(name="control bytes in a path are recorded as shown, never as they are",
     files={"action.log": LOG, "hold/a.exe": "a", "app": DIR},
     keys=[(START, " "), (ASK, "n")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/\\x1B]0;title\\x07a.exe ?" + ASK + "n\n"
                 "Updating action.log\n.\n" + summary(dropped=1)),
     status=0,
     after={"action.log": b"", "virus.old": LOG,
            "OM_UNDO.LOG": Record(
                heading() +
                "DROPPED: app/\\x1B]0;title\\x07a.exe (its entry; the file stays at "
                "hold/a.exe)\n"
                "Restored 0, dropped 1, kept in the log 0, missing 0, unreachable 0, "
                "failed 0.\n")})

# A log is a regular file of its own. A link planted at action.log (to make
# the run write where it points) and a pipe (which would hang the run) are
# refused before anything is touched.
case(name="action.log as a symbolic link: refused, exit 3, nothing touched",
     native_only="a POSIX symbolic link",
     files={"action.log": Symlink("elsewhere.txt"), "elsewhere.txt": "not a log"},
     keys=[(START, " ")],
     transcript=(BANNER + "\nCannot open action.log: a symbolic link, not a regular file\n"
                 "Nothing has been touched.\n"),
     status=3)


# ---------------------------------------------------------------------------
# Options: a look before a run, and what the tool is

def _project_version() -> str:
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        return re.search(r"project\(om_undo VERSION ([0-9.]+)", f.read()).group(1)


USAGE = ("Usage: om_undo [--only PATTERN]... [--exclude PATTERN]...\n"
         "               [--drive VOLUME=LETTER|D:=FOLDER]... [--yes]\n"
         "               [--csv | --json [--utf8]] [--run-id ID] [--one-at-a-time]\n"
         "       om_undo --plan FILE [--drive VOLUME=LETTER|D:=FOLDER]...\n"
         "               [--csv | --json [--utf8]] [--run-id ID] [--one-at-a-time]\n"
         "       om_undo --list [--csv | --json [--utf8]] [--only PATTERN]...\n"
         "               [--exclude PATTERN]... [--drive VOLUME=LETTER|D:=FOLDER]...\n"
         "       om_undo --help | --version\n"
         "\n"
         "Puts back the files a virus scanner moved or renamed, from its log in the current\n"
         "folder: action.log, or the id list virus.id when there is no action.log. The log is\n"
         "handed over to virus.old; the entries that remain are written into a new log.\n"
         "\n"
         "Without options, om_undo asks about each file, newest first:\n"
         "  Y  restore the file and remove its entry from the log\n"
         "  N  leave the file, remove its entry\n"
         "  S  leave the file and its entry\n"
         "  A  restore this file and all the following ones\n"
         "  Q  stop here; this entry and the older ones stay in the log\n"
         "  ?  show this help\n"
         "\n"
         "Options:\n"
         "  --only PATTERN  only the entries whose original path PATTERN matches: * and ?\n"
         "                  wildcards, a folder for everything under it. Patterns add up:\n"
         "                  an entry any of them matches is selected; to narrow, say it\n"
         "                  in one (--only 'D:\\SHARE\\*.xls', the spreadsheets under\n"
         "                  D:\\SHARE). The other entries stay in the log untouched\n"
         "  --exclude PATTERN\n"
         "                  leave out the entries PATTERN matches, matched as --only\n"
         "                  matches, from those selected (a real infection among them);\n"
         "                  they stay in the log untouched. Patterns add up\n"
         "  --yes           no key and no question: restore every selected entry (needs\n"
         "                  --only; --only '*' for all); no console needed\n"
         "  --drive VOLUME=LETTER\n"
         "                  the drive letter of an id list's volume, not asked; with --yes,\n"
         "                  or --list given any --drive, a volume not given is skipped\n"
         "  --drive D:=FOLDER\n"
         "                  the folder where the drive D: of the Windows machine that wrote\n"
         "                  the log is mounted here (\\ separates names below it, and no ..\n"
         "                  leaves it); elsewhere than on Windows a path on a drive without\n"
         "                  one, or on a share, is no path here: its entry stays\n"
         "  --plan FILE     restore exactly the entries whose rows a --list --csv wrote\n"
         "                  and FILE still holds (- for standard input); a row whose entry\n"
         "                  changed since is left, and said so. Asks nothing, as --yes\n"
         "  --one-at-a-time restore each file in turn: under A, --yes and --plan up to 64\n"
         "                  files are otherwise looked at and put back at once, from 16\n"
         "                  threads, each said in its turn, and a group's small copies from\n"
         "                  another file system made at once, which is faster on a share\n"
         "                  that answers slowly; what the run shows, records and keeps is\n"
         "                  the same\n"
         "  --list          show what a run would do with each entry, and change nothing\n"
         "  --csv           with --list, --yes or --plan: comma-separated values, one row\n"
         "                  per entry (its state, or what the run did with it) on standard\n"
         "                  output; the run's text goes to standard error\n"
         "  --json          the same as JSON Lines, and one object with the counts; names\n"
         "                  in ASCII escapes, a byte of no UTF-8 character as \\udcXX\n"
         "  --utf8          with --csv or --json: names from the ANSI code page in UTF-8\n"
         "                  (Windows), the CSV with a byte-order mark\n"
         "  --run-id ID     the name of this run in OM_UNDO.LOG and OM_UNDO.CSV (else one\n"
         "                  is made, and shown in the summary)\n"
         "  --help          show this text (also -h and /?)\n"
         "  --version       show the version\n"
         "\n"
         "Each run adds what it did and found to OM_UNDO.LOG, and a row per entry to\n"
         "OM_UNDO.CSV, in the log's folder.\n"
         "A copy that takes more than a second shows how far it is, on a console only.\n"
         "\n"
         "Exit status:\n"
         "  0  every selected entry is back, or was already; or no log, without --only\n"
         "  1  more than 100000 entries: split the log up\n"
         "  2  out of memory\n"
         "  3  for a person to look at: the log could not be read, handed over, written or\n"
         "     trusted, a plan could not be read, or the journal OM_UNDO.RUN was refused;\n"
         "     the message says which\n"
         "  4  no console, or a stop was requested\n"
         "  5  a wrong argument: nothing was run\n"
         "  6  with --yes or --plan, some selected entries are not back (they stay in the\n"
         "     log), or a row of the plan was left\n"
         "  7  --only and --exclude selected no entry, or there is no log: nothing touched\n"
         "  8  another run is working in this folder (a run or --list): try again later\n"
         "\n"
         "See the manual page om_undo(1) for more.\n")

LOG = crlf("File [app/a] was MOVED to [hold/a]")
for arg in ("--help", "/?"):
    case(name="%s shows the usage and touches nothing" % arg, args=[arg], console="none",
         files={"action.log": LOG, "hold/a": "a"}, keys=[], transcript=USAGE, status=0,
         times_kept=True)

case(name="--version names the tool and its version", args=["--version"], console="none",
     files={"action.log": LOG, "hold/a": "a"}, keys=[],
     transcript="om_undo %s\n" % _project_version(), status=0, times_kept=True)

# A mistyped option never starts a run: no banner, no question, nothing read.
case(name="an unknown argument runs nothing: exit 5 with the usage",
     args=["--lsit"], files={"action.log": LOG, "hold/a": "a"}, keys=[],
     transcript="om_undo: unknown argument '--lsit'; nothing was run.\n\n" + USAGE, status=5,
     times_kept=True)

# Every state a run would meet, the output to a pipe as in `om_undo --list |
# less`, and nothing in the folder changed: names, sizes, times.
LOG = crlf("File [app/1] was MOVED to [hold/1]",
           "File [app/2] was MOVED to [hold/2]",
           "File [app/3] was MOVED to [hold/3]",
           "File [app/4] was MOVED to [gone/4]",
           "File [app/5] was MOVED to [hold/5]",
           "File [app/6] was RENAMED to [app/6.vir]",
           "File [app/7] was SCANNED at [hold/7]",
           "File [gone/8] was MOVED to [hold/8]")
case(name="--list shows every state, newest first, with counts, and changes nothing",
     args=["--list"], console="keys-only",
     files={"action.log": LOG, "hold/1": "1", "hold/2": "2", "app/2": "newer", "hold/5": DIR,
            "app/6.vir": "6", "app/6": "in the way", "hold/7": "7", "hold/8": "8"},
     keys=[],
     transcript=("action.log, newest entry first:\n"
                 "FOLDER GONE: move hold/8 back to gone/8 (the folder gone is not there)\n"
                 "NOT ASKED: hold/7 (neither a move nor a rename)\n"
                 "BLOCKED: app/6 exists, so app/6.vir cannot be renamed back\n"
                 "NOT A REGULAR FILE: hold/5\n"
                 "UNREACHABLE: gone/4 (" + why("its folder gone is not there") + ")\n"
                 "MISSING: hold/3\n"
                 "RESTORE: move hold/2 back to app/2, keeping the file there as app/2 (1)\n"
                 "RESTORE: move hold/1 back to app/1\n"
                 "8 entries: 2 would be restored (1 of them keeping a file in the way), 1 missing, "
                 "1 unreachable, 1 not regular files, 1 blocked, "
                 "1 with their folder gone, 1 neither moves nor renames.\n"),
     status=0, times_kept=True)

LOG = crlf("hold/x.exe --> SRV1:app/x.exe (found)")
case(name="--list with an id list asks for drive letters, and changes nothing",
     args=["--list", "--drive", "F:=vol"],
     files={"virus.id": LOG, "hold/x.exe": "x", "vol/app": DIR},
     keys=[(drive_question("SRV1"), "f"), (confirm_question("f", "SRV1"), ENTER)],
     transcript=(drive_question("SRV1") + confirm_question("f", "SRV1") + "\n"
                 "virus.id, newest entry first:\n"
                 "RESTORE: move hold/x.exe back to F:app/x.exe\n"
                 "1 entries: 1 would be restored (0 of them keeping a file in the way), 0 missing, "
                 "0 unreachable, 0 not regular files, 0 blocked, "
                 "0 with their folder gone, 0 neither moves nor renames.\n"),
     status=0, times_kept=True)

# Deep folders and names outside ASCII, as on file servers. On Windows a path
# of 260 characters or more needs the system's long form; these paths are
# over 300 characters before the scratch folder's own path is put in front.

DEEP = "/".join("deep%d_" % i + "x" * 56 for i in range(5))
LOG = crlf("File [%s/app/a.exe] was MOVED to [%s/hold/a.exe]" % (DEEP, DEEP),
           "File [%s/app/b.dll] was RENAMED to [%s/app/b.vir]" % (DEEP, DEEP),
           "File [%s/app/way.exe] was MOVED to [%s/hold/way.exe]" % (DEEP, DEEP))
case(name="deep folders (paths over 300 characters): moved and renamed back, a file in the way kept",
     files={"action.log": LOG, DEEP + "/hold/a.exe": "a", DEEP + "/app/b.vir": "b",
            DEEP + "/hold/way.exe": "way", DEEP + "/app/way.exe": "in the way"},
     keys=[(START, " "), (ASK, "y"), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file " + DEEP + "/app/way.exe ?" + kept_said(DEEP + "/app/way (1).exe") +
                 ASK + "y\nMoved\n"
                 "The file that was in its place is kept as " + DEEP + "/app/way (1).exe\n"
                 "Rename file " + DEEP + "/app/b.dll ?" + ASK + "y\nRenamed\n"
                 "Move file " + DEEP + "/app/a.exe ?" + ASK + "y\nMoved\n"
                 "Updating action.log\n.\n" +
                 summary(restored=3)),
     status=0,
     after={"action.log": b"", "virus.old": LOG,
            DEEP + "/hold/a.exe": GONE, DEEP + "/app/a.exe": "a",
            DEEP + "/app/b.vir": GONE, DEEP + "/app/b.dll": "b",
            DEEP + "/hold/way.exe": GONE, DEEP + "/app/way.exe": "way",
            DEEP + "/app/way (1).exe": "in the way"})

LOG = crlf("File [far/%s/app/c.exe] was MOVED to [%s/hold/c.exe]" % (DEEP, DEEP))
case(name="deep folders: a move back across file systems copies and deletes",
     files={"action.log": LOG, "far": ELSEWHERE, "far/" + DEEP + "/app": DIR,
            DEEP + "/hold/c.exe": "c" * 100000},
     keys=[(START, " "), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file far/" + DEEP + "/app/c.exe ?" + ASK + "y\nMoved\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1)),
     status=0,
     after={"action.log": b"", "virus.old": LOG, DEEP + "/hold/c.exe": GONE,
            "far/" + DEEP + "/app/c.exe": "c" * 100000})

GONE_MIDDLE = DEEP.replace("deep2_", "gone2_")
LOG = crlf("File [%s/app/k.exe] was MOVED to [%s/hold/k.exe]" % (DEEP, DEEP),
           "File [%s/app/v.exe] was MOVED to [%s/hold/v.exe]" % (DEEP, GONE_MIDDLE),
           "File [%s/app/u.exe] was MOVED to [%s/gone/u.exe]" % (DEEP, DEEP),
           "File [%s/app/m.exe] was MOVED to [%s/hold/m.exe]" % (DEEP, DEEP))
case(name="deep folders: MISSING where the folder is there, UNREACHABLE where a folder is not",
     files={DEEP + "/app": DIR, "action.log": LOG, DEEP + "/hold/k.exe": "k"},
     keys=[(START, " "), (ASK, "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "MISSING: " + DEEP + "/hold/m.exe\n"
                 "UNREACHABLE: " + DEEP + "/gone/u.exe (" +
                 why("its folder " + DEEP + "/gone is not there") + ")\n"
                 "UNREACHABLE: " + GONE_MIDDLE + "/hold/v.exe (" +
                 why("its folder " + GONE_MIDDLE + "/hold is not there") + ")\n"
                 "Move file " + DEEP + "/app/k.exe ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 summary(kept=3, missing=1, unreachable=2)),
     status=0,
     after={"action.log": crlf("File [%s/app/k.exe] was MOVED to [%s/hold/k.exe]" % (DEEP, DEEP),
                               "File [%s/app/v.exe] was MOVED to [%s/hold/v.exe]" %
                               (DEEP, GONE_MIDDLE),
                               "File [%s/app/u.exe] was MOVED to [%s/gone/u.exe]" % (DEEP, DEEP)),
            "virus.old": LOG})

# The log's names are in the system's ANSI code page (here 1252: \xFC is ü).
# On a console they are shown as the operator knows them; wine draws its
# console in UTF-8 under a UTF-8 locale, which the normaliser reads back.
LOG = crlf("File [app/M\xfcller.doc] was MOVED to [hold/M\xfcller.doc]",
           "File [app/Stra\xdfe.txt] was RENAMED to [app/Stra\xdfe.vir]")
case(name="names outside ASCII are shown as the operator knows them and moved back",
     wine_only="the log's bytes name files in the ANSI code page",
     env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"},
     files={"action.log": LOG, "hold/M\xfcller.doc": "m", "app": DIR},
     keys=[(START, " "), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "MISSING: app/Stra\xdfe.vir\n"
                 "Move file app/M\xfcller.doc ?" + ASK + "y\nMoved\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, missing=1)),
     status=0,
     after={"action.log": b"", "virus.old": LOG, "hold/M\xfcller.doc": GONE,
            "app/M\xfcller.doc": "m"})

# Output that is not a console gets the log's bytes unchanged.
LOG = crlf("File [app/M\xfcller.doc] was MOVED to [hold/M\xfcller.doc]")
case(name="names outside ASCII go to output that is not a console as the log's bytes",
     console="keys-only",
     env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"},
     files={"action.log": LOG, "hold": DIR},
     keys=[(START, " ")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "MISSING: hold/M\xfcller.doc\n"
                 "Updating action.log\n.\n" +
                 summary(missing=1)),
     status=0,
     after={"action.log": b"", "virus.old": LOG})

# A pipe in action.log's place would hang the run before anything happened.
case(name="action.log as a pipe: refused at once, exit 3, nothing touched",
     native_only="a POSIX named pipe",
     files={"action.log": FIFO, "virus.id": crlf("a --> V:b (n)")},
     keys=[(START, " ")],
     transcript=(BANNER + "\nCannot open action.log: not a regular file\n"
                 "Nothing has been touched.\n"),
     status=3)

# A link planted at action.log while a question waits would make the rewrite
# write where it points. The rewrite refuses it: exit 3, the entries stay in
# virus.old for the next run, the file the link names is untouched.
LOG = crlf("File [app/a] was MOVED to [hold/a]")
case(name="a link planted at action.log during the run is never written through",
     native_only="a POSIX symbolic link",
     files={"action.log": LOG, "hold/a": "a", "app": DIR, "secret.txt": "precious"},
     keys=[(START, " "), (ASK, make_symlink("action.log", "secret.txt"), "s")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/a ?" + ASK + "s\n"
                 "Updating action.log\n.\n" +
                 not_placed("action.log", "a symbolic link, not a regular file") +
                 summary(kept=1, recorded=True)),
     status=3,
     after={"action.log": Symlink("secret.txt"), "virus.old": LOG,
            "OM_UNDO.NEW": LOG,
            "OM_UNDO.RUN": Journal("action.log", ("handed", "placing"))})


# ---------------------------------------------------------------------------
# Choosing the entries, running without questions, the record

# A folder given in another letter case selects what is under it (a path
# with a drive letter is a Windows path), a wildcard selects by name
# anywhere. The other entries are neither shown nor touched, a missing
# file's entry included, and stay in the log in their place.
LOG = crlf("File [D:share/Budget.XLS] was MOVED to [hold/b.xls]",
           "File [app/virus.exe] was MOVED to [hold/v.exe]",
           "File [app/gone.exe] was MOVED to [hold/gone.exe]",
           "File [app/sub/x.doc] was MOVED to [hold/x.doc]",
           "File [app/report.doc] was RENAMED to [app/report.vir]")
ARGS = ["--only", "d:\\SHARE", "--only", "*.doc"]
KEYS = [(START, " "), (ASK, "y"), (ASK, "y")]
TRANSCRIPT = (BANNER + "Reading file action.log\n.\n"
              "Rename file app/report.doc ?" + ASK + "y\nRenamed\n"
              "MISSING: hold/x.doc\n"
              "Move file D:share/Budget.XLS ?" + ASK + "y\nMoved\n"
              "Updating action.log\n.\n" + summary(restored=2, kept=2, missing=1))
AFTER = {"action.log": crlf("File [app/virus.exe] was MOVED to [hold/v.exe]",
                            "File [app/gone.exe] was MOVED to [hold/gone.exe]"),
         "virus.old": LOG, "hold/b.xls": GONE, "app/report.vir": GONE, "app/report.doc": "r"}
case(name="--only: a folder in another letter case and a wildcard; the rest untouched, in place",
     native_only="D: is the drive itself under wine (the case after this one)",
     args=["--only", "d:SHARE", "--only", "*.doc", "--drive", "D:=vol"],
     files={"action.log": LOG, "hold/b.xls": "b", "hold/v.exe": "v", "app/report.vir": "r",
            "vol/share": DIR},
     keys=KEYS, transcript=TRANSCRIPT, status=0,
     after=dict(AFTER, **{"vol/share/Budget.XLS": "b"}))

# Under wine the log's path and the folder given are Windows paths from the
# drive's root, as an operator gives them.
LOG = LOG.replace(b"D:share/", b"D:\\share\\")
case(name="--only under wine: a folder in another letter case and a wildcard",
     args=ARGS,
     files={"action.log": LOG, "hold/b.xls": "b", "hold/v.exe": "v", "app/report.vir": "r",
            "vol/share": DIR},
     wine_drives={"d": "vol"},
     keys=KEYS, transcript=TRANSCRIPT.replace("D:share/", "D:\\share\\"), status=0,
     after=dict(AFTER, **{"vol/share/Budget.XLS": "b", "virus.old": LOG}))

# A folder selects what lies under it, not what a ".." in a logged path
# climbs out of it to: srv/share/../other/evil.exe is a file of srv/other.
# A path that climbs back in is under it all the same.
LOG = crlf("File [srv/share/a.doc] was MOVED to [hold/a.doc]",
           "File [srv/share/../other/evil.exe] was MOVED to [hold/evil.exe]",
           "File [srv/other/../share/./b.doc] was RENAMED to [srv/share/b.vir]")
case(name="--yes --only a folder: a path that climbs out of it with .. is not selected",
     args=["--yes", "--only", "srv/share"], console="none",
     files={"action.log": LOG, "hold/a.doc": "a", "hold/evil.exe": "evil",
            "srv/share/b.vir": "b", "srv/other": DIR},
     keys=[],
     transcript=("Reading file action.log\n.\n"
                 "Rename file srv/other/../share/./b.doc ?\nRenamed\n"
                 "Move file srv/share/a.doc ?\nMoved\n"
                 "Updating action.log\n.\n" + summary(restored=2, kept=1)),
     status=0,
     after={"action.log": crlf("File [srv/share/../other/evil.exe] was MOVED to "
                               "[hold/evil.exe]"),
            "virus.old": LOG, "hold/a.doc": GONE, "srv/share/a.doc": "a",
            "srv/share/b.vir": GONE, "srv/share/b.doc": "b"})

# --exclude takes the real infections out of what --only chose, by the same
# rules (a folder, a file, a path's .. steps taken, so that a second spelling
# of the file is left out too): they are neither shown nor touched, and stay
# in the log in their place.
LOG = crlf("File [srv/share/a.doc] was MOVED to [hold/a.doc]",
           "File [srv/share/macro.doc] was MOVED to [hold/macro.doc]",
           "File [srv/share/tools/x.exe] was MOVED to [hold/x.exe]",
           "File [srv/share/b.doc] was RENAMED to [srv/share/b.vir]",
           "File [srv/share/sub/../macro.doc] was MOVED to [hold/macro2.doc]")
case(name="--yes --only a folder --exclude a file and a folder: those stay in the log untouched",
     args=["--yes", "--only", "srv/share", "--exclude", "srv/share/tools",
           "--exclude", "srv/share/macro.doc"], console="none",
     files={"action.log": LOG, "hold/a.doc": "a", "hold/macro.doc": "virus",
            "hold/x.exe": "x", "srv/share/b.vir": "b", "hold/macro2.doc": "virus 2",
            "srv/share/tools": DIR},
     keys=[],
     transcript=("Reading file action.log\n.\n"
                 "Rename file srv/share/b.doc ?\nRenamed\n"
                 "Move file srv/share/a.doc ?\nMoved\n"
                 "Updating action.log\n.\n" + summary(restored=2, kept=3)),
     status=0,
     after={"action.log": crlf("File [srv/share/macro.doc] was MOVED to [hold/macro.doc]",
                               "File [srv/share/tools/x.exe] was MOVED to [hold/x.exe]",
                               "File [srv/share/sub/../macro.doc] was MOVED to "
                               "[hold/macro2.doc]"),
            "virus.old": LOG, "hold/a.doc": GONE, "srv/share/a.doc": "a",
            "srv/share/b.vir": GONE, "srv/share/b.doc": "b"})

# Patterns add up; one pattern narrows: the spreadsheets under one share, as
# the manual's example gives it, and neither the share's other files, nor
# spreadsheets elsewhere, nor one a ".." takes out of the share (which the
# wildcard would reach, matched as written).
LOG = crlf("File [D:share/a.xls] was MOVED to [hold/a.xls]",
           "File [D:share/b.exe] was MOVED to [hold/b.exe]",
           "File [D:other/c.xls] was MOVED to [hold/c.xls]",
           "File [D:share/../secret/d.xls] was MOVED to [hold/d.xls]")
FILES = {"hold/a.xls": "a", "hold/b.exe": "b", "hold/c.xls": "c", "hold/d.xls": "d"}
for world, log, pattern, where, extra in (
        ("", LOG, "d:SHARE\\*.xls", "vol/",
         dict(native_only="D: is the drive itself under wine (the case after this one)",
              args=["--drive", "D:=vol"])),
        (" (under wine)", LOG.replace(b"D:", b"D:\\").replace(b"/", b"\\").replace(
            b"[hold\\", b"[hold/"), "D:\\SHARE\\*.xls", "vol/",
         dict(wine_drives={"d": "vol"}))):
    shown = "D:share/a.xls" if not world else "D:\\share\\a.xls"
    case(name="--yes --only one share's spreadsheets in one pattern: nothing else" + world,
         args=["--yes", "--only", pattern] + extra.pop("args", []), console="none",
         files=dict(FILES, **{"action.log": log, where + "share": DIR, where + "other": DIR,
                              where + "secret": DIR}),
         keys=[],
         transcript=("Reading file action.log\n.\n"
                     "Move file " + shown + " ?\nMoved\n"
                     "Updating action.log\n.\n" + summary(restored=1, kept=3)),
         status=0,
         after={"action.log": crlf(*log.decode("latin-1").split("\r\n")[1:-1]),
                "virus.old": log, "hold/a.xls": GONE, where + "share/a.xls": "a"},
         **extra)

LOG = crlf("File [app/a] was MOVED to [hold/a]")
case(name="--yes without --only is refused: exit 5, nothing touched",
     args=["--yes"], console="none", files={"action.log": LOG, "hold/a": "a"}, keys=[],
     transcript=("om_undo: --yes needs --only PATTERN (--only '*' for every entry); nothing was "
                 "run.\n\n" + USAGE),
     status=5, times_kept=True)

# A typo in --only selects nothing: a script learns it from the status, and
# nothing is touched, down to the times of the log and of virus.old.
case(name="--yes --only that selects nothing: exit 7, the log and virus.old untouched",
     args=["--yes", "--only", "ap/"], console="none",
     files={"action.log": LOG, "hold/a": "a", "virus.old": "an earlier run's log\r\n"}, keys=[],
     transcript=("Reading file action.log\n.\nNo entry in action.log is selected: nothing has "
                 "been touched, action.log is left as it was.\n"),
     status=7, times_kept=True)

# No log at all: nothing a pattern could select, which a script learns from
# the status, as for a typo.
case(name="--yes --only with no log at all: exit 7, said so, nothing made",
     args=["--yes", "--only", "*"], console="none", files={"hold/a": "a"}, keys=[],
     transcript="There is neither action.log nor virus.id here.\n", status=7, times_kept=True)

# Without a console, as from a script: every selected entry as under A, in
# each state a run meets, and status 6 for the one it could not look at.
# The files are spread over 100 folders of 100 (which also takes the run past
# the few folders it flushes one by one): under wine, looking up a name that
# is not there reads its whole folder, so 10000 in one folder would measure
# the emulator, at a cost that grows with the square of the count.
N = 10000
LINES, FILES, AFTER, SHOWN = [], {}, {}, []
for n in range(N):
    kind = n % 5
    d = "d%d/" % (n // 100)
    m, r, g, o, w = ("%s%s%d" % (d, k, n) for k in "mrgow")
    if kind == 0:    # moved back
        LINES.append("File [app/%s] was MOVED to [hold/%s]" % (m, m))
        FILES["hold/" + m] = m
        AFTER.update({"hold/" + m: GONE, "app/" + m: m})
        SHOWN.append("Move file app/%s ?\nMoved\n" % m)
    elif kind == 1:  # renamed back
        LINES.append("File [app/%s.dll] was RENAMED to [app/%s.vir]" % (r, r))
        FILES["app/%s.vir" % r] = r
        AFTER.update({"app/%s.vir" % r: GONE, "app/%s.dll" % r: r})
        SHOWN.append("Rename file app/%s.dll ?\nRenamed\n" % r)
    elif kind == 2:  # missing: its entry goes
        LINES.append("File [app/%s] was MOVED to [hold/%s]" % (g, g))
        SHOWN.append("MISSING: hold/%s\n" % g)
    elif kind == 3:  # not selected: stays as it is
        LINES.append("File [other/%s] was MOVED to [hold/%s]" % (o, o))
        FILES["hold/" + o] = o
    else:            # a file in the way is kept
        LINES.append("File [app/%s] was MOVED to [hold/%s]" % (w, w))
        FILES.update({"hold/" + w: w, "app/" + w: "newer"})
        AFTER.update({"hold/" + w: GONE, "app/" + w: w, "app/%s (1)" % w: "newer"})
        SHOWN.append("Move file app/%s ?\nMoved\n"
                     "The file that was in its place is kept as app/%s (1)\n" % (w, w))
LINES.append("File [app/u] was MOVED to [gone/u]")
SHOWN.append("UNREACHABLE: gone/u (" + why("its folder gone is not there") + ")\n")
LOG = crlf(*LINES)
case(name="--yes --only on 10000 entries of every state, without a console: exit 6 for one "
          "unreachable",
     args=["--yes", "--only", "app"], console="none",
     files=dict(FILES, **{"action.log": LOG, "other": DIR}), keys=[],
     exit_wait=300,  # some seconds natively, up to two minutes under wine
     transcript=("Reading file action.log\n" + "." * (N // 5 + 1) + "\n" +
                 "".join(reversed(SHOWN)) + "Updating action.log\n" + "." * (N // 5 + 1) +
                 "\n" + summary(restored=3 * N // 5, kept=N // 5 + 1, missing=N // 5,
                                unreachable=1)),
     status=6,
     after=dict(AFTER, **{"virus.old": LOG, "action.log": crlf(
         *[line for line in LINES if "[other/" in line or "[gone/" in line])}))

# --drive answers the drive-letter questions beforehand, for a preview and
# for a run without questions; a volume not given is skipped, and said so.
LOG = crlf("hold/x.exe --> SRV1:app/x.exe (n)",
           "hold/y.exe --> SRV2:app/y.exe")
NOT_GIVEN = "No --drive for SRV2: its entries stay in virus.id as they are.\n"
# The same runs in both worlds; only where D: leads differs: a folder --drive
# gives it, or under wine the drive itself.
for world, where, drive, extra in (
        ("", "vol/app", ["--drive", "D:=vol"],
         dict(native_only="D: is the drive itself under wine (the case after this one)")),
        (" (under wine)", "vol/app", [], dict(wine_drives={"d": "vol"}))):
    case(name="--list --drive: no question; a volume not given is skipped" + world,
         args=["--list", "--drive", "srv1=d"] + drive, console="none",
         files={"virus.id": LOG, "hold/x.exe": "x", "hold/y.exe": "y", where: DIR}, keys=[],
         transcript=(NOT_GIVEN + "virus.id, newest entry first:\n"
                     "RESTORE: move hold/x.exe back to D:app/x.exe\n"
                     "2 entries: 1 would be restored (0 of them keeping a file in the way), "
                     "0 missing, 0 unreachable, 0 not regular files, 0 blocked, "
                     "0 with their folder gone, 0 neither moves "
                     "nor renames.\n"),
         status=0, times_kept=True, **extra)

    case(name="--yes --drive: no question; a volume not given is left, its lines kept, exit 0" +
              world,
         args=["--yes", "--only", "*", "--drive", "SRV1=D"] + drive, console="none",
         files={"virus.id": LOG, "hold/x.exe": "x", "hold/y.exe": "y", where: DIR}, keys=[],
         transcript=("Reading file virus.id\n." + NOT_GIVEN + "\n"
                     "Move file D:app/x.exe ?\nMoved\n"
                     "Updating virus.id\n.\n" + summary(restored=1, kept=1)),
         status=0,
         after={"virus.id": crlf("hold/y.exe --> SRV2:app/y.exe"), "virus.old": LOG,
                "hold/x.exe": GONE, where + "/x.exe": "x"}, **extra)

# A log written on Windows, read here: its paths on a drive or a share are
# no local names (each was once one file name in the log's folder: every
# entry MISSING and dropped). Their entries stay, unreachable, unless
# --drive gives the drive the folder it is mounted at; below it "\" separates
# names. The path with no folder here keeps its entry as the log has it.
LOG = crlf("File [D:\\SHARE\\a.xls] was MOVED to [D:\\QUAR\\00000001.VIR]",
           "File [C:\\DATA\\b.xls] was MOVED to [D:\\QUAR\\00000002.VIR]",
           "File [\\\\SRV1\\SHARE\\c.xls] was MOVED to [D:\\QUAR\\00000003.VIR]")
NOT_HERE = "a Windows path on %s, which is no folder here"
NO_FOLDER = NOT_HERE % "drive %s" + " (--drive %s=FOLDER gives it the one it is mounted at)"
# Without --drive even the quarantine's paths name nothing here.
NOTHING_HERE = "".join("UNREACHABLE: D:\\QUAR\\0000000%d.VIR (%s)\n" %
                       (n, NO_FOLDER % ("D:", "D:")) for n in (3, 2, 1))
for given, drive, shown, after in (
        ("", [], NOTHING_HERE, {}),
        (" but for the drive given a folder", ["--drive", "D:=vol"],
         "UNREACHABLE: D:\\QUAR\\00000003.VIR (" + NOT_HERE % "a share" + ")\n"
         "UNREACHABLE: D:\\QUAR\\00000002.VIR (" + NO_FOLDER % ("C:", "C:") + ")\n"
         "Move file D:\\SHARE\\a.xls ?\nMoved\n",
         {"action.log": crlf(*LOG.decode("latin-1").split("\r\n")[1:-1]),
          "vol/QUAR/00000001.VIR": GONE, "vol/SHARE/a.xls": "a"})):
    case(name="--yes: a log written on Windows, its paths on drives and shares unreachable" +
         given,
         native_only="on Windows these are the system's own drives and shares",
         args=["--yes", "--only", "*"] + drive, console="none",
         files={"action.log": LOG, "vol/QUAR/00000001.VIR": "a", "vol/QUAR/00000002.VIR": "b",
                "vol/QUAR/00000003.VIR": "c", "vol/SHARE": DIR},
         keys=[],
         transcript=("Reading file action.log\n.\n" + shown + "Updating action.log\n.\n" +
                     summary(restored=len(drive) // 2, kept=3 - len(drive) // 2,
                             unreachable=3 - len(drive) // 2)),
         status=6,
         after=dict({"action.log": LOG, "virus.old": LOG}, **after))

# --list --csv: one row per entry, newest first, that a CSV reader gives
# back field for field: a comma, quotes and backslashes in a path, and a
# control byte, which only a console sees escaped.
ODD = 'app/a,b "c" \\d\x07.txt'
LOG = crlf("File [%s] was MOVED to [hold/odd]" % ODD,
           "File [app/2] was MOVED to [gone/2]",
           "File [app/3] was RENAMED to [app/3.vir]",
           "File [app/4] was SCANNED at [hold/4]")
ROWS = [["state", "kind", "original path", "quarantined path", "reason", "code"],
        ["not-asked", "other", "app/4", "hold/4", "neither a move nor a rename", "not-asked"],
        ["blocked", "rename", "app/3", "app/3.vir", "File exists", "exists"],
        ["unreachable", "move", "app/2", "gone/2", "its folder gone is not there", "folder-gone"],
        ["restore", "move", ODD, "hold/odd", "", ""]]


def csv_rows_are(rows):
    def check(transcript: str) -> list:
        got = list(csv.reader(io.StringIO(transcript, newline="")))
        return [] if got == rows else ["the CSV reads back as %r" % got]
    return check


def csv_text(rows, end="\n") -> str:
    """The rows as the transcript shows them: each row's CR LF is LF there,
    as the normaliser takes the terminal's line ends, and CR LF on a console
    (where the terminal adds a CR of its own)."""
    out = io.StringIO(newline="")
    csv.writer(out, lineterminator=end).writerows(rows)
    return out.getvalue()


case(name="--list --csv to a pipe: every byte kept, read back by a CSV reader as the plan",
     native_only="a control byte and a backslash in a file name",
     args=["--list", "--csv"], console="none",
     files={"action.log": LOG, "hold/odd": "o", "app/3.vir": "3", "app/3": "in the way",
            "hold/4": "4"}, keys=[],
     transcript=csv_text(ROWS), check=csv_rows_are(ROWS), status=0, times_kept=True)

case(name="--list --csv on a console: a control byte is shown escaped",
     native_only="a control byte and a backslash in a file name",
     args=["--list", "--csv", "--only", "app/a*"],
     files={"action.log": LOG, "hold/odd": "o", "app": DIR}, keys=[],
     transcript=csv_text([ROWS[0], ["restore", "move", ODD.replace("\x07", "\\x07"),
                                    "hold/odd", "", ""]], end="\r\n"),
     status=0, times_kept=True)

# The same in both worlds: a Windows path with backslashes, a comma and
# quotes (a name no Windows folder can hold, so its file is not there), and
# a comma in a quarantined name. A line break cannot be in a path: the log's
# lines end at LF and every CR is dropped from them. An entry whose folder
# is gone has a state of its own, and the reason.
ODD = 'app\\a,b "c".txt'
LOG = crlf("File [%s] was MOVED to [hold/odd]" % ODD,
           "File [app/d.txt] was MOVED to [hold/gone, too]",
           "File [nodir/e.txt] was MOVED to [hold/e]")
ROWS = [ROWS[0],
        ["folder-gone", "move", "nodir/e.txt", "hold/e", "the folder nodir is not there",
         "folder-gone"],
        ["missing", "move", "app/d.txt", "hold/gone, too", "", ""],
        ["restore", "move", ODD, "hold/odd", "", ""]]
case(name="--list --csv: backslashes, a comma and quotes read back by a CSV reader as the plan",
     args=["--list", "--csv"], console="none",
     files={"action.log": LOG, "hold/odd": "o", "hold/e": "e", "app": DIR}, keys=[],
     transcript=csv_text(ROWS), check=csv_rows_are(ROWS), status=0, times_kept=True)

# A path that starts as a formula would ("=", "+", "-", "@") is written as
# the same file from "./" (".\" on Windows), so that a spreadsheet opening
# the plan shows it rather than evaluating it; so is one that starts so after
# "./" of its own, so that no two paths share a cell. Other paths, a formula
# character further in included, are as they are.
LOG = crlf("File [=SUM(1+1).txt] was MOVED to [hold/1]",
           "File [+2.txt] was MOVED to [hold/2]",
           "File [-3.txt] was MOVED to [hold/3]",
           "File [@4.txt] was RENAMED to [@4.vir]",
           "File [./=5.txt] was MOVED to [hold/5]",
           "File [app/=6.txt] was MOVED to [-hold/6]")
for world, here, extra in (
        ("", "./", dict(native_only="a relative path starts with ./ here")),
        (" (under wine)", ".\\", dict(wine_only="a relative path starts with .\\ there"))):
    rows = [ROWS[0],
            ["restore", "move", "app/=6.txt", here + "-hold/6", "", ""],
            ["restore", "move", here + "./=5.txt", "hold/5", "", ""],
            ["restore", "rename", here + "@4.txt", here + "@4.vir", "", ""],
            ["restore", "move", here + "-3.txt", "hold/3", "", ""],
            ["restore", "move", here + "+2.txt", "hold/2", "", ""],
            ["restore", "move", here + "=SUM(1+1).txt", "hold/1", "", ""]]
    case(name="--list --csv: a path that starts as a formula would is written from " + here +
              world,
         args=["--list", "--csv"], console="none",
         files={"action.log": LOG, "hold/1": "1", "hold/2": "2", "hold/3": "3", "@4.vir": "4",
                "hold/5": "5", "-hold/6": "6", "app": DIR}, keys=[],
         transcript=csv_text(rows), check=csv_rows_are(rows), status=0, times_kept=True,
         **extra)

# ---------------------------------------------------------------------------
# A plan (--plan): the rows of a --list --csv an operator kept, restored
# exactly; and what a run without questions did, for a program (--csv,
# --json), with the run's text on standard error.

OUTCOME_HEADER = ["outcome", "kind", "original path", "quarantined path", "kept as", "reason",
                  "code"]
LOG = crlf("File [app/a] was MOVED to [hold/a]",
           "File [app/b] was MOVED to [hold/b]",
           "File [app/c] was RENAMED to [app/c.vir]",
           "File [app/d] was MOVED to [hold/d]",
           "File [app/g] was MOVED to [hold/g]")
# The preview before the operator deleted a's row (a real infection), and
# before a file came to b's place; g's file has gone since.
PLAN = csv_text([ROWS[0],
                 ["restore", "move", "app/g", "hold/g", "", ""],
                 ["restore", "move", "app/d", "hold/d", "", ""],
                 ["restore", "rename", "app/c", "app/c.vir", "", ""],
                 ["restore", "move", "app/b", "hold/b", "", ""]], end="\r\n").encode()
PLAN_FILES = {"action.log": LOG, "hold/a": "a", "hold/b": "b", "app/b": "newer b",
              "app/c.vir": "c", "hold/d": "d", "hold": DIR}
ROWS = [OUTCOME_HEADER,
        ["left", "move", "app/g", "hold/g", "", "its state is now missing, where the plan says "
         "restore", "state-changed"],
        ["restored", "move", "app/d", "hold/d", "", "", ""],
        ["restored", "rename", "app/c", "app/c.vir", "", "", ""],
        ["left", "move", "app/b", "hold/b", "", "its state is now restore-keeping, where the "
         "plan says restore", "state-changed"]]
case(name="--plan: exactly the rows kept; a row whose entry changed is left; outcomes as CSV",
     args=["--plan", "plan.csv", "--csv"], console="none",
     files=dict(PLAN_FILES, **{"plan.csv": PLAN}), keys=[],
     transcript=csv_text(ROWS), check=csv_rows_are(ROWS),
     errors=("Reading file action.log\n.\n"
             "LEFT: app/g (from hold/g): its state is now missing, where the plan says restore\n"
             "Move file app/d ?\nMoved\n"
             "Rename file app/c ?\nRenamed\n"
             "LEFT: app/b (from hold/b): its state is now restore-keeping, where the plan says "
             "restore\n"
             "Updating action.log\n.\n" + summary(restored=2, kept=3)),
     status=6,
     after={"action.log": crlf("File [app/a] was MOVED to [hold/a]",
                               "File [app/b] was MOVED to [hold/b]",
                               "File [app/g] was MOVED to [hold/g]"),
            "virus.old": LOG, "hold/d": GONE, "app/d": "d", "app/c.vir": GONE, "app/c": "c"})

case(name="--plan with bad quoting: refused, exit 3, nothing touched",
     args=["--plan", "plan.csv"], console="none",
     files=dict(PLAN_FILES, **{"plan.csv": PLAN + b'restore,move,"app/a,hold/a,,\r\n'}), keys=[],
     transcript=("\nCannot use the plan plan.csv: line 6: a quoted field is never closed.\n"
                 "Nothing has been touched.\n"),
     status=3, times_kept=True)


def json_lines_are(objects, raw_names=()):
    """The output read as JSON Lines is `objects`; each of `raw_names`
    (bytes) is among the names, given back by surrogateescape."""
    def check(transcript: str) -> list:
        try:
            got = [json.loads(line) for line in transcript.splitlines()]
        except ValueError as e:
            return ["not JSON Lines: %s" % e]
        problems = [] if got == objects else ["the JSON Lines read as %r" % got]
        names = {o.get("original", "").encode("utf-8", "surrogateescape") for o in got}
        problems += ["%r not given back" % n for n in raw_names if n not in names]
        return problems
    return check


# A name that is not UTF-8 (Latin-1 "ü") comes through as \udcfc, and a
# UTF-8 one as its character; the plan comes on standard input.
NAMES = crlf(b"File [app/\xfcber.doc] was MOVED to [hold/u]",
             b"File [app/\xc3\xa9t\xc3\xa9.doc] was MOVED to [hold/e]",
             "File [app/x] was MOVED to [gone/x]")
OBJECTS = [{"outcome": "unreachable", "kind": "move", "original": "app/x", "quarantined": "gone/x",
            "kept_as": "", "reason": "its folder gone is not there", "code": "folder-gone"},
           {"outcome": "restored", "kind": "move", "original": "app/\u00e9t\u00e9.doc",
            "quarantined": "hold/e", "kept_as": "", "reason": "", "code": ""},
           {"outcome": "restored", "kind": "move", "original": "app/\udcfcber.doc",
            "quarantined": "hold/u", "kept_as": "", "reason": "", "code": ""},
           {"counts": {"restored": 2, "dropped": 0, "kept_in_log": 1, "missing": 0,
                       "unreachable": 1, "failed": 0, "left": 0},
            "run_id": "fleet-7", "status": 6}]
case(name="--plan - --json: outcomes as JSON Lines, a name not UTF-8 given back byte for byte",
     native_only="a file name that is not UTF-8",
     args=["--plan", "-", "--json", "--run-id", "fleet-7"], console="none",
     stdin=csv_text([["state", "kind", "original path", "quarantined path", "reason", "code"],
                     ["unreachable", "move", "app/x", "gone/x", "", ""],
                     ["restore", "move", "app/\u00c3\u00a9t\u00c3\u00a9.doc", "hold/e", "", ""],
                     ["restore", "move", "app/\u00fcber.doc", "hold/u", "", ""]],
                    end="\r\n").encode("latin-1"),
     files={"action.log": NAMES, "hold/u": "u", "hold/e": "e", "app": DIR}, keys=[],
     transcript=(
         '{"outcome":"unreachable","kind":"move","original":"app/x","quarantined":"gone/x",'
         '"kept_as":"","reason":"its folder gone is not there","code":"folder-gone"}\n'
         '{"outcome":"restored","kind":"move","original":"app/\\u00e9t\\u00e9.doc",'
         '"quarantined":"hold/e","kept_as":"","reason":"","code":""}\n'
         '{"outcome":"restored","kind":"move","original":"app/\\udcfcber.doc",'
         '"quarantined":"hold/u","kept_as":"","reason":"","code":""}\n'
         '{"counts":{"restored":2,"dropped":0,"kept_in_log":1,"missing":0,"unreachable":1,'
         '"failed":0,"left":0},"run_id":"fleet-7","status":6}\n'),
     check=json_lines_are(OBJECTS, [b"app/\xfcber.doc", "app/\u00e9t\u00e9.doc".encode()]),
     errors=("Reading file action.log\n.\n"
             "UNREACHABLE: gone/x (" + why("its folder gone is not there") + ")\n"
             "Move file app/\u00c3\u00a9t\u00c3\u00a9.doc ?\nMoved\n"
             "Move file app/\u00fcber.doc ?\nMoved\n"
             "Updating action.log\n.\n" + summary(restored=2, kept=1, unreachable=1, run_id="fleet-7")),
     status=6,
     after={"action.log": crlf("File [app/x] was MOVED to [gone/x]"), "virus.old": NAMES,
            "hold/u": GONE, os.fsdecode(b"app/\xfcber.doc"): "u", "hold/e": GONE,
            "app/\u00e9t\u00e9.doc": "e"})

LOG = crlf("File [app/a] was MOVED to [hold/a]",
           "File [app/k] was SCANNED at [hold/k]")
case(name="--list --json: a line per entry and one with the counts, read by a JSON reader",
     args=["--list", "--json"], console="none",
     files={"action.log": LOG, "hold/a": "a", "hold/k": "k", "app": DIR}, keys=[],
     transcript=(
         '{"state":"not-asked","kind":"other","original":"app/k","quarantined":"hold/k",'
         '"reason":"neither a move nor a rename","code":"not-asked"}\n'
         '{"state":"restore","kind":"move","original":"app/a","quarantined":"hold/a",'
         '"reason":"","code":""}\n'
         '{"counts":{"entries":2,"selected":2,"restore":1,"restore-keeping":0,"missing":0,'
         '"unreachable":0,"not-a-file":0,"blocked":0,"not-asked":1,"folder-gone":0}}\n'),
     status=0, times_kept=True)


# The record: what this run did is added to what earlier runs left, each
# outcome on its line, with the counts.
LOG = crlf("File [app/way.exe] was MOVED to [hold/way.exe]",
           "File [app/b.dll] was RENAMED to [app/b.vir]",
           "File [app/n.exe] was MOVED to [hold/n.exe]",
           "File [app/m.exe] was MOVED to [hold/m.exe]",
           "File [app/s.exe] was MOVED to [hold/s.exe]")
case(name="the record: every outcome of a run added to an earlier run's",
     files={"action.log": LOG, "hold/way.exe": "way", "app/way.exe": "in the way",
            "app/b.vir": "b", "app/b.dll": "a new b", "hold/n.exe": "n", "hold/s.exe": "s",
            "OM_UNDO.LOG": "an earlier run's lines\r\n"},
     keys=[(START, " "), (ASK, "s"), (ASK, "n"), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file app/s.exe ?" + ASK + "s\n"
                 "MISSING: hold/m.exe\n"
                 "Move file app/n.exe ?" + ASK + "n\n"
                 "Rename file app/b.dll ?" + blocked_said("renamed", "File exists") + ASK +
                 "y\nNot renamed: " + why("File exists") + "\n"
                 "Move file app/way.exe ?" + kept_said("app/way (1).exe") + ASK + "y\nMoved\n"
                 "The file that was in its place is kept as app/way (1).exe\n"
                 "Updating action.log\n.\n" +
                 summary(restored=1, dropped=1, kept=2, missing=1, failed=1)),
     status=0,
     after={"action.log": crlf("File [app/b.dll] was RENAMED to [app/b.vir]",
                               "File [app/s.exe] was MOVED to [hold/s.exe]"),
            "virus.old": LOG, "hold/way.exe": GONE, "app/way.exe": "way",
            "app/way (1).exe": "in the way", "hold/n.exe": "n",
            "OM_UNDO.LOG": Record(
                "an earlier run's lines\n\n" + heading() +
                "SKIPPED: app/s.exe (the file stays at hold/s.exe, and its entry)\n"
                "MISSING: hold/m.exe (the entry of app/m.exe dropped)\n"
                "DROPPED: app/n.exe (its entry; the file stays at hold/n.exe)\n"
                "FAILED: app/b.dll (from app/b.vir): File exists\n"
                "RESTORED: app/way.exe (moved back from hold/way.exe)\n"
                "KEPT ASIDE: app/way (1).exe (the file that was at app/way.exe)\n"
                "Restored 1, dropped 1, kept in the log 2, missing 1, unreachable 0, failed 1.\n")})

# A run without questions with its quarantine not mounted restores nothing,
# and says so in the record and its table all the same: the run's id, who,
# where, and each entry looked at.
LOG = crlf("File [app/a] was MOVED to [gone/a]",
           "File [app/b] was RENAMED to [gone/b.vir]")
case(name="--yes with the quarantine gone: exit 6, recorded in OM_UNDO.LOG and OM_UNDO.CSV",
     args=["--yes", "--only", "app", "--run-id", "fleet-1"], console="none",
     files={"action.log": LOG, "app": DIR}, keys=[],
     transcript=("Reading file action.log\n.\n"
                 "UNREACHABLE: gone/b.vir (" + why("its folder gone is not there") + ")\n"
                 "UNREACHABLE: gone/a (" + why("its folder gone is not there") + ")\n"
                 "Updating action.log\n.\n" +
                 summary(kept=2, unreachable=2, run_id="fleet-1")),
     status=6,
     after={"action.log": LOG, "virus.old": LOG,
            "OM_UNDO.LOG": Record(
                heading(run_id="fleet-1") +
                "UNREACHABLE: gone/b.vir (the entry of app/b stays): its folder gone is not there\n"
                "UNREACHABLE: gone/a (the entry of app/a stays): its folder gone is not there\n"
                "Restored 0, dropped 0, kept in the log 2, missing 0, unreachable 2, failed 0.\n"),
            "OM_UNDO.CSV": Record(
                "run id,time,host,user,folder,version,command line,outcome,kind,original path,"
                "quarantined path,kept as,reason,code\n"
                "fleet-1,TIME,<ANY>,om_undo --yes --only app --run-id fleet-1,unreachable,rename,"
                "app/b,gone/b.vir,,its folder gone is not there,folder-gone\n"
                "fleet-1,TIME,<ANY>,om_undo --yes --only app --run-id fleet-1,unreachable,move,"
                "app/a,gone/a,,its folder gone is not there,folder-gone\n")})

# ---------------------------------------------------------------------------
# Links on a restore's way that another user could have put there. Alice's
# file srv/alice/docs/passwd was quarantined; srv/alice is hers, and she has
# made docs a link to a folder of root's (standing in for /etc). Run as
# root, a restore through it would put her file in root's folder under the
# name of root's own file, and keep root's aside. Her link on the quarantine
# side would make root move a file of root's into her folder. Neither is
# followed: the entry stays in the log, and says why, as a failed restore.
ATTACKER = 65534  # nobody
REFUSED = "srv/alice/%s is a link that another user could have put there"
for side, log, files, link in (
        ("the original place", crlf("File [srv/alice/docs/passwd] was MOVED to [q/passwd]"),
         {"q/passwd": "alice's"}, "docs"),
        ("the quarantine", crlf("File [srv/alice/docs/passwd] was MOVED to [srv/alice/q/passwd]"),
         {"srv/alice/docs": DIR}, "q")):
    case(name="--yes: a link of another user's on " + side + "'s way is not followed",
         native_only="POSIX owners", args=["--yes", "--only", "srv/alice"], console="none",
         files=dict(files, **{"action.log": log, "srv/alice/" + link: Symlink("../../root"),
                              "root/passwd": "root's"}),
         owners=dict.fromkeys(["srv/alice", "srv/alice/" + link] +
                              [p for p in files if p.startswith("q/")], ATTACKER),
         keys=[],
         transcript=("Reading file action.log\n.\n"
                     "Move file srv/alice/docs/passwd ?\n"
                     "Not moved: " + REFUSED % link + "\n"
                     "Updating action.log\n.\n" + summary(kept=1, failed=1)),
         status=6,
         after={"virus.old": log,
                "OM_UNDO.LOG": Record(
                    heading() +
                    "FAILED: srv/alice/docs/passwd (from " + log.decode().split("[")[2][:-3] +
                    "): " + REFUSED % link + "\n"
                    "Restored 0, dropped 0, kept in the log 1, missing 0, unreachable 0, "
                    "failed 1.\n")})

# The preview says so, and the question before the key; a link of root's in
# a folder of root's that no one else may write is followed as ever.
LOG = crlf("File [srv/alice/docs/passwd] was MOVED to [q/passwd]",
           "File [srv/ops/docs/notes] was MOVED to [q/notes]")
FILES = {"action.log": LOG, "q/passwd": "alice's", "q/notes": "notes",
         "srv/alice/docs": Symlink("../../root"), "srv/ops/docs": Symlink("../../root"),
         "root/passwd": "root's"}
OWNERS = {"srv/alice": ATTACKER, "srv/alice/docs": ATTACKER}
case(name="--list: a link of another user's on the way is BLOCKED, one of root's followed",
     native_only="POSIX owners", args=["--list"], console="none", files=FILES, owners=OWNERS,
     keys=[],
     transcript=("action.log, newest entry first:\n"
                 "RESTORE: move q/notes back to srv/ops/docs/notes\n"
                 "BLOCKED: move q/passwd back to srv/alice/docs/passwd (" + REFUSED % "docs" +
                 ")\n"
                 "2 entries: 1 would be restored (0 of them keeping a file in the way), 0 "
                 "missing, 0 unreachable, 0 not regular files, 1 blocked, 0 with their folder "
                 "gone, 0 neither moves nor renames.\n"),
     status=0, times_kept=True)
case(name="a link of another user's on the way: said at the question, not followed on Y",
     native_only="POSIX owners", files=FILES, owners=OWNERS,
     keys=[(START, " "), (ASK, "y"), (ASK, "y")],
     transcript=(BANNER + "Reading file action.log\n.\n"
                 "Move file srv/ops/docs/notes ?" + ASK + "y\nMoved\n"
                 "Move file srv/alice/docs/passwd ?" + blocked_said("moved", REFUSED % "docs") +
                 ASK + "y\nNot moved: " + REFUSED % "docs" + "\n"
                 "Updating action.log\n.\n" + summary(restored=1, kept=1, failed=1)),
     status=0,
     after={"action.log": crlf("File [srv/alice/docs/passwd] was MOVED to [q/passwd]"),
            "virus.old": LOG, "q/notes": GONE, "root/notes": "notes"})

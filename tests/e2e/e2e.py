#!/usr/bin/env python3
"""End-to-end tests of om_undo: the built binary in a pseudo-terminal, keys
typed one at a time, the whole transcript, the exit status and the files
compared with what each case in cases.py expects.

    python3 tests/e2e/e2e.py --binary build/om_undo [--runner CMD ...]
                             [--work DIR] [--normaliser FILE] [--wine-prefix DIR]
                             [-k TEXT] [--id ID] [--keep]
    python3 tests/e2e/e2e.py --list-ids

Each case has an id made of its name (--list-ids prints them, one a line,
with the shared resources it needs after a tab): the build registers every
case as a test of its own, so that ctest spreads them over the processors.

--runner puts a command in front of the binary (e.g. `--runner wine` for
another system's build; `--runner env WINEDEBUG=-all wine`). Such a run skips
the cases marked native only and accepts any system reason where a case
names one. --normaliser names a Python file defining
`normalise(raw: bytes) -> bytes`, which turns the terminal's raw output into
the tool's text (the default only turns the terminal's CR LF back into LF);
it may also set RAW_WAIT_SECONDS and TERMINAL_COLUMNS (the width the
pseudo-terminal is given). --wine-prefix names the prefix the runner's wine
uses: the cases that move a file back to a drive letter map their letters
there, and run only when it is given.
"""

import argparse
import os
import re
import runpy
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cases  # noqa: E402
import harness  # noqa: E402


MARKER = ".om_undo-e2e-work"  # marks a work folder as this suite's own
SKIPPED = 77  # every case selected was skipped (ctest's SKIP_RETURN_CODE)


def case_ids(names):
    """A short id for each name: lower case letters, digits and hyphens,
    made unique by a number where two names would give the same."""
    ids = []
    for name in names:
        base = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")[:60].rstrip("-")
        new, n = base, 2
        while new in ids:
            new, n = "%s-%d" % (base, n), n + 1
        ids.append(new)
    return ids


# What the tool draws in place on a terminal (a long copy's progress): from
# the start of the line, then the rest of the line cleared. It is erased
# before anything else is written, so it is no part of the tool's text.
IN_PLACE = re.compile(rb"\r[^\r\n\x1b]*\x1b\[K")


def native_normalise(raw: bytes) -> bytes:
    # The terminal turns each LF the tool writes into CR LF (ONLCR).
    return IN_PLACE.sub(b"", raw).replace(b"\r\n", b"\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", help="the om_undo to test")
    parser.add_argument("--runner", action="extend", nargs="+", default=[], metavar="WORD",
                        help="command put in front of the binary, one argument per word "
                             "(a word starting with '-' as --runner=WORD)")
    parser.add_argument("--work", help="folder for the scratch folders (emptied); default: "
                                       "a new temporary folder")
    parser.add_argument("--normaliser", metavar="FILE",
                        help="Python file with normalise(raw: bytes) -> bytes")
    parser.add_argument("--wine-prefix", metavar="DIR",
                        help="the runner's wine prefix, where drive letters are mapped")
    parser.add_argument("-k", dest="only", action="append", default=[], metavar="TEXT",
                        help="run only the cases whose name contains TEXT")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders")
    parser.add_argument("--id", dest="ids", action="append", default=[],
                        help="run only the case with this id (see --list-ids)")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    parser.add_argument("--list-ids", action="store_true",
                        help="list the cases' ids, each with the resources it shares, and stop")
    args = parser.parse_args()

    ids = case_ids([c.name for c in cases.CASES])
    if args.list_ids:
        for case_id, c in zip(ids, cases.CASES):
            # Cases that map drive letters share the wine prefix's.
            print(case_id + ("\twine_drives" if c.wine_drives else ""))
        return 0
    unknown = set(args.ids) - set(ids)
    if unknown:
        print("e2e: no case with the id " + ", ".join(sorted(unknown)), file=sys.stderr)
        return 2
    selected = [c for case_id, c in zip(ids, cases.CASES)
                if (not args.only or any(t.lower() in c.name.lower() for t in args.only))
                and (not args.ids or case_id in args.ids)]
    if args.list:
        for c in selected:
            print(c.name + ("  [native only]" if c.native_only else "") +
                  ("  [wine only]" if c.wine_only else ""))
        return 0

    if not args.binary:
        parser.error("--binary is needed to run cases")
    binary = os.path.abspath(args.binary)
    if not os.path.isfile(binary):
        print("e2e: no binary at " + binary, file=sys.stderr)
        return 2
    runner = args.runner
    settings = harness.Settings(command=runner + [binary], native=not runner,
                                normalise=native_normalise, wine_prefix=args.wine_prefix)
    if runner or os.environ.get("OM_UNDO_SANITIZED"):
        # An emulator or a sanitizer is several times slower, and the cases
        # run side by side: a prompt or an end takes longer to come. A
        # longer wait costs nothing where the tool is working as it should.
        settings.prompt_wait = settings.exit_wait = 60.0
    if args.normaliser:
        hook = runpy.run_path(args.normaliser)
        settings.normalise = hook["normalise"]
        settings.raw_wait = hook.get("RAW_WAIT_SECONDS", settings.raw_wait)
        settings.columns = hook.get("TERMINAL_COLUMNS", settings.columns)

    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="om_undo-e2e-")
    marker = os.path.join(work, MARKER)
    if os.path.isdir(work) and os.listdir(work) and not os.path.exists(marker):
        # Emptied at every run: only a folder this suite made, or an empty one.
        print("e2e: %s is not empty and was not made by this suite; not emptying it" % work,
              file=sys.stderr)
        return 2
    harness.wipe(work)
    os.makedirs(work)
    open(marker, "w").close()

    passed = failed = skipped = retried = 0
    started = time.monotonic()
    for case in selected:
        t0 = time.monotonic()
        try:
            verdict, details = harness.run_case(case, settings, work, args.keep)
            if verdict != "PASS" and not settings.native:
                # Under an emulator a run now and then loses a key or fails
                # to start when the machine is busy; a case fails only when
                # it fails twice. The first failure is shown all the same.
                print("RETRY %s (%.2fs), once, as the emulator may have stumbled:"
                      % (case.name, time.monotonic() - t0), flush=True)
                for detail in details:
                    print("      " + detail.replace("\n", "\n      "), flush=True)
                retried += 1
                t0 = time.monotonic()
                verdict, details = harness.run_case(case, settings, work, args.keep)
        except harness.Skip as skip:
            print("SKIP  %s: %s" % (case.name, skip), flush=True)
            skipped += 1
            continue
        print("%s  %s (%.2fs)" % (verdict, case.name, time.monotonic() - t0), flush=True)
        for detail in details:
            print("      " + detail.replace("\n", "\n      "), flush=True)
        if verdict == "PASS":
            passed += 1
        else:
            failed += 1
    if not failed and not args.keep:
        harness.wipe(work)
    print("(%.1fs)" % (time.monotonic() - started))
    summary = "%d passed, %d failed" % (passed, failed)
    if skipped:
        summary += ", %d skipped" % skipped
    if retried:
        summary += ", %d retried under the emulator" % retried
    print(summary)
    if failed:
        return 1
    return SKIPPED if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main())

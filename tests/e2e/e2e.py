#!/usr/bin/env python3
"""End-to-end tests of om_undo: the built binary in a pseudo-terminal, keys
typed one at a time, the whole transcript, the exit status and the files
compared with what each case in cases.py expects.

    python3 tests/e2e/e2e.py --binary build/om_undo [--runner CMD ...]
                             [--work DIR] [--normaliser FILE] [--wine-prefix DIR]
                             [-k TEXT] [--keep]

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


# What the tool draws in place on a terminal (a long copy's progress): from
# the start of the line, then the rest of the line cleared. It is erased
# before anything else is written, so it is no part of the tool's text.
IN_PLACE = re.compile(rb"\r[^\r\n\x1b]*\x1b\[K")


def native_normalise(raw: bytes) -> bytes:
    # The terminal turns each LF the tool writes into CR LF (ONLCR).
    return IN_PLACE.sub(b"", raw).replace(b"\r\n", b"\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the om_undo to test")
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
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    args = parser.parse_args()

    selected = [c for c in cases.CASES
                if not args.only or any(t.lower() in c.name.lower() for t in args.only)]
    if args.list:
        for c in selected:
            print(c.name + ("  [native only]" if c.native_only else "") +
                  ("  [wine only]" if c.wine_only else ""))
        return 0

    binary = os.path.abspath(args.binary)
    if not os.path.isfile(binary):
        print("e2e: no binary at " + binary, file=sys.stderr)
        return 2
    runner = args.runner
    settings = harness.Settings(command=runner + [binary], native=not runner,
                                normalise=native_normalise, wine_prefix=args.wine_prefix)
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
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

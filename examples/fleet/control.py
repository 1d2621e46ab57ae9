#!/usr/bin/env python3
"""The control machine's side of the fleet playbooks: the script each
server runs, one table of what om_undo would restore on every server, and
the reports. The playbooks run it; each step reads JSON on standard input.

  control.py calls  --dir DIR   writes each server's call script (below)
  control.py merge  --dir DIR   puts the previews into the table
  control.py report --dir DIR   writes the reports

DIR (fleet/ beside the playbooks unless om_undo_fleet_dir says otherwise):
  plan.csv        the table: a `host` column, then the columns and rows
                  `om_undo --list --csv --utf8` wrote on that host. The
                  operator deletes the rows to leave alone; restore.yml
                  restores the rows that remain, and nothing else.
  previews/HOST.csv   each server's preview as it came, byte for byte.
  previews.json   what each server's latest preview said.
  calls/STEP/HOST.sh or .ps1   the script Ansible ran there, as it ran.
  reports/HOST.txt, reports/summary.txt   written by `report`.
  records/HOST.csv   each server's OM_UNDO.CSV, as `report` last read it.

A call script runs om_undo in the server's log folder and prints what came
back framed in lines Ansible carries unchanged whatever the connection
(base64: the bytes of om_undo's output, which need not be UTF-8):
  om_undo-output: BASE64   what om_undo wrote on standard output
  om_undo-said: BASE64     what it wrote on standard error, for a person
  om_undo-record: BASE64   the server's OM_UNDO.CSV (step record)
and ends with om_undo's exit status. A plan goes into the script itself, so
that no command line limits its size. POSIX servers run it with sh (no
Python needed there); Windows servers with PowerShell, through
files/om_undo_call.ps1, which Invoke-OmUndoFleet.ps1 uses too.

Names are kept byte for byte: a server's file names need not be UTF-8 (a
Linux server's Latin-1 names), so text is read and written as UTF-8 with
Python's surrogateescape, which gives each stray byte back unchanged.
Standard library only: it runs with the Python that runs Ansible.
"""

import argparse
import base64
import csv
import io
import json
import os
import re
import sys
import tempfile
from typing import Dict, List, Optional, Tuple

BOM = "\ufeff"
ENC = {"encoding": "utf-8", "errors": "surrogateescape"}
HERE = os.path.dirname(os.path.abspath(__file__))

# What each exit status of om_undo means after a restore, and what to do.
STATUS = {
    0: ("every approved entry is back", "nothing"),
    3: ("NEEDS A PERSON: the log, the plan or the run's journal could not be read or trusted",
        "look at the server (om_undo's words are below); nothing was restored"),
    6: ("some approved entries are not back (listed below)",
        "look at each entry not back: mount or make what it needs, then preview and restore "
        "this server again"),
    7: ("nothing to do: no approved row matches an entry any more (restored already, or "
        "changed since the preview)", "nothing; preview again to see what is left"),
    8: ("BUSY: another om_undo run is working in the folder (asked again until the retries "
        "ran out)", "restore it again later: ansible-playbook restore.yml --limit HOST"),
}
# And after a preview, where the server gets no rows.
PREVIEW = {
    3: "NEEDS A PERSON: om_undo cannot read or trust the log (its words are below); no rows",
    8: "BUSY: another om_undo run is working in the folder (asked again until the retries ran "
       "out); no rows: preview it again later (--limit HOST)",
}


# -- files --

def decode(data: bytes) -> str:
    text = data.decode(**ENC)
    return text[1:] if text.startswith(BOM) else text


def read_csv(text: str) -> List[List[str]]:
    return [row for row in csv.reader(io.StringIO(text, newline=""), strict=True) if row]


def csv_text(rows: List[List[str]]) -> str:
    out = io.StringIO(newline="")
    csv.writer(out, lineterminator="\r\n").writerows(rows)
    return out.getvalue()


def write_atomic(path: str, data: bytes, mode: int = 0o600) -> None:
    """Writes the whole file under another name first: a play cut short
    never leaves half a table."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, mode=0o700, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".control-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, mode)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def load_json(path: str, empty):
    if not os.path.exists(path):
        return empty
    with open(path, **ENC) as f:
        return json.load(f)


def save_json(path: str, value) -> None:
    write_atomic(path, (json.dumps(value, indent=1, sort_keys=True) + "\n").encode(**ENC))


def read_table(path: str) -> Tuple[List[str], List[List[str]]]:
    """The table's header and rows; ([], []) when there is none yet."""
    if not os.path.exists(path):
        return [], []
    with open(path, "rb") as f:
        rows = read_csv(decode(f.read()))
    if not rows:
        return [], []
    if rows[0][0] != "host":
        sys.exit("%s does not start with the host column: not a table of preview.yml" % path)
    for number, row in enumerate(rows[1:], start=2):
        if len(row) != len(rows[0]):
            sys.exit("%s, row %d: %d cells, not %d (a cell split or joined while editing?)"
                     % (path, number, len(row), len(rows[0])))
    return rows[0], rows[1:]


# -- the call scripts --

def sh_quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def posix_script(what: str, host: dict, argv: List[str], plan: Optional[bytes],
                 record: bool) -> str:
    lines = ["#!/bin/sh",
             "# om_undo %s on %s, made by control.py (examples/fleet)." % (what, host["name"]),
             "cd -- %s || exit 125" % sh_quote(host["folder"])]
    if argv:
        command = " ".join(sh_quote(word) for word in [host["om_undo"]] + argv)
        lines += ['out=$(mktemp) && said=$(mktemp) || exit 125']
        if plan is None:
            lines += ['%s </dev/null >"$out" 2>"$said"' % command]
        else:
            encoded = b64(plan)
            lines += ["base64 -d <<'OM_UNDO_PLAN' | %s >\"$out\" 2>\"$said\"" % command]
            lines += [encoded[i:i + 76] for i in range(0, len(encoded), 76)]
            lines += ["OM_UNDO_PLAN"]
        lines += ["status=$?",
                  'echo "om_undo-output: $(base64 <"$out" | tr -d \'\\n\')"',
                  'echo "om_undo-said: $(base64 <"$said" | tr -d \'\\n\')"',
                  'rm -f "$out" "$said"']
    else:
        lines += ["status=0"]
    if record:
        lines += ['if [ -f OM_UNDO.CSV ]; then',
                  '  echo "om_undo-record: $(base64 <OM_UNDO.CSV | tr -d \'\\n\')"', "fi"]
    lines += ["exit $status"]
    return "\n".join(lines) + "\n"


def powershell_script(what: str, host: dict, argv: List[str], plan: Optional[bytes],
                      record: bool) -> str:
    def text(value: str) -> str:
        return "(ConvertFrom-Base64Text '%s')" % b64(value.encode(**ENC))

    with open(os.path.join(HERE, "files", "om_undo_call.ps1"), **ENC) as f:
        body = f.read()
    lines = ["# om_undo %s on %s, made by control.py (examples/fleet)." % (what, host["name"]),
             "function ConvertFrom-Base64Text([string] $Text) {",
             "  [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($Text))",
             "}",
             "$folder = " + text(host["folder"]),
             "$status = 0"]
    if argv:
        lines += ["$OmUndoCall = {"] + body.rstrip("\n").split("\n") + ["}",
                  "$call = @{",
                  "  Exe = " + text(host["om_undo"]),
                  "  Folder = $folder",
                  "  Arguments = @(%s)" % ", ".join(text(word) for word in argv),
                  "  InputBase64 = '%s'" % (b64(plan) if plan is not None else ""),
                  "}",
                  "$result = & $OmUndoCall @call",
                  '[Console]::Out.Write("om_undo-output: " + $result.Output + "`n")',
                  '[Console]::Out.Write("om_undo-said: " + [Convert]::ToBase64String('
                  '[Text.Encoding]::UTF8.GetBytes([string] $result.Errors)) + "`n")',
                  "$status = if ($null -eq $result.Status) { 125 } else { $result.Status }"]
    if record:
        lines += ["$record = Join-Path $folder 'OM_UNDO.CSV'",
                  "if (Test-Path -LiteralPath $record) {",
                  '  [Console]::Out.Write("om_undo-record: " + [Convert]::ToBase64String('
                  '[IO.File]::ReadAllBytes($record)) + "`n")',
                  "}"]
    lines += ["exit $status"]
    return "\r\n".join(lines) + "\r\n"


def plans(folder: str) -> Tuple[List[str], Dict[str, List[List[str]]]]:
    header, rows = read_table(os.path.join(folder, "plan.csv"))
    by_host: Dict[str, List[List[str]]] = {}
    for row in rows:
        by_host.setdefault(row[0], []).append(row[1:])
    return header, by_host


def calls(folder: str, request: dict) -> None:
    """Writes calls/STEP/HOST.sh (.ps1 for Windows) for each host of the
    play; for a restore only those with rows in the table, whose rows are
    its plan. Prints, as JSON, each host's script and rows, and the hosts
    the table has rows for that are not in the play."""
    step, args = request["step"], request.get("args") or []
    header, by_host = plans(folder) if step == "restore" else ([], {})
    out = {"hosts": {}, "strangers": sorted(set(by_host) - set(request["hosts"]))}
    for name, host in sorted(request["hosts"].items()):
        host = dict(host, name=name)
        argv = list(args)
        for drive in host.get("drives") or []:
            argv += ["--drive", drive]
        plan = None
        if step == "restore":
            if not by_host.get(name):
                out["hosts"][name] = {"rows": 0}
                continue
            # The byte-order mark says the names are UTF-8, as --utf8 wrote them.
            plan = (BOM + csv_text([header[1:]] + by_host[name])).encode(**ENC)
        make = powershell_script if host.get("windows") else posix_script
        script = make(step, host, argv if step != "record" else [], plan, step == "record")
        path = os.path.join(folder, "calls", step,
                            name + (".ps1" if host.get("windows") else ".sh"))
        write_atomic(path, script.encode(**ENC), 0o700)
        out["hosts"][name] = {"script": path, "rows": len(by_host.get(name, []))}
    json.dump(out, sys.stdout, sort_keys=True)
    print()


def framed(stdout: str) -> Dict[str, bytes]:
    """The om_undo-...: lines of a call's output, decoded."""
    found = {}
    for key, value in re.findall(r"^om_undo-(\w+): *([A-Za-z0-9+/=]*)\s*$", stdout, re.M):
        found[key] = base64.b64decode(value)
    return found


def first_line(text: str) -> str:
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[0] if lines else ""


def said(result: dict) -> str:
    """What a person is told: om_undo's own words, or why it did not run."""
    words = framed(result.get("stdout") or "").get("said")
    if words is not None:
        return decode(words).strip()
    return ((result.get("msg") or "") + "\n" + (result.get("stdout") or "") + "\n"
            + (result.get("stderr") or "")).strip()


# -- the table --

def merge(folder: str, results: Dict[str, dict]) -> None:
    """Puts each previewed host's rows into the table in place of its old
    ones; the rows of hosts not previewed this time stay as they were (with
    the operator's deletions)."""
    table = os.path.join(folder, "plan.csv")
    header, rows = read_table(table)
    statuses = load_json(os.path.join(folder, "previews.json"), {})
    fresh: Dict[str, List[List[str]]] = {}
    for host in sorted(results):
        got = results[host]
        status = got.get("rc")
        entry = {"status": status, "rows": 0, "said": said(got), "what": ""}
        output = framed(got.get("stdout") or "").get("output")
        if status == 0 and output is not None:
            write_atomic(os.path.join(folder, "previews", host + ".csv"), output)
            tool_rows = read_csv(decode(output))
            tool_header = tool_rows[0] if tool_rows else []
            if header and tool_header and ["host"] + tool_header != header:
                entry["status"] = None
                entry["what"] = ("FAILED: its om_undo writes other columns than the table's "
                                 "(another version?): " + ",".join(tool_header))
            else:
                if tool_header and not header:
                    header = ["host"] + tool_header
                fresh[host] = [[host] + row for row in tool_rows[1:]]
                entry["rows"] = len(fresh[host])
                entry["what"] = ("%d rows in the table" % entry["rows"] if entry["rows"] else
                                 "nothing to restore: " + (first_line(entry["said"])
                                                           or "no entries"))
        elif status == 7:
            entry["what"] = "nothing to restore: " + (first_line(entry["said"]) or "no entries")
        elif status in PREVIEW:
            entry["what"] = PREVIEW[status]
        else:
            entry["what"] = "FAILED: status %s: %s" % (status, first_line(entry["said"]))
        statuses[host] = entry
    merged = [row for row in rows if row[0] not in results]
    merged += [row for host in sorted(fresh) for row in fresh[host]]
    if header:
        write_atomic(table, (BOM + csv_text([header] + merged)).encode(**ENC))
    save_json(os.path.join(folder, "previews.json"), statuses)
    for host in sorted(results):
        print("%s: %s" % (host, statuses[host]["what"]))
    print("The table: %s, %d rows. Delete the rows to leave alone, then run restore.yml."
          % (table, len(merged)))


# -- the reports --

def json_lines(text: str) -> Tuple[List[dict], Optional[dict], List[str]]:
    """A run's --json output: its entries, its counts, and any line that
    is not JSON (there should be none)."""
    entries, counts, other = [], None, []
    for line in text.splitlines():
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except ValueError:
            other.append(line)
            continue
        if isinstance(value, dict) and "counts" in value:
            counts = value
        else:
            entries.append(value)
    return entries, counts, other


def record_rows(data: bytes, run_id: str) -> List[List[str]]:
    """The rows of OM_UNDO.CSV that belong to the run."""
    rows = read_csv(decode(data)) if data else []
    if not rows:
        return []
    names = [name.lower().replace("_", " ").replace("-", " ") for name in rows[0]]
    if "run id" not in names:
        return []
    column = names.index("run id")
    return [row for row in rows[1:] if len(row) > column and row[column] == run_id]


def visible(text: str) -> str:
    """A text for a report: a stray byte as \\xNN, a control byte too."""
    out = []
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02X" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02X" % code)
        else:
            out.append(ch)
    return "".join(out)


def entry_line(entry: dict) -> str:
    word = entry.get("outcome") or entry.get("state") or "?"
    line = "  %-12s %-6s %s" % (word, entry.get("kind", ""), visible(entry.get("original", "")))
    if entry.get("quarantined"):
        line += "  (was %s)" % visible(entry["quarantined"])
    if entry.get("kept_as"):
        line += "; the file in its way kept as " + visible(entry["kept_as"])
    if entry.get("reason"):
        line += ": " + visible(entry["reason"])
        if entry.get("code"):
            line += " [%s]" % entry["code"]
    return line


def host_report(host: str, run_id: str, got: dict, preview: Optional[dict]) -> List[str]:
    restore = got.get("restore") or {}
    record = framed((got.get("record") or {}).get("stdout") or "").get("record")
    recorded = record_rows(record, run_id) if record else []
    lines = ["om_undo on %s, restore run %s" % (host, run_id), ""]
    lines.append("Preview: " + (preview["what"] if preview else "none (not in previews.json)"))
    if preview and preview.get("status") != 0 and preview.get("said"):
        lines += ["  " + visible(line) for line in preview["said"].splitlines()]
    ran = bool(restore) and not restore.get("skipped")
    status = restore.get("rc")
    if ran and status in STATUS:
        outcome = "status %d: %s" % (status, STATUS[status][0])
        todo = STATUS[status][1].replace("HOST", host)
    elif ran:
        outcome = "FAILED: status %s: %s" % (status, first_line(said(restore)))
        todo = "look at the server: om_undo did not run to its end"
    elif got.get("rows") == 0:
        outcome = "not restored: no approved rows"
        todo = "nothing" if preview and preview.get("status") == 0 else "see the preview above"
    elif recorded:
        outcome = "not seen by this play: see the record's rows below"
        todo = "read the rows below; restore this server again if rows are left"
    else:
        outcome = "not restored: this run did not reach it"
        todo = "restore it: ansible-playbook restore.yml --limit " + host
    lines += ["Approved rows: %s" % (got.get("rows") or "none"),
              "Restore: " + outcome, "What to do: " + todo]
    if ran:
        output = framed(restore.get("stdout") or "").get("output") or b""
        entries, counts, other = json_lines(decode(output))
        if entries:
            lines += ["", "Entries (om_undo --json):"] + [entry_line(e) for e in entries]
        if counts:
            lines += ["", "Counts: " + ", ".join("%s %s" % item
                                                 for item in counts["counts"].items())]
        if other:
            lines += ["", "Output that is not JSON:"] + ["  " + visible(x) for x in other]
        if status != 0:
            lines += ["", "om_undo said:"] + ["  " + visible(x) for x in said(restore).splitlines()]
    if record is not None:
        lines += ["", "OM_UNDO.CSV on the server holds %d rows of run %s%s"
                  % (len(recorded), run_id, ":" if recorded else ".")]
        lines += ["  " + visible(",".join(row)) for row in recorded]
    elif (got.get("record") or {}).get("rc") is not None:
        lines += ["", "OM_UNDO.CSV: none on the server."]
    return lines


def report(folder: str, run_id: str, results: Dict[str, dict]) -> None:
    """Writes reports/HOST.txt for each host of the play, then
    reports/summary.txt from every host's latest report, and prints it."""
    previews = load_json(os.path.join(folder, "previews.json"), {})
    reports = os.path.join(folder, "reports")
    for host in sorted(results):
        record = framed((results[host].get("record") or {}).get("stdout") or "").get("record")
        if record is not None:
            write_atomic(os.path.join(folder, "records", host + ".csv"), record)
        lines = host_report(host, run_id, results[host], previews.get(host))
        write_atomic(os.path.join(reports, host + ".txt"), ("\n".join(lines) + "\n").encode(**ENC))
    summary = []
    for name in sorted(os.listdir(reports)):
        if not name.endswith(".txt") or name == "summary.txt":
            continue
        with open(os.path.join(reports, name), **ENC) as f:
            text = f.read().splitlines()
        outcome = next((line[len("Restore: "):] for line in text
                        if line.startswith("Restore: ")), "")
        run = text[0].rsplit(" ", 1)[-1] if text else ""
        summary.append("%-16s %-22s %s" % (name[:-len(".txt")], run, outcome))
    write_atomic(os.path.join(reports, "summary.txt"), ("\n".join(summary) + "\n").encode(**ENC))
    print("\n".join(summary))
    print("Each server's report: " + os.path.join(reports, "HOST.txt"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("step", choices=("calls", "merge", "report"))
    parser.add_argument("--dir", required=True, help="the folder of the table and reports")
    parser.add_argument("--run-id", default="", help="the restore run's id (report)")
    args = parser.parse_args()
    given = json.loads(sys.stdin.buffer.read().decode(**ENC))
    if args.step == "calls":
        calls(args.dir, given)
    elif args.step == "merge":
        merge(args.dir, given)
    else:
        report(args.dir, args.run_id, given)
    return 0


if __name__ == "__main__":
    sys.exit(main())

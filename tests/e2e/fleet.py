#!/usr/bin/env python3
"""The fleet example (examples/fleet) played on this machine: six servers,
each a folder here that Ansible reaches with ansible_connection: local and
om_undo runs in, driven by Debian's ansible-core as an operator would.

    python3 tests/e2e/fleet.py --binary build/om_undo [--work DIR] [--keep]

The servers: plain (every file back, a name with a Latin-1 byte, a comma and
quotes in it); busy (a run of om_undo holds its folder: the preview waits
for it); gone (one entry's folder
was removed); nolog (no log at all); broken (its action.log is a link, which
om_undo refuses); infected (one real infection, whose row the operator
deletes from the table). Then:

1. preview.yml: one table on the control machine; busy is asked again until
   its run ends (released when Ansible says it retries); broken is marked
   for a person; nothing on any server changes.
2. The operator's approval: the infection's row deleted from the table.
3. restore.yml, two servers at a time: every approved file back, the
   infection still in quarantine and in the log, a report for each server
   with its outcome, and its record's rows of the run.
4. restore.yml again with the same table while a run at infected's console
   holds its folder: nothing changes (Ansible counts no change), infected
   is reported busy, the servers done have nothing to do.
5. The om_undo calls made are those Invoke-OmUndoFleet.ps1 makes.

Skipped (status 77) when ansible-playbook is not installed.
"""

import argparse
import base64
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pty_session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FLEET = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "fleet"))
MARKER = ".om_undo-fleet-work"
SKIPPED = 77
QUESTION = b" : [Y/N/S/A/Q/?] : "
ENC = {"encoding": "utf-8", "errors": "surrogateescape"}


def move(old, new):
    return b"File [%s] was MOVED to [%s]\r\n" % (old, new)


def rename(old, new):
    return b"File [%s] was RENAMED to [%s]\r\n" % (old, new)


# Each server: its log's lines (oldest first), the files where the scanner
# left them, and folders with nothing in them.
CAFE = b"docs/caf\xe9, \"menu\".doc"
SERVERS = {
    "plain": {
        "log": [move(b"docs/budget.xls", b"quarantine/budget.xls"),
                move(CAFE, b"quarantine/cafe.doc"),
                rename(b"tools/setup.exe", b"tools/setup.vir")],
        "files": {b"quarantine/budget.xls": b"budget", b"quarantine/cafe.doc": b"menu",
                  b"tools/setup.vir": b"setup"},
        "folders": [b"docs"],
    },
    "busy": {
        "log": [move(b"docs/report.doc", b"quarantine/report.doc")],
        "files": {b"quarantine/report.doc": b"report"},
        "folders": [b"docs"],
    },
    "gone": {
        "log": [move(b"archive/2019/old.xls", b"quarantine/old.xls"),
                move(b"docs/a.doc", b"quarantine/a.doc")],
        "files": {b"quarantine/old.xls": b"old", b"quarantine/a.doc": b"a"},
        "folders": [b"docs"],
    },
    "nolog": {
        "log": None,
        "files": {b"docs/letter.doc": b"letter"},
        "folders": [],
    },
    "broken": {
        "log": None,  # action.log is a link to elsewhere.log
        "files": {b"elsewhere.log": move(b"docs/x.doc", b"quarantine/x.doc"),
                  b"quarantine/x.doc": b"x"},
        "folders": [b"docs"],
    },
    "infected": {
        "log": [move(b"docs/q1.xls", b"quarantine/q1.xls"),
                move(b"docs/invoice.pdf.exe", b"quarantine/invoice.pdf.exe"),
                move(b"docs/q2.xls", b"quarantine/q2.xls")],
        "files": {b"quarantine/q1.xls": b"q1", b"quarantine/invoice.pdf.exe": b"MZ virus",
                  b"quarantine/q2.xls": b"q2"},
        "folders": [b"docs"],
    },
}
INFECTION = "docs/invoice.pdf.exe"

# Where each file is after the restore (as the approved table says).
BACK = {
    "plain": {b"docs/budget.xls": b"budget", CAFE: b"menu", b"tools/setup.exe": b"setup"},
    "busy": {b"docs/report.doc": b"report"},
    "gone": {b"quarantine/old.xls": b"old", b"docs/a.doc": b"a"},
    "nolog": {b"docs/letter.doc": b"letter"},
    "broken": {b"elsewhere.log": move(b"docs/x.doc", b"quarantine/x.doc"),
               b"quarantine/x.doc": b"x"},
    "infected": {b"docs/q1.xls": b"q1", b"quarantine/invoice.pdf.exe": b"MZ virus",
                 b"docs/q2.xls": b"q2"},
}
# om_undo's own files, which every run may add to or replace.
OWN = re.compile(rb"^(OM_UNDO\.[A-Z]+|virus\.old)$")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def build_servers(root):
    for name, server in SERVERS.items():
        top = os.path.join(root, name).encode()
        os.makedirs(top)
        for folder in server["folders"]:
            os.makedirs(os.path.join(top, folder), exist_ok=True)
        for path, data in server["files"].items():
            os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
            with open(os.path.join(top, path), "wb") as f:
                f.write(data)
        if server["log"] is not None:
            with open(os.path.join(top, b"action.log"), "wb") as f:
                f.write(b"".join(server["log"]))
    os.symlink("elsewhere.log", os.path.join(root, "broken", "action.log"))


def files_of(top):
    """Every file under `top` but om_undo's own, with its bytes; a link
    as its target."""
    found = {}
    top = top.encode()
    for folder, dirs, files in os.walk(top):
        for name in files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, top)
            if folder == top and OWN.match(name):
                continue
            if os.path.islink(full):
                found[rel] = b"-> " + os.readlink(full)
            else:
                with open(full, "rb") as f:
                    found[rel] = f.read()
    return found


def log_lines(top):
    with open(os.path.join(top, "action.log"), "rb") as f:
        return [line + b"\r\n" for line in f.read().split(b"\r\n") if line]


class Holder:
    """A run of om_undo in a server's folder, waiting at its first question:
    it holds the folder, as an operator at that server's console would."""

    def __init__(self, binary, folder):
        self.term = pty_session.PtySession([binary], cwd=folder)
        self.term.wait_for(b"Press any key")
        self.term.send(b" ")
        self.term.wait_for(QUESTION)

    def release(self):
        """Q: the run ends, leaving every entry in the log."""
        if self.term is None:
            return
        self.term.send(b"q")
        status = self.term.wait_exit(30)
        self.term.close()
        self.term = None
        check(status == 0, "the run holding the folder ended with status %s" % status)


def playbook(work, name, inventory, extra, on_line=None, timeout=110):
    """Runs one of the example's playbooks as an operator would, with no
    terminal and no standard input; its exit status and output."""
    env = dict(os.environ)
    env.update({
        "ANSIBLE_CONFIG": os.path.join(work, "ansible.cfg"),
        "ANSIBLE_HOME": os.path.join(work, "ansible-home"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(work, "ansible-tmp", "local"),
        "ANSIBLE_REMOTE_TEMP": os.path.join(work, "ansible-tmp", "remote"),
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_STDOUT_CALLBACK": "default",
        "ANSIBLE_FORKS": "6",
        "ANSIBLE_PIPELINING": "1",
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    argv = ["ansible-playbook", "-i", inventory, os.path.join(FLEET, name)]
    for key, value in extra.items():
        argv += ["-e", "%s=%s" % (key, value)]
    proc = subprocess.Popen(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    started = time.monotonic()
    watchdog = threading.Timer(timeout, proc.kill)
    watchdog.start()
    lines = []
    try:
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace")
            lines.append(line)
            if on_line:
                on_line(line)
        status = proc.wait()
    finally:
        watchdog.cancel()
    took = time.monotonic() - started
    print("%s: status %d, %.1f s" % (name, status, took))
    output = "".join(lines)
    with open(os.path.join(work, name + ".out"), "a") as f:
        f.write(output)
    check(took < timeout, "%s took more than %d s" % (name, timeout))
    return status, output


def read_table(path):
    with open(path, **ENC, newline="") as f:
        text = f.read()
    check(text.startswith("\ufeff"), "the table does not start with a byte-order mark")
    rows = list(csv.reader(io.StringIO(text[1:], newline="")))
    check(rows and rows[0][0] == "host", "the table's header: %r" % rows[:1])
    return rows[0], rows[1:]


def recap(output):
    """PLAY RECAP's counts by host."""
    counts = {}
    for host, fields in re.findall(r"^(\S+)\s+:\s+(ok=.*)$", output, re.M):
        counts[host] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", fields)}
    return counts


def report(fleet, host):
    with open(os.path.join(fleet, "reports", host + ".txt"), **ENC) as f:
        return f.read()


def preview(args, work, servers, inventory, fleet):
    """Step 1: busy is held until Ansible says it asks again."""
    before = {name: files_of(os.path.join(servers, name)) for name in SERVERS}
    holder = Holder(args.binary, os.path.join(servers, "busy"))
    retried = []

    def on_line(line):
        if "RETRYING" in line and "[busy]" in line:
            retried.append(line)
            holder.release()

    try:
        status, output = playbook(work, "preview.yml", inventory,
                                  {"om_undo_busy_retries": 20, "om_undo_busy_delay": 1}, on_line)
    finally:
        holder.release()
    check(status == 0, "preview.yml ended with status %d" % status)
    check(retried, "busy was not asked again while its folder was held")
    header, rows = read_table(os.path.join(fleet, "plan.csv"))
    by_host = {}
    for row in rows:
        by_host.setdefault(row[0], []).append(row)
    check(header[1:5] == ["state", "kind", "original path", "quarantined path"],
          "the table's header is %r" % header)
    check(sorted(by_host) == ["busy", "gone", "infected", "plain"],
          "hosts in the table: %s" % sorted(by_host))
    for host, host_rows in by_host.items():
        logged = SERVERS[host]["log"]
        check(len(host_rows) == len(logged), "%s: %d rows for %d entries"
              % (host, len(host_rows), len(logged)))
    cafe = [row for row in by_host["plain"] if row[3] == CAFE.decode(**ENC)]
    check(cafe and cafe[0][1] == "restore",
          "plain: the row of a name with a Latin-1 byte, a comma and quotes: %r"
          % by_host["plain"])
    gone = [row for row in by_host["gone"] if row[3] == "archive/2019/old.xls"]
    check(gone and gone[0][1] != "restore", "gone: the entry whose folder is gone is %r" % gone)
    with open(os.path.join(fleet, "previews.json")) as f:
        said = json.load(f)
    check(said["broken"]["status"] == 3 and "NEEDS A PERSON" in said["broken"]["what"],
          "broken's preview: %r" % said["broken"])
    check(said["nolog"]["status"] == 0 and said["nolog"]["rows"] == 0,
          "nolog's preview: %r" % said["nolog"])
    check(said["plain"]["said"] == "", "plain's preview said %r" % said["plain"]["said"])
    check("NEEDS A PERSON" in output, "the preview's output does not mark broken for a person")
    for name in SERVERS:
        check(files_of(os.path.join(servers, name)) == before[name],
              "the preview changed %s's files" % name)
    return len(rows)


def approve(fleet):
    """Step 2: the operator deletes the infection's row."""
    path = os.path.join(fleet, "plan.csv")
    header, rows = read_table(path)
    kept = [row for row in rows if not (row[0] == "infected" and row[3] == INFECTION)]
    check(len(kept) == len(rows) - 1, "the infection's row was not in the table")
    out = io.StringIO(newline="")
    csv.writer(out, lineterminator="\r\n").writerows([header] + kept)
    with open(path, "w", **ENC, newline="") as f:
        f.write("\ufeff" + out.getvalue())


def restore(work, servers, inventory, fleet):
    """Step 3: two servers at a time."""
    status, output = playbook(work, "restore.yml", inventory,
                              {"om_undo_batch": 2, "om_undo_run_id": "fleet-test-1"})
    check(status == 0, "restore.yml ended with status %d" % status)
    batches = output.count("PLAY [Restore the approved rows, a batch of servers at a time]")
    check(batches == 3, "six servers two at a time made %d batches" % batches)
    for name, files in BACK.items():
        got = files_of(os.path.join(servers, name))
        got.pop(b"action.log", None)
        check(got == files, "%s after the restore: %r" % (name, sorted(got)))
    check(log_lines(os.path.join(servers, "infected")) == [SERVERS["infected"]["log"][1]],
          "infected: the infection's entry is not alone in its log")
    check(log_lines(os.path.join(servers, "gone")) == [SERVERS["gone"]["log"][0]],
          "gone: the entry whose folder is gone is not alone in its log")
    expected = {
        "plain": ["Restore: status 0:", "restored", "budget.xls", "caf\\xE9, \"menu\".doc"],
        "busy": ["Restore: status 0:", "restored", "docs/report.doc"],
        "gone": ["Restore: status 6:", "archive/2019/old.xls", "failed"],
        "infected": ["Restore: status 0:", "docs/q1.xls", "docs/q2.xls"],
        "nolog": ["Restore: not restored: no approved rows", "nothing to restore"],
        "broken": ["Restore: not restored: no approved rows", "NEEDS A PERSON"],
    }
    for host, wanted in expected.items():
        text = report(fleet, host)
        for piece in wanted:
            check(piece in text, "%s's report lacks %r:\n%s" % (host, piece, text))
    check(INFECTION not in report(fleet, "infected"),
          "infected's report names the infection, whose row was deleted")
    for host, count in (("plain", 3), ("busy", 1), ("gone", 2), ("infected", 2)):
        said = "OM_UNDO.CSV on the server holds %d rows of run fleet-test-1" % count
        check(said in report(fleet, host), "%s's report: no %r" % (host, said))
        with open(os.path.join(servers, host, "OM_UNDO.CSV"), "rb") as f:
            record = f.read()
        with open(os.path.join(fleet, "records", host + ".csv"), "rb") as f:
            check(f.read() == record, "%s: the record gathered is not the server's" % host)
    with open(os.path.join(fleet, "reports", "summary.txt"), **ENC) as f:
        summary = f.read()
    check(len(summary.splitlines()) == len(SERVERS), "the summary:\n" + summary)


def again(args, work, servers, inventory, fleet):
    """Step 4: the same table again, while a run at infected's console
    holds its folder (an operator there looking at the infection)."""
    before = {name: files_of(os.path.join(servers, name)) for name in SERVERS}
    logs = {name: log_lines(os.path.join(servers, name)) for name in ("plain", "gone", "infected")}
    holder = Holder(args.binary, os.path.join(servers, "infected"))
    try:
        status, output = playbook(work, "restore.yml", inventory,
                                  {"om_undo_batch": 3, "om_undo_run_id": "fleet-test-2",
                                   "om_undo_busy_retries": 1, "om_undo_busy_delay": 1})
    finally:
        holder.release()
    check(status == 0, "the second restore.yml ended with status %d" % status)
    counts = recap(output)
    check(sorted(counts) == sorted(SERVERS), "the recap's hosts: %s" % sorted(counts))
    changed = {host: c["changed"] for host, c in counts.items() if c["changed"]}
    check(not changed, "the second play changed something: %s" % changed)
    for name in SERVERS:
        check(files_of(os.path.join(servers, name)) == before[name],
              "the second play changed %s's files" % name)
    for name, lines in logs.items():
        check(log_lines(os.path.join(servers, name)) == lines,
              "the second play changed %s's log" % name)
    check("Restore: status 8: BUSY" in report(fleet, "infected"),
          "infected's report:\n" + report(fleet, "infected"))
    for host in ("plain", "busy"):
        check("Restore: status 7:" in report(fleet, host), "%s's report:\n%s" % (host, report(fleet, host)))


def quoted_items(text):
    """The items of a PowerShell @(...) or a YAML [...] list: quoted or bare
    words, a variable as it is written."""
    return [a or b or c for a, b, c in
            re.findall(r"'([^']*)'|\"([^\"]*)\"|([^\s,'\"]+)", text)]


def calls_compared(work):
    """Step 5: the argument lists of Invoke-OmUndoFleet.ps1, of the
    playbooks and of the calls the playbooks made are the same."""
    with open(os.path.join(FLEET, "Invoke-OmUndoFleet.ps1")) as f:
        script = f.read()
    ps = {}
    for name, items in re.findall(r"^\$(Preview|Restore)Arguments = @\((.*)\)$", script, re.M):
        ps[name] = quoted_items(items)
    books = {}
    for name, book in (("Preview", "preview.yml"), ("Restore", "restore.yml")):
        with open(os.path.join(FLEET, book)) as f:
            found = re.findall(r"^\s+om_undo_args: \[(.*)\]$", f.read(), re.M)
        check(len(found) == 1, "%s: %d om_undo_args" % (book, len(found)))
        books[name] = quoted_items(found[0])
    check(sorted(ps) == ["Preview", "Restore"], "Invoke-OmUndoFleet.ps1's lists: %s" % ps)
    # The run's id is the one variable: $RunId in the script, the play's in YAML.
    same = lambda items: ["ID" if re.match(r"^(\$RunId|\{\{ *om_undo_this_run *\}\})$", a) else a
                          for a in items]
    for name in ps:
        check(same(ps[name]) == same(books[name]),
              "%s: Invoke-OmUndoFleet.ps1 calls om_undo with %s, the playbook with %s"
              % (name, ps[name], books[name]))
    with open(os.path.join(work, "calls")) as f:
        made = [line.rstrip("\n").split("\x1e")[:-1] for line in f]
    kinds = {"Preview": 0, "Restore": 0}
    for argv in made:
        name = "Preview" if "--list" in argv else "Restore"
        kinds[name] += 1
        made_as = ["ID" if a.startswith("fleet-test-") else a for a in argv]
        check(made_as == same(ps[name]), "om_undo was called with %s" % argv)
    check(kinds["Preview"] >= len(SERVERS) and kinds["Restore"] >= 4,
          "calls made: %s" % kinds)
    return made


def windows_calls(work, fleet):
    """The script the playbooks make for a Windows server (PowerShell cannot
    run here): om_undo_call.ps1 in it as it is, and the program, the folder,
    the arguments and the plan the same as a Linux server's call would
    carry."""
    header, rows = read_table(os.path.join(fleet, "plan.csv"))
    mine = os.path.join(work, "windows")
    os.makedirs(mine)
    plain = [row[1:] for row in rows if row[0] == "plain"]

    def csv_bytes(table):
        out = io.StringIO(newline="")
        csv.writer(out, lineterminator="\r\n").writerows(table)
        return ("\ufeff" + out.getvalue()).encode(**ENC)

    with open(os.path.join(mine, "plan.csv"), "wb") as f:
        f.write(csv_bytes([header] + [["fs-win"] + row for row in plain]))
    server = {"folder": "D:\\AV", "om_undo": "C:\\Program Files\\om_undo\\om_undo.exe",
              "drives": ["SRV1=D"], "windows": True}
    argv = ["--plan", "-", "--json", "--utf8", "--run-id", "fleet-test-3"]
    request = {"step": "restore", "args": argv, "hosts": {"fs-win": server}}
    made = subprocess.run([sys.executable, os.path.join(FLEET, "control.py"), "calls",
                           "--dir", mine], input=json.dumps(request).encode(),
                          stdout=subprocess.PIPE, check=True)
    path = json.loads(made.stdout)["hosts"]["fs-win"]["script"]
    with open(path, "rb") as f:
        script = f.read().decode("utf-8")
    with open(os.path.join(FLEET, "files", "om_undo_call.ps1"), encoding="utf-8") as f:
        body = f.read()
    check(path.endswith(".ps1") and body.rstrip("\n").replace("\n", "\r\n") in script,
          "the Windows call does not carry om_undo_call.ps1 as it is")

    def texts(line):
        found = re.search(r"^\s*%s = (.*)$" % line, script, re.M)
        check(found, "the Windows call has no %s" % line)
        return [base64.b64decode(x).decode("utf-8")
                for x in re.findall(r"ConvertFrom-Base64Text '([^']*)'", found.group(1))]

    check(texts("Exe") == [server["om_undo"]] and texts(r"\$folder") == [server["folder"]],
          "the Windows call's program or folder")
    check(texts("Arguments") == argv + ["--drive", "SRV1=D"],
          "the Windows call's arguments: %s" % texts("Arguments"))
    plan = base64.b64decode(re.search(r"^ *InputBase64 = '([^']*)'", script, re.M).group(1))
    check(plan == csv_bytes([header[1:]] + plain), "the Windows call's plan: %r" % plan)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the om_undo to drive")
    parser.add_argument("--work", help="scratch folder (emptied); default a temporary one")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    if not shutil.which("ansible-playbook"):
        print("skipped: ansible-playbook is not installed (Debian's ansible-core)")
        return SKIPPED
    args.binary = os.path.abspath(args.binary)
    work = os.path.abspath(args.work or os.path.join("/tmp", "om_undo-fleet-%d" % os.getpid()))
    if os.path.exists(work):
        check(os.path.exists(os.path.join(work, MARKER)) or not os.listdir(work),
              "%s is not this test's scratch folder: not emptied" % work)
        shutil.rmtree(work)
    os.makedirs(work)
    open(os.path.join(work, MARKER), "w").close()
    open(os.path.join(work, "ansible.cfg"), "w").close()
    servers = os.path.join(work, "servers")
    fleet = os.path.join(work, "fleet")
    build_servers(servers)
    # Each call's arguments written down, one call a line, before om_undo runs.
    wrapper = os.path.join(work, "om_undo")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n{ for a in \"$@\"; do printf '%%s\\036' \"$a\"; done; echo; } >>'%s'\n"
                "exec '%s' \"$@\"\n" % (os.path.join(work, "calls"), args.binary))
    os.chmod(wrapper, 0o755)
    inventory = os.path.join(work, "inventory.yml")
    hosts = {name: {"om_undo_folder": os.path.join(servers, name)} for name in SERVERS}
    with open(inventory, "w") as f:
        json.dump({"om_undo_servers": {"hosts": hosts, "vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": "{{ ansible_playbook_python }}",
            "om_undo": wrapper, "om_undo_fleet_dir": fleet}}}, f, indent=1)
    started = time.monotonic()
    try:
        rows = preview(args, work, servers, inventory, fleet)
        approve(fleet)
        restore(work, servers, inventory, fleet)
        again(args, work, servers, inventory, fleet)
        made = calls_compared(work)
        windows_calls(work, fleet)
    except Failure as e:
        print("FAILED: %s" % e)
        print("(the playbooks' output: %s/*.out)" % work)
        return 1
    print("preview: %d rows from 4 of 6 servers (busy waited for, broken marked for a person); "
          "restore: 2 at a time, each report as expected; a second play changed nothing; "
          "%d om_undo calls, each as Invoke-OmUndoFleet.ps1 makes it; %.0f s"
          % (rows, len(made), time.monotonic() - started))
    if not args.keep and not args.work:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

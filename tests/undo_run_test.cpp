// The run's decisions, against a file system in memory and a scripted
// console: every state of a quarantined file, every answer, the restore
// working or failing, the log's hand-over and rewrite failing, and what the
// journal left by an earlier run makes the next do. Each case checks the
// whole transcript, the exit status and the files afterwards.
#include "undo_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "action_log.h"
#include "journal.h"
#include "journal_fixture.h"
#include "memory_disk.h"
#include "preview.h"
#include "scripted_console.h"

namespace {

using file_map = std::map<std::string, std::string>;

const std::string kBanner =
    "Ombrane - OM_UNDO.EXE\n"
    "This program will undo actions taken on virus infected files.\n"
    "If this is a NT server all RENAMES and MOVES will be undone.\n"
    "If this is a Netware server only MOVES will be undone.\n"
    "\n"
    "Press any key to start processing.\n";
const std::string kAsk = " : [Y/N/S/A/Q/?] : ";
const std::string kLoaded = kBanner + "Reading file action.log\n.\n";
const std::string kUpdated = "Updating action.log\n.\n";

const std::string kMoveLine = "File [app/a] was MOVED to [hold/a]\r\n";
const std::string kRenameLine = "File [app/b] was RENAMED to [app/b.vir]\r\n";

// The folders every case has; the files are put in them.
void fill(memory_disk& d, const file_map& files) {
  for (const char* f : {"app", "hold", "far"}) d.put_folder(f);
  for (const auto& [path, bytes] : files) d.put(path, bytes);
}

// What the marker says: "none", "bad" (not a journal), or its phase.
std::string marker_phase(const memory_disk& d) {
  if (!d.has(kMarkerName)) return "none";
  journal_state s;
  if (!parse_journal(d.bytes(kMarkerName), &s)) return "bad";
  switch (s.phase) {
    case journal_state::HANDED:
      return "handed " + s.log_name;
    case journal_state::PLACING:
      return "placing " + s.log_name;
    default:
      return "empty";
  }
}

struct outcome {
  std::string shown;    // all but the summary
  int status;
  file_map files;       // every file but the marker and the record
  std::string marker;
  std::string summary;  // the run's last line, when it has one
  std::string record;
};

// The summary's fixed part, after the counts.
const std::string kNothingRecorded = " Nothing changed, nothing recorded.\n";
const std::string kRecorded = " Recorded in OM_UNDO.LOG and OM_UNDO.CSV as run test.\n";

// A run whose restores never overlap (--one-at-a-time): its calls come in
// one order, each time.
run_options one_at_a_time() {
  run_options options;
  options.one_at_a_time = true;
  return options;
}

// A run whose clock stands still: a group then closes by its count or its
// bytes alone, never because a slow machine (a sanitizer, a busy processor)
// took 100 ms over it, so what a case expects does not depend on the machine.
run_options time_stands_still(run_options options = {}) {
  if (!options.clock) options.clock = [] { return std::chrono::steady_clock::time_point(); };
  if (options.run_id.empty()) options.run_id = "test";
  return options;
}

// The options of a run where the system has drive letters: an id list's
// paths, on drives, are the system's own, as on Windows. Where it has none
// they name nothing unless --drive gives their drive a folder
// (UndoRunOptions.WindowsPathsWhereTheSystemHasNoDrives).
run_options with_drive_letters() {
  run_options options;
  options.drive_letters = true;
  return options;
}

// `rows`, when given, gets the rows a program reads (--csv, --json).
outcome run(memory_disk& d, std::vector<scripted_key> keys, const run_options& options = {},
            std::string* rows = nullptr) {
  scripted_console io(std::move(keys));
  std::function<void(std::string_view)> to_rows;
  if (rows) to_rows = [rows](std::string_view t) { *rows += t; };
  const int status = run_undo(io, d, time_stands_still(options), to_rows);
  EXPECT_EQ(io.keys.size(), io.next) << "keys left unread";
  file_map files = d.files();
  files.erase(kMarkerName);
  files.erase(kRecordName);
  files.erase(kTableName);
  std::string shown = io.shown, summary;
  const size_t last = shown.rfind('\n', shown.size() > 1 ? shown.size() - 2 : 0);
  const size_t begins = last == std::string::npos ? 0 : last + 1;
  if (shown.compare(begins, 9, "Restored ") == 0) {
    summary = shown.substr(begins);
    shown.resize(begins);
  }
  return {shown, status, files, marker_phase(d), summary, d.bytes(kRecordName)};
}

// One entry, whatever the state of its file, the answer and whether the
// restore works.
TEST(UndoRun, OneEntryEveryStateAnswerAndResult) {
  struct kind_case {
    const char* name;
    std::string line, old_path, new_path, question, done, failed;
  };
  const kind_case kinds[] = {
      {"move", kMoveLine, "app/a", "hold/a", "Move file app/a ?", "Moved\n", "Not moved: "},
      {"rename", kRenameLine, "app/b", "app/b.vir", "Rename file app/b ?", "Renamed\n",
       "Not renamed: "},
  };
  // What each answer does: restore, drop the entry only, or keep both.
  enum effect { RESTORES, DROPS, KEEPS };
  const std::map<char, effect> answers = {
      {'y', RESTORES}, {'a', RESTORES}, {'n', DROPS}, {'s', KEEPS}, {'q', KEEPS}};

  for (const kind_case& k : kinds) {
    // Missing: dropped without a question.
    {
      SCOPED_TRACE(std::string(k.name) + ", missing");
      memory_disk d;
      fill(d, {{"action.log", k.line}});
      outcome o = run(d, {' '});
      EXPECT_EQ(kLoaded + "MISSING: " + k.new_path + "\n" + kUpdated, o.shown);
      EXPECT_EQ(EXIT_DONE, o.status);
      EXPECT_EQ((file_map{{"action.log", ""}, {"virus.old", k.line}}), o.files);
      EXPECT_EQ("none", o.marker);
    }
    // Unreachable: kept without a question.
    {
      SCOPED_TRACE(std::string(k.name) + ", unreachable");
      memory_disk d;
      fill(d, {{"action.log", k.line}});
      d.unreachable = {k.new_path};
      outcome o = run(d, {' '});
      EXPECT_EQ(kLoaded + "UNREACHABLE: " + k.new_path + " (unreachable)\n" + kUpdated, o.shown);
      EXPECT_EQ(EXIT_DONE, o.status);
      EXPECT_EQ(k.line, o.files["action.log"]);
    }
    for (const auto& [key, effect] : answers) {
      for (const bool works : {true, false}) {
        if (effect != RESTORES && !works) continue;
        SCOPED_TRACE(std::string(k.name) + ", found, answer " + key + (works ? "" : ", fails"));
        memory_disk d;
        fill(d, {{"action.log", k.line}, {k.new_path, "data"}});
        if (!works) d.failing = {"rename_no_replace:" + k.new_path};
        outcome o = run(d, {' ', key});
        std::string result;
        if (effect == RESTORES) result = works ? k.done : k.failed + "rename_no_replace refused\n";
        EXPECT_EQ(kLoaded + k.question + kAsk + key + "\n" + result + kUpdated, o.shown);
        EXPECT_EQ(EXIT_DONE, o.status);
        const bool restored = effect == RESTORES && works;
        const bool kept = effect == KEEPS || (effect == RESTORES && !works);
        file_map want = {{"action.log", kept ? k.line : ""}, {"virus.old", k.line}};
        want[restored ? k.old_path : k.new_path] = "data";
        EXPECT_EQ(want, o.files);
        EXPECT_EQ("none", o.marker);
      }
    }
  }
}

struct run_case {
  const char* name;
  file_map files;
  std::set<std::string> failing;
  // A stop is requested as this primitive call ("call:path") starts.
  std::string stop_at;
  std::vector<scripted_key> keys;
  std::string shown;
  int status;
  file_map after;  // every file afterwards but the marker
  std::string marker = "none";
  // Lines the scanner writes to a new action.log as the pass first looks
  // at a quarantined file.
  std::string scanner_adds = "";
};

const std::string kFailedRewrite =
    "virus.old holds the entries as they were before this run.\n"
    "The next run in this folder takes them up again.\n";

// Three entries: the newest is asked about first.
const std::string kThree = "File [app/1] was MOVED to [hold/1]\r\n"
                           "File [app/2] was RENAMED to [app/2.vir]\r\n"
                           "File [app/3] was MOVED to [hold/3]\r\n";
const file_map kThreeFiles = {
    {"action.log", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}};

// An id list whose second volume the operator skips. Its lines, one with a
// remark, one with a blank more before the arrow and another letter case,
// one whose file is gone, come back as they were.
const std::string kSkipped = "hold/x --> SRV1:\\x\r\n"
                             "hold/y --> SRV2:\\y (kept)\r\n"
                             "hold/z  --> srv2:\\z\r\n"
                             "gone --> SRV2:\\g\r\n";

const std::string kFarLine = "File [app/a] was MOVED to [far/a]\r\n";

const run_case kRuns[] = {
    {"A restores this one and every later one without asking",
     kThreeFiles, {}, "", {' ', 's', 'a'},
     kLoaded + "Move file app/3 ?" + kAsk + "s\nRename file app/2 ?" + kAsk +
         "a\nRenamed\nMove file app/1 ?\nMoved\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", "File [app/3] was MOVED to [hold/3]\r\n"}, {"virus.old", kThree},
      {"app/1", "1"}, {"app/2", "2"}, {"hold/3", "3"}}},
    {"Q keeps this entry and the older ones",
     kThreeFiles, {}, "", {' ', 'y', 'q'},
     kLoaded + "Move file app/3 ?" + kAsk + "y\nMoved\nRename file app/2 ?" + kAsk + "q\n" +
         kUpdated,
     EXIT_DONE,
     {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"
                     "File [app/2] was RENAMED to [app/2.vir]\r\n"},
      {"virus.old", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"app/3", "3"}}},
    {"? shows the help and other keys ask again",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "", {' ', '?', 'x', 0, 's'},
     kLoaded + "Move file app/a ?" + kAsk + "?\nY = Restore file and remove entry from action.log"
               "\nN = Do not restore file but remove entry from action.log"
               "\nS = Skip file and do not remove entry from action.log"
               "\nA = Restore all files and clear action.log\nQ = Quit program.\n" +
         kAsk + "x\n" + kAsk + "\n" + kAsk + "s\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"a character of several bytes is one key: it starts the run, is echoed whole, asks again",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "", {"\xc3\xa9", "\xc3\xa9", 's'},
     kLoaded + "Move file app/a ?" + kAsk + "\xc3\xa9\n" + kAsk + "s\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"Ctrl+C at the banner: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}, {}, "", {3},
     kBanner + "\nInterrupted: nothing has been touched.\n", EXIT_STOPPED,
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}},
    {"Esc at the banner: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}, {}, "", {27},
     kBanner + "\nInterrupted: nothing has been touched.\n", EXIT_STOPPED,
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}},
    {"no log at all: banner and key, and said so",
     {}, {}, "", {' '}, kBanner + "There is neither action.log nor virus.id here.\n", EXIT_DONE,
     {}},
    {"virus.id when there is no action.log",
     {{"virus.id", "hold/x --> SRV:\\x (n)\r\n"}, {"hold/x", "x"}}, {}, "", {' ', 'f', 13, 's'},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV: (Esc skips it) \nDoes f: map to SRV: "
               "(Y/n)\n\nMove file F:\\x ?" + kAsk + "s\nUpdating virus.id\n.\n",
     EXIT_DONE,
     {{"virus.id", "hold/x --> SRV:\\x (n)\r\n\r\n"},
      {"virus.old", "hold/x --> SRV:\\x (n)\r\n"}, {"hold/x", "x"}}},
    {"Esc at a drive-letter question: that volume's lines stay as read, never looked at",
     {{"virus.id", kSkipped}, {"hold/x", "x"}, {"hold/y", "y"}, {"hold/z", "z"}}, {}, "",
     {' ', 'f', 13, 27, 's'},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV1: (Esc skips it) \n"
               "Does f: map to SRV1: (Y/n)\nWhat Drive Letter points to SRV2: (Esc skips it) \n"
               "The entries of SRV2: stay in virus.id as they are.\n\n"
               "Move file F:\\x ?" + kAsk + "s\nUpdating virus.id\n.\n",
     EXIT_DONE,
     {{"virus.id", kSkipped}, {"virus.old", kSkipped}, {"hold/x", "x"}, {"hold/y", "y"},
      {"hold/z", "z"}}},
    {"Ctrl+C at a drive-letter question: nothing touched",
     {{"virus.id", kSkipped}, {"hold/x", "x"}}, {}, "", {' ', 3},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV1: (Esc skips it) "
               "\nInterrupted: nothing has been touched.\n",
     EXIT_STOPPED, {{"virus.id", kSkipped}, {"hold/x", "x"}}},
    {"a letter the empty volume name took is refused naming it",
     {{"virus.id", "hold/e --> :\\e\r\nhold/s --> SRV1:\\s\r\n"}}, {}, "", {' ', 'a', 'b', 13},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV1: (Esc skips it) \n"
               "A: already points to the empty volume name\nWhat Drive Letter points to SRV1: (Esc skips it) \n"
               "Does b: map to SRV1: (Y/n)\n\nMISSING: hold/s\nMISSING: hold/e\n"
               "Updating virus.id\n.\n",
     EXIT_DONE,
     {{"virus.id", ""}, {"virus.old", "hold/e --> :\\e\r\nhold/s --> SRV1:\\s\r\n"}}},
    {"an action.log that cannot be opened: nothing touched, virus.id left alone",
     {{"action.log", kMoveLine}, {"virus.id", "x"}}, {"open_read:action.log"}, "", {' '},
     kBanner + "\nCannot open action.log: open_read refused\nNothing has been touched.\n",
     EXIT_LOG_FAILED, {{"action.log", kMoveLine}, {"virus.id", "x"}}},
    {"no key at the banner: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "", {},
     kBanner + "\nom_undo must be run from a console: no key can be read here.\n",
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"no key at a question: the pass stops, the log is rewritten",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "", {' '},
     kLoaded + "Move file app/a ?" + kAsk + "\nNo key can be read: the restore stops here.\n" +
         kUpdated,
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"a stop request while loading: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "read:action.log", {' '},
     kLoaded.substr(0, kLoaded.size() - 1) + "\nInterrupted: nothing has been touched.\n",
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"a stop request once the log is handed over: as Q at the first entry",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "rename_replace:action.log", {' '},
     kLoaded + "Interrupted: the restore stops here.\n" + kUpdated,
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"the hand-over fails: nothing restored, the log left as it was",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"rename_replace:action.log"}, "", {' '},
     kBanner + "Reading file action.log\n.\nCannot rename action.log to virus.old: "
               "rename_replace refused\nNothing has been restored; action.log is left as it "
               "was.\n",
     EXIT_LOG_FAILED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"the journal cannot record the hand-over (a full disk): said so, nothing restored",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"write:OM_UNDO.RUN"}, "", {' '},
     kBanner + "Reading file action.log\n.\nCannot write the journal OM_UNDO.RUN before "
               "handing action.log over: write refused\nNothing has been restored; action.log "
               "is left as it was.\n",
     EXIT_LOG_FAILED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"another run works in this folder: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"lock:OM_UNDO.RUN"}, "", {' '},
     kBanner + "\nAnother om_undo run is working in this folder: nothing has been touched.\n",
     EXIT_BUSY, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"the new log cannot be made: the journal stays, handed over, for the next run",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"create_exclusive:OM_UNDO.NEW"}, "",
     {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\nUpdating action.log\n\n"
               "The new action.log could not be written: create_exclusive refused\n" +
         kFailedRewrite,
     EXIT_LOG_FAILED, {{"virus.old", kMoveLine}, {"hold/a", "a"}}, "handed action.log"},
    {"the new log cannot be written: no half log, the journal stays",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"write:OM_UNDO.NEW"}, "", {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\n" + kUpdated +
         "The new action.log could not be written: write refused\n" + kFailedRewrite,
     EXIT_LOG_FAILED, {{"virus.old", kMoveLine}, {"hold/a", "a"}}, "handed action.log"},
    {"the new log cannot take the old one's owner and mode: the journal stays",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"take_attributes:virus.old"}, "",
     {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\n" + kUpdated +
         "The new action.log could not be written: take_attributes refused\n" + kFailedRewrite,
     EXIT_LOG_FAILED, {{"virus.old", kMoveLine}, {"hold/a", "a"}}, "handed action.log"},
    {"lines the scanner writes during the run stay, after the older ones the run kept",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "", {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\n" + kUpdated, EXIT_DONE,
     {{"action.log", kMoveLine + "File [x] was MOVED to [y]\r\n"}, {"virus.old", kMoveLine},
      {"hold/a", "a"}},
     "none", "File [x] was MOVED to [y]\r\n"},
    {"a scanner's line left without its line end is kept whole, given one",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "", {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\n" + kUpdated, EXIT_DONE,
     {{"action.log", kMoveLine + "File [x] was MOVED to [y]\r\n"}, {"virus.old", kMoveLine},
      {"hold/a", "a"}},
     "none", "File [x] was MOVED to [y]"},
    {"a file in the way is kept under a new name",
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"app/a", "newer"}}, {}, "", {' ', 'y'},
     kLoaded + "Move file app/a ? A file is in its place: Y keeps it as app/a (1)." + kAsk +
         "y\nMoved\nThe file that was in its place is kept as app/a (1)\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", ""}, {"virus.old", kMoveLine}, {"app/a", "a"}, {"app/a (1)", "newer"}}},
    {"the old place's folder is gone: said before the hand-over and asking, the entry stays",
     {{"action.log", "File [nodir/a] was MOVED to [hold/a]\r\n"}, {"hold/a", "a"}}, {}, "",
     {' ', 'y'},
     kBanner + "Reading file action.log\n.Of the entries, 1 goes back to a folder that is not "
               "there: it cannot be restored until that folder is back.\n\n"
               "Move file nodir/a ? "
               "It cannot be moved back: the folder nodir is not there." +
         kAsk + "y\nNot moved: the folder nodir is not there\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", "File [nodir/a] was MOVED to [hold/a]\r\n"},
      {"virus.old", "File [nodir/a] was MOVED to [hold/a]\r\n"}, {"hold/a", "a"}}},
    {"copied back but not deleted from quarantine: said so, the entry stays",
     {{"action.log", kFarLine}, {"far/a", "a"}}, {"remove:far/a"}, "", {' ', 'y'},
     kLoaded + "Move file app/a ?" + kAsk + "y\nCopied back, but far/a could not be deleted: "
               "remove refused\nThe entry stays.\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", kFarLine}, {"virus.old", kFarLine}, {"far/a", "a"}, {"app/a", "a"}}},
    {"control bytes in paths are shown as escapes",
     {{"action.log", "File [app/\x1b[2Jx] was MOVED to [hold/\x07b]\r\n"
                     "File [app/c] was MOVED to [hold/\x7f]\r\n"},
      {"hold/\x07b", "b"}},
     {}, "", {' ', 's'},
     kLoaded + "MISSING: hold/\\x7F\nMove file app/\\x1B[2Jx ?" + kAsk + "s\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", "File [app/\x1b[2Jx] was MOVED to [hold/\x07b]\r\n"},
      {"virus.old", "File [app/\x1b[2Jx] was MOVED to [hold/\x07b]\r\n"
                    "File [app/c] was MOVED to [hold/\x7f]\r\n"},
      {"hold/\x07b", "b"}}},
    {"memory running out after the hand-over: the pass stops, what remains is written back",
     kThreeFiles, {"bad_alloc"}, "", {' ', 'y', 's'},
     kLoaded + "Move file app/3 ?" + kAsk + "y\nMoved\nRename file app/2 ?" + kAsk + "s\n"
               "Memory allocation error: the restore stops here.\n" + kUpdated,
     EXIT_NO_MEMORY,
     {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"
                     "File [app/2] was RENAMED to [app/2.vir]\r\n"},
      {"virus.old", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"app/3", "3"}}},
    {"a stop request during the last file still ends with status 4",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, "rename_no_replace:hold/a", {' ', 'y'},
     kLoaded + "Move file app/a ?" + kAsk + "y\nMoved\n" + kUpdated, EXIT_STOPPED,
     {{"action.log", ""}, {"virus.old", kMoveLine}, {"app/a", "a"}}},
};

// Makes the disk do what a case asks: stop, run out of memory, or have the
// scanner write lines.
void script(memory_disk& d, const run_case& c) {
  d.failing = c.failing;
  const bool no_memory = d.failing.erase("bad_alloc") != 0;
  d.before = [&d, &c, no_memory, added = false,
              thrown = false](const std::string& call) mutable {
    if (!c.stop_at.empty() && call == c.stop_at) d.stop = true;
    if (no_memory && !thrown && call == "stat:hold/1") {
      thrown = true;
      throw std::bad_alloc();
    }
    if (!c.scanner_adds.empty() && !added && call.compare(0, 10, "stat:hold/") == 0) {
      added = true;
      if (d.has("action.log"))
        d.names["action.log"]->bytes += c.scanner_adds;
      else
        d.put("action.log", c.scanner_adds);
    }
  };
}

TEST(UndoRun, WholeRuns) {
  for (const run_case& c : kRuns) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, c.files);
    script(d, c);
    const outcome o = run(d, c.keys, with_drive_letters());
    EXPECT_EQ(c.shown, o.shown);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(c.after, o.files);
    EXPECT_EQ(c.marker, o.marker);
    EXPECT_FALSE(d.has(kNewLogName));
  }
}

// Keys typed before the banner answer nothing: they are forgotten before
// the first key is read.
TEST(UndoRun, KeysTypedBeforeTheBannerAreDiscarded) {
  memory_disk d;
  fill(d, {{"action.log", kMoveLine}, {"hold/a", "a"}});
  scripted_console io({' ', 's'});
  EXPECT_EQ(EXIT_DONE, run_undo(io, d));
  EXPECT_EQ(1, io.discarded);
  EXPECT_EQ(0u, io.discarded_before_key);
}

// A new log that cannot take the log's name (a folder is in its way) stays
// in OM_UNDO.NEW with the journal saying so; the next run, the folder gone,
// puts it in place and goes on with it.
TEST(UndoRun, ANewLogThatCannotBePlacedIsPlacedByTheNextRun) {
  memory_disk d;
  fill(d, {{"action.log", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}});
  d.before = [&d](const std::string& call) {
    if (call == "create_exclusive:OM_UNDO.NEW") d.put_folder("action.log");
  };
  outcome o = run(d, {' ', 'n', 's', 'y'});
  EXPECT_EQ(kLoaded + "Move file app/3 ?" + kAsk + "n\nRename file app/2 ?" + kAsk +
                "s\nMove file app/1 ?" + kAsk + "y\nMoved\n" + kUpdated +
                "The new action.log could not be put in place: Is a directory\n"
                "It is in OM_UNDO.NEW; the next run in this folder puts it in place.\n",
            o.shown);
  EXPECT_EQ(EXIT_LOG_FAILED, o.status);
  EXPECT_EQ("placing action.log", o.marker);
  const std::string kept = "File [app/2] was RENAMED to [app/2.vir]\r\n";
  EXPECT_EQ(kept, d.bytes(kNewLogName));
  EXPECT_EQ(kThree, d.bytes("virus.old"));

  d.before = nullptr;
  d.names.erase("action.log");
  o = run(d, {' ', 's'});
  EXPECT_EQ(kBanner +
                "The last run in this folder had written its new action.log: it is now in "
                "place.\nReading file action.log\n.\nRename file app/2 ?" + kAsk + "s\n" +
                kUpdated,
            o.shown);
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_EQ("none", o.marker);
  // app/3, answered N, is not asked about again.
  EXPECT_EQ((file_map{{"action.log", kept}, {"virus.old", kept}, {"app/1", "1"},
                      {"app/2.vir", "2"}, {"hold/3", "3"}}),
            o.files);
}

// A run that did not finish is taken up: virus.old whole, with the lines
// the scanner has written to a new action.log since (its unfinished last
// line too, given a line end), added to it first. Nothing is dropped: the
// unfinished line, no entry, goes back into the new log.
TEST(UndoRun, ARunThatDidNotFinishIsTakenUp) {
  memory_disk d;
  fill(d, {{"virus.old", kThree + "File [app/4] was MOVED to [hold/4]"},
           {"action.log", "File [app/3] was MOVED to [hold/3]\r\nFile [app/5] was MOVED to [ho"},
           {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}, {"hold/4", "4"}});
  plant_handed(d);
  const outcome o = run(d, {' ', 'a'});
  EXPECT_EQ(kBanner + "The last run in this folder did not finish: its entries are taken up "
                      "again from virus.old.\nReading file virus.old\n.\n"
                      "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/4 ?\nMoved\n"
                      "MISSING: hold/3\nRename file app/2 ?\nRenamed\nMove file app/1 ?\nMoved\n" +
                kUpdated,
            o.shown);
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_EQ("none", o.marker);
  EXPECT_EQ((file_map{{"virus.old", kThree + "File [app/4] was MOVED to [hold/4]\r\n"
                                             "File [app/3] was MOVED to [hold/3]\r\n"
                                             "File [app/5] was MOVED to [ho\r\n"},
                      {"action.log", "File [app/5] was MOVED to [ho\r\n"}, {"app/1", "1"},
                      {"app/2", "2"}, {"app/3", "3"},
                      {"app/4", "4"}}),
            o.files);
}

// A run on `files` killed right after the call `after` (its first such
// call), taking one entry at a time, so that the calls before it are the
// same each time; returns what it showed.
std::string killed_after(memory_disk& d, const file_map& files, const std::string& after,
                         std::vector<scripted_key> keys) {
  memory_disk reference;
  fill(reference, files);
  fill(d, files);
  {
    scripted_console io(keys);
    run_undo(io, reference, time_stands_still(one_at_a_time()));
  }
  const auto at = std::find(reference.trace.begin(), reference.trace.end(), after);
  EXPECT_NE(reference.trace.end(), at) << after;
  scripted_console io(std::move(keys));
  d.calls = 0;
  d.kill_at = static_cast<long>(at - reference.trace.begin()) + 2;
  EXPECT_THROW(run_undo(io, d, time_stands_still(one_at_a_time())), killed);
  d.kill_at = -1;
  return io.shown;
}

// A run taking up one cut short says what that run did as what it was: a
// file it restored is no MISSING file, a file it kept aside is named, and
// the record says both; nothing answered is asked again.
TEST(UndoRunTakeUp, SaysWhatTheRunCutShortDid) {
  {
    SCOPED_TRACE("killed under A, after two of three restores");
    memory_disk d;
    killed_after(d, kThreeFiles, "rename_no_replace:app/2.vir", {' ', 'a'});
    const outcome o = run(d, {' '});
    EXPECT_EQ(kBanner + "The last run in this folder did not finish: its entries are taken up "
                        "again from virus.old.\nReading file virus.old\n.\n"
                        "A was answered here before the last run was cut short: the rest are "
                        "restored.\n"
                        "Restored by the last run, which was cut short: app/3\n"
                        "Restored by the last run, which was cut short: app/2\n"
                        "Move file app/1 ?\nMoved\n" + kUpdated,
              o.shown);
    EXPECT_EQ(std::string::npos, o.shown.find("MISSING"));
    EXPECT_NE(std::string::npos, o.record.find("RESTORED BEFORE: app/2 (from app/2.vir, by the "
                                               "last run, which was cut short)"));
    EXPECT_EQ("", o.files.at("action.log"));
  }
  {
    SCOPED_TRACE("killed right after the file in the way was kept aside");
    memory_disk d;
    killed_after(d, {{"action.log", kMoveLine}, {"hold/a", "a"}, {"app/a", "newer"}},
                 "rename_no_replace:app/a", {' ', 'y'});
    ASSERT_EQ("newer", d.bytes("app/a (1)"));
    const outcome o = run(d, {' '});
    EXPECT_NE(std::string::npos,
              o.shown.find("Move file app/a ? (answered Y before the last run was cut short)\n"
                           "Moved\nThe file that was in its place was kept as app/a (1) by the "
                           "last run, which was cut short\n"))
        << o.shown;
    EXPECT_NE(std::string::npos, o.record.find("KEPT ASIDE: app/a (1) (the file that was at app/a)"));
    EXPECT_EQ("a", o.files.at("app/a"));
  }
}

// Where a file system numbers its files anew (FAT after a remount), the
// bytes read of the log decide what a run cut short left, not numbers: a
// log never handed over is not taken up though an older virus.old got its
// number, and a log handed over is taken up though the scanner's new log
// got it.
TEST(UndoRunTakeUp, FilesNumberedAnewAreKnownByTheirBytes) {
  const std::string kOld = "File [app/old] was MOVED to [hold/old]\r\n";
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed over, the scanner's new log numbered as the log was"
                        : "never handed over, virus.old numbered as the log was");
    memory_disk d;
    fill(d, {{"action.log", kMoveLine}, {"virus.old", kOld}, {"hold/a", "a"}, {"app/b.vir", "b"}});
    plant_handed(d, "action.log", "action.log");
    if (handed) {
      // The rename was done; then the scanner started a new log.
      d.names["virus.old"] = d.names.at("action.log");
      d.put("action.log", kRenameLine);
      d.names.at("action.log")->index = d.names.at("virus.old")->index;
      d.names.at("virus.old")->index = d.next_index++;
    } else {
      std::swap(d.names.at("action.log")->index, d.names.at("virus.old")->index);
    }
    const outcome o = run(d, handed ? std::vector<scripted_key>{' ', 's', 's'}
                                    : std::vector<scripted_key>{' ', 's'});
    EXPECT_EQ(EXIT_DONE, o.status) << o.shown;
    EXPECT_EQ(handed, o.shown.find("taken up again from virus.old") != std::string::npos)
        << o.shown;
    // Every entry of the log once, and virus.old's older lines not again.
    EXPECT_EQ(handed ? kMoveLine + kRenameLine : kMoveLine, o.files.at("action.log"));
  }
}

// The scanner writing a new log while the run ends (or while a take-up
// joins it to virus.old): its lines and the run's are never cut, split,
// glued or doubled, and all land where a reader reads, before any Ctrl+Z.
TEST(UndoRunScannerWrites, EveryLineWholeWhereAReaderReads) {
  const std::string kNew = "File [home/new.doc] was MOVED to [q/new.bin]\r\n";
  const struct {
    const char* name;
    file_map files;
    bool taken_up;                // virus.old is left by a run cut short
    std::string during, at_wait;  // the scanner's log begun in the pass; added at a wait
    std::string log, backup;      // action.log and virus.old afterwards
  } cases[] = {
      {"a line the scanner finishes while the run waits for it",
       {{"action.log", kMoveLine}, {"hold/a", "a"}}, false,
       "File [home/new.doc] was MOVED to [q/new.b", "in]\r\n", kMoveLine + kNew, kMoveLine},
      {"a line the scanner never finishes: kept whole, given a line end",
       {{"action.log", kMoveLine}, {"hold/a", "a"}}, false,
       "File [home/new.doc] was MOVED to [q/new.b", "",
       kMoveLine + "File [home/new.doc] was MOVED to [q/new.b\r\n", kMoveLine},
      {"the scanner's log ends in a Ctrl+Z", {{"action.log", kMoveLine}, {"hold/a", "a"}}, false,
       kNew + "\x1a", "", kMoveLine + kNew, kMoveLine},
      {"a take-up: virus.old ends in a Ctrl+Z, the scanner's new lines come after it",
       {{"virus.old", kMoveLine + "\x1a"}, {"action.log", kNew}, {"hold/a", "a"}}, true, "", "",
       kMoveLine + kNew, kMoveLine + kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, c.files);
    if (c.taken_up) plant_handed(d);
    bool begun = false, waited = false;
    d.before = [&](const std::string& call) {
      if (!begun && !c.during.empty() && call == "stat:hold/a") {
        begun = true;
        d.put("action.log", c.during);
      }
      if (!waited && !c.at_wait.empty() && call == "pause:") {
        waited = true;
        d.names.at("action.log")->bytes += c.at_wait;
      }
    };
    const outcome o = run(d, {' ', 's'});
    d.before = nullptr;
    EXPECT_EQ(EXIT_DONE, o.status) << o.shown;
    EXPECT_EQ(c.log, d.bytes("action.log"));
    EXPECT_EQ(c.backup, d.bytes("virus.old"));
    EXPECT_FALSE(d.has(kTakenUpName) || d.has(kJoinedName) || d.has(kNewLogName));
  }
}

// The new log is the old log's owner's, with its permissions, whichever way
// the run came to write it: a scanner running as a user of its own goes on
// writing it, and nobody reads it who could not before. A log the scanner
// started meanwhile keeps its own.
TEST(UndoRun, TheNewLogTakesTheOwnerAndModeOfTheOld) {
  const auto of_another_user = [](memory_disk& d, const std::string& path) {
    d.names.at(path)->others = true;
    d.names.at(path)->mode = 0664;
  };
  for (const char* log : {"action.log", "virus.id"}) {
    SCOPED_TRACE(log);
    memory_disk d;
    fill(d, {{log, ""}});
    of_another_user(d, log);
    ASSERT_EQ(EXIT_DONE, run(d, {' '}).status);
    EXPECT_TRUE(d.names.at(log)->others);
    EXPECT_EQ(0664u, d.names.at(log)->mode);
  }
  {
    SCOPED_TRACE("taken up from virus.old");
    memory_disk d;
    fill(d, {{"virus.old", kMoveLine}});
    of_another_user(d, "virus.old");
    plant_handed(d);
    ASSERT_EQ(EXIT_DONE, run(d, {' '}).status);
    EXPECT_EQ("", d.bytes("action.log"));
    EXPECT_TRUE(d.names.at("action.log")->others);
    EXPECT_EQ(0664u, d.names.at("action.log")->mode);
  }
  {
    SCOPED_TRACE("the scanner's new log");
    memory_disk d;
    fill(d, {{"action.log", kMoveLine}, {"hold/a", "a"}});
    of_another_user(d, "action.log");
    d.before = [&d](const std::string& call) {
      if (call == "stat:hold/a") d.put("action.log", "File [x] was MOVED to [y]\r\n");
    };
    ASSERT_EQ(EXIT_DONE, run(d, {' ', 's'}).status);
    EXPECT_EQ(kMoveLine + "File [x] was MOVED to [y]\r\n", d.bytes("action.log"));
    EXPECT_FALSE(d.names.at("action.log")->others);
    EXPECT_EQ(0644u, d.names.at("action.log")->mode);
  }
}

// A volume first named on a line the scanner adds while the run starts is
// read after the hand-over: it is asked nothing (a Ctrl+C there would find
// the log already handed over), and its line goes back as it was written.
TEST(UndoRun, AVolumeAddedWhileTheRunStartsIsKeptAsWritten) {
  memory_disk d;
  fill(d, {{"virus.id", "hold/x --> SRV1:\\x\r\n"}, {"hold/x", "x"}, {"hold/y", "y"}});
  const std::string kLate = "hold/y --> SRV2:\\y (late)\r\n";
  d.before = [&d, kLate](const std::string& call) {
    if (call == "rename_replace:virus.id") d.names.at("virus.id")->bytes += kLate;
  };
  const outcome o = run(d, {' ', 'f', 13, 's'}, with_drive_letters());
  EXPECT_EQ(kBanner + "Reading file virus.id\n"
                      ".What Drive Letter points to SRV1: (Esc skips it) \n"
                      "Does f: map to SRV1: (Y/n)\n"
                      "The entries of SRV2: added while the run started stay in virus.id as "
                      "they are.\n\nMove file F:\\x ?" + kAsk + "s\nUpdating virus.id\n.\n",
            o.shown);
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_EQ("hold/x --> SRV1:\\x\r\n" + kLate, o.files.at("virus.id"));
  EXPECT_EQ("none", o.marker);
}

// Lines that are no entry (a remark of the scanner's, garbage, one longer
// than the reader's 64 KiB, an entry cut short at the end when the
// scanner's disk filled) go back into the new log byte for byte, in their
// places among the entries; an empty line goes. So too when a run that did
// not finish is taken up, with a remark the scanner wrote since. They are
// asked nothing and counted nowhere: the dots and the summary are the
// entries'.
TEST(UndoRunKeptLines, StayInTheirPlaceThroughARunAndATakeUp) {
  const std::string kLong = "Scan note " + std::string(70000, 'n');
  struct format_case {
    std::string log;
    std::string lines;
    file_map files;
    std::vector<scripted_key> keys;
    std::string asked;  // after "Reading file ..."
    std::string kept;   // the new log
    std::string counts;
  };
  const format_case formats[] = {
      {"action.log",
       "Scan of D: finished at 03:12\r\n"
       "File [app/1] was MOVED to [hold/1]\r\n"
       "\x01\xfe]] garbage [[\r\n"
       "\r\n"
       "File [app/2] was RENAMED to [app/2.vir]\r\n" +
           kLong + "\r\n"
           "File [/srv/shares/finance/d.xls] was MOVED to [/var/quaran",
       {{"hold/1", "1"}, {"app/2.vir", "2"}},
       {'y', 'n'},
       ".\nRename file app/2 ?" + kAsk + "y\nRenamed\nMove file app/1 ?" + kAsk + "n\n",
       "Scan of D: finished at 03:12\r\n"
       "\x01\xfe]] garbage [[\r\n" +
           kLong + "\r\n"
           "File [/srv/shares/finance/d.xls] was MOVED to [/var/quaran\r\n",
       "Restored 1, dropped 1, kept in the log 0, missing 0, unreachable 0, failed 0."},
      {"virus.id",
       "Scan of SRV1: finished at 03:12\r\n"
       "hold/1 --> SRV1:d/1\r\n"
       "\x01\xfe garbage -> nowhere\r\n"
       "\r\n"
       "hold/2 --> SRV1:d/2 (found)\r\n" +
           kLong + "\r\n"
           "hold/d.xls --> SRV1",
       {{"hold/1", "1"}, {"hold/2", "2"}},
       {'f', 13, 'n', 's'},
       ".What Drive Letter points to SRV1: (Esc skips it) \nDoes f: map to SRV1: (Y/n)\n\n"
       "Move file F:d/2 ?" + kAsk + "n\nMove file F:d/1 ?" + kAsk + "s\n",
       "Scan of SRV1: finished at 03:12\r\n"
       "hold/1 --> SRV1:d/1\r\n"
       "\x01\xfe garbage -> nowhere\r\n" +
           kLong + "\r\n"
           "hold/d.xls --> SRV1\r\n",
       "Restored 0, dropped 1, kept in the log 1, missing 0, unreachable 0, failed 0."},
  };
  const std::string kScanners = "Scan of E: started at 03:15\r\n";
  for (const format_case& f : formats) {
    for (const bool taken_up : {false, true}) {
      SCOPED_TRACE(f.log + (taken_up ? ", taken up" : ""));
      memory_disk d;
      file_map files = f.files;
      if (taken_up) {
        files["virus.old"] = f.lines;
        files[f.log] = kScanners;  // the scanner's new log since
      } else {
        files[f.log] = f.lines;
      }
      fill(d, files);
      d.put_folder("F:d");
      if (taken_up) plant_handed(d, f.log);
      std::vector<scripted_key> keys = {' '};
      keys.insert(keys.end(), f.keys.begin(), f.keys.end());
      const outcome o = run(d, keys, with_drive_letters());
      const std::string reading =
          taken_up ? "The last run in this folder did not finish: its entries are taken up "
                     "again from virus.old.\nReading file virus.old\n"
                   : "Reading file " + f.log + "\n";
      EXPECT_EQ(kBanner + reading + f.asked + "Updating " + f.log + "\n.\n", o.shown);
      EXPECT_EQ(f.counts + kRecorded, o.summary);
      EXPECT_EQ(EXIT_DONE, o.status);
      EXPECT_EQ(taken_up ? f.kept + kScanners : f.kept, o.files.at(f.log));
      EXPECT_EQ(taken_up ? f.lines + "\r\n" + kScanners : f.lines, o.files.at("virus.old"));
      EXPECT_EQ("none", o.marker);
    }
  }
}

// Whether two long texts are the same; when not, where they first differ
// (a diff of 100000 lines would take more memory than the machine has).
testing::AssertionResult same_text(const std::string& want, const std::string& got) {
  if (want == got) return testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(
      std::mismatch(want.begin(), want.begin() + std::min(want.size(), got.size()), got.begin())
          .first -
      want.begin());
  const size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure()
         << "sizes " << want.size() << " and " << got.size() << ", first difference at " << at
         << ":\nwanted ..." << want.substr(from, 80) << "\ngot    ..." << got.substr(from, 80);
}

// A log of exactly 100000 entries with remarks among and after them is
// taken on whole: the remarks count toward neither the limit, nor the
// dots, nor the summary. One entry more is too many, remarks or not.
TEST(UndoRunKeptLines, CountTowardNeitherTheLimitNorTheDotsNorTheSummary) {
  std::string log = "Scan of D: started at 01:00\r\n";
  for (size_t i = 0; i < max_entries; ++i) {
    if (i % 10000 == 0) log += "Scan of share " + std::to_string(i) + "\r\n";
    log += kMoveLine;
  }
  log += "Scan of D: finished at 03:12\r\n";
  memory_disk d;
  fill(d, {{"action.log", log}, {"hold/a", "a"}});
  outcome o = run(d, {' ', 'q'});
  const std::string dots(max_entries / 5, '.');
  EXPECT_TRUE(same_text(kBanner + "Reading file action.log\n" + dots + "\nMove file app/a ?" +
                            kAsk + "q\nUpdating action.log\n" + dots + "\n",
                        o.shown));
  EXPECT_EQ("Restored 0, dropped 0, kept in the log 100000, missing 0, unreachable 0, failed 0." +
                kNothingRecorded,
            o.summary);
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_TRUE(same_text(log, o.files.at("action.log")));

  memory_disk more;
  fill(more, {{"action.log", log + kMoveLine}, {"hold/a", "a"}});
  o = run(more, {' '});
  EXPECT_EQ(EXIT_TOO_MANY, o.status);
  EXPECT_TRUE(same_text(log + kMoveLine, o.files.at("action.log")));
  EXPECT_FALSE(more.has("virus.old"));
}

// Once the log is handed over it can no longer be refused for its length:
// a log of exactly 100000 entries the scanner adds to during the hand-over,
// or taken up with the scanner's new lines, goes through; the entries past
// the limit stay in the new log as they were, and the next run (no longer
// taking up) refuses the log whole, as it may, leaving it as it was.
TEST(UndoRunLimit, PastTheHandOverNothingIsRefusedOrLost) {
  std::string log;
  for (size_t i = 0; i < max_entries; ++i) log += kMoveLine;
  const std::string later = "File [app/z] was MOVED to [hold/z]\r\n";
  for (const bool taken_up : {false, true}) {
    SCOPED_TRACE(taken_up ? "taken up" : "added during the hand-over");
    memory_disk d;
    if (taken_up) {
      fill(d, {{"virus.old", log}, {"action.log", later}, {"hold/a", "a"}, {"hold/z", "z"}});
      plant_handed(d);
      // The preview refuses nothing either, and says what stays.
      scripted_console io;
      std::string listed;
      EXPECT_EQ(EXIT_DONE, list_undo(io, d, [&](std::string_view t) { listed += t; }));
      const std::string counts =
          "100000 entries: 100000 would be restored (0 of them keeping a file in the way), 0 "
          "missing, 0 unreachable, 0 not regular files, 0 blocked, "
          "0 with their folder gone, 0 neither moves nor "
          "renames.\nA run takes 100000 entries; the 1 newer ones stay in the log as they are, "
          "for the run after it.\n";
      EXPECT_EQ(counts, listed.substr(listed.size() - std::min(listed.size(), counts.size())));
    } else {
      fill(d, {{"action.log", log}, {"hold/a", "a"}, {"hold/z", "z"}});
      d.before = [&d, &later](const std::string& call) {
        if (call == "rename_replace:action.log") d.names.at("action.log")->bytes += later;
      };
    }
    outcome o = run(d, {' ', 'q'});
    d.before = nullptr;
    EXPECT_EQ(EXIT_DONE, o.status);
    EXPECT_NE(std::string::npos,
              o.shown.find("This run takes 100000 entries; the 1 newer ones stay in the log as "
                           "they are, for the next run.\n"));
    EXPECT_TRUE(same_text(log + later, o.files.at("action.log")));
    EXPECT_EQ("none", o.marker);
    o = run(d, {' '});
    EXPECT_EQ(EXIT_TOO_MANY, o.status);
    EXPECT_TRUE(same_text(log + later, o.files.at("action.log")));
    EXPECT_EQ("none", o.marker);
  }
}

// Neither --list, as a list or as comma-separated values, nor --only, not
// even "*", takes a line that is no entry for one: it is not shown, not
// looked at, and stays in its place.
TEST(UndoRunKeptLines, NeitherListedNorSelected) {
  const std::string kLog = "Scan of D: started at 01:00\r\n" + kMoveLine +
                           "[only one pair]\r\n"
                           "File [app/g] was MOVED to [hold/g]\r\n"
                           "File [app/c] was MOVED to [hold/c";
  run_options all;
  all.only = {"*"};
  const auto listed = [&kLog](run_options o) {
    memory_disk d;
    fill(d, {{"action.log", kLog}, {"hold/a", "a"}});
    scripted_console io;
    std::string out;
    EXPECT_EQ(EXIT_DONE, list_undo(io, d, [&](std::string_view t) { out += t; }, o));
    return out;
  };
  EXPECT_EQ("action.log, newest entry first:\nMISSING: hold/g\nRESTORE: move hold/a back to app/a\n"
            "2 entries: 1 would be restored (0 of them keeping a file in the way), 1 missing, 0 "
            "unreachable, 0 not regular files, 0 blocked, "
            "0 with their folder gone, 0 neither moves nor renames.\n",
            listed({}));
  run_options csv = all;
  csv.csv = true;
  EXPECT_EQ(
      "state,kind,original path,quarantined path,reason,code\r\n"
      "missing,move,app/g,hold/g,,\r\n"
      "restore,move,app/a,hold/a,,\r\n",
      listed(csv));

  run_options yes = all;
  yes.yes = true;
  memory_disk d;
  fill(d, {{"action.log", kLog}, {"hold/a", "a"}});
  const outcome o = run(d, {}, yes);
  EXPECT_EQ("Reading file action.log\n.\nMISSING: hold/g\nMove file app/a ?\nMoved\n" + kUpdated,
            o.shown);
  EXPECT_EQ("Restored 1, dropped 0, kept in the log 0, missing 1, unreachable 0, failed 0." +
                kRecorded,
            o.summary);
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_EQ("Scan of D: started at 01:00\r\n[only one pair]\r\nFile [app/c] was MOVED to [hold/c\r\n",
            o.files.at("action.log"));
}

// What a marker left by an earlier run makes the next do, and what it never
// makes it do.
TEST(UndoRun, TheJournalOfAnEarlierRun) {
  const std::string kPlanted =
      "om_undo journal 1\nlog action.log\nhanded 1 5 0\ncopy 1 7 /some/where/payroll.db\n";
  const std::string kUntrusted =
      "\nOM_UNDO.RUN in this folder was not left by an om_undo run of this user: ";
  const std::string kUntrustedEnd =
      ".\nNothing has been touched. If no om_undo run is working here, look at what it "
      "holds, delete it and start om_undo again.\n";
  const file_map kLogged = {{"action.log", kMoveLine}, {"hold/a", "a"},
                            {"/some/where/payroll.db", "salaries"}, {"virus.old", kThree}};
  struct journal_case {
    const char* name;
    std::function<void(memory_disk&)> plant;
    std::vector<scripted_key> keys;
    std::string shown;
    int status;
    file_map after;  // besides the marker
    std::string marker;
  };
  const journal_case cases[] = {
      {"a marker of another user is never obeyed",
       [&](memory_disk& d) {
         d.put(kMarkerName, kPlanted);
         d.names[kMarkerName]->others = true;
       },
       {' '},
       kBanner + kUntrusted + "it belongs to another user" + kUntrustedEnd,
       EXIT_LOG_FAILED,
       kLogged,
       "handed action.log"},
      // Their new log would otherwise be put in place as the last run's.
      {"a marker of another user with a new log of theirs is never obeyed",
       [&](memory_disk& d) {
         d.put(kMarkerName, "om_undo journal 1\nlog action.log\nplacing 0 0\n");
         d.names[kMarkerName]->others = true;
         d.put(kNewLogName, "File [/etc/passwd] was MOVED to [hold/a]\r\n");
         d.names[kNewLogName]->others = true;
       },
       {' '},
       kBanner + kUntrusted + "it belongs to another user" + kUntrustedEnd,
       EXIT_LOG_FAILED,
       [&] {
         file_map m = kLogged;
         m[kNewLogName] = "File [/etc/passwd] was MOVED to [hold/a]\r\n";
         return m;
       }(),
       "placing action.log"},
      {"a marker with a second name elsewhere is never obeyed",
       [&](memory_disk& d) {
         d.put("/some/where/journal", kPlanted);
         d.names[kMarkerName] = d.names.at("/some/where/journal");
       },
       {' '},
       kBanner + kUntrusted + "it has other names (hard links)" + kUntrustedEnd,
       EXIT_LOG_FAILED,
       [&] {
         file_map m = kLogged;
         m["/some/where/journal"] = kPlanted;
         return m;
       }(),
       "handed action.log"},
      {"a link in the marker's place is never followed",
       [&](memory_disk& d) {
         d.put("/some/where/journal", kPlanted);
         d.put_link(kMarkerName, "/some/where/journal");
       },
       {' '},
       kBanner + kUntrusted + "a symbolic link, not a regular file" + kUntrustedEnd,
       EXIT_LOG_FAILED,
       [&] {
         file_map m = kLogged;
         m["/some/where/journal"] = kPlanted;
         return m;
       }(),
       "bad"},
      {"a marker of the previous version is taken up",
       [](memory_disk& d) { d.put(kMarkerName, "action.log\n"); },
       {' ', 's'},
       kBanner +
           "The last run in this folder did not finish: its entries are taken up again "
           "from virus.old.\nReading file virus.old\n.\nMove file app/a ?" +
           kAsk + "s\nMISSING: hold/3\nMISSING: app/2.vir\nMISSING: hold/1\n" + kUpdated,
       EXIT_DONE,
       {{"action.log", kMoveLine},
        {"virus.old", kThree + kMoveLine},
        {"hold/a", "a"},
        {"/some/where/payroll.db", "salaries"}},
       "none"},
      {"killed before the hand-over: nothing to take up, an older virus.old stays finished",
       [](memory_disk& d) { plant_handed(d, "action.log", "action.log"); },
       {' ', 's'},
       kBanner +
           "The last run in this folder stopped before it handed its log over: nothing "
           "to take up.\nReading file action.log\n.\nMove file app/a ?" +
           kAsk + "s\n" + kUpdated,
       EXIT_DONE,
       {{"action.log", kMoveLine},
        {"virus.old", kMoveLine},
        {"hold/a", "a"},
        {"/some/where/payroll.db", "salaries"}},
       "none"},
      {"a link at action.log when virus.old is taken up: refused before anything is renamed",
       [](memory_disk& d) {
         plant_handed(d);
         d.names.erase("action.log");
         d.put_link("action.log", "/some/where/payroll.db");
       },
       {' '},
       kBanner + "\naction.log is a symbolic link, not a regular file.\nNothing has been touched. "
                 "Replace it with the log itself, or remove it, and start om_undo again.\n",
       EXIT_LOG_FAILED,
       {{"action.log", "/some/where/payroll.db"},
        {"virus.old", kThree},
        {"hold/a", "a"},
        {"/some/where/payroll.db", "salaries"}},
       "handed action.log"},
      {"a journal whose log is gone and nothing to take up is removed, saying so",
       [](memory_disk& d) {
         plant_handed(d);
         d.names.erase("virus.old");
         d.names.erase("action.log");
       },
       {' '},
       kBanner + "The last run in this folder handed action.log over to virus.old, but there is "
                 "no virus.old now: nothing to take up.\nThere is neither action.log nor virus.id "
                 "here.\n",
       EXIT_DONE,
       {{"hold/a", "a"}, {"/some/where/payroll.db", "salaries"}},
       "none"},
  };
  for (const journal_case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, kLogged);
    c.plant(d);
    const std::string planted = d.bytes(kMarkerName);
    const outcome o = run(d, c.keys);
    EXPECT_EQ(c.shown, o.shown);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(c.after, o.files);
    EXPECT_EQ(c.marker, o.marker);
    if (c.status != EXIT_DONE) {
      EXPECT_EQ(planted, d.bytes(kMarkerName));
    }
  }
}

// A copy a killed run noted goes only when it is still that run's: of the
// temporary shape, beside a file the log names, and the same file.
TEST(UndoRun, CopiesLeftByAKilledRunGoOnlyWhenTheyAreItsOwn) {
  memory_disk d;
  fill(d, {{"virus.old", kFarLine}, {"far/a", "a"}, {"app/OMU12345.TMP", "its copy"},
           {"app/OMU22222.TMP", "made since"}, {"app/mine.TMP", "not a copy's name"},
           {"hold/OMU33333.TMP", "beside no target"}});
  plant_handed(d, "action.log", kBackupName,
               {{"app/OMU12345.TMP", "app/OMU12345.TMP"},
                {"app/OMU22222.TMP", "app/OMU12345.TMP"},
                {"app/mine.TMP", "app/mine.TMP"},
                {"hold/OMU33333.TMP", "hold/OMU33333.TMP"}});
  const outcome o = run(d, {' ', 's'});
  EXPECT_EQ(EXIT_DONE, o.status) << o.shown;
  EXPECT_FALSE(d.has("app/OMU12345.TMP"));
  EXPECT_EQ("made since", d.bytes("app/OMU22222.TMP"));
  EXPECT_EQ("not a copy's name", d.bytes("app/mine.TMP"));
  EXPECT_EQ("beside no target", d.bytes("hold/OMU33333.TMP"));
  EXPECT_EQ("none", o.marker);
}

// The same, when the scanner has started a new action.log since: its lines
// are added to virus.old first (a journal step of its own), and the copies
// noted are still deleted.
TEST(UndoRun, CopiesLeftByAKilledRunGoAfterTheScannersLinesAreTakenUp) {
  memory_disk d;
  fill(d, {{"virus.old", kFarLine}, {"far/a", "a"}, {"app/OMU12345.TMP", "its copy"},
           {"action.log", "File [app/b] was MOVED to [hold/b]\r\n"}});
  plant_handed(d, "action.log", kBackupName, {{"app/OMU12345.TMP", "app/OMU12345.TMP"}});
  const outcome o = run(d, {' ', 's'});
  EXPECT_EQ(EXIT_DONE, o.status) << o.shown;
  EXPECT_FALSE(d.has("app/OMU12345.TMP"));
}

// Output is gathered, names of files included, but never held back from
// an operation that hangs: while the run is stuck in one, the line before
// it reaches the screen from the console's own thread (a wait of seconds
// for what takes some 50 ms). The question of a copy is on the screen
// before the copy starts. Restores that overlap show theirs once their
// window is done: this holds one at a time.
TEST(UndoRunScreen, LinesNamingAFileReachTheScreenWhileTheNextOperationHangs) {
  memory_disk d;
  fill(d, {{"action.log", "File [app/6] was MOVED to [far/6]\r\n"
                          "File [app/1] was MOVED to [hold/1]\r\n"
                          "File [app/2] was RENAMED to [app/2.vir]\r\n"
                          "File [app/3] was MOVED to [hold/3]\r\n"
                          "File [app/4] was MOVED to [hold/4]\r\n"
                          "File [app/5] was MOVED to [hold/5]\r\n"},
           {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/5", "5"}, {"far/6", "6"}});
  d.unreachable = {"hold/3"};
  d.failing = {"rename_no_replace:hold/1"};
  scripted_console io({' ', 'a'});
  struct awaited {
    const char* call;
    std::string text;
    bool hangs;  // the call hangs until the text is on the screen; else it must be there
    bool seen = false;
  };
  std::vector<awaited> lines = {
      {"rename_no_replace:hold/5", "Move file app/5 ?" + kAsk + "a", true},
      {"stat:hold/3", "MISSING: hold/4\n", true},
      {"stat:app/2.vir", "UNREACHABLE: hold/3", true},
      {"rename_no_replace:app/2.vir", "Rename file app/2 ?", true},
      {"rename_no_replace:hold/1", "Move file app/1 ?", true},
      {"open_to_copy:far/6", "Not moved: rename_no_replace refused\nMove file app/6 ?\n", false},
      {"create_exclusive:OM_UNDO.NEW", "Moved\n", true},
  };
  d.before = [&](const std::string& call) {
    for (awaited& a : lines) {
      if (call != a.call || a.seen) continue;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (a.hangs && io.screen().find(a.text) == std::string::npos &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      a.seen = io.screen().find(a.text) != std::string::npos;
      EXPECT_TRUE(a.seen) << call << ": not on the screen:\n" << a.text << "\nscreen:\n"
                          << io.screen();
    }
  };
  EXPECT_EQ(EXIT_DONE, run_undo(io, d, one_at_a_time()));
  for (const awaited& a : lines) EXPECT_TRUE(a.seen) << a.call << " never made";
}

// Gathered progress does not wait for the run's next step: while the disk
// is slow to hand the log over, the screen is at most about a tenth of a
// second behind.
TEST(UndoRunScreen, GatheredProgressGoesOutWhileTheDiskIsSlow) {
  memory_disk d;
  std::string log;
  for (int i = 0; i < 11; ++i) log += "File [a] was SCANNED at [b]\r\n";
  fill(d, {{"action.log", log}});
  scripted_console io({' '});
  const std::string awaited = kBanner + "Reading file action.log\n...";
  std::chrono::milliseconds took{-1};
  d.before = [&](const std::string& call) {
    if (call != "rename_replace:action.log") return;
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    };
    while (io.screen() != awaited && waited() < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (io.screen() == awaited) took = waited();
  };
  run_undo(io, d);
  EXPECT_GE(took.count(), 0) << "the dots never reached the screen during the hand-over";
  EXPECT_LT(took.count(), 300);
}

// The preview shows the plan a run would follow for every entry, and
// changes nothing.
TEST(ListUndo, EveryStateAndNothingChanged) {
  memory_disk d;
  fill(d, {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"          // restore
                          "File [nodir/0] was RENAMED to [hold/0]\r\n"      // folder gone
                          "File [app/2] was MOVED to [hold/2]\r\n"          // restore, keeping
                          "File [app/3] was MOVED to [hold/3]\r\n"          // missing
                          "File [app/4] was MOVED to [gone/4]\r\n"          // unreachable
                          "File [app/5] was RENAMED to [app/5.vir]\r\n"     // blocked
                          "File [app/7] was RENAMED to [app/7.vir]\r\n"     // bytes there
                          "File [app/8] was MOVED to [hold/8]\r\n"          // not a file
                          "File [app/9] was MOVED to [gon\x01" "e/9]\r\n"    // escaped reason
                          "File [app/\x1b[6] was SCANNED at [hold/6]"},     // not asked
           {"hold/1", "1"}, {"hold/2", "2"}, {"app/2", "newer"}, {"app/5.vir", "5"},
           {"app/5", "x"}, {"app/7.vir", "7"}, {"app/7", "7"}, {"hold/6", "6"}, {"hold/0", "0"}});
  d.put_folder("hold/8");
  d.unreachable = {"gone/4"};
  const auto before = d.files();
  scripted_console io;
  std::string listed;
  EXPECT_EQ(EXIT_DONE, list_undo(io, d, [&](std::string_view t) { listed += t; }));
  EXPECT_EQ("action.log, newest entry first:\n"
            "NOT ASKED: hold/6 (neither a move nor a rename)\n"
            "UNREACHABLE: gon\\x01e/9 (its folder gon\\x01e is not there)\n"
            "NOT A REGULAR FILE: hold/8\n"
            "RESTORE: rename app/7.vir back to app/7 (its bytes are there already)\n"
            "BLOCKED: app/5 exists, so app/5.vir cannot be renamed back\n"
            "UNREACHABLE: gone/4 (unreachable)\n"
            "MISSING: hold/3\n"
            "RESTORE: move hold/2 back to app/2, keeping the file there as app/2 (1)\n"
            "FOLDER GONE: rename hold/0 back to nodir/0 (the folder nodir is not there)\n"
            "RESTORE: move hold/1 back to app/1\n"
            "10 entries: 3 would be restored (1 of them keeping a file in the way), 1 missing, "
            "2 unreachable, 1 not regular files, 1 blocked, "
            "1 with their folder gone, 1 neither moves nor renames.\n",
            listed);
  EXPECT_EQ("", io.shown);
  EXPECT_EQ(before, d.files());
}

// While a run works in the folder, the preview plans nothing, as a list or
// as comma-separated values (not even the header, so that no program takes
// it for an empty plan): it says another run is working, and ends with the
// status that says to try again later. Once the run has finished, it is the
// log's preview again.
TEST(ListUndo, WhileARunWorksItPlansNothing) {
  memory_disk d;
  fill(d, {{"action.log", kMoveLine + kRenameLine}, {"hold/a", "a"}, {"app/b.vir", "b"}});
  struct preview_seen {
    int status;
    std::string out, said;
  };
  const auto preview = [&d](bool csv) {
    run_options o;
    o.csv = csv;
    scripted_console io;
    std::string out;
    const int status = list_undo(io, d, [&](std::string_view t) { out += t; }, o);
    return preview_seen{status, out, io.shown};
  };
  std::vector<preview_seen> during;
  d.before = [&](const std::string& call) {
    if (call != "stat:hold/a" || !during.empty()) return;
    during.push_back(preview(false));
    during.push_back(preview(true));
  };
  const outcome o = run(d, {' ', 's', 'y'});
  d.before = nullptr;
  EXPECT_EQ(EXIT_DONE, o.status);
  const std::string kBusy =
      "Another om_undo run is working in this folder: what it will leave cannot be shown yet. "
      "Try again once it has finished.\n";
  ASSERT_EQ(2u, during.size());
  EXPECT_EQ(EXIT_BUSY, during[0].status);
  EXPECT_EQ(kBusy, during[0].out);
  EXPECT_EQ(EXIT_BUSY, during[1].status);
  EXPECT_EQ("", during[1].out);
  EXPECT_EQ(kBusy, during[1].said);
  const preview_seen after = preview(false);
  EXPECT_EQ(EXIT_DONE, after.status);
  EXPECT_EQ("action.log, newest entry first:\nRESTORE: rename app/b.vir back to app/b\n",
            after.out.substr(0, after.out.find('\n', after.out.find('\n') + 1) + 1));
}

// After a run that did not finish, the preview is of what the next run
// takes up, decided as that run decides it: virus.old and the log the
// scanner started since, or the new log that run had written whole and
// then the scanner's, each file named in the heading; nothing at all when
// nothing was handed over, even where the file system numbers its files
// anew; and a refusal where the run refuses.
TEST(ListUndo, AfterARunThatDidNotFinish) {
  const std::string kNew = "File [app/n] was MOVED to [hold/n]\r\n";
  const std::string kLater = "File [app/z] was MOVED to [hold/z]\r\n";
  const std::string kTakenUp =
      "The last run in this folder did not finish: a run takes up its entries first.\n";
  const std::string kThreeListed =
      "MISSING: hold/3\nRESTORE: rename app/2.vir back to app/2\n"
      "RESTORE: move hold/1 back to app/1\n";
  struct list_case {
    const char* name;
    std::function<void(memory_disk&)> plant;
    std::string listed;
    int status;
  };
  const list_case cases[] = {
      {"handed over, no new log",
       [](memory_disk& d) { plant_handed(d); },
       kTakenUp + "virus.old, newest entry first:\n" + kThreeListed +
           "3 entries: 2 would be restored (0 of them keeping a file in the way), 1 missing, "
           "0 unreachable, 0 not regular files, 0 blocked, "
           "0 with their folder gone, 0 neither moves nor renames.\n",
       EXIT_DONE},
      {"handed over, and the scanner has started a new log",
       [&](memory_disk& d) {
         plant_handed(d);
         d.put("action.log", kNew);
       },
       kTakenUp + "virus.old and action.log, newest entry first:\n"
                  "RESTORE: move hold/n back to app/n\n" + kThreeListed +
           "4 entries: 3 would be restored (0 of them keeping a file in the way), 1 missing, "
           "0 unreachable, 0 not regular files, 0 blocked, "
           "0 with their folder gone, 0 neither moves nor renames.\n",
       EXIT_DONE},
      {"its new log written whole, not yet in place, and the scanner's new log after it",
       [&](memory_disk& d) {
         d.put(kNewLogName, kNew);
         d.put("action.log", kLater);
         journal_state s;
         s.phase = journal_state::PLACING;
         s.log_name = "action.log";
         s.new_log = id_of(d, kNewLogName);
         d.put(kMarkerName, journal_text(s));
       },
       kTakenUp + "OM_UNDO.NEW and action.log, newest entry first:\nMISSING: hold/z\n"
                  "RESTORE: move hold/n back to app/n\n"
                  "2 entries: 1 would be restored (0 of them keeping a file in the way), "
                  "1 missing, 0 unreachable, 0 not regular files, 0 blocked, "
                  "0 with their folder gone, 0 neither moves "
                  "nor renames.\n",
       EXIT_DONE},
      {"killed before the hand-over, then a remount numbers the files anew: virus.old is an "
       "older run's, and nothing was handed over",
       [&](memory_disk& d) {
         d.put("action.log", kNew);
         plant_handed(d, "action.log", "action.log");
         d.renumber();
       },
       "action.log, newest entry first:\nRESTORE: move hold/n back to app/n\n"
       "1 entries: 1 would be restored (0 of them keeping a file in the way), 0 missing, "
       "0 unreachable, 0 not regular files, 0 blocked, "
       "0 with their folder gone, 0 neither moves nor renames.\n",
       EXIT_DONE},
      {"virus.old replaced by its join with the scanner's lines, then a remount; the scanner "
       "has started yet another log, which the take-up leaves for later",
       [&](memory_disk& d) {
         journal_state s;
         s.phase = journal_state::HANDED;
         s.log_name = "action.log";
         s.identified = true;
         s.handed = id_of(d, kBackupName);
         s.handed_size = kThree.size();
         s.read_known = true;
         s.read = content_of(kThree);
         s.folding = true;
         s.fold_size = kThree.size();
         s.backup_known = true;
         s.backup = content_of(kThree + kNew);
         d.put(kMarkerName, journal_text(s));
         d.put(kBackupName, kThree + kNew);
         d.put("action.log", kLater);
         d.renumber();
       },
       kTakenUp + "virus.old, newest entry first:\nRESTORE: move hold/n back to app/n\n" +
           kThreeListed +
           "4 entries: 3 would be restored (0 of them keeping a file in the way), 1 missing, "
           "0 unreachable, 0 not regular files, 0 blocked, "
           "0 with their folder gone, 0 neither moves nor renames.\n",
       EXIT_DONE},
      {"virus.old is another file now: refused, as a run refuses it",
       [&](memory_disk& d) {
         plant_handed(d);
         d.put(kBackupName, kNew);
       },
       "The last run in this folder did not finish, but virus.old is not the log it handed "
       "over: it is another file now.\nA run would refuse to start: if virus.old holds the "
       "entries to restore, rename it to action.log (or virus.id); then delete OM_UNDO.RUN "
       "and start om_undo again.\n",
       EXIT_LOG_FAILED},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, {{"virus.old", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/n", "n"}});
    c.plant(d);
    const auto before = d.files();
    scripted_console io;
    std::string listed;
    EXPECT_EQ(c.status, list_undo(io, d, [&](std::string_view t) { listed += t; }));
    EXPECT_EQ(c.listed, listed);
    EXPECT_EQ("", io.shown);
    EXPECT_EQ(before, d.files());
  }
}

// An id list taken up is read with the drive letters given to the run cut
// short, as that run gave them: nothing is asked again.
TEST(ListUndo, ATakenUpIdListAsksForNoLetterAgain) {
  memory_disk d;
  fill(d, {{"virus.old", "hold/x --> SRV1:\\x\r\nhold/y --> SRV2:\\y\r\n"}, {"hold/x", "x"}});
  plant_handed(d, "virus.id");
  journal_state s;
  ASSERT_TRUE(parse_journal(d.bytes(kMarkerName), &s));
  s.drives = {{"SRV1", 'D'}, {"SRV2", '-'}};
  d.put(kMarkerName, journal_text(s));
  scripted_console io;
  std::string listed;
  EXPECT_EQ(EXIT_DONE,
            list_undo(io, d, [&](std::string_view t) { listed += t; }, with_drive_letters()));
  EXPECT_EQ("The last run in this folder did not finish: a run takes up its entries first.\n"
            "virus.old, newest entry first:\nRESTORE: move hold/x back to D:\\x\n"
            "2 entries: 1 would be restored (0 of them keeping a file in the way), 0 missing, "
            "0 unreachable, 0 not regular files, 0 blocked, "
            "0 with their folder gone, 0 neither moves nor renames.\n",
            listed);
  EXPECT_EQ("", io.shown);
}

// What a preview shows of the entries, newest first, each as "original <
// quarantined" (read from its comma-separated values), and its first line;
// checked to have only looked and read.
struct previewed {
  int status;
  std::string first_line;
  std::vector<std::string> rows;
};

previewed preview_of(memory_disk& d) {
  const file_map before = d.files();
  const size_t traced = d.trace.size();
  previewed p;
  scripted_console io;
  std::string listed, csv;
  p.status = list_undo(io, d, [&](std::string_view t) { listed += t; });
  p.first_line = listed.substr(0, listed.find('\n'));
  run_options as_csv;
  as_csv.csv = true;
  EXPECT_EQ(p.status, list_undo(io, d, [&](std::string_view t) { csv += t; }, as_csv));
  for (size_t at = csv.find('\n') + 1; at > 0 && at < csv.size(); at = csv.find('\n', at) + 1) {
    std::vector<std::string> field;
    size_t from = at;
    for (size_t comma; (comma = csv.find_first_of(",\r", from)) < csv.find('\n', at);
         from = comma + 1)
      field.push_back(csv.substr(from, comma - from));
    if (field.size() == 6) p.rows.push_back(field[2] + " < " + field[3]);
  }
  EXPECT_EQ(before, d.files());
  const std::set<std::string> looking = {"stat", "one_name", "held", "open_read", "read", "info",
                                         "close"};
  for (size_t i = traced; i < d.trace.size(); ++i)
    EXPECT_EQ(1u, looking.count(d.trace[i].substr(0, d.trace[i].find(':')))) << d.trace[i];
  return p;
}

// The entries of a log's text, newest first, as preview_of gives them.
std::vector<std::string> entries_of(const std::string& bytes) {
  std::string text = bytes.substr(0, bytes.find('\x1a'));
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::vector<std::string> rows;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    undo_entry e;
    if (parse_action_line(e, std::string_view(text).substr(at, end - at)))
      rows.push_back(e.old_path + " < " + e.new_path);
    at = end + 1;
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// A run killed at any call, on a file system that keeps its numbering or
// one that numbers its files anew, with the scanner writing during the
// run and after the kill: the preview lists exactly the entries the next
// run then reads (virus.old afterwards holds them, taken up or handed over),
// says it is a take-up exactly when that run says so, and changes nothing.
TEST(ListUndo, AfterAKillAnywhereListsWhatTheNextRunReads) {
  const std::string kDuring = "File [app/s] was MOVED to [hold/s]\r\n";
  const std::string kSince = "File [app/v] was MOVED to [hold/v]\r\n";
  const auto scanner_adds = [](memory_disk& d, const std::string& line) {
    if (d.has("action.log"))
      d.names.at("action.log")->bytes += line;
    else
      d.put("action.log", line);
  };
  const struct {
    const char* name;
    file_map files;
    bool left_handed;
    std::vector<scripted_key> keys;
  } firsts[] = {
      {"Y, N and S", kThreeFiles, false, {' ', 'y', 'n', 's'}},
      {"a take-up of virus.old and the scanner's new log",
       {{"virus.old", kThree}, {"action.log", "File [app/t] was MOVED to [hold/t]\r\n"},
        {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}, {"hold/t", "t"}},
       true, {' ', 's', 'y', 'n', 's'}},
  };
  for (const auto& first : firsts) {
    for (const bool remount : {false, true}) {
      SCOPED_TRACE(std::string(first.name) + (remount ? ", then a remount" : ""));
      long points = 0;
      for (long kill_at = 1;; ++kill_at) {
        memory_disk d;
        fill(d, first.files);
        if (first.left_handed) plant_handed(d);
        bool during = false;
        d.before = [&](const std::string& call) {
          if (during || call.compare(0, 10, "stat:hold/") != 0) return;
          during = true;
          scanner_adds(d, kDuring);
        };
        d.kill_at = kill_at;
        bool was_killed = false;
        try {
          scripted_console io(first.keys);
          run_undo(io, d, time_stands_still());
        } catch (const killed&) {
          was_killed = true;
        }
        d.before = nullptr;
        d.kill_at = -1;
        if (!was_killed) break;
        ++points;
        SCOPED_TRACE("killed at call " + std::to_string(kill_at) + " after " +
                     (d.trace.empty() ? std::string("none") : d.trace.back()));
        if (remount) d.renumber();
        scanner_adds(d, kSince);
        const previewed p = preview_of(d);
        scripted_console next(std::vector<scripted_key>(8, 'q'));
        EXPECT_EQ(EXIT_DONE, run_undo(next, d, time_stands_still())) << next.shown;
        EXPECT_EQ(EXIT_DONE, p.status);
        EXPECT_EQ(entries_of(d.bytes(kBackupName)), p.rows) << next.shown;
        const bool taken_up = next.shown.find("The last run in this folder did not finish: its "
                                              "entries are taken up") != std::string::npos ||
                              next.shown.find("had written its new") != std::string::npos;
        EXPECT_EQ(taken_up, p.first_line == "The last run in this folder did not finish: a run "
                                            "takes up its entries first.")
            << p.first_line << "\n" << next.shown;
        if (::testing::Test::HasFailure()) return;  // one kill point's story is enough to read
      }
      EXPECT_GT(points, 20);
    }
  }
}

TEST(ListUndo, NoLogAndAnUnreadableLog) {
  memory_disk d;
  scripted_console io;
  std::string listed;
  const auto out = [&](std::string_view t) { listed += t; };
  EXPECT_EQ(EXIT_DONE, list_undo(io, d, out));
  EXPECT_EQ("There is neither action.log nor virus.id here.\n", listed);
  d.put("action.log", "x");
  d.failing = {"open_read:action.log"};
  EXPECT_EQ(EXIT_LOG_FAILED, list_undo(io, d, out));
  EXPECT_EQ("\nCannot open action.log: open_read refused\nNothing has been touched.\n",
            io.shown);
  EXPECT_EQ((file_map{{"action.log", "x"}}), d.files());
}

// Under A, restores that need a copy to another file system ("far/" on the
// disk in memory) wait for their group; the transcript is the one a restore
// file by file shows, line for line.
struct group_case {
  const char* name;
  std::string log;
  file_map files;  // besides the log
  std::set<std::string> failing;
  std::string stop_at;  // a stop is requested as this call starts
  std::vector<scripted_key> keys;
  std::string shown;  // between loading and rewriting
  int status;
  std::string log_after;
  file_map files_after;  // besides the logs
  std::vector<size_t> groups;
  // Each copy made in its turn (--one-at-a-time), as a stop request cuts
  // short the one it meets; otherwise a group's copies after its first are
  // made at once, when the group finishes.
  bool one_at_a_time = false;
};

const std::string kFar1 = "File [app/1] was MOVED to [far/1]\r\n";
const std::string kFar2 = "File [app/2] was MOVED to [far/2]\r\n";
const std::string kFar3 = "File [app/3] was MOVED to [far/3]\r\n";
const std::string kFarMix = kFar1 +
                            "File [app/2] was RENAMED to [far/2.vir]\r\n"
                            "File [app/3] was MOVED to [hold/3]\r\n"
                            "File [app/4] was MOVED to [far/4]\r\n"
                            "File [app/5] was MOVED to [far/5]\r\n"
                            "File [app/6] was MOVED to [far/6]\r\n";

const group_case kGroupCases[] = {
    {"one group among a copy that fails, a missing file and a rename on one file system",
     kFarMix,
     {{"far/1", "1"}, {"far/2.vir", "2"}, {"hold/3", "3"}, {"far/5", "5"}, {"far/6", "6"},
      {"app/6", "newer"}},
     {"open_to_copy:far/5"}, "", {' ', 'a'},
     "Move file app/6 ? A file is in its place: Y keeps it as app/6 (1)." + kAsk +
     "a\nMoved\nThe file that was in its place is kept as app/6 (1)\n"
     "Move file app/5 ?\nNot moved: open_to_copy refused\nMISSING: far/4\nMove file app/3 ?\nMoved\n"
     "Rename file app/2 ?\nRenamed\nMove file app/1 ?\nMoved\n",
     EXIT_DONE, "File [app/5] was MOVED to [far/5]\r\n",
     {{"app/1", "1"}, {"app/2", "2"}, {"app/3", "3"}, {"far/5", "5"}, {"app/6", "6"},
      {"app/6 (1)", "newer"}},
     {3}},
    {"a flush that fails in the middle of a group: that entry stays, the file in the way too",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}, {"app/2", "newer"}},
     {"flush:far/2"}, "", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nNot moved: sync refused\n"
     "Move file app/1 ?\nMoved\n",
     EXIT_DONE, kFar2, {{"app/1", "1"}, {"far/2", "2"}, {"app/2", "newer"}, {"app/3", "3"}},
     {3}},
    {"a copy whose quarantined file cannot be deleted",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}},
     {"remove:far/2"}, "", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nCopied back, but far/2 could "
     "not be deleted: remove refused\nThe entry stays.\nMove file app/1 ?\nMoved\n",
     EXIT_DONE, kFar2, {{"app/1", "1"}, {"app/2", "2"}, {"far/2", "2"}, {"app/3", "3"}},
     {3}},
    {"a stop request during a group: the group is finished, then the pass stops",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}}, {},
     "copy_attributes:far/2", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nMoved\n"
     "Interrupted: the restore stops here.\n",
     EXIT_STOPPED, kFar1, {{"far/1", "1"}, {"app/2", "2"}, {"app/3", "3"}}, {2}, true},
    {"a stop request during a copy: the copy is cut short, the group before it finished",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}}, {},
     "copy_by_file_system:far/2", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nNot moved: stopped by a stop "
     "request\nInterrupted: the restore stops here.\n",
     EXIT_STOPPED, kFar1 + kFar2, {{"far/1", "1"}, {"far/2", "2"}, {"app/3", "3"}}, {1}, true},
    {"a stop request before a group's copies are made at once: none is made, the pass stops",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}}, {},
     "stat:app/1", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nNot moved: stopped by a stop "
     "request\nMove file app/1 ?\nNot moved: stopped by a stop request\n"
     "Interrupted: the restore stops here.\n",
     EXIT_STOPPED, kFar1 + kFar2, {{"far/1", "1"}, {"far/2", "2"}, {"app/3", "3"}}, {1}},
    {"Y restores on its own, as ever",
     kFar1, {{"far/1", "1"}}, {}, "", {' ', 'y'}, "Move file app/1 ?" + kAsk + "y\nMoved\n",
     EXIT_DONE, "", {{"app/1", "1"}}, {}},
};

// The size of each group finished, from the calls made: a group's copies
// are closed between its flush of the file system and its first folder
// flush.
std::vector<size_t> groups_in(const std::vector<std::string>& trace) {
  std::vector<size_t> groups;
  bool in_group = false;
  for (const std::string& call : trace) {
    if (call.compare(0, 12, "sync_volume:") == 0) {
      groups.push_back(0);
      in_group = true;
    } else if (call.compare(0, 12, "sync_folder:") == 0) {
      in_group = false;
    } else if (in_group && call.compare(0, 6, "close:") == 0 &&
               restorer::temporary_shape(call.substr(6))) {
      ++groups.back();
    }
  }
  return groups;
}

// Makes a flush fail for the copy of `source`: the file system's flush
// fails, and so does the flush of the one copy that holds its bytes.
void fail_flush_of_copy(memory_disk& d, const std::string& source) {
  d.before = [&d, source](const std::string& call) {
    const std::string path = call.substr(call.find(':') + 1);
    if (call.compare(0, 5, "sync:") == 0 && restorer::temporary_shape(path) &&
        d.bytes(path) == d.bytes(source))
      d.failing.insert(call);
    if (call.compare(0, 12, "sync_volume:") == 0) d.failing.insert(call);
  };
}

TEST(UndoRunGroups, TranscriptAndFilesAsOneByOne) {
  for (const group_case& c : kGroupCases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    file_map files = c.files;
    files["action.log"] = c.log;
    fill(d, files);
    d.failing = c.failing;
    for (const std::string& f : c.failing) {
      if (f.compare(0, 6, "flush:") == 0) {
        d.failing.erase(f);
        fail_flush_of_copy(d, f.substr(6));
      }
    }
    if (!c.stop_at.empty())
      d.before = [&d, &c](const std::string& call) {
        if (call == c.stop_at) d.stop = true;
      };
    run_options options;
    options.one_at_a_time = c.one_at_a_time;
    const outcome o = run(d, c.keys, options);
    size_t count = 0;
    for (size_t at = c.log.find('\n'); at != std::string::npos; at = c.log.find('\n', at + 1))
      ++count;
    const std::string dots((count + 4) / 5, '.');
    EXPECT_EQ(kBanner + "Reading file action.log\n" + dots + "\n" + c.shown +
                  "Updating action.log\n" + dots + "\n",
              o.shown);
    EXPECT_EQ(c.status, o.status);
    file_map want = c.files_after;
    want["action.log"] = c.log_after;
    want["virus.old"] = c.log;
    EXPECT_EQ(want, o.files);
    EXPECT_EQ(c.groups, groups_in(d.trace));
    EXPECT_EQ("none", o.marker);
  }
}

// The same file logged twice: its group finishes before the second entry
// is looked at, which then finds the file gone. Disabled: restore_entries
// looks at the entry before it finishes the group, and acts on that stale
// look (src/undo_run.cpp).
TEST(UndoRunGroups, TheSameFileLoggedTwiceIsLookedAtAfterItsGroup) {
  memory_disk d;
  fill(d, {{"action.log", kFar1 + kFar1}, {"far/1", "1"}});
  const outcome o = run(d, {' ', 'a'});
  EXPECT_EQ(kBanner + "Reading file action.log\n.\nMove file app/1 ?" + kAsk +
                "a\nMoved\nMISSING: far/1\n" + kUpdated,
            o.shown);
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_EQ((file_map{{"action.log", ""}, {"app/1", "1"}, {"virus.old", kFar1 + kFar1}}),
            o.files);
}

// Every folder a restore changed is flushed before the new log is written,
// and before a group's quarantined files go: each on its own while there
// are few, and past that the file system that holds them, once; so a run
// into thousands of folders flushes a few times, not thousands. Where such
// a flush does not reach the disk (FUSE, a network file system), each
// folder is flushed on its own, once.
TEST(UndoRunFlushes, EveryFolderChangedIsFlushedAFewFlushesInAll) {
  struct flush_case {
    const char* name;
    int files;
    const char* from;  // the quarantine folder
    bool one_folder;   // every file back into app/; otherwise each into a folder of its own
    bool reaches;      // a flush of app/'s whole file system reaches its disk
    size_t folder_flushes, file_system_flushes;
    bool in_place = false;  // each file renamed back in its own folder, not moved
    int spread = 0;         // the files go into this many folders in turn (0: one each)
  };
  const flush_case cases[] = {
      {"a few folders, each on its own", 3, "hold", false, true, 4, 0},
      {"many folders, one file system", 40, "hold", false, true, 0, 1},
      {"many files into one folder", 40, "hold", true, true, 2, 0},
      // A group flushes its target folders before its quarantined files go,
      // and the run the quarantine's folder at the end.
      {"many folders, copies from another file system", 40, "far", false, true, 1, 1},
      {"many folders, on a file system a whole flush does not reach", 40, "hold", false, false,
       41, 0},
      {"many folders, copies onto a file system a whole flush does not reach", 40, "far", false,
       false, 41, 0},
      // A rename within a folder changes that folder alone: flushed once.
      {"renames in place, many folders, a file system a whole flush does not reach", 40, "", false,
       false, 40, 0, true},
      // Restores that overlap flush the folders their windows change each
      // once, however many files arrive there.
      {"renames in place, two in each folder, a file system a whole flush does not reach", 40, "",
       false, false, 20, 0, true, 20},
  };
  for (const flush_case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    if (!c.reaches) d.flushed_file_by_file = {d.volume_of("app/x")};
    std::string log;
    file_map files;
    std::set<std::string> folders;
    if (!c.in_place) folders.insert(c.from);
    for (int i = 0; i < c.files; ++i) {
      const std::string n = std::to_string(i);
      const std::string folder =
          c.one_folder ? "app" : "app/" + (c.spread ? std::to_string(i % c.spread) : n);
      const std::string quarantined = c.in_place ? folder + "/f" + n + ".vir" : c.from + ("/f" + n);
      log += "File [" + folder + "/f" + n + "] was " + (c.in_place ? "RENAMED" : "MOVED") +
             " to [" + quarantined + "]\r\n";
      files[quarantined] = n;
      d.put_folder(folder);
      folders.insert(folder);
    }
    files["action.log"] = log;
    fill(d, files);
    const outcome o = run(d, {' ', 'a'});
    ASSERT_EQ(EXIT_DONE, o.status) << o.shown;
    // The flushes of restored folders, up to the new log; a folder counts
    // as flushed once it or its file system is.
    std::set<std::string> flushed;
    std::set<uint64_t> flushed_volumes;
    size_t folder_flushes = 0, file_system_flushes = 0;
    bool removed_before_flush = false;
    for (const std::string& call : d.trace) {
      if (call == "create_exclusive:OM_UNDO.NEW") break;
      const std::string path = call.substr(call.find(':') + 1);
      if (call.compare(0, 12, "sync_folder:") == 0 && folders.count(path)) {
        ++folder_flushes;
        flushed.insert(path);
      } else if (call.compare(0, 17, "sync_file_system:") == 0) {
        ++file_system_flushes;
        flushed_volumes.insert(d.volume_of(path));
      } else if (call.compare(0, 10, "remove:far") == 0 && flushed_volumes.empty() &&
                 flushed.empty()) {
        removed_before_flush = true;
      }
    }
    for (const std::string& folder : folders)
      EXPECT_TRUE(flushed.count(folder) || flushed_volumes.count(d.volume_of(folder + "/x")))
          << folder << " never flushed";
    EXPECT_EQ(c.folder_flushes, folder_flushes);
    EXPECT_EQ(c.file_system_flushes, file_system_flushes);
    EXPECT_FALSE(removed_before_flush);
  }
}

// Copies onto a file system that a flush of the whole file system does not
// reach (FUSE, a network file system): each copy is flushed itself, given
// its name, and its folder flushed, before its quarantined file goes, in
// groups (A) as one by one (Y); a few folders or many.
TEST(UndoRunFlushes, ACopyAFlushOfItsFileSystemDoesNotReachIsFlushedItself) {
  for (const int files : {3, 12}) {
    for (const char key : {'a', 'y'}) {
      SCOPED_TRACE(std::to_string(files) + " files, " + key);
      memory_disk d;
      d.flushed_file_by_file = {d.volume_of("app/x")};
      std::string log;
      file_map put;
      for (int i = 0; i < files; ++i) {
        const std::string n = std::to_string(i);
        log += "File [app/" + n + "/f] was MOVED to [far/" + n + "]\r\n";
        put["far/" + n] = n;
        d.put_folder("app/" + n);
      }
      put["action.log"] = log;
      fill(d, put);
      std::vector<scripted_key> keys = {' '};
      keys.insert(keys.end(), key == 'a' ? 1 : files, key);
      const outcome o = run(d, keys);
      ASSERT_EQ(EXIT_DONE, o.status) << o.shown;
      const auto at = [&d](const std::string& call, size_t from = 0) {
        const auto it = std::find(d.trace.begin() + static_cast<long>(from), d.trace.end(), call);
        return static_cast<size_t>(it - d.trace.begin());
      };
      for (int i = 0; i < files; ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE("far/" + n);
        EXPECT_EQ(n, d.bytes("app/" + n + "/f"));
        // The copy: the file this run made in app/N.
        std::string copy;
        for (const std::string& call : d.trace)
          if (call.rfind("create_exclusive:app/" + n + "/", 0) == 0)
            copy = call.substr(17);
        ASSERT_FALSE(copy.empty());
        const size_t removed = at("remove:far/" + n);
        const size_t named = at("rename_no_replace:" + copy);
        ASSERT_LT(removed, d.trace.size());
        EXPECT_LT(at("sync:" + copy), named);
        EXPECT_LT(named, removed);
        EXPECT_LT(at("sync_folder:app/" + n, named), removed);
      }
      for (const std::string& call : d.trace) {
        EXPECT_NE(0, call.compare(0, 16, "sync_volume:app/")) << call;
        EXPECT_NE(0, call.compare(0, 21, "sync_file_system:app/")) << call;
      }
    }
  }
}

// A group also closes once a tenth of a second has passed since its first
// copy was made, its copies made one after the other: with each taking
// 40 ms that is after the fourth (80 ms after the third), whose quarantined
// files then go before the fifth copy starts; with time standing still the
// six make one group.
TEST(UndoRunGroups, AGroupClosesAfterATenthOfASecond) {
  for (const bool time_passes : {true, false}) {
    SCOPED_TRACE(time_passes ? "40 ms a copy" : "time standing still");
    memory_disk d;
    std::string log;
    file_map files;
    for (int i = 1; i <= 6; ++i) {
      const std::string n = std::to_string(i);
      log += "File [app/" + n + "] was MOVED to [far/" + n + "]\r\n";
      files["far/" + n] = n;
    }
    files["action.log"] = log;
    fill(d, files);
    std::chrono::steady_clock::time_point now;
    if (time_passes) d.piece_copied = [&now] { now += std::chrono::milliseconds(40); };
    run_options options;
    options.clock = [&now] { return now; };
    options.one_at_a_time = true;  // each copy made in its turn, the clock running
    EXPECT_EQ(EXIT_DONE, run(d, {' ', 'a'}, options).status);
    // Newest first: 6, 5, 4 and 3 are copied, then 2 and 1.
    const auto at = [&d](const std::string& prefix) {
      return std::find_if(d.trace.begin(), d.trace.end(), [&](const std::string& call) {
        return call.compare(0, prefix.size(), prefix) == 0;
      });
    };
    ASSERT_NE(d.trace.end(), at("remove:far/1"));
    EXPECT_TRUE(at("open_to_copy:far/3") < at("remove:far/6"));
    EXPECT_EQ(time_passes, at("remove:far/6") < at("open_to_copy:far/2"));
    EXPECT_EQ(time_passes, at("remove:far/3") < at("open_to_copy:far/2"));
  }
}

// A group holds 64 copies at most: a longer run of them is restored in
// several groups, with the transcript of a restore one by one.
TEST(UndoRunGroups, GroupsOfUpTo64) {
  memory_disk d;
  std::string log, shown;
  file_map after;
  for (int i = 1; i <= 130; ++i) {
    const std::string n = std::to_string(i);
    log += "File [app/" + n + "] was MOVED to [far/" + n + "]\r\n";
    after["app/" + n] = n;
  }
  for (int i = 130; i >= 1; --i)
    shown += "Move file app/" + std::to_string(i) + " ?" + (i == 130 ? kAsk + "a" : "") +
             "\nMoved\n";
  file_map files;
  for (int i = 1; i <= 130; ++i) files["far/" + std::to_string(i)] = std::to_string(i);
  files["action.log"] = log;
  fill(d, files);
  const outcome o = run(d, {' ', 'a'});
  const std::string dots(26, '.');
  EXPECT_EQ(kBanner + "Reading file action.log\n" + dots + "\n" + shown +
                "Updating action.log\n" + dots + "\n",
            o.shown);
  EXPECT_EQ(EXIT_DONE, o.status);
  after["action.log"] = "";
  after["virus.old"] = log;
  EXPECT_EQ(after, o.files);
  const std::vector<size_t> groups = groups_in(d.trace);
  size_t total = 0;
  for (const size_t g : groups) {
    EXPECT_LE(g, 64u);
    total += g;
  }
  EXPECT_EQ(130u, total);
  EXPECT_GE(groups.size(), 3u);
}

// The first line of each group is on the screen before its copy starts; the
// lines after it wait for the group. A large file starts a group of its own.
TEST(UndoRunGroups, FirstLineShownBeforeTheCopy) {
  memory_disk d;
  std::string log;
  file_map files;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    log += "File [app/" + n + "] was MOVED to [far/" + n + "]\r\n";
    files["far/" + n] = i == 3 ? std::string((9u << 20), 'x') : n;
  }
  files["action.log"] = log;
  fill(d, files);
  scripted_console io({' ', 'a'});
  std::vector<std::string> seen;
  d.before = [&](const std::string& call) {
    if (call.compare(0, 17, "open_to_copy:far/") == 0) seen.push_back(io.screen());
  };
  EXPECT_EQ(EXIT_DONE, run_undo(io, d, time_stands_still()));
  const auto ends_with = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  ASSERT_EQ(5u, seen.size());
  EXPECT_TRUE(ends_with(seen[0], "Move file app/5 ?" + kAsk + "a\n")) << seen[0];
  // Within a group the lines wait: the second copy sees no more than the first.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_TRUE(ends_with(seen[2], "Move file app/4 ?\nMoved\nMove file app/3 ?\n")) << seen[2];
  // Smaller files after it join its group.
  EXPECT_EQ(seen[2], seen[3]);
  EXPECT_EQ(seen[2], seen[4]);
  EXPECT_EQ((std::vector<size_t>{2, 3}), groups_in(d.trace));
}

// The folders restores that overlap hold to flush together are flushed
// once 1024 are held, each once, not all at the end of a long run.
TEST(UndoRunFlushes, HeldFoldersAreFlushedOnceSoManyAreHeld) {
  memory_disk d;
  d.flushed_file_by_file = {d.volume_of("app/x")};
  std::string log;
  file_map files;
  const int kFiles = 1100;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i), folder = "app/" + n;
    log += "File [" + folder + "/f] was RENAMED to [" + folder + "/f.vir]\r\n";
    files[folder + "/f.vir"] = n;
  }
  files["action.log"] = log;
  fill(d, files);
  ASSERT_EQ(EXIT_DONE, run(d, {' ', 'a'}).status);
  std::map<std::string, int> flushes;
  size_t first_flush = 0, last_rename = 0;
  for (size_t k = 0; k < d.trace.size(); ++k) {
    const std::string& call = d.trace[k];
    if (call.compare(0, 16, "sync_folder:app/") == 0 && !flushes[call.substr(12)]++ && !first_flush)
      first_flush = k;
    if (call.compare(0, 22, "rename_no_replace:app/") == 0) last_rename = k;
  }
  EXPECT_EQ(static_cast<size_t>(kFiles), flushes.size());
  for (const auto& f : flushes) EXPECT_EQ(1, f.second) << f.first;
  EXPECT_LT(first_flush, last_rename);
}

// Under A and --yes, restores overlap: a window of entries is looked at and
// renamed back from several threads, then said and recorded in log order.
// Whatever a window meets, the screen, the record, the files, the new log
// and the journal are those of the same run taking one entry at a time.
struct window_case {
  const char* name;
  std::string log;
  file_map files;  // besides the log
  std::vector<scripted_key> keys;
  std::vector<std::string> yes_only;  // --yes --only these, when given
  std::function<void(memory_disk&)> set_up = [](memory_disk&) {};
  bool overlaps = true;  // a window has two entries or more
  std::string plan = {};  // --plan: its rows, after the header
};

std::string move_line(const std::string& old_path, const std::string& new_path) {
  return "File [" + old_path + "] was MOVED to [" + new_path + "]\r\n";
}
std::string rename_line(const std::string& old_path, const std::string& new_path) {
  return "File [" + old_path + "] was RENAMED to [" + new_path + "]\r\n";
}

// Renamed in place in three folders, and moved from one quarantine folder
// into them.
const std::string kSpread =
    rename_line("d1/a", "d1/a.vir") + rename_line("d2/b", "d2/b.vir") +
    rename_line("d3/c", "d3/c.vir") + rename_line("d1/d", "d1/d.vir") +
    move_line("d1/e", "hold/e") + move_line("d2/f", "hold/f") + move_line("d3/g", "hold/g");
const file_map kSpreadFiles = {{"d1/a.vir", "a"}, {"d2/b.vir", "b"}, {"d3/c.vir", "c"},
                               {"d1/d.vir", "d"}, {"hold/e", "e"},   {"hold/f", "f"},
                               {"hold/g", "g"}};

const window_case kWindowCases[] = {
    {"renames in place in several folders, moves from one quarantine folder", kSpread,
     kSpreadFiles, {' ', 'a'}, {}},
    {"--yes --only: the entries left out are passed by", kSpread, kSpreadFiles, {}, {"d1", "d3"}},
    {"A at the third question: the first two answered one by one", kSpread, kSpreadFiles,
     {' ', 's', 'y', 'a'}, {}},
    {"every state a window meets",
     "remark of the scanner's\r\n" + move_line("d1/taken (1)", "hold/kept-shape") +
         move_line("d1/missing", "hold/missing") +
         move_line("d2/unreachable", "hold/unreachable") + move_line("d3/folder", "hold/folder") +
         move_line("d1/taken", "hold/taken") + rename_line("d2/blocked", "d2/blocked.vir") +
         move_line("d3/far", "far/far") + move_line("OM_UNDO.LOG", "hold/own") +
         "File [d1/other] was DELETED as [hold/other]\r\n" + rename_line("d2/x", "d2/y") +
         rename_line("d2/y", "d2/z") + rename_line("d3/h", "d3/h.vir"),
     {{"hold/unreachable", "u"}, {"hold/folder/inside", "i"}, {"hold/taken", "t"},
      {"d1/taken", "newer t"}, {"d2/blocked.vir", "bl"}, {"d2/blocked", "newer bl"},
      {"far/far", "far"}, {"hold/own", "own"}, {"hold/other", "o"}, {"d2/z", "x"},
      {"hold/kept-shape", "k"}, {"d3/h.vir", "h"}},
     {' ', 'a'}, {},
     [](memory_disk& d) { d.unreachable = {"hold/unreachable"}; }},
    {"a rename that fails in its window, done again the usual way, fails again",
     kSpread, kSpreadFiles, {' ', 'a'}, {},
     [](memory_disk& d) { d.failing = {"rename_no_replace:d2/b.vir"}; }},
    {"one quarantined file logged under two spellings, through a link to its folder",
     move_line("d1/e", "hold/e") + move_line("d2/e", "alias/e") + move_line("d2/f", "hold/f") +
         move_line("d3/g", "hold/g"),
     {{"hold/e", "e"}, {"hold/f", "f"}, {"hold/g", "g"}}, {' ', 'a'}, {},
     [](memory_disk& d) { d.put_link("alias", "hold"); }},
    {"FAT through FUSE: a look and a rename, and a change of letter case in two steps",
     kSpread + rename_line("d2/Report.doc", "d2/REPORT.DOC"),
     [] {
       file_map f = kSpreadFiles;
       f["d2/REPORT.DOC"] = "r";
       return f;
     }(),
     {' ', 'a'}, {},
     [](memory_disk& d) { d.ignores_case = d.without_rename_no_replace = d.without_links = {1}; }},
    {"a rename chain stands alone: no window at all",
     rename_line("d1/a", "d1/b") + rename_line("d1/b", "d1/c"), {{"d1/c", "a"}}, {' ', 'a'}, {},
     [](memory_disk&) {}, false},
    // A row holds only in the state the operator saw: told before its
    // rename, never after.
    {"--plan: rows in the state they say, one whose file has a file in its way since, one left out",
     kSpread, kSpreadFiles, {}, {}, [](memory_disk& d) { d.put("d2/f", "newer f"); }, true,
     "restore,move,d3/g,hold/g,,\r\n"
     "restore,move,d2/f,hold/f,,\r\n"
     "restore,rename,d1/d,d1/d.vir,,\r\n"
     "restore,rename,d3/c,d3/c.vir,,\r\n"
     "restore,rename,d2/b,d2/b.vir,,\r\n"
     "missing,rename,d1/a,d1/a.vir,,\r\n"},
};

TEST(UndoRunWindows, ScreenRecordFilesAndJournalAsOneAtATime) {
  for (const window_case& c : kWindowCases) {
    SCOPED_TRACE(c.name);
    struct result {
      outcome o;
      std::string rows, table;  // --plan: the rows a program reads, and OM_UNDO.CSV
      std::string journal;  // the marker's last words, as it is removed
      bool overlapped;       // restores overlapped
    };
    const auto run_with = [&c](bool one_by_one) {
      memory_disk d;
      file_map files = c.files;
      files["action.log"] = c.log;
      for (const char* folder : {"d1", "d2", "d3"}) d.put_folder(folder);
      fill(d, files);
      c.set_up(d);
      result r;
      d.before = [&d, &r](const std::string& call) {
        if (call == std::string("remove_open:") + kMarkerName) r.journal = d.bytes(kMarkerName);
      };
      run_options options;
      options.one_at_a_time = one_by_one;
      options.yes = !c.yes_only.empty();
      options.only = c.yes_only;
      options.now = [] { return std::string("2024-05-06 07:08:09"); };
      if (!c.plan.empty()) {
        d.put("plan.csv", "state,kind,original path,quarantined path,reason,code\r\n" + c.plan);
        options.plan = "plan.csv";
        options.yes = options.csv = true;
      }
      r.o = run(d, c.keys, options, &r.rows);
      r.table = d.bytes(kTableName);
      // Overlapping: a quarantined file is put back after another was
      // looked at since its own look.
      r.overlapped = false;
      std::string looked_last;
      for (const std::string& call : d.trace) {
        const std::string path = call.substr(call.find(':') + 1);
        const bool quarantined = path.compare(0, 5, "hold/") == 0 ||
                                 path.compare(0, 6, "alias/") == 0 ||
                                 (path.size() > 4 && path.compare(path.size() - 4, 4, ".vir") == 0);
        if (!quarantined) continue;
        if (call.compare(0, 5, "stat:") == 0) looked_last = path;
        if (call.compare(0, 18, "rename_no_replace:") == 0 || call.compare(0, 5, "link:") == 0)
          r.overlapped = r.overlapped || looked_last != path;
      }
      // A copy's temporary name is drawn at random.
      for (size_t at = 0; (at = r.journal.find("OMU", at)) != std::string::npos; at += 3) {
        r.journal.replace(at + 3, 5, "nnnnn");
        const size_t check = r.journal.find(" ~", at), end = r.journal.find('\n', at);
        if (check < end) r.journal.erase(check, end - check);
      }
      return r;
    };
    const result one = run_with(true), overlapping = run_with(false);
    EXPECT_EQ(one.o.shown, overlapping.o.shown);
    EXPECT_EQ(one.o.summary, overlapping.o.summary);
    EXPECT_EQ(one.o.status, overlapping.o.status);
    EXPECT_EQ(one.o.files, overlapping.o.files);
    EXPECT_EQ(one.o.record, overlapping.o.record);
    EXPECT_EQ(one.journal, overlapping.journal);
    EXPECT_EQ(one.rows, overlapping.rows);
    EXPECT_EQ(one.table, overlapping.table);
    EXPECT_NE("", one.journal);
    EXPECT_FALSE(one.overlapped);
    EXPECT_EQ(c.overlaps, overlapping.overlapped);
  }
}

// A copy to another file system that takes a while shows how far it is on
// the line below its question, erased before its result: what the run
// writes is as it would be without it. Under A, a copy whose line waits
// for its group shows nothing.
TEST(UndoRunScreen, ALongCopyShowsHowFarItIsThenErasesIt) {
  const std::string kMiB4(4u << 20, 'x');
  struct progress_case {
    const char* name;
    std::vector<scripted_key> keys;
    std::string shown, drawn;
  };
  const std::string kOne = "[Copying: 100% of 4 MiB, 3 MiB/s][]";
  const progress_case cases[] = {
      {"answered Y, one at a time",
       {' ', 'y', 'y'},
       "Move file app/2 ?" + kAsk + "y\nMoved\nMove file app/1 ?" + kAsk + "y\nMoved\n",
       "Move file app/2 ?" + kAsk + "y\n" + kOne + "Moved\nMove file app/1 ?" + kAsk + "y\n" +
           kOne + "Moved\n"},
      {"under A, in one group",
       {' ', 'a'},
       "Move file app/2 ?" + kAsk + "a\nMoved\nMove file app/1 ?\nMoved\n",
       "Move file app/2 ?" + kAsk + "a\n" + kOne + "Moved\nMove file app/1 ?\nMoved\n"},
  };
  for (const progress_case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, {{"action.log", kFar1 + kFar2}, {"far/1", kMiB4}, {"far/2", kMiB4}});
    // Each MiB takes 300 ms.
    std::chrono::steady_clock::time_point now;
    d.piece_copied = [&now] { now += std::chrono::milliseconds(300); };
    run_options options;
    options.clock = [&now] { return now; };
    scripted_console io(c.keys);
    EXPECT_EQ(EXIT_DONE, run_undo(io, d, options));
    EXPECT_EQ(kLoaded + c.shown + kUpdated, io.shown.substr(0, io.shown.rfind("Restored ")));
    EXPECT_EQ(kLoaded + c.drawn + kUpdated, io.drawn.substr(0, io.drawn.rfind("Restored ")));
    EXPECT_EQ(kMiB4, d.bytes("app/1"));
  }
}

}  // namespace

namespace {

const std::string kTime = "2024-05-01T14:03:22+02:00";
// A run's heading in the record, at kTime, by nobody in particular.
const std::string kHeading =
    kTime + " om_undo, action.log, run test:\r\nBy  on  in , om_undo , arguments: none\r\n";

run_options at_fixed_time(run_options o = {}) {
  o.now = [] { return kTime; };
  return o;
}

// --only: the entries left out are neither shown nor touched, a missing
// file's entry included, and stay in the log in their place. Asked or not
// (--yes), the selected ones go as they would without --only.
TEST(UndoRunOptions, OnlyChoosesTheEntriesAskedOrNot) {
  const std::string kLog = "File [app/keep/1] was MOVED to [hold/1]\r\n"
                           "File [app/sel/2] was MOVED to [hold/2]\r\n"
                           "File [app/keep/3] was MOVED to [hold/gone3]\r\n"
                           "File [app/x.doc] was RENAMED to [app/x.vir]\r\n"
                           "File [app/sel/5] was MOVED to [hold/gone5]\r\n";
  const std::string kLeft = "File [app/keep/1] was MOVED to [hold/1]\r\n"
                            "File [app/keep/3] was MOVED to [hold/gone3]\r\n";
  run_options only;
  only.only = {"app/sel/", "*.doc"};
  run_options yes = only;
  yes.yes = true;
  const struct {
    const char* name;
    const run_options& options;
    std::vector<scripted_key> keys;
    std::string shown;
    std::string summary;
    file_map restored;
  } cases[] = {
      {"asked", only, {' ', 'n', 'y'},
       kLoaded + "MISSING: hold/gone5\nRename file app/x.doc ?" + kAsk +
           "n\nMove file app/sel/2 ?" + kAsk + "y\nMoved\n" + kUpdated,
       "Restored 1, dropped 1, kept in the log 2, missing 1, unreachable 0, failed 0." + kRecorded,
       {{"app/x.vir", "x"}, {"app/sel/2", "2"}}},
      {"--yes: no banner, no key", yes, {},
       "Reading file action.log\n.\nMISSING: hold/gone5\nRename file app/x.doc ?\nRenamed\n"
       "Move file app/sel/2 ?\nMoved\n" + kUpdated,
       "Restored 2, dropped 0, kept in the log 2, missing 1, unreachable 0, failed 0." + kRecorded,
       {{"app/x.doc", "x"}, {"app/sel/2", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, {{"action.log", kLog}, {"hold/1", "1"}, {"hold/2", "2"}, {"app/x.vir", "x"}});
    d.put_folder("app/sel");
    const outcome o = run(d, c.keys, c.options);
    EXPECT_EQ(c.shown, o.shown);
    EXPECT_EQ(c.summary, o.summary);
    EXPECT_EQ(EXIT_DONE, o.status);
    file_map want = c.restored;
    want["action.log"] = kLeft;
    want["virus.old"] = kLog;
    want["hold/1"] = "1";
    EXPECT_EQ(want, o.files);
  }
}

// A run whose options select no entry at all (a typo in --only, an
// --exclude that takes them all, a log without one, or no log at all)
// touches nothing: nothing handed over or rewritten, nothing recorded, the
// journal gone. It says so and ends with a status of its own, asked or not;
// a volume left without a --drive is left on purpose, and changes nothing.
TEST(UndoRunOptions, ARunThatSelectsNothingTouchesNothing) {
  const std::string kLog = "File [app/sel/1] was MOVED to [hold/1]\r\n";
  const std::string kNone =
      "\nNo entry in action.log is selected: nothing has been touched, action.log is left as "
      "it was.\n";
  run_options typo;
  typo.only = {"app/sle/"};
  run_options yes = typo;
  yes.yes = true;
  run_options all;
  all.yes = true;
  all.only = {"*"};
  run_options all_but = all;
  all_but.exclude = {"app/sel"};
  run_options asked_all_but;
  asked_all_but.exclude = {"app/sel"};
  const struct {
    const char* name;
    const run_options& options;
    file_map files;
    std::vector<scripted_key> keys;
    std::string shown;
    int status;
  } cases[] = {
      {"--yes with a typo", yes, {{"action.log", kLog}}, {},
       "Reading file action.log\n." + kNone, EXIT_NOTHING_SELECTED},
      {"asked, with a typo", typo, {{"action.log", kLog}}, {' '},
       kBanner + "Reading file action.log\n." + kNone, EXIT_NOTHING_SELECTED},
      {"--yes, a log without entries", all, {{"action.log", "no entry here\r\n"}}, {},
       "Reading file action.log\n" + kNone, EXIT_NOTHING_SELECTED},
      {"--yes, an id list whose volume has no --drive", all,
       {{"virus.id", "hold/1 --> SRV1:d/1\r\n"}}, {},
       "Reading file virus.id\n.No --drive for SRV1: its entries stay in virus.id as they "
       "are.\n\nNo entry in virus.id is selected: nothing has been touched, virus.id is left "
       "as it was.\n",
       EXIT_NOTHING_SELECTED},
      {"--yes, --exclude takes every entry", all_but, {{"action.log", kLog}}, {},
       "Reading file action.log\n." + kNone, EXIT_NOTHING_SELECTED},
      {"asked, --exclude alone takes every entry", asked_all_but, {{"action.log", kLog}}, {' '},
       kBanner + "Reading file action.log\n." + kNone, EXIT_NOTHING_SELECTED},
      {"--yes, no log at all", all, {}, {}, "There is neither action.log nor virus.id here.\n",
       EXIT_NOTHING_SELECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, c.files);
    d.put("virus.old", "an earlier run's");
    d.put("hold/1", "1");
    const file_map before = d.files();
    const outcome o = run(d, c.keys, c.options);
    EXPECT_EQ(c.shown, o.shown);
    EXPECT_EQ("", o.summary);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(before, d.files());  // no journal, no record, no new log: all as it was
  }
}

// A log written on Windows, read where the system has no drive letters: a
// path on a drive is looked for under the folder --drive gives that drive,
// its "\" separating names there and no ".." leaving it, and the entry and
// --only keep the path as the log has it. A path on a drive without a
// folder, or on a share, names nothing here: its entry is unreachable and
// stays, rather than taken for a file of that name in the log's folder
// (missing, and dropped; or a file made under that name by a restore).
TEST(UndoRunOptions, WindowsPathsWhereTheSystemHasNoDrives) {
  const std::string kLog = "File [D:\\SHARE\\a.xls] was MOVED to [D:\\QUAR\\00000001.VIR]\r\n"
                           "File [D:\\SHARE\\..\\..\\b.xls] was MOVED to [D:\\QUAR\\2.VIR]\r\n"
                           "File [C:\\DATA\\c.xls] was MOVED to [hold/c]\r\n"
                           "File [\\\\SRV1\\SHARE\\d.xls] was MOVED to [hold/d]\r\n";
  const std::string kNoC =
      "a Windows path on drive C:, which is no folder here (--drive C:=FOLDER gives it the one it "
      "is mounted at)";
  run_options yes;
  yes.yes = true;
  yes.drive_folders = {{'D', "mnt/d"}};
  const struct {
    const char* only;
    std::string shown;
    file_map after;  // what changed
  } cases[] = {
      {"*",
       "UNREACHABLE: hold/d (a Windows path on a share, which is no folder here)\n"
       "UNREACHABLE: hold/c (" + kNoC + ")\n"
       "Move file D:\\SHARE\\..\\..\\b.xls ?\nMoved\n"
       "Move file D:\\SHARE\\a.xls ?\nMoved\n",
       {{"mnt/d/SHARE/a.xls", "a"}, {"mnt/d/b.xls", "b"}}},
      // Selected by the path the log has, in any letter case.
      {"d:\\share", "Move file D:\\SHARE\\a.xls ?\nMoved\n", {{"mnt/d/SHARE/a.xls", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.only);
    run_options o = yes;
    o.only = {c.only};
    memory_disk d;
    fill(d, {{"action.log", kLog}, {"mnt/d/QUAR/00000001.VIR", "a"}, {"mnt/d/QUAR/2.VIR", "b"},
             {"hold/c", "c"}, {"hold/d", "d"}});
    d.put_folder("mnt/d/SHARE");
    file_map want = d.files();
    const outcome r = run(d, {}, o);
    EXPECT_EQ("Reading file action.log\n.\n" + c.shown + kUpdated, r.shown);
    EXPECT_EQ(c.after.size() == 2 ? EXIT_NOT_ALL : EXIT_DONE, r.status);
    for (const auto& restored : c.after) {
      want.erase(restored.second == "a" ? "mnt/d/QUAR/00000001.VIR" : "mnt/d/QUAR/2.VIR");
      want[restored.first] = restored.second;
    }
    // The entries not restored stay as the log has them.
    want["action.log"] = c.after.size() == 2 ? kLog.substr(kLog.find("File [C:"))
                                             : kLog.substr(kLog.find("File [D:\\SHARE\\.."));
    want["virus.old"] = kLog;
    EXPECT_EQ(want, r.files);
  }
}

// Taking up a run cut short goes on, whatever --only selects: the entries
// come back into the log. When none is selected, the status says so.
TEST(UndoRunOptions, ATakeUpThatSelectsNothingEndsWithItsStatus) {
  const std::string kLog = "File [app/sel/1] was MOVED to [hold/1]\r\n";
  run_options yes;
  yes.yes = true;
  yes.only = {"app/sle/"};
  memory_disk d;
  fill(d, {{"virus.old", kLog}, {"hold/1", "1"}});
  plant_handed(d);
  const outcome o = run(d, {}, yes);
  EXPECT_EQ(EXIT_NOTHING_SELECTED, o.status);
  EXPECT_EQ(kLog, o.files.at("action.log"));
  EXPECT_EQ("none", o.marker);
  yes.only = {"app/sel/"};
  fill(d, {{"virus.old", kLog}});
  d.put_folder("app/sel");
  d.remove("action.log", nullptr);
  plant_handed(d);
  EXPECT_EQ(EXIT_DONE, run(d, {}, yes).status);
}

// --yes ends with status 6 when a selected entry did not come back: a
// restore that failed, or a file that could not be looked at. A volume no
// --drive gave a letter to is left on purpose (its lines stay as they were
// read): everything selected came back.
TEST(UndoRunOptions, YesSaysWhenNotEverythingCameBack) {
  run_options yes;
  yes.yes = true;
  yes.only = {"*"};
  {
    SCOPED_TRACE("a restore fails");
    memory_disk d;
    fill(d, {{"action.log", kMoveLine}, {"hold/a", "a"}});
    d.failing = {"rename_no_replace:hold/a"};
    const outcome o = run(d, {}, yes);
    EXPECT_EQ("Reading file action.log\n.\nMove file app/a ?\nNot moved: rename_no_replace "
              "refused\n" + kUpdated, o.shown);
    EXPECT_EQ(EXIT_NOT_ALL, o.status);
  }
  {
    SCOPED_TRACE("unreachable");
    memory_disk d;
    fill(d, {{"action.log", kMoveLine}});
    d.unreachable = {"hold/a"};
    EXPECT_EQ(EXIT_NOT_ALL, run(d, {}, yes).status);
  }
  // A folder on each drive, not its root, which the two systems name
  // differently (F: and F:/).
  const std::string kIds = "hold/x --> SRV1:d/x (n)\r\nhold/y --> SRV2:d/y\r\n";
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "every volume given" : "SRV2 not given");
    run_options o = yes;
    o.drives = {{"srv1", 'F'}};
    if (both) o.drives.push_back({"SRV2", 'G'});
    // Where each drive is mounted here.
    o.drive_folders = {{'F', "f"}, {'G', "g"}};
    memory_disk d;
    fill(d, {{"virus.id", kIds}, {"hold/x", "x"}, {"hold/y", "y"}});
    d.put_folder("f/d");
    d.put_folder("g/d");
    const outcome r = run(d, {}, o);
    EXPECT_EQ("Reading file virus.id\n." +
                  std::string(both ? "" : "No --drive for SRV2: its entries stay in virus.id as "
                                          "they are.\n") +
                  "\n" + (both ? "Move file G:d/y ?\nMoved\n" : "") +
                  "Move file F:d/x ?\nMoved\nUpdating virus.id\n.\n",
              r.shown);
    EXPECT_EQ(EXIT_DONE, r.status);
    // The letters go back to the volumes they were given for.
    EXPECT_EQ(both ? "" : "hold/y --> SRV2:d/y\r\n", r.files.at("virus.id"));
    EXPECT_EQ("x", r.files.at("f/d/x"));
  }
}

// The record holds what each run did, its lines added to those of earlier
// runs; a run that changed nothing adds nothing, and the summary says where
// the record is.
TEST(UndoRunRecord, EveryOutcomeAndRunAfterRun) {
  memory_disk d;
  fill(d, {{"action.log", "File [app/a] was MOVED to [hold/a]\r\n"
                          "File [app/b] was RENAMED to [app/b.vir]\r\n"
                          "File [app/c] was MOVED to [hold/c]\r\n"
                          "File [app/d] was MOVED to [hold/d]\r\n"
                          "File [app/e] was MOVED to [far/e]\r\n"
                          "File [app/f] was MOVED to [gone/f]\r\n"
                          "File [app/g] was MOVED to [hold/g]\r\n"},
           {"hold/a", "a"}, {"app/a", "newer"}, {"app/b.vir", "b"}, {"hold/d", "d"},
           {"far/e", "e"}, {"hold/g", "g"}});
  d.unreachable = {"gone/f"};
  d.failing = {"rename_no_replace:hold/d", "remove:far/e"};
  outcome o = run(d, {' ', 's', 'y', 'y', 'n', 'y'}, at_fixed_time());
  // Kept in the log: the entry skipped and those that failed or could not be
  // looked at, which stay too.
  EXPECT_EQ("Restored 1, dropped 1, kept in the log 4, missing 1, unreachable 1, failed 2." +
                kRecorded, o.summary);
  const std::string kFirst =
      kHeading +
      "SKIPPED: app/g (the file stays at hold/g, and its entry)\r\n"
      "UNREACHABLE: gone/f (the entry of app/f stays): unreachable\r\n"
      "FAILED: app/e (copied back, but far/e could not be deleted; the entry stays): remove "
      "refused\r\n"
      "FAILED: app/d (from hold/d): rename_no_replace refused\r\n"
      "MISSING: hold/c (the entry of app/c dropped)\r\n"
      "DROPPED: app/b (its entry; the file stays at app/b.vir)\r\n"
      "RESTORED: app/a (moved back from hold/a)\r\n"
      "KEPT ASIDE: app/a (1) (the file that was at app/a)\r\n"
      "Restored 1, dropped 1, kept in the log 4, missing 1, unreachable 1, failed 2.\r\n";
  EXPECT_EQ(kFirst, o.record);

  d.failing.clear();
  o = run(d, {' ', 'q'}, at_fixed_time());
  EXPECT_EQ("Restored 0, dropped 0, kept in the log 4, missing 0, unreachable 0, failed 0." +
                kNothingRecorded, o.summary);
  EXPECT_EQ(kFirst, o.record);

  o = run(d, {' ', 'n', 'y', 'q'}, at_fixed_time());
  EXPECT_EQ(kFirst + "\r\n" + kHeading +
                "DROPPED: app/g (its entry; the file stays at hold/g)\r\n"
                "UNREACHABLE: gone/f (the entry of app/f stays): unreachable\r\n"
                "FINISHED: app/e (it was back in its place already; far/e is deleted)\r\n"
                "Restored 1, dropped 1, kept in the log 2, missing 0, unreachable 1, failed 0.\r\n",
            o.record);
}

// The record holds a path's control bytes as the screen shows them: an
// escape sequence in a file name would otherwise clear the screen or set
// the terminal's title again on every look at the record. Reasons that
// carry a path are escaped too, on the screen as in the record.
TEST(UndoRunRecord, ControlBytesAreRecordedAsTheScreenShowsThem) {
  memory_disk d;
  fill(d, {{"action.log",
            "File [app/\x1b[2Jk] was MOVED to [hold/\x07k]\r\n"
            "File [app/b] was MOVED to [hold/\x1b]0;t\x07]\r\n"
            "File [n\x1bo/c] was MOVED to [hold/c]\r\n"
            "File [app/d\x7f] was RENAMED to [app/d\x01]\r\n"},
           {"hold/\x07k", "k"},
           {"app/\x1b[2Jk", "newer"},
           {"hold/c", "c"},
           {"app/d\x01", "d"}});
  const outcome o = run(d, {' ', 'n', 'y', 'y'}, at_fixed_time());
  EXPECT_EQ(
      kBanner + "Reading file action.log\n.Of the entries, 1 goes back to a folder that is not "
                "there: it cannot be restored until that folder is back.\n\n"
                "Rename file app/d\\x7F ?" + kAsk + "n\nMove file n\\x1Bo/c ? It cannot be moved "
                "back: the folder n\\x1Bo is not there." + kAsk +
          "y\nNot moved: the folder n\\x1Bo is not there\nMISSING: hold/\\x1B]0;t\\x07\n"
          "Move file app/\\x1B[2Jk ? A file is in its place: Y keeps it as app/\\x1B[2Jk (1)." +
          kAsk + "y\nMoved\nThe file that was in its place is kept as app/\\x1B[2Jk (1)\n" +
          kUpdated,
      o.shown);
  EXPECT_EQ(kHeading +
                "DROPPED: app/d\\x7F (its entry; the file stays at app/d\\x01)\r\n"
                "FAILED: n\\x1Bo/c (from hold/c): the folder n\\x1Bo is not there\r\n"
                "MISSING: hold/\\x1B]0;t\\x07 (the entry of app/b dropped)\r\n"
                "RESTORED: app/\\x1B[2Jk (moved back from hold/\\x07k)\r\n"
                "KEPT ASIDE: app/\\x1B[2Jk (1) (the file that was at app/\\x1B[2Jk)\r\n"
                "Restored 1, dropped 1, kept in the log 1, missing 1, unreachable 0, failed 1.\r\n",
            o.record);
}

// A record another user made or linked is left as it is: the run records
// under a name of the tool's own, says so once, and a later run in the same
// state adds to that one; one taken as well passes to the next name.
TEST(UndoRunRecord, ARecordThatCannotBeBelievedIsLeftAlone) {
  const std::string kPlanted = "2024-01-01 00:00:00 om_undo, action.log:\r\nRESTORED: forged\r\n";
  const std::string kLine = "File [app/a] was MOVED to [hold/a]\r\n";
  const std::string kRun = kHeading +
                           "RESTORED: app/a (moved back from hold/a)\r\n"
                           "Restored 1, dropped 0, kept in the log 0, missing 0, unreachable 0, "
                           "failed 0.\r\n";
  const struct {
    const char* name;
    std::function<void(memory_disk&)> plant;
    const char* why;
  } cases[] = {
      {"another user's file",
       [&](memory_disk& d) {
         d.put(kRecordName, kPlanted);
         d.names.at(kRecordName)->others = true;
       },
       "it belongs to another user"},
      {"a hard link to a file elsewhere",
       [&](memory_disk& d) {
         d.put("etc/shadow", "root's");
         d.names[kRecordName] = d.names.at("etc/shadow");
       },
       "it has other names (hard links)"},
      {"a symbolic link", [](memory_disk& d) { d.put_link(kRecordName, "etc/shadow"); },
       "it is not a regular file"},
      {"a folder", [](memory_disk& d) { d.put_folder(kRecordName); }, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    c.plant(d);
    const auto planted = d.names.at(kRecordName);
    const std::string planted_bytes = planted->bytes;
    for (int run_number = 1; run_number <= 2; ++run_number) {
      fill(d, {{"action.log", kLine}, {"hold/a", "a"}});
      const outcome o = run(d, {' ', 'y'}, at_fixed_time());
      EXPECT_EQ(kLoaded + "Move file app/a ?" + kAsk + "y\nMoved\nOM_UNDO.LOG in this folder was " +
                    "not written by om_undo for this user: " + c.why +
                    ".\nIt is left as it is; this run is recorded in OM_UNDO.L01.\n" + kUpdated,
                o.shown);
      EXPECT_EQ(
          "Restored 1, dropped 0, kept in the log 0, missing 0, unreachable 0, failed 0. "
          "Recorded in OM_UNDO.L01 and OM_UNDO.CSV as run test.\n",
          o.summary);
      EXPECT_EQ(planted, d.names.at(kRecordName));
      EXPECT_EQ(planted_bytes, planted->bytes);
      EXPECT_EQ(run_number == 1 ? kRun : kRun + "\r\n" + kRun, d.bytes("OM_UNDO.L01"));
      d.remove("app/a", nullptr);
    }
  }

  // The other names taken too: the next, and when none is left, no record.
  memory_disk d;
  d.put(kRecordName, kPlanted);
  d.names.at(kRecordName)->others = true;
  d.put_link("OM_UNDO.L01", "etc/shadow");
  fill(d, {{"action.log", kLine}, {"hold/a", "a"}});
  outcome o = run(d, {' ', 'y'}, at_fixed_time());
  EXPECT_EQ(
      "Restored 1, dropped 0, kept in the log 0, missing 0, unreachable 0, failed 0. "
      "Recorded in OM_UNDO.L02 and OM_UNDO.CSV as run test.\n",
      o.summary);
  EXPECT_EQ(kRun, d.bytes("OM_UNDO.L02"));
  for (int n = 2; n <= 99; ++n) {
    d.put(other_record_name(n), kPlanted);
    d.names.at(other_record_name(n))->others = true;
  }
  d.remove("app/a", nullptr);
  fill(d, {{"action.log", kLine}, {"hold/a", "a"}});
  o = run(d, {' ', 'y'}, at_fixed_time());
  EXPECT_EQ(kLoaded + "Move file app/a ?" + kAsk +
                "y\nMoved\nOM_UNDO.LOG could not be written: it belongs to another user; "
                "OM_UNDO.L01 to OM_UNDO.L99 cannot be believed either\n"
                "The run goes on without its record.\n" +
                kUpdated,
            o.shown);
  EXPECT_EQ(kPlanted, d.bytes("OM_UNDO.L02"));
  EXPECT_EQ(kPlanted, d.bytes(kRecordName));
}

// A file system that gives the files this run makes to another user (NFS
// squashing root, a share that maps users to accounts of its own): the
// journal this run has just made is its own all the same, and the run goes
// through; the record it made is not believed by the next run, which
// records elsewhere rather than add to a file it cannot tell from a
// planted one.
TEST(UndoRunRecord, FilesMadeAsAnotherUser) {
  memory_disk d;
  d.made_as_others = true;
  fill(d, {{"action.log", kMoveLine}, {"hold/a", "a"}});
  outcome o = run(d, {' ', 'y'}, at_fixed_time());
  EXPECT_EQ(EXIT_DONE, o.status);
  EXPECT_EQ(kLoaded + "Move file app/a ?" + kAsk + "y\nMoved\n" + kUpdated, o.shown);
  EXPECT_EQ("none", o.marker);
  EXPECT_NE("", o.record);

  d.remove("app/a", nullptr);
  fill(d, {{"action.log", kMoveLine}, {"hold/a", "a"}});
  o = run(d, {' ', 'y'}, at_fixed_time());
  EXPECT_EQ(EXIT_DONE, o.status);
  // The record's table as well: made as another user, it is not believed.
  EXPECT_EQ(
      "Restored 1, dropped 0, kept in the log 0, missing 0, unreachable 0, failed 0. "
      "Recorded in OM_UNDO.L01 and OM_UNDO.T01 as run test.\n",
      o.summary);
  EXPECT_NE(std::string::npos,
            o.shown.find("OM_UNDO.CSV in this folder was not written by om_undo for this user: it "
                         "belongs to another user.\nIt is left as it is; this run is recorded in "
                         "OM_UNDO.T01.\n"));
}

// A record that cannot be written is said once, when its gathered lines are
// written (here at the end: the run's clock stands still); the restores go
// on.
TEST(UndoRunRecord, ARecordThatCannotBeWrittenStopsNothing) {
  for (const std::string name : {"OM_UNDO.LOG", "OM_UNDO.CSV"}) {
    SCOPED_TRACE(name);
    memory_disk d;
    fill(d, {{"action.log", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}});
    d.failing = {"write:" + name};
    const outcome o = run(d, {' ', 'a'});
    EXPECT_EQ(kLoaded + "Move file app/3 ?" + kAsk +
                  "a\nMoved\nRename file app/2 ?\nRenamed\nMove file app/1 ?\nMoved\n" + name +
                  " could not be written: write refused\n"
                  "The run goes on without its record.\n" +
                  kUpdated,
              o.shown);
    EXPECT_EQ("Restored 3, dropped 0, kept in the log 0, missing 0, unreachable 0, failed 0. "
              "The record OM_UNDO.LOG or OM_UNDO.CSV is incomplete (run test).\n",
              o.summary);
    EXPECT_EQ(EXIT_DONE, o.status);
    EXPECT_EQ("", o.files.at("action.log"));
  }
}

// What a whole run and its preview show for one entry, moved back from
// hold/x, answered with `key`.
struct shown_run {
  std::string listed;  // the preview's lines before the counts
  outcome run;
};
shown_run list_then_run(memory_disk& d, const std::string& line, scripted_key key) {
  d.put("action.log", line);
  shown_run r;
  scripted_console io;
  EXPECT_EQ(EXIT_DONE, list_undo(io, d, [&](std::string_view t) { r.listed += t; }));
  r.listed.resize(r.listed.rfind('\n', r.listed.size() - 2) + 1);
  r.run = run(d, {' ', key}, at_fixed_time());
  return r;
}

// An entry whose old place is one of the files the tool itself uses in the
// log's folder, however the path spells it, never goes back there (it would
// be destroyed, or destroy the tool's file): the preview and the question
// say why, Y fails with that reason and the entry stays. The same names
// elsewhere, or other names, are ordinary places.
TEST(UndoRunOwnFiles, NothingGoesBackOntoTheToolsOwnFiles) {
  const struct {
    const char* place;
    const char* name;  // the tool's file it is; empty for none
  } cases[] = {
      {"OM_UNDO.RUN", "OM_UNDO.RUN"},  // the journal, locked by the run itself
      {"OM_UNDO.NEW", "OM_UNDO.NEW"},  // the new log, written at the end
      {"./OM_UNDO.TMP", "OM_UNDO.TMP"},
      {"sub/../OM_UNDO.LOG", "OM_UNDO.LOG"},
      {"/srv/scan/virus.old", "virus.old"},  // an absolute path to the log's folder
      {"Action.Log", "action.log"},          // the letter case a FAT folder ignores
      {"VIRUS.ID", "virus.id"},
      {"omu01234.tmp", "OMU01234.TMP"},
      {"om_undo.l07", "OM_UNDO.L07"},  // where a record goes that OM_UNDO.LOG cannot hold
      {"app/OM_UNDO.RUN", ""},
      {"OM_UNDO.L100", ""},
      {"OM_UNDO.RUN.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    memory_disk d;
    fill(d, {{"hold/x", "x"}});
    // Other names of the log's folder.
    d.put_folder("sub");
    d.names["sub/.."] = d.names["."];
    d.names["/srv/scan"] = d.names["."];
    const std::string place = c.place;
    const std::string line = "File [" + place + "] was MOVED to [hold/x]\r\n";
    const shown_run r = list_then_run(d, line, 'y');
    if (!*c.name) {
      EXPECT_EQ("action.log, newest entry first:\nRESTORE: move hold/x back to " + place + "\n",
                r.listed);
      EXPECT_EQ(kLoaded + "Move file " + place + " ?" + kAsk + "y\nMoved\n" + kUpdated,
                r.run.shown);
      EXPECT_EQ((file_map{{"action.log", ""}, {"virus.old", line}, {place, "x"}}), r.run.files);
      continue;
    }
    const std::string why =
        "its place is " + std::string(c.name) + " in the log's folder, a file om_undo itself uses";
    EXPECT_EQ("action.log, newest entry first:\nBLOCKED: move hold/x back to " + place + " (" +
                  why + ")\n",
              r.listed);
    EXPECT_EQ(kLoaded + "Move file " + place + " ? It cannot be moved back: " + why + "." + kAsk +
                  "y\nNot moved: " + why + "\n" + kUpdated,
              r.run.shown);
    EXPECT_EQ("Restored 0, dropped 0, kept in the log 1, missing 0, unreachable 0, failed 1." +
                  kRecorded,
              r.run.summary);
    EXPECT_EQ(kHeading + "FAILED: " + place + " (from hold/x): " + why +
                  "\r\nRestored 0, dropped 0, kept in the log 1, missing 0, unreachable 0, "
                  "failed 1.\r\n",
              r.run.record);
    EXPECT_EQ(EXIT_DONE, r.run.status);
    EXPECT_EQ((file_map{{"action.log", line}, {"virus.old", line}, {"hold/x", "x"}}),
              r.run.files);
    EXPECT_EQ("none", r.run.marker);
  }
}

// A file in the way of a move back is kept under one name, the same in the
// preview, the question, the restore and the record: of a very long name,
// its start. When every name up to (999) is taken, all of them say so and
// nothing moves.
TEST(UndoRunKeptNames, ThePreviewTheQuestionAndTheRestoreAgree) {
  {
    SCOPED_TRACE("a 254-byte name");
    const std::string name = "app/" + std::string(250, 'n') + ".txt";
    const std::string kept = "app/" + std::string(64, 'n') + " (1).txt";
    memory_disk d;
    fill(d, {{"hold/x", "x"}, {name, "newer"}});
    const std::string line = "File [" + name + "] was MOVED to [hold/x]\r\n";
    const shown_run r = list_then_run(d, line, 'y');
    EXPECT_EQ("action.log, newest entry first:\nRESTORE: move hold/x back to " + name +
                  ", keeping the file there as " + kept + "\n",
              r.listed);
    EXPECT_EQ(kLoaded + "Move file " + name + " ? A file is in its place: Y keeps it as " + kept +
                  "." + kAsk + "y\nMoved\nThe file that was in its place is kept as " + kept +
                  "\n" + kUpdated,
              r.run.shown);
    EXPECT_NE(std::string::npos,
              r.run.record.find("KEPT ASIDE: " + kept + " (the file that was at " + name + ")"));
    EXPECT_EQ((file_map{{"action.log", ""}, {"virus.old", line}, {name, "x"}, {kept, "newer"}}),
              r.run.files);
  }
  {
    SCOPED_TRACE("every name taken");
    memory_disk d;
    fill(d, {{"hold/a", "a"}, {"app/a", "newer"}});
    for (int n = 1; n <= 999; ++n) d.put("app/a (" + std::to_string(n) + ")", "kept before");
    const file_map before = d.files();
    const std::string why =
        "the file in its place cannot be kept aside: every name from (1) to (999) beside it is "
        "taken";
    const shown_run r = list_then_run(d, kMoveLine, 'y');
    EXPECT_EQ("action.log, newest entry first:\nBLOCKED: move hold/a back to app/a (" + why +
                  ")\n",
              r.listed);
    EXPECT_EQ(kLoaded + "Move file app/a ? It cannot be moved back: " + why + "." + kAsk +
                  "y\nNot moved: " + why + "\n" + kUpdated,
              r.run.shown);
    EXPECT_NE(std::string::npos, r.run.record.find("FAILED: app/a (from hold/a): " + why));
    file_map after = before;
    after["action.log"] = kMoveLine;
    after["virus.old"] = kMoveLine;
    EXPECT_EQ(after, r.run.files);
  }
}

// A run that selects entries whose old place's folder is gone says how many
// once, before anything is touched (the count the preview gives), and then
// meets each as a restore that fails: the entry stays. Entries it does not
// select, and those whose quarantined file is missing, are not counted.
TEST(UndoRunOptions, FoldersGoneAreSaidOnceBeforehand) {
  memory_disk d;
  const std::string kLog = "File [gone1/a] was MOVED to [hold/a]\r\n"
                           "File [gone1/b] was RENAMED to [hold/b]\r\n"
                           "File [gone2/c] was MOVED to [hold/c]\r\n"
                           "File [gone2/m] was MOVED to [hold/m]\r\n"  // missing
                           "File [app/d] was MOVED to [hold/d]\r\n"
                           "File [skip/e] was MOVED to [hold/e]\r\n";  // not selected
  fill(d, {{"action.log", kLog}, {"hold/a", "a"}, {"hold/b", "b"}, {"hold/c", "c"},
           {"hold/d", "d"}, {"hold/e", "e"}});
  run_options yes;
  yes.yes = true;
  yes.only = {"*"};
  yes.exclude = {"skip"};
  std::string csv;
  scripted_console io;
  run_options as_csv = yes;
  as_csv.yes = false;
  as_csv.csv = true;
  EXPECT_EQ(EXIT_DONE, list_undo(io, d, [&](std::string_view t) { csv += t; }, as_csv));
  EXPECT_NE(std::string::npos, csv.find("folder-gone,rename,gone1/b,hold/b,the folder gone1 is "
                                        "not there,folder-gone\r\n"))
      << csv;
  const outcome o = run(d, {}, yes);
  EXPECT_EQ("Reading file action.log\n..Of the selected entries, 3 go back to folders that are "
            "not there: they cannot be restored until those folders are back.\n\n"
            "Move file app/d ?\nMoved\nMISSING: hold/m\n"
            "Move file gone2/c ?\nNot moved: the folder gone2 is not there\n"
            "Rename file gone1/b ?\nNot renamed: the folder gone1 is not there\n"
            "Move file gone1/a ?\nNot moved: the folder gone1 is not there\n"
            "Updating action.log\n..\n",
            o.shown);
  EXPECT_EQ("Restored 1, dropped 0, kept in the log 4, missing 1, unreachable 0, failed 3." +
                kRecorded,
            o.summary);
  EXPECT_EQ(EXIT_NOT_ALL, o.status);
}

// The preview of a selection, and as comma-separated values: every byte of
// a path kept for a file or a pipe, control bytes escaped on a console.
TEST(ListUndoOptions, OnlyAndCsv) {
  memory_disk d;
  fill(d, {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"
                          "File [app/a,\"b\"\\c\x01] was MOVED to [hold/2]\r\n"
                          "File [other/3] was MOVED to [gone/3]\r\n"},
           {"hold/1", "1"}, {"hold/2", "2"}});
  d.put_folder("app/a,\"b\"");  // the backslash's folder, where it is a separator
  d.unreachable = {"gone/3"};
  const auto listed = [&d](const run_options& o) {
    scripted_console io;
    std::string out;
    EXPECT_EQ(EXIT_DONE, list_undo(io, d, [&](std::string_view t) { out += t; }, o));
    return std::make_pair(out, io.shown);
  };
  run_options o;
  o.only = {"app"};
  EXPECT_EQ(std::make_pair(std::string("action.log, newest entry first:\n"
                                       "RESTORE: move hold/2 back to app/a,\"b\"\\c\\x01\n"
                                       "RESTORE: move hold/1 back to app/1\n"
                                       "2 of 3 entries selected: 2 would be restored (0 of them "
                                       "keeping a file in the way), 0 missing, 0 unreachable, 0 "
                                       "not regular files, 0 blocked, "
                                       "0 with their folder gone, 0 neither moves nor "
                                       "renames.\n"),
                           std::string()),
            listed(o));
  o.only.clear();
  o.csv = true;
  const std::string kHeader = "state,kind,original path,quarantined path,reason,code\r\n";
  EXPECT_EQ(std::make_pair(kHeader + "unreachable,move,other/3,gone/3,unreachable,other\r\n"
                                     "restore,move,\"app/a,\"\"b\"\"\\c\x01\",hold/2,,\r\n"
                                     "restore,move,app/1,hold/1,,\r\n",
                           std::string()),
            listed(o));
  o.output_is_console = true;
  EXPECT_EQ(kHeader +
                "unreachable,move,other/3,gone/3,unreachable,other\r\n"
                "restore,move,\"app/a,\"\"b\"\"\\c\\x01\",hold/2,,\r\n"
                "restore,move,app/1,hold/1,,\r\n",
            listed(o).first);
  // As JSON Lines, console or not: every byte in an escape, then the counts.
  o.csv = false;
  o.json = true;
  EXPECT_EQ(
      "{\"state\":\"unreachable\",\"kind\":\"move\",\"original\":\"other/3\",\"quarantined\":"
      "\"gone/3\",\"reason\":\"unreachable\",\"code\":\"other\"}\n"
      "{\"state\":\"restore\",\"kind\":\"move\",\"original\":\"app/a,\\\"b\\\"\\\\c\\u0001\","
      "\"quarantined\":\"hold/2\",\"reason\":\"\",\"code\":\"\"}\n"
      "{\"state\":\"restore\",\"kind\":\"move\",\"original\":\"app/1\",\"quarantined\":\"hold/1\","
      "\"reason\":\"\",\"code\":\"\"}\n"
      "{\"counts\":{\"entries\":3,\"selected\":3,\"restore\":2,\"restore-keeping\":0,"
      "\"missing\":0,\"unreachable\":1,\"not-a-file\":0,\"blocked\":0,\"not-asked\":0,"
      "\"folder-gone\":0}}\n",
      listed(o).first);
}

}  // namespace

namespace {

// A log of every state a plan's row meets, and its preview as a plan.
const std::string kPlanLog =
    "File [app/a] was MOVED to [hold/a]\r\n"
    "File [app/b] was MOVED to [hold/b]\r\n"
    "File [app/c] was RENAMED to [app/c.vir]\r\n"
    "File [app/g] was MOVED to [hold/g]\r\n"
    "File [=f] was MOVED to [hold/f]\r\n"
    "File [app/u] was MOVED to [gone/u]\r\n";
const std::string kPlanHeader = "state,kind,original path,quarantined path,reason,code\r\n";

outcome run_plan(memory_disk& d, const std::string& plan, std::string* rows, run_options o = {}) {
  o.plan = "plan.csv";
  o.yes = true;
  o.csv = !o.json;
  d.put("plan.csv", plan);
  scripted_console io;
  const int status = run_undo(io, d, time_stands_still(o), [&](std::string_view t) { *rows += t; });
  outcome out;
  out.shown = io.shown;
  out.status = status;
  out.files = d.files();
  out.files.erase(kMarkerName);
  out.files.erase(kRecordName);
  out.files.erase(kTableName);
  out.files.erase("plan.csv");
  return out;
}

}  // namespace

// --plan: exactly the rows kept; a row whose entry is gone from the log or
// not in the state the operator saw is left and said so; the rows a
// program reads give each outcome; status 6 for what is left.
TEST(UndoRunPlan, RestoresExactlyTheRowsKept) {
  memory_disk d;
  fill(d, {{"action.log", kPlanLog},
           {"hold/a", "a"},
           {"hold/b", "b"},
           {"app/c.vir", "c"},
           {"hold/f", "f"},
           {"app/b", "newer b"}});
  d.unreachable = {"gone/u"};
  // What --list --csv wrote before b got a file in its way; then the
  // operator deleted a's row, and a row of a log since rewritten is there.
  const std::string plan = kPlanHeader +
                           "unreachable,move,app/u,gone/u,unreachable,other\r\n"
                           "restore,move,./=f,hold/f,,\r\n"
                           "missing,move,app/g,hold/g,,\r\n"
                           "restore,rename,app/c,app/c.vir,,\r\n"
                           "restore,move,app/b,hold/b,,\r\n"
                           "restore,move,app/old,hold/old,,\r\n";
  std::string rows;
  const outcome o = run_plan(d, plan, &rows);
  EXPECT_EQ(
      "Reading file action.log\n..\n"
      "LEFT: app/old (from hold/old): the plan's row names no entry of the log now\n"
      "UNREACHABLE: gone/u (unreachable)\n"
      "Move file =f ?\nMoved\n"
      "MISSING: hold/g\n"
      "Rename file app/c ?\nRenamed\n"
      "LEFT: app/b (from hold/b): its state is now restore-keeping, where the plan says restore\n"
      "Updating action.log\n..\n"
      "Restored 2, dropped 0, kept in the log 3, missing 1, unreachable 1, failed 0." +
          kRecorded,
      o.shown);
  EXPECT_EQ(EXIT_NOT_ALL, o.status);
  EXPECT_EQ(
      "outcome,kind,original path,quarantined path,kept as,reason,code\r\n"
      "left,move,app/old,hold/old,,the plan's row names no entry of the log now,not-in-log\r\n"
      "unreachable,move,app/u,gone/u,,unreachable,other\r\n"
      "restored,move,./=f,hold/f,,,\r\n"
      "missing,move,app/g,hold/g,,,\r\n"
      "restored,rename,app/c,app/c.vir,,,\r\n"
      "left,move,app/b,hold/b,,\"its state is now restore-keeping, where the plan says "
      "restore\",state-changed\r\n",
      rows);
  EXPECT_EQ((file_map{{"action.log",
                       "File [app/a] was MOVED to [hold/a]\r\n"
                       "File [app/b] was MOVED to [hold/b]\r\n"
                       "File [app/u] was MOVED to [gone/u]\r\n"},
                      {"virus.old", kPlanLog},
                      {"hold/a", "a"},
                      {"hold/b", "b"},
                      {"app/b", "newer b"},
                      {"app/c", "c"},
                      {"=f", "f"}}),
            o.files);
}

// A plan that matches no entry touches nothing, as --only that selects
// none; its rows are said to be left.
TEST(UndoRunPlan, NoRowMatches) {
  memory_disk d;
  fill(d, {{"action.log", kPlanLog}, {"hold/a", "a"}});
  std::string rows;
  run_options json;
  json.json = true;
  json.run_id = "r1";
  const outcome o = run_plan(d, kPlanHeader + "restore,rename,app/a,hold/a,,\r\n", &rows, json);
  EXPECT_EQ(EXIT_NOTHING_SELECTED, o.status);
  EXPECT_EQ((file_map{{"action.log", kPlanLog}, {"hold/a", "a"}}), o.files);
  EXPECT_EQ(
      "{\"outcome\":\"left\",\"kind\":\"rename\",\"original\":\"app/a\",\"quarantined\":"
      "\"hold/a\",\"kept_as\":\"\",\"reason\":\"the plan's row names no entry of the log "
      "now\",\"code\":\"not-in-log\"}\n"
      "{\"counts\":{\"restored\":0,\"dropped\":0,\"kept_in_log\":6,\"missing\":0,"
      "\"unreachable\":0,\"failed\":0,\"left\":1},\"run_id\":\"r1\",\"status\":7}\n",
      rows);
}

// A plan is read whole before anything is touched: one that is not what
// the preview writes, of another user, or too large ends the run with
// status 3 and the folder as it was; standard input is read the same.
TEST(UndoRunPlan, RefusedBeforeAnythingIsTouched) {
  const std::string kNothing = ".\nNothing has been touched.\n";
  const struct {
    const char* name;
    std::string plan;
    bool others;
    std::string said;
  } cases[] = {
      {"bad quoting", kPlanHeader + "restore,move,\"app/a,hold/a,,\r\n", false,
       "\nCannot use the plan plan.csv: line 2: a quoted field is never closed" + kNothing},
      {"no header", "restore,move,app/a,hold/a,,\r\n", false,
       "\nCannot use the plan plan.csv: it does not start with the header om_undo --list --csv "
       "writes" +
           kNothing},
      {"another user's", kPlanHeader + "restore,move,app/a,hold/a,,\r\n", true,
       "\nCannot use the plan plan.csv: it belongs to another user, who could have planted it "
       "(give it on standard input with --plan -, or make it yours)" +
           kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    fill(d, {{"action.log", kPlanLog}, {"hold/a", "a"}, {"plan.csv", c.plan}});
    if (c.others) d.names["plan.csv"]->others = true;
    const file_map before = d.files();
    run_options o;
    o.plan = "plan.csv";
    o.yes = true;
    const outcome r = run(d, {}, o);
    EXPECT_EQ(c.said, r.shown);
    EXPECT_EQ(EXIT_LOG_FAILED, r.status);
    EXPECT_EQ(before, d.files());
  }
  // On standard input: larger than the limit, and one that reads.
  memory_disk d;
  fill(d, {{"action.log", kPlanLog}, {"hold/a", "a"}});
  run_options o;
  o.plan = "-";
  o.yes = true;
  o.standard_input = [](std::string* bytes, size_t limit, std::string*) {
    bytes->assign(limit + 1, '\n');
    return 1;
  };
  outcome r = run(d, {}, o);
  EXPECT_EQ("\nCannot use the plan on standard input: it is larger than 128 MiB" + kNothing,
            r.shown);
  EXPECT_EQ(EXIT_LOG_FAILED, r.status);
  o.standard_input = [](std::string* bytes, size_t, std::string*) {
    *bytes = kPlanHeader + "restore,move,app/a,hold/a,,\r\n";
    return 1;
  };
  r = run(d, {}, o);
  EXPECT_EQ("Reading file action.log\n..\nMove file app/a ?\nMoved\nUpdating action.log\n..\n",
            r.shown);
  EXPECT_EQ(EXIT_DONE, r.status);
}

// --yes with rows for a program: one per selected entry, whatever became
// of it, those the run never reached included; the others are not there.
TEST(UndoRunOutcomes, OneRowPerSelectedEntry) {
  memory_disk d;
  fill(d, {{"action.log", kPlanLog + "File [app/k] was SCANNED at [hold/k]\r\n" +
                              "File [other/o] was MOVED to [hold/o]\r\n"},
           {"hold/a", "a"},
           {"hold/b", "b"},
           {"app/b", "newer b"},
           {"app/c.vir", "c"},
           {"app/c", "in the way"},
           {"hold/k", "k"},
           {"hold/o", "o"}});
  d.unreachable = {"gone/u"};
  run_options o;
  o.yes = true;
  o.csv = true;
  o.only = {"app"};
  std::string rows;
  scripted_console io;
  EXPECT_EQ(EXIT_NOT_ALL,
            run_undo(io, d, time_stands_still(o), [&](std::string_view t) { rows += t; }));
  EXPECT_EQ(
      "outcome,kind,original path,quarantined path,kept as,reason,code\r\n"
      "left,other,app/k,hold/k,,neither a move nor a rename,not-asked\r\n"
      "unreachable,move,app/u,gone/u,,unreachable,other\r\n"
      "missing,move,app/g,hold/g,,,\r\n"
      "failed,rename,app/c,app/c.vir,,File exists,exists\r\n"
      "restored,move,app/b,hold/b,app/b (1),,\r\n"
      "restored,move,app/a,hold/a,,,\r\n",
      rows);
}

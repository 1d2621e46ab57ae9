// The run's decisions, against a file system in memory and a scripted
// console: every state of a quarantined file, every answer, the restore
// working or failing, and the log's backup and rewrite failing. Each case
// checks the whole transcript, the exit status and what the log keeps.
#include "undo_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_file_system.h"
#include "scripted_console.h"

namespace {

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

struct outcome {
  std::string shown;
  int status;
  std::map<std::string, std::string> files;
};

outcome run(fake_file_system& fs, std::vector<scripted_key> keys) {
  scripted_console io(std::move(keys));
  const int status = run_undo(io, fs);
  EXPECT_EQ(io.keys.size(), io.next) << "keys left unread";
  return {io.shown, status, fs.files};
}

// One entry, whatever the state of its file, the answer and whether the
// restore works.
TEST(UndoRun, OneEntryEveryStateAnswerAndResult) {
  struct kind_case {
    const char* name;
    std::string line, old_path, new_path, question, done, failed, op;
  };
  const kind_case kinds[] = {
      {"move", kMoveLine, "app/a", "hold/a", "Move file app/a ?", "Moved\n", "Not moved: ",
       "move"},
      {"rename", kRenameLine, "app/b", "app/b.vir", "Rename file app/b ?", "Renamed\n",
       "Not renamed: ", "rename"},
  };
  // What each answer does: restore, drop the entry only, or keep both.
  enum effect { RESTORES, DROPS, KEEPS };
  const std::map<char, effect> answers = {
      {'y', RESTORES}, {'a', RESTORES}, {'n', DROPS}, {'s', KEEPS}, {'q', KEEPS}};

  for (const kind_case& k : kinds) {
    // Missing: dropped without a question.
    {
      SCOPED_TRACE(std::string(k.name) + ", missing");
      fake_file_system fs;
      fs.files = {{"action.log", k.line}};
      outcome o = run(fs, {' '});
      EXPECT_EQ(kLoaded + "MISSING: " + k.new_path + "\n" + kUpdated, o.shown);
      EXPECT_EQ(EXIT_DONE, o.status);
      EXPECT_EQ("", o.files["action.log"]);
      EXPECT_EQ(k.line, o.files["virus.old"]);
    }
    // Unreachable: kept without a question.
    {
      SCOPED_TRACE(std::string(k.name) + ", unreachable");
      fake_file_system fs;
      fs.files = {{"action.log", k.line}};
      fs.unreachable = {k.new_path};
      outcome o = run(fs, {' '});
      EXPECT_EQ(kLoaded + "UNREACHABLE: " + k.new_path + "\n" + kUpdated, o.shown);
      EXPECT_EQ(EXIT_DONE, o.status);
      EXPECT_EQ(k.line, o.files["action.log"]);
    }
    for (const auto& [key, effect] : answers) {
      for (const bool works : {true, false}) {
        if (effect != RESTORES && !works) continue;
        SCOPED_TRACE(std::string(k.name) + ", found, answer " + key + (works ? "" : ", fails"));
        fake_file_system fs;
        fs.files = {{"action.log", k.line}, {k.new_path, "data"}};
        if (!works) fs.failing = {k.op + ":" + k.new_path};
        outcome o = run(fs, {' ', key});
        std::string result;
        if (effect == RESTORES) result = works ? k.done : k.failed + k.op + " refused\n";
        EXPECT_EQ(kLoaded + k.question + kAsk + key + "\n" + result + kUpdated, o.shown);
        EXPECT_EQ(EXIT_DONE, o.status);
        const bool restored = effect == RESTORES && works;
        const bool kept = effect == KEEPS || (effect == RESTORES && !works);
        EXPECT_EQ(kept ? k.line : "", o.files["action.log"]);
        EXPECT_EQ(restored, o.files.count(k.old_path) == 1);
        EXPECT_EQ(!restored, o.files.count(k.new_path) == 1);
        EXPECT_EQ(k.line, o.files["virus.old"]);
      }
    }
  }
}

struct run_case {
  const char* name;
  std::map<std::string, std::string> files;
  std::set<std::string> failing;
  // 1: a stop was requested at the start; 2: once the log was handed over;
  // 3: while a file is restored.
  int stop;
  std::vector<scripted_key> keys;
  std::string shown;
  int status;
  std::map<std::string, std::string> after;  // the files afterwards, all of them
  std::string scanner_adds = "";             // lines the scanner writes during the pass
};

const std::string kFailedRewrite =
    "virus.old holds the entries as they were before this run.\n"
    "The next run in this folder takes them up again.\n";

// Three entries: the newest is asked about first.
const std::string kThree = "File [app/1] was MOVED to [hold/1]\r\n"
                           "File [app/2] was RENAMED to [app/2.vir]\r\n"
                           "File [app/3] was MOVED to [hold/3]\r\n";
const std::map<std::string, std::string> kThreeFiles = {
    {"action.log", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}};

// An id list whose second volume the operator skips. Its lines, one with a
// remark, one with a blank more before the arrow and another letter case,
// one whose file is gone, come back as they were.
const std::string kSkipped = "hold/x --> SRV1:\\x\r\n"
                             "hold/y --> SRV2:\\y (kept)\r\n"
                             "hold/z  --> srv2:\\z\r\n"
                             "gone --> SRV2:\\g\r\n";

const run_case kRuns[] = {
    {"A restores this one and every later one without asking",
     kThreeFiles, {}, 0, {' ', 's', 'a'},
     kLoaded + "Move file app/3 ?" + kAsk + "s\nRename file app/2 ?" + kAsk +
         "a\nRenamed\nMove file app/1 ?\nMoved\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", "File [app/3] was MOVED to [hold/3]\r\n"}, {"virus.old", kThree},
      {"app/1", "1"}, {"app/2", "2"}, {"hold/3", "3"}}},
    {"Q keeps this entry and the older ones",
     kThreeFiles, {}, 0, {' ', 'y', 'q'},
     kLoaded + "Move file app/3 ?" + kAsk + "y\nMoved\nRename file app/2 ?" + kAsk + "q\n" +
         kUpdated,
     EXIT_DONE,
     {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"
                     "File [app/2] was RENAMED to [app/2.vir]\r\n"},
      {"virus.old", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"app/3", "3"}}},
    {"? shows the help and other keys ask again",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 0, {' ', '?', 'x', 0, 's'},
     kLoaded + "Move file app/a ?" + kAsk + "?\nY = Restore file and remove entry from action.log"
               "\nN = Do not restore file but remove entry from action.log"
               "\nS = Skip file and do not remove entry from action.log"
               "\nA = Restore all files and clear action.log\nQ = Quit program.\n" +
         kAsk + "x\n" + kAsk + "\n" + kAsk + "s\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"a character of several bytes is one key: it starts the run, is echoed whole, asks again",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 0, {"\xc3\xa9", "\xc3\xa9", 's'},
     kLoaded + "Move file app/a ?" + kAsk + "\xc3\xa9\n" + kAsk + "s\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"Ctrl+C at the banner: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}, {}, 0, {3},
     kBanner + "\nInterrupted: nothing has been touched.\n", EXIT_STOPPED,
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}},
    {"Esc at the banner: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}, {}, 0, {27},
     kBanner + "\nInterrupted: nothing has been touched.\n", EXIT_STOPPED,
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"virus.old", "earlier"}}},
    {"no log at all: banner and key, nothing else",
     {}, {}, 0, {' '}, kBanner, EXIT_DONE, {}},
    {"virus.id when there is no action.log",
     {{"virus.id", "hold/x --> SRV:\\x (n)\r\n"}, {"hold/x", "x"}}, {}, 0, {' ', 'f', 13, 's'},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV: \nDoes f: map to SRV: "
               "(Y/n)\n\nMove file F:\\x ?" + kAsk + "s\nUpdating virus.id\n.\n",
     EXIT_DONE,
     {{"virus.id", "hold/x --> SRV:\\x (n)\r\n\r\n"},
      {"virus.old", "hold/x --> SRV:\\x (n)\r\n"}, {"hold/x", "x"}}},
    {"Esc at a drive-letter question: that volume's lines stay as read, never looked at",
     {{"virus.id", kSkipped}, {"hold/x", "x"}, {"hold/y", "y"}, {"hold/z", "z"}}, {}, 0,
     {' ', 'f', 13, 27, 's'},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV1: \n"
               "Does f: map to SRV1: (Y/n)\nWhat Drive Letter points to SRV2: \n"
               "The entries of SRV2: stay in virus.id as they are.\n\n"
               "Move file F:\\x ?" + kAsk + "s\nUpdating virus.id\n.\n",
     EXIT_DONE,
     {{"virus.id", kSkipped}, {"virus.old", kSkipped}, {"hold/x", "x"}, {"hold/y", "y"},
      {"hold/z", "z"}}},
    {"Ctrl+C at a drive-letter question: nothing touched",
     {{"virus.id", kSkipped}, {"hold/x", "x"}}, {}, 0, {' ', 3},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV1: "
               "\nInterrupted: nothing has been touched.\n",
     EXIT_STOPPED, {{"virus.id", kSkipped}, {"hold/x", "x"}}},
    {"a letter the empty volume name took is refused naming it",
     {{"virus.id", "hold/e --> :\\e\r\nhold/s --> SRV1:\\s\r\n"}}, {}, 0, {' ', 'a', 'b', 13},
     kBanner + "Reading file virus.id\n.What Drive Letter points to SRV1: \n"
               "A: already points to the empty volume name\nWhat Drive Letter points to SRV1: \n"
               "Does b: map to SRV1: (Y/n)\n\nMISSING: hold/s\nMISSING: hold/e\n"
               "Updating virus.id\n.\n",
     EXIT_DONE,
     {{"virus.id", ""}, {"virus.old", "hold/e --> :\\e\r\nhold/s --> SRV1:\\s\r\n"}}},
    {"an action.log that cannot be opened: nothing touched, virus.id left alone",
     {{"action.log", kMoveLine}, {"virus.id", "x"}}, {"open:action.log"}, 0, {' '},
     kBanner + "\nCannot open action.log: open refused\nNothing has been touched.\n",
     EXIT_LOG_FAILED, {{"action.log", kMoveLine}, {"virus.id", "x"}}},
    {"no key at the banner: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 0, {},
     kBanner + "\nom_undo must be run from a console: no key can be read here.\n",
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"no key at a question: the pass stops, the log is rewritten",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 0, {' '},
     kLoaded + "Move file app/a ?" + kAsk + "\nNo key can be read: the restore stops here.\n" +
         kUpdated,
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"a stop request while loading: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 1, {' '},
     kLoaded.substr(0, kLoaded.size() - 1) + "\nInterrupted: nothing has been touched.\n",
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"a stop request before the pass: as Q at the first entry",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 2, {' '},
     kLoaded + "Interrupted: the restore stops here.\n" + kUpdated,
     EXIT_STOPPED, {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}}},
    {"the hand-over fails: nothing restored, the log left as it was",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"hand_over:action.log"}, 0, {' '},
     kBanner + "Reading file action.log\n.\nCannot rename action.log to virus.old: "
               "hand_over refused\nNothing has been restored; action.log is left as it was.\n",
     EXIT_LOG_FAILED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"another run works in this folder: nothing touched",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"lock:OM_UNDO.RUN"}, 0, {' '},
     kBanner + "\nAnother om_undo run is working in this folder: nothing has been touched.\n",
     EXIT_LOG_FAILED, {{"action.log", kMoveLine}, {"hold/a", "a"}}},
    {"the new log cannot be made: the marker stays for the next run",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"create:OM_UNDO.NEW"}, 0, {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\nUpdating action.log\n\n"
               "The new action.log could not be written: create refused\n" + kFailedRewrite,
     EXIT_LOG_FAILED,
     {{"virus.old", kMoveLine}, {"hold/a", "a"}, {"OM_UNDO.RUN", "action.log\n"}}},
    {"the new log cannot be written: no half log, the marker stays",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"write:OM_UNDO.NEW"}, 0, {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\n" + kUpdated +
         "The new action.log could not be written: write refused\n" + kFailedRewrite,
     EXIT_LOG_FAILED,
     {{"virus.old", kMoveLine}, {"hold/a", "a"}, {"OM_UNDO.RUN", "action.log\n"}}},
    {"a run that did not finish is taken up: virus.old and the log's whole lines",
     {{"OM_UNDO.RUN", "action.log\n"}, {"virus.old", kThree},
      {"action.log", "File [app/3] was MOVED to [hold/3]\r\nFile [app/2] was REN"},
      {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/3", "3"}},
     {}, 0, {' ', 'a'},
     kBanner + "The last run in this folder did not finish: its entries are taken up again "
               "from virus.old.\nReading file virus.old\n.\n"
               "Move file app/3 ?" + kAsk + "a\nMoved\nMISSING: hold/3\n"
               "Rename file app/2 ?\nRenamed\nMove file app/1 ?\nMoved\n" + kUpdated,
     EXIT_DONE,
     {{"virus.old", kThree + "\r\nFile [app/3] was MOVED to [hold/3]\r\n"}, {"action.log", ""},
      {"app/1", "1"}, {"app/2", "2"}, {"app/3", "3"}}},
    {"lines the scanner writes during the run stay, and come first",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 0, {' ', 's'},
     kLoaded + "Move file app/a ?" + kAsk + "s\n" + kUpdated, EXIT_DONE,
     {{"action.log", "File [x] was MOVED to [y]\r\n" + kMoveLine}, {"virus.old", kMoveLine},
      {"hold/a", "a"}},
     "File [x] was MOVED to [y]\r\n"},
    {"a file in the way is kept under a new name",
     {{"action.log", kMoveLine}, {"hold/a", "a"}, {"app/a", "newer"}}, {}, 0, {' ', 'y'},
     kLoaded + "Move file app/a ?" + kAsk + "y\nMoved\n"
               "The file that was in its place is kept as app/a.~1\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", ""}, {"virus.old", kMoveLine}, {"app/a", "a"}, {"app/a.~1", "newer"}}},
    {"copied back but not deleted from quarantine: said so, the entry stays",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {"delete-after-copy:hold/a"}, 0, {' ', 'y'},
     kLoaded + "Move file app/a ?" + kAsk + "y\nCopied back, but hold/a could not be deleted: "
               "delete-after-copy refused\nThe entry stays.\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", kMoveLine}, {"virus.old", kMoveLine}, {"hold/a", "a"}, {"app/a", "a"}}},
    {"control bytes in paths are shown as escapes",
     {{"action.log", "File [app/\x1b[2Jx] was MOVED to [hold/\x07b]\r\n"
                     "File [app/c] was MOVED to [hold/\x7f]\r\n"},
      {"hold/\x07b", "b"}},
     {}, 0, {' ', 's'},
     kLoaded + "MISSING: hold/\\x7F\nMove file app/\\x1B[2Jx ?" + kAsk + "s\n" + kUpdated,
     EXIT_DONE,
     {{"action.log", "File [app/\x1b[2Jx] was MOVED to [hold/\x07b]\r\n"},
      {"virus.old", "File [app/\x1b[2Jx] was MOVED to [hold/\x07b]\r\n"
                    "File [app/c] was MOVED to [hold/\x7f]\r\n"},
      {"hold/\x07b", "b"}}},
    {"memory running out after the hand-over: the pass stops, what remains is written back",
     kThreeFiles, {"bad_alloc:hold/1"}, 0, {' ', 'y', 's'},
     kLoaded + "Move file app/3 ?" + kAsk + "y\nMoved\nRename file app/2 ?" + kAsk + "s\n"
               "Memory allocation error: the restore stops here.\n" + kUpdated,
     EXIT_NO_MEMORY,
     {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"
                     "File [app/2] was RENAMED to [app/2.vir]\r\n"},
      {"virus.old", kThree}, {"hold/1", "1"}, {"app/2.vir", "2"}, {"app/3", "3"}}},
    {"a stop request during the last file still ends with status 4",
     {{"action.log", kMoveLine}, {"hold/a", "a"}}, {}, 3, {' ', 'y'},
     kLoaded + "Move file app/a ?" + kAsk + "y\nMoved\n" + kUpdated, EXIT_STOPPED,
     {{"action.log", ""}, {"virus.old", kMoveLine}, {"app/a", "a"}}},
};

TEST(UndoRun, WholeRuns) {
  for (const run_case& c : kRuns) {
    SCOPED_TRACE(c.name);
    fake_file_system fs;
    fs.files = c.files;
    fs.failing = c.failing;
    fs.stop = c.stop == 1;
    fs.stop_after_backup = c.stop == 2;
    fs.stop_on_restore = c.stop == 3;
    fs.scanner_adds = c.scanner_adds;
    const outcome o = run(fs, c.keys);
    EXPECT_EQ(c.shown, o.shown);
    EXPECT_EQ(c.status, o.status);
    EXPECT_EQ(c.after, o.files);
  }
}

// A file system that notes what the screen shows as each operation starts.
struct watching_file_system : fake_file_system {
  scripted_console* io = nullptr;
  std::vector<std::pair<std::string, std::string>> seen;  // operation, screen

  void note(const std::string& op) { seen.emplace_back(op, io->screen()); }
  path_state test_path(const std::string& path, std::string* why) override {
    note("test:" + path);
    return fake_file_system::test_path(path, why);
  }
  restore_result move(const std::string& from, const std::string& to, std::string* kept,
                      std::string* why) override {
    note("move:" + from);
    return fake_file_system::move(from, to, kept, why);
  }
  restore_result rename(const std::string& from, const std::string& to,
                        std::string* why) override {
    note("rename:" + from);
    return fake_file_system::rename(from, to, why);
  }
  int create_log(const std::string& name, std::unique_ptr<log_file>* f,
                 std::string* why) override {
    note("create:" + name);
    return fake_file_system::create_log(name, f, why);
  }
};

// Output is gathered, but never a line that names a file: each is on the
// screen before the run goes on to its next file operation.
TEST(UndoRunScreen, LinesNamingAFileAreShownBeforeTheNextOperation) {
  watching_file_system fs;
  fs.files = {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"
                             "File [app/2] was RENAMED to [app/2.vir]\r\n"
                             "File [app/3] was MOVED to [hold/3]\r\n"
                             "File [app/4] was MOVED to [hold/4]\r\n"
                             "File [app/5] was MOVED to [hold/5]\r\n"},
              {"hold/1", "1"}, {"app/2.vir", "2"}, {"hold/5", "5"}};
  fs.unreachable = {"hold/3"};
  fs.failing = {"move:hold/1"};
  scripted_console io({' ', 'a'});
  fs.io = &io;
  EXPECT_EQ(EXIT_DONE, run_undo(io, fs));

  const std::pair<const char*, std::string> kOnScreen[] = {
      {"move:hold/5", "Move file app/5 ?" + kAsk + "a"},
      {"test:hold/3", "MISSING: hold/4\n"},
      {"test:app/2.vir", "UNREACHABLE: hold/3\n"},
      {"rename:app/2.vir", "Rename file app/2 ?"},
      {"move:hold/1", "Move file app/1 ?"},
      {"create:OM_UNDO.NEW", "Not moved: move refused\n"},
  };
  for (const auto& [op, text] : kOnScreen) {
    SCOPED_TRACE(op);
    const auto at = std::find_if(fs.seen.begin(), fs.seen.end(),
                                 [&](const auto& s) { return s.first == op; });
    ASSERT_NE(fs.seen.end(), at);
    EXPECT_NE(std::string::npos, at->second.find(text)) << "screen:\n" << at->second;
  }
}

// A file system whose hand-over of the log takes its time, and notes how
// long the progress dots written before it took to reach the screen.
struct slow_backup_file_system : fake_file_system {
  scripted_console* io = nullptr;
  std::string awaited;
  std::chrono::milliseconds took{-1};

  int hand_over(const std::string& from, const std::string& to, std::string* why) override {
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    };
    while (io->screen() != awaited && waited() < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (io->screen() == awaited) took = waited();
    return fake_file_system::hand_over(from, to, why);
  }
};

// Gathered progress does not wait for the run's next step: while the disk
// is slow the screen is at most about a tenth of a second behind.
TEST(UndoRunScreen, GatheredProgressGoesOutWhileTheDiskIsSlow) {
  slow_backup_file_system fs;
  std::string log;
  for (int i = 0; i < 11; ++i) log += "File [a] was SCANNED at [b]\r\n";
  fs.files = {{"action.log", log}};
  scripted_console io({' '});
  fs.io = &io;
  fs.awaited = kBanner + "Reading file action.log\n...";
  run_undo(io, fs);
  EXPECT_GE(fs.took.count(), 0) << "the dots never reached the screen during the hand-over";
  EXPECT_LT(fs.took.count(), 300);
}

}  // namespace

namespace {

// The preview shows every state a run would meet, and changes nothing.
TEST(ListUndo, EveryStateAndNothingChanged) {
  fake_file_system fs;
  fs.files = {
      {"action.log", "File [app/1] was MOVED to [hold/1]\r\n"          // restore
                     "File [app/2] was MOVED to [hold/2]\r\n"          // restore, keeping
                     "File [app/3] was MOVED to [hold/3]\r\n"          // missing
                     "File [app/4] was MOVED to [gone/4]\r\n"          // unreachable
                     "File [app/5] was RENAMED to [app/5.vir]\r\n"     // blocked
                     "File [app/\x1b[6] was SCANNED at [hold/6]"},     // not asked, no line end
      {"hold/1", "1"}, {"hold/2", "2"}, {"app/2", "newer"}, {"app/5.vir", "5"}, {"app/5", "x"},
      {"hold/6", "6"}};
  fs.unreachable = {"gone/4"};
  const auto before = fs.files;
  scripted_console io;
  std::string listed;
  EXPECT_EQ(EXIT_DONE, list_undo(io, fs, [&](std::string_view t) { listed += t; }));
  EXPECT_EQ("action.log, newest entry first:\n"
            "NOT ASKED: hold/6 (neither a move nor a rename)\n"
            "BLOCKED: app/5 exists, so app/5.vir cannot be renamed back\n"
            "UNREACHABLE: gone/4 (unreachable)\n"
            "MISSING: hold/3\n"
            "RESTORE: move hold/2 back to app/2, keeping the file there under a new name\n"
            "RESTORE: move hold/1 back to app/1\n"
            "6 entries: 2 would be restored (1 of them keeping a file in the way), 1 missing, "
            "1 unreachable, 0 not regular files, 1 blocked, 1 neither moves nor renames.\n",
            listed);
  EXPECT_EQ("", io.shown);
  EXPECT_EQ(before, fs.files);
}

TEST(ListUndo, NoLogAndAnUnreadableLog) {
  fake_file_system fs;
  scripted_console io;
  std::string listed;
  const auto out = [&](std::string_view t) { listed += t; };
  EXPECT_EQ(EXIT_DONE, list_undo(io, fs, out));
  EXPECT_EQ("There is neither action.log nor virus.id here.\n", listed);
  fs.files = {{"action.log", "x"}};
  fs.failing = {"open:action.log"};
  EXPECT_EQ(EXIT_LOG_FAILED, list_undo(io, fs, out));
  EXPECT_EQ("\nCannot open action.log: open refused\nNothing has been touched.\n", io.shown);
  EXPECT_EQ((std::map<std::string, std::string>{{"action.log", "x"}}), fs.files);
}

}  // namespace

namespace {

// Under A, restores that need a copy to another file system ("far/" in the
// fake) wait for their group; the transcript is the one a restore file by
// file shows, line for line.
struct group_case {
  const char* name;
  std::string log;
  std::map<std::string, std::string> files;  // besides the log
  std::set<std::string> failing;
  size_t group_size;
  std::string stop_on_copy;
  std::vector<scripted_key> keys;
  std::string shown;  // between loading and rewriting
  int status;
  std::string log_after;
  std::map<std::string, std::string> files_after;  // besides the logs
  std::vector<size_t> groups;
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
     {"copy:far/5"}, 64, "", {' ', 'a'},
     "Move file app/6 ?" + kAsk + "a\nMoved\nThe file that was in its place is kept as app/6.~1\n"
     "Move file app/5 ?\nNot moved: copy refused\nMISSING: far/4\nMove file app/3 ?\nMoved\n"
     "Rename file app/2 ?\nRenamed\nMove file app/1 ?\nMoved\n",
     EXIT_DONE, "File [app/5] was MOVED to [far/5]\r\n",
     {{"app/1", "1"}, {"app/2", "2"}, {"app/3", "3"}, {"far/5", "5"}, {"app/6", "6"},
      {"app/6.~1", "newer"}},
     {3}},
    {"a flush that fails in the middle of a group: that entry stays, the kept file goes back",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}, {"app/2", "newer"}},
     {"flush:far/2"}, 64, "", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nNot moved: flush refused\n"
     "Move file app/1 ?\nMoved\n",
     EXIT_DONE, kFar2, {{"app/1", "1"}, {"far/2", "2"}, {"app/2", "newer"}, {"app/3", "3"}},
     {3}},
    {"groups of two; a copy whose quarantined file cannot be deleted",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}},
     {"delete-after-copy:far/2"}, 2, "", {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nCopied back, but far/2 could "
     "not be deleted: delete-after-copy refused\nThe entry stays.\nMove file app/1 ?\nMoved\n",
     EXIT_DONE, kFar2, {{"app/1", "1"}, {"app/2", "2"}, {"far/2", "2"}, {"app/3", "3"}},
     {2, 1}},
    {"the same file logged twice: its group finishes before the second entry looks",
     kFar1 + kFar1, {{"far/1", "1"}}, {}, 64, "", {' ', 'a'},
     "Move file app/1 ?" + kAsk + "a\nMoved\nMISSING: far/1\n", EXIT_DONE, "", {{"app/1", "1"}},
     {1}},
    {"a stop request during a group: the group is finished, then the pass stops",
     kFar1 + kFar2 + kFar3, {{"far/1", "1"}, {"far/2", "2"}, {"far/3", "3"}}, {}, 64, "far/2",
     {' ', 'a'},
     "Move file app/3 ?" + kAsk + "a\nMoved\nMove file app/2 ?\nMoved\n"
     "Interrupted: the restore stops here.\n",
     EXIT_STOPPED, kFar1, {{"far/1", "1"}, {"app/2", "2"}, {"app/3", "3"}}, {2}},
    {"Y restores on its own, as ever",
     kFar1, {{"far/1", "1"}}, {}, 64, "", {' ', 'y'}, "Move file app/1 ?" + kAsk + "y\nMoved\n",
     EXIT_DONE, "", {{"app/1", "1"}}, {}},
};

TEST(UndoRunGroups, TranscriptAndFilesAsOneByOne) {
  for (const group_case& c : kGroupCases) {
    SCOPED_TRACE(c.name);
    fake_file_system fs;
    fs.files = c.files;
    fs.files["action.log"] = c.log;
    fs.failing = c.failing;
    fs.group_size = c.group_size;
    fs.stop_on_copy = c.stop_on_copy;
    const outcome o = run(fs, c.keys);
    size_t count = 0;
    for (size_t at = c.log.find('\n'); at != std::string::npos; at = c.log.find('\n', at + 1))
      ++count;
    const std::string dots((count + 4) / 5, '.');
    EXPECT_EQ(kBanner + "Reading file action.log\n" + dots + "\n" + c.shown +
                  "Updating action.log\n" + dots + "\n",
              o.shown);
    EXPECT_EQ(c.status, o.status);
    std::map<std::string, std::string> want = c.files_after;
    want["action.log"] = c.log_after;
    want["virus.old"] = c.log;
    EXPECT_EQ(want, o.files);
    EXPECT_EQ(c.groups, fs.groups);
  }
}

// The first line of each group is on the screen before its copy starts; the
// lines after it wait for the group.
TEST(UndoRunGroups, FirstLineShownBeforeTheCopy) {
  fake_file_system fs;
  std::string log;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    log += "File [app/" + n + "] was MOVED to [far/" + n + "]\r\n";
    fs.files["far/" + n] = n;
  }
  fs.files["action.log"] = log;
  fs.group_size = 2;
  scripted_console io({' ', 'a'});
  std::vector<std::string> seen;
  fs.on_copy = [&] { seen.push_back(io.shown); };
  EXPECT_EQ(EXIT_DONE, run_undo(io, fs));
  const auto ends_with = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  ASSERT_EQ(5u, seen.size());
  EXPECT_TRUE(ends_with(seen[0], "Move file app/5 ?" + kAsk + "a\n")) << seen[0];
  EXPECT_TRUE(ends_with(seen[2], "Move file app/4 ?\nMoved\nMove file app/3 ?\n")) << seen[2];
  EXPECT_TRUE(ends_with(seen[4], "Move file app/2 ?\nMoved\nMove file app/1 ?\n")) << seen[4];
  // Within a group the lines wait: the second copy sees no more than the first.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ((std::vector<size_t>{2, 2, 1}), fs.groups);
}

}  // namespace

// The journal's promises, proved at every crash point: a run is killed at
// each primitive call in turn (a Y run, an A group across file systems, a
// take-up, a rewrite appended to the scanner's new log, a rename back that
// changes only letter case on FAT, in two steps, A and --yes runs whose
// restores are in flight at once), then run again
// twice as an operator would, giving the same answers. Whatever the moment,
// the end must be the end of a run that was never killed: every file back
// or in quarantine as answered, each remaining entry in the log exactly
// once, no file deleted that the run did not make, nothing of the tool's
// own left behind, and no answer given before the kill replayed.
#include "journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "journal_fixture.h"
#include "memory_disk.h"
#include "undo_run.h"

namespace {

// Answers each question by the path it names, as one operator would every
// time; any key starts the run.
struct answering_console : console_io {
  std::map<std::string, char> answers;
  char otherwise = 's';
  std::string shown;
  int read_key(key_press* key) override {
    key->text.clear();
    key->code = ' ';
    const size_t ask = shown.rfind(" ?");
    const size_t start = shown.rfind(" file ", ask);
    if (ask != std::string::npos && start != std::string::npos &&
        shown.compare(shown.size() - 4, 4, "] : ") == 0) {
      const std::string path = shown.substr(start + 6, ask - start - 6);
      const auto it = answers.find(path);
      key->code = it == answers.end() ? otherwise : it->second;
    }
    return 1;
  }
  void write(std::string_view text) override { shown += text; }
};

struct scenario {
  const char* name;
  std::map<std::string, std::string> files;
  std::map<std::string, char> answers;
  char otherwise;
  // A line the scanner adds to a new action.log during the first run's
  // pass (the moment its first quarantined file is looked at), unfinished.
  std::string scanner_line;
  // Set up a run that did not finish before this one: virus.old is handed
  // over, with `files["virus.old"]` as its lines.
  bool left_handed = false;
  // The rest of that line, which the scanner writes while the run waits
  // for it (its first pause), or after the run whatever happened to it.
  std::string scanner_rest;
  // Run with --yes and these --only patterns (none: asked).
  std::vector<std::string> yes_only = {};
  // The files are on FAT through FUSE: names compare without regard to
  // case, and there is neither a rename that refuses to replace nor a hard
  // link.
  bool fat = false;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

void set_up(memory_disk& d, const scenario& s) {
  if (s.fat) d.ignores_case = d.without_rename_no_replace = d.without_links = {1};
  for (const auto& f : s.files) d.put(f.first, f.second);
  d.put_folder("app");
  if (s.left_handed) plant_handed(d);
}

struct end_state {
  std::map<std::string, std::string> files;  // all but the logs
  std::vector<std::string> log;              // action.log's lines, sorted
  std::string record;                        // OM_UNDO.LOG
  int last_status = -1;
};

// The scanner adds `line` to its log, and flushes it: what a power cut
// takes from the scanner is not the tool's to answer for.
void scanner_writes(memory_disk& d, const std::string& line) {
  if (!d.has("action.log")) return d.put("action.log", line);
  memory_disk::node& log = *d.names["action.log"];
  log.bytes += line;
  log.flushed = log.bytes;
}

// One run, killed at call `kill_at` (-1: never). Returns whether it was.
bool run_once(memory_disk& d, const scenario& s, long kill_at, bool scanner,
              bool* scanner_wrote, int* status) {
  answering_console io;
  io.answers = s.answers;
  io.otherwise = s.otherwise;
  d.calls = 0;
  d.kill_at = kill_at;
  d.before = nullptr;
  // The scanner begins its line during the first run's pass, and ends it
  // while any run waits for it.
  if ((scanner && !s.scanner_line.empty()) || !s.scanner_rest.empty()) {
    d.before = [&d, &s, scanner, scanner_wrote](const std::string& call) {
      if (scanner && !*scanner_wrote && call.compare(0, 10, "stat:hold/") == 0) {
        *scanner_wrote = true;
        scanner_writes(d, s.scanner_line);
      } else if (*scanner_wrote && !s.scanner_rest.empty() && call == "pause:" &&
                 !d.has("scanner-finished-its-line")) {
        scanner_writes(d, s.scanner_rest);
        d.put("scanner-finished-its-line", "");  // once
      }
    };
  }
  try {
    run_options options;
    options.yes = !s.yes_only.empty();
    options.only = s.yes_only;
    *status = run_undo(io, d, options);
  } catch (const killed&) {
    d.before = nullptr;
    d.kill_at = -1;
    return true;
  }
  d.before = nullptr;
  d.kill_at = -1;
  return false;
}

// Reruns that restore everything they are asked about, with Y.
const scenario kRestoreEverything = {"", {}, {}, 'y', "", false, ""};

// How a run is cut short: a kill leaves what it did; a power cut only what
// reached the disk.
// A remount: a kill, then the file system numbers its files anew (FAT).
enum cut { KILL, POWER_CUT, REMOUNT };

// `second_kill_at`: the first rerun, too, has the power cut at that call
// (-1: never), and *second_killed says whether it came.
end_state finish(memory_disk& d, const scenario& s, long kill_at, bool* was_killed,
                 bool* answers_recorded = nullptr, const scenario* reruns = nullptr,
                 cut how = KILL, long second_kill_at = -1, bool* second_killed = nullptr) {
  bool scanner_wrote = false;
  int status = 0;
  *was_killed = run_once(d, s, kill_at, true, &scanner_wrote, &status);
  if (*was_killed && how == POWER_CUT) d.power_cut();
  if (*was_killed && how == REMOUNT) d.renumber();
  if (second_kill_at > 0) {
    *second_killed = run_once(d, reruns ? *reruns : s, second_kill_at, false, &scanner_wrote,
                              &status);
    if (*second_killed) d.power_cut();
  }
  if (answers_recorded) {
    // The answer N is in the journal, or the new log is whole and named
    // there, or already in place.
    journal_state left;
    *answers_recorded =
        (parse_journal(d.bytes(kMarkerName), &left) &&
         (left.phase == journal_state::PLACING || !left.dropped.empty())) ||
        (!d.has(kMarkerName) && std::find(d.trace.begin(), d.trace.end(),
                                          "remove_open:OM_UNDO.RUN") != d.trace.end());
  }
  // The scanner writes its line whatever happened to the run.
  if (!scanner_wrote && !s.scanner_line.empty()) scanner_writes(d, s.scanner_line);
  if (!s.scanner_rest.empty() && !d.has("scanner-finished-its-line")) {
    scanner_writes(d, s.scanner_rest);
    d.put("scanner-finished-its-line", "");
  }
  end_state e;
  for (int rerun = 0; rerun < 2; ++rerun)
    run_once(d, reruns ? *reruns : s, -1, false, &scanner_wrote, &status);
  e.last_status = status;
  for (const auto& f : d.files()) {
    if (f.first == "action.log")
      e.log = lines_of(f.second);
    else if (f.first == kRecordName)
      e.record = f.second;
    // The record's table, whose rows say when each was written.
    else if (f.first != "virus.old" && f.first != "scanner-finished-its-line" &&
             f.first != kTableName)
      e.files[f.first] = f.second;
  }
  return e;
}

const std::string kQuarantine =
    "File [app/1] was MOVED to [hold/1]\r\n"
    "File [app/2] was RENAMED to [app/2.vir]\r\n"
    "File [app/3] was MOVED to [hold/3]\r\n"
    "File [app/4] was MOVED to [hold/4]\r\n"
    "File [app/5] was MOVED to [far/5]\r\n"
    "File [app/6] was RENAMED to [far/6.vir]\r\n";

const std::map<std::string, std::string> kFiles = {
    {"hold/1", "one"}, {"app/2.vir", "two"},  {"hold/3", "three"}, {"app/3", "newer three"},
    {"hold/4", "four"}, {"far/5", "five"},    {"far/6.vir", "six"},  {"hold/s", "scanned"},
    {"bystander", "not the tool's"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  return files;
}

// Restores in flight at once: renamed in place and moved back into three
// folders, under A and --yes, one with a file in the way, one across file
// systems, one missing.
const std::string kSpread =
    "File [d1/a] was RENAMED to [d1/a.vir]\r\n"
    "File [d2/b] was RENAMED to [d2/b.vir]\r\n"
    "File [d3/c] was MOVED to [hold/c]\r\n"
    "File [d1/d] was MOVED to [hold/d]\r\n"
    "File [d2/e] was MOVED to [far/e]\r\n"
    "File [d3/f] was MOVED to [hold/f]\r\n"
    "File [d1/g] was RENAMED to [d1/g.vir]\r\n"
    "File [d2/h] was MOVED to [hold/h]\r\n";

const std::map<std::string, std::string> kSpreadFiles = {
    {"action.log", kSpread}, {"d1/a.vir", "a"}, {"d2/b.vir", "b"},   {"hold/c", "c"},
    {"hold/d", "d"},         {"d1/d", "newer d"}, {"far/e", "e"},    {"d1/g.vir", "g"},
    {"hold/h", "h"},         {"d3/x", "x"},       {"bystander", "not the tool's"}};

const scenario kScenarios[] = {
    {"Y, N and S one by one; a file in the way; copies across file systems",
     with(kFiles, "action.log", kQuarantine),
     {{"app/1", 'y'}, {"app/2", 'n'}, {"app/3", 'y'}, {"app/4", 's'}, {"app/5", 'y'},
      {"app/6", 'y'}},
     's', "", false, ""},
    {"A at the first question: a group across file systems, a rename and a file in the way",
     with(kFiles, "action.log", kQuarantine), {}, 'a', "", false, ""},
    {"the rewrite appends to a log the scanner started during the pass, unfinished",
     with(kFiles, "action.log", kQuarantine),
     {{"app/1", 'y'}, {"app/2", 'n'}, {"app/3", 'q'}},
     's', "File [app/s] was MOVED to [hold/s]", false, ""},
    {"the scanner finishes its line while the run waits to take its new log aside",
     with(kFiles, "action.log", kQuarantine),
     {{"app/1", 'y'}, {"app/2", 'n'}, {"app/3", 'q'}},
     's', "File [app/s] was MOVED to [hol", false, "d/s]\r\n"},
    {"one file moved back from the quarantine's folder to its own",
     {{"action.log", "File [app/1] was MOVED to [hold/1]\r\n"}, {"hold/1", "one"},
      {"bystander", "not the tool's"}},
     {{"app/1", 'y'}}, 's', "", false, ""},
    {"--yes --only two folders: a rename, copies across file systems, a file in the way",
     with(kFiles, "action.log", kQuarantine), {}, 's', "", false, "", {"app/3", "app/6", "app/5"}},
    {"a take-up of virus.old and the scanner's new log, its last line unfinished",
     with(with(kFiles, "virus.old", kQuarantine), "action.log",
          "File [app/s] was MOVED to [hold/s]\r\nFile [app/t] was MOVED to [hold/t]"),
     {{"app/1", 'y'}, {"app/2", 'n'}, {"app/5", 'a'}},
     's', "", true, ""},
    {"a rename back that changes only letter case, on FAT: two steps through OM_UNDO.C00",
     with(with(with(kFiles, "home/REPORT.DOC", "the report"), "home/plan.vir", "the plan"),
          "action.log",
          "File [home/Report.doc] was RENAMED to [home/REPORT.DOC]\r\n"
          "File [home/plan.doc] was RENAMED to [home/plan.vir]\r\n"),
     {{"home/Report.doc", 'y'}, {"home/plan.doc", 'y'}},
     's', "", false, "", {}, true},
    {"A at the first question, then restores in flight at once in three folders",
     kSpreadFiles, {}, 'a', "", false, ""},
    {"--yes --only: restores in flight at once from the first", kSpreadFiles, {}, 's', "", false,
     "", {"d1", "d2", "d3"}},
};

// The old paths of the record's lines that begin with one of `kinds`
// ("RESTORED: "...), each with the first kind it was found under.
std::map<std::string, std::string> recorded(const std::string& record,
                                            const std::vector<std::string>& kinds) {
  std::map<std::string, std::string> paths;
  for (const std::string& line : lines_of(record)) {
    for (const std::string& kind : kinds) {
      if (line.compare(0, kind.size(), kind) != 0) continue;
      const size_t end = line.find(" (", kind.size());
      paths.emplace(line.substr(kind.size(), end - kind.size()), kind);
    }
  }
  return paths;
}

void every_cut_ends_as_a_run_never_killed(cut how) {
  for (const scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    memory_disk reference;
    set_up(reference, s);
    bool was_killed = false;
    const end_state want = finish(reference, s, -1, &was_killed);
    // Reruns with --yes --only find nothing more selected once all came back.
    ASSERT_EQ(s.yes_only.empty() ? EXIT_DONE : EXIT_NOTHING_SELECTED, want.last_status);
    const auto restored_lines = [](const std::string& record) {
      std::map<std::string, int> seen;
      for (const std::string& line : lines_of(record))
        if (line.compare(0, 10, "RESTORED: ") == 0) ++seen[line];
      return seen;
    };
    const std::map<std::string, int> restored = restored_lines(want.record);
    for (const auto& r : restored) EXPECT_EQ(1, r.second) << r.first;
    // Nothing of the tool's own is left but its record, and nobody else's
    // file went.
    for (const auto& f : want.files) {
      EXPECT_EQ(std::string::npos, f.first.find("OM_UNDO.")) << f.first;
      EXPECT_FALSE(restorer::temporary_shape(f.first)) << f.first;
    }
    EXPECT_EQ("not the tool's", want.files.at("bystander"));
    // Nothing is ever cut shorter in place: a file system may not do it
    // right (FAT through FUSE).
    for (const std::string& call : reference.trace) EXPECT_NE(0u, call.find("truncate:")) << call;
    long points = 0;
    for (long kill_at = 1;; ++kill_at) {
      memory_disk d;
      set_up(d, s);
      const end_state got = finish(d, s, kill_at, &was_killed, nullptr, nullptr, how);
      if (!was_killed) break;
      ++points;
      SCOPED_TRACE("killed at call " + std::to_string(kill_at) + ": " + d.trace.back());
      EXPECT_EQ(want.files, got.files);
      EXPECT_EQ(want.log, got.log);
      EXPECT_EQ(want.last_status, got.last_status);
      // A restore is recorded by the run that made it, never again by the
      // run that takes its entries up (which finds the file gone), and only
      // one a kill came between it and its line is not recorded at all.
      for (const auto& r : restored_lines(got.record)) {
        EXPECT_EQ(1, r.second) << r.first;
        EXPECT_EQ(1u, restored.count(r.first)) << r.first;
      }
      // The record tells what became of every entry all the same: the run
      // cut short loses the lines it gathered in its last moments, and the
      // run that takes its entries up records what the journal says that
      // one did. (What a power cut takes from a record never flushed is not
      // told again.)
      if (how != POWER_CUT) {
        const auto got_restored =
            recorded(got.record, {"RESTORED: ", "RESTORED BEFORE: ", "FINISHED: "});
        for (const auto& r : recorded(want.record, {"RESTORED: ", "FINISHED: "}))
          EXPECT_EQ(1u, got_restored.count(r.first)) << r.first << " restored, not recorded";
        const auto got_dropped = recorded(got.record, {"DROPPED: ", "DROPPED BEFORE: "});
        for (const auto& r : recorded(want.record, {"DROPPED: "}))
          EXPECT_EQ(1u, got_dropped.count(r.first)) << r.first << " dropped, not recorded";
        const auto got_skipped = recorded(got.record, {"SKIPPED: ", "SKIPPED BEFORE: "});
        for (const auto& r : recorded(want.record, {"SKIPPED: "}))
          EXPECT_EQ(1u, got_skipped.count(r.first)) << r.first << " skipped, not recorded";
        for (const auto& r : recorded(got.record, {"MISSING: "}))
          EXPECT_EQ(1u, recorded(want.record, {"MISSING: "}).count(r.first))
              << r.first << " recorded missing";
      }
      if (::testing::Test::HasFailure()) break;  // one kill point's story is enough to read
    }
    EXPECT_GT(points, 20);
  }
}

TEST(JournalCrashPoints, EveryKillEndsAsARunNeverKilled) { every_cut_ends_as_a_run_never_killed(KILL); }

// The same where the file system numbers its files anew after the kill, as
// FAT does: the journal's files are known by their bytes.
TEST(JournalCrashPoints, EveryKillThenARemountEndsAsARunNeverKilled) {
  every_cut_ends_as_a_run_never_killed(REMOUNT);
}

// The same at a power cut after each call: only what was flushed is there.
TEST(JournalCrashPoints, EveryPowerCutEndsAsARunNeverCut) {
  every_cut_ends_as_a_run_never_killed(POWER_CUT);
}

// A power cut during the run that takes up one cut short: pairs of points,
// the first in the run and the second in its first rerun. Every first
// point, and every eighth second point from an offset that moves with the
// first, so that each second point is met with some first; every pair with
// OM_UNDO_EVERY_PAIR set (minutes, each run paying for its table's fresh
// memory: the test command sets it for the build without sanitizers), or
// every OM_UNDO_PAIR_STRIDE-th (under an emulator). One test for each
// scenario, so that they run side by side.
class PairsOfPowerCuts : public ::testing::TestWithParam<size_t> {};

TEST_P(PairsOfPowerCuts, EndAsARunNeverCut) {
  const char* every = std::getenv("OM_UNDO_EVERY_PAIR");
  const char* stride = std::getenv("OM_UNDO_PAIR_STRIDE");
  const long kStride = every && *every                      ? 1
                       : stride && std::atol(stride) > 0 ? std::atol(stride)
                                                          : 8;
  long pairs = 0;
  const scenario& s = kScenarios[GetParam()];
  SCOPED_TRACE(s.name);
  memory_disk reference;
  set_up(reference, s);
  bool was_killed = false, second_killed = false;
  const end_state want = finish(reference, s, -1, &was_killed);
  bool failed = false;
  for (long first = 1; !failed; ++first) {
    for (long second = 1 + first % kStride; !failed; second += kStride) {
      memory_disk d;
      set_up(d, s);
      const end_state got =
          finish(d, s, first, &was_killed, nullptr, nullptr, POWER_CUT, second, &second_killed);
      if (!was_killed || !second_killed) break;
      ++pairs;
      SCOPED_TRACE("power cut at calls " + std::to_string(first) + " and " +
                   std::to_string(second));
      EXPECT_EQ(want.files, got.files);
      EXPECT_EQ(want.log, got.log);
      EXPECT_EQ(want.last_status, got.last_status);
      failed = want.files != got.files || want.log != got.log;
    }
    if (!was_killed) break;
  }
  EXPECT_GT(pairs, 0);
}

INSTANTIATE_TEST_SUITE_P(JournalCrashPoints, PairsOfPowerCuts,
                         ::testing::Range<size_t>(0, std::size(kScenarios)));

// Once an answer is in the journal, it is never asked again or undone:
// reruns that would restore everything they are asked about find the entry
// answered N gone from every log (and its file in quarantine), those
// answered S once, and the rest as answered; after a kill, and after a
// power cut, at every call from the answer N on.
TEST(JournalCrashPoints, NoAnswerGivenIsReplayed) {
  const scenario& s = kScenarios[0];
  memory_disk reference;
  set_up(reference, s);
  bool was_killed = false, recorded = false;
  const end_state want = finish(reference, s, -1, &was_killed, &recorded, &kRestoreEverything);
  ASSERT_EQ("two", want.files.at("app/2.vir"));  // answered N: left in quarantine
  for (const cut how : {KILL, POWER_CUT}) {
    long checked = 0;
    for (long kill_at = 1;; ++kill_at) {
      memory_disk d;
      set_up(d, s);
      const end_state got =
          finish(d, s, kill_at, &was_killed, &recorded, &kRestoreEverything, how);
      if (!was_killed) break;
      if (!recorded) continue;
      ++checked;
      SCOPED_TRACE(std::string(how == KILL ? "killed" : "power cut") + " at call " +
                   std::to_string(kill_at) + ": " + d.trace.back());
      EXPECT_EQ(want.files, got.files);
      EXPECT_EQ(want.log, got.log);
    }
    EXPECT_GT(checked, 30);
  }
}

// A change of letter case that a run left between its two steps: the
// next run gives the file under OM_UNDO.Cnn its new name, when it is the
// file the journal names (by identity, or by its bytes once numbered anew),
// and the entry then reads as restored; any other file there is left
// alone, and so is a note that names another folder; a file whose name has
// been taken since stays where it is, said on the screen and in the record.
TEST(JournalTakeUp, AChangeOfLetterCaseCutShortBetweenItsSteps) {
  const std::string kRestoredBefore =
      "Restored by the last run, which was cut short: home/Report.doc\n";
  const struct {
    const char* name;
    std::function<void(memory_disk&, respelling&)> change;
    std::map<std::string, std::string> home;  // what home holds after
    std::string shown;                        // on the screen
    std::string recorded;                     // in the record
  } cases[] = {
      {"the file noted", [](memory_disk&, respelling&) {}, {{"home/Report.doc", "the report"}},
       kRestoredBefore, ""},
      {"numbered anew since", [](memory_disk& d, respelling&) { d.renumber(); },
       {{"home/Report.doc", "the report"}}, kRestoredBefore, ""},
      {"another file under the name in between",
       [](memory_disk& d, respelling&) { d.put("home/OM_UNDO.C00", "not the report"); },
       {{"home/OM_UNDO.C00", "not the report"}}, "", ""},
      {"a note that names another folder",
       [](memory_disk&, respelling& r) { r.to = "elsewhere/Report.doc"; },
       {{"home/OM_UNDO.C00", "the report"}}, "", ""},
      {"its name taken since",
       [](memory_disk& d, respelling&) { d.put("home/report.doc", "newer"); },
       {{"home/OM_UNDO.C00", "the report"}, {"home/Report.doc", "newer"}},
       "A rename cut short left home/Report.doc as home/OM_UNDO.C00, and it cannot have its "
       "name back: File exists\n",
       "LEFT AS home/OM_UNDO.C00: home/Report.doc (a rename cut short, which could not be "
       "finished: File exists)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    d.ignores_case = d.without_rename_no_replace = d.without_links = {1};
    d.put("virus.old", "File [home/Report.doc] was RENAMED to [home/REPORT.DOC]\r\n");
    d.put("home/OM_UNDO.C00", "the report");
    respelling r;
    r.from = "home/REPORT.DOC";
    r.to = "home/Report.doc";
    r.id = id_of(d, "home/OM_UNDO.C00");
    r.size = 10;
    r.head_known = true;
    r.head = content_of("the report");
    c.change(d, r);
    // Y was answered for it, and it was under way.
    plant_handed(d);
    journal_state s;
    ASSERT_TRUE(parse_journal(d.bytes(kMarkerName), &s));
    s.restoring = {0};
    s.respellings = {r};
    d.put(kMarkerName, journal_text(s));
    answering_console io;
    io.otherwise = 'y';
    EXPECT_EQ(EXIT_DONE, run_undo(io, d));
    std::map<std::string, std::string> home;
    for (const auto& f : d.files())
      if (f.first.compare(0, 5, "home/") == 0) home.insert(f);
    EXPECT_EQ(c.home, home);
    EXPECT_NE(std::string::npos, io.shown.find(c.shown)) << io.shown;
    const std::string record = d.bytes(kRecordName);
    EXPECT_NE(std::string::npos, record.find(c.recorded)) << record;
    EXPECT_EQ(c.recorded.empty(), record.find("LEFT AS") == std::string::npos) << record;
  }
}

// What the marker says survives its own text: each step, and the copies a
// group noted, are read back as written; a note cut short by a kill noted
// nothing.
TEST(JournalText, ReadsBackWhatItWrites) {
  journal_state s;
  s.phase = journal_state::PLACING;
  s.log_name = "virus.id";
  s.identified = true;
  s.handed = {7, 42};
  s.handed_size = 1000;
  s.new_log = {7, 43};
  s.copies = {{"app/OMU00001.TMP", {7, 45}}, {"app/with space/OMU00002.TMP", {7, 46}},
              {"app/OMU00003.TMP", file_id()}};
  journal_state back;
  ASSERT_TRUE(parse_journal(journal_text(s), &back));
  EXPECT_EQ(journal_state::PLACING, back.phase);
  EXPECT_EQ("virus.id", back.log_name);
  EXPECT_EQ(s.handed, back.handed);
  EXPECT_EQ(1000u, back.handed_size);
  EXPECT_EQ(s.new_log, back.new_log);
  EXPECT_FALSE(back.appending);
  EXPECT_EQ(s.copies, back.copies);

  const std::string text = journal_text(s);
  ASSERT_TRUE(parse_journal(text + "copy 7 47 app/OMU0", &back));
  EXPECT_EQ(3u, back.copies.size());
}

// Answers, drive letters and contents read back as written; a line cut
// short says nothing wherever it stands, also with lines a later run added
// after it; words this tool never writes are refused, checked or not.
TEST(JournalText, AnswersAndCutLines) {
  journal_state s;
  s.phase = journal_state::HANDED;
  s.log_name = "virus.id";
  s.identified = true;
  s.handed = {7, 42};
  s.read_known = true;
  s.read = content_of("File [a] was MOVED to [b]\r\n");
  s.drives = {{"SRV 1", 'F'}, {"OLD", '-'}};
  s.dropped = {3, 7};
  s.kept = {5};
  s.restoring = {9};
  s.all = true;
  s.all_from = 2;
  s.folding = true;
  s.fold_log = {7, 50};
  s.fold_size = 30;
  s.backup_known = true;
  s.backup = content_of("both");
  const std::string text = journal_text(s);
  journal_state back;
  ASSERT_TRUE(parse_journal(text, &back));
  EXPECT_EQ(s.read, back.read);
  EXPECT_EQ(s.drives, back.drives);
  EXPECT_EQ(s.dropped, back.dropped);
  EXPECT_EQ(s.kept, back.kept);
  EXPECT_EQ(s.restoring, back.restoring);
  EXPECT_TRUE(back.all);
  EXPECT_EQ(2u, back.all_from);
  EXPECT_TRUE(back.folding);
  EXPECT_EQ(s.backup, back.backup);

  // "drop 8" cut short by a kill, then a later run's "keep 8" after it.
  const std::string keep8 = journal_text([] {
    journal_state k;
    k.phase = journal_state::HANDED;
    k.log_name = "virus.id";
    k.kept = {8};
    return k;
  }());
  const std::string keep8_line = keep8.substr(keep8.find("keep 8"));
  ASSERT_TRUE(parse_journal(text + "drop 8 ~1234\n" + keep8_line, &back));
  EXPECT_EQ(s.dropped, back.dropped);
  EXPECT_EQ(1u, back.kept.count(8));
  ASSERT_TRUE(parse_journal(text + "drop 8 ~", &back));
  EXPECT_EQ(s.dropped, back.dropped);

  // Words this tool never writes, with a right check: refused.
  const auto checked = [](const std::string& words) {
    uint32_t h = 2166136261u;
    for (const char c : words) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    char check[16];
    std::snprintf(check, sizeof check, " ~%08x\n", static_cast<unsigned>(h));
    return words + check;
  };
  EXPECT_TRUE(parse_journal(text + checked("keep 4"), &back));
  EXPECT_EQ(1u, back.kept.count(4));
  for (const char* words : {"remove /etc/passwd", "drive AB SRV", "log /etc/passwd", "drop x"})
    EXPECT_FALSE(parse_journal(text + checked(words), &back)) << words;

  // Copies a run cut short left stay named through the steps of a take-up
  // that is cut short too (joining the scanner's log), until settled.
  const std::string copied = text + checked("copy 7 60 app/OMU00009.TMP") + checked("folded") +
                             checked("fold 7 61 40") + checked("backup 50 9");
  ASSERT_TRUE(parse_journal(copied, &back));
  ASSERT_EQ(1u, back.copies.size());
  EXPECT_EQ("app/OMU00009.TMP", back.copies[0].first);
  ASSERT_TRUE(parse_journal(copied + checked("settled"), &back));
  EXPECT_TRUE(back.copies.empty());
}

// A content's identity does not depend on the pieces it was read in, and
// tells apart contents that differ in a byte or in length.
TEST(ContentId, SameForAnyPiecesDifferentForOtherBytes) {
  const std::string text = "File [app/a] was MOVED to [hold/a]\r\nFile [b] was RENAMED to [c]";
  const content_id whole = content_of(text);
  for (size_t piece = 1; piece <= 17; ++piece) {
    content_hasher h;
    for (size_t at = 0; at < text.size(); at += piece) h.add(text.substr(at, piece));
    EXPECT_EQ(whole, h.id()) << piece;
  }
  EXPECT_NE(whole, content_of(text.substr(0, text.size() - 1)));
  std::string other = text;
  other[9] = 'b';
  EXPECT_NE(whole, content_of(other));
  EXPECT_NE(content_of(""), content_of(std::string(1, '\0')));
}

TEST(JournalText, RefusesWhatItNeverWrites) {
  journal_state s;
  const char* const refused[] = {
      "om_undo journal 1\nlog /etc/passwd\n",
      "om_undo journal 1\nlog action.log\nhanded x y z\n",
      "om_undo journal 1\nlog action.log\nremove /some/where\n",
      "om_undo journal 1\nhanded 1 2 3\n",
      "action.log\nremove: /some/where/payroll.db\n",
      "copy: /some/where/payroll.db\n",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_journal(text, &s)) << text;
  // The marker of the version before journals: the log's name, and copies
  // that are never deleted on its word.
  ASSERT_TRUE(parse_journal("virus.id\ncopy: /some/where/payroll.db\n", &s));
  EXPECT_EQ(journal_state::HANDED, s.phase);
  EXPECT_EQ("virus.id", s.log_name);
  EXPECT_FALSE(s.identified);
  EXPECT_TRUE(s.copies.empty());
  EXPECT_TRUE(parse_journal("", &s));
  EXPECT_EQ(journal_state::EMPTY, s.phase);
}

}  // namespace

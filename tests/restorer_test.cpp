// The restorer over the real disk's primitives: what it finds at a path,
// putting files back on one file system and across two, groups of copies,
// and that every refusal leaves the files exactly as they were.
#include "restorer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "memory_disk.h"
#include "platform.h"
#include "memory_disk.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Every name in the folder, folders included, with the file's bytes.
std::map<std::string, std::string> snapshot(const temp_folder& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& item : fs::recursive_directory_iterator(dir.path)) {
    const std::string name = fs::relative(item.path(), dir.path).generic_string();
    seen[name] = item.is_regular_file() ? dir.get(name) : "<folder>";
  }
  return seen;
}

// What a look at a regular file would have found, for a restore that is
// handed it.
file_info regular() {
  file_info f;
  f.kind = file_info::REGULAR;
  return f;
}

TEST(Look, EveryState) {
  temp_folder dir;
  dir.put("file", "x");
  fs::create_directory(dir.path / "folder");
  const struct {
    std::string path;
    plan_state state;
  } cases[] = {
      {dir.at("file"), PLAN_RESTORE},
      {dir.at("folder"), PLAN_NOT_A_FILE},
      {dir.at("absent"), PLAN_MISSING},
      // Missing only where the file's own folder is there: a folder that is
      // gone may be a volume that is not mounted.
      {dir.at("absent/file"), PLAN_UNREACHABLE},
      {dir.at("file/x"), PLAN_MISSING},
  };
  restorer r(system_disk());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const plan p = r.look(c.path);
    EXPECT_EQ(c.state, p.state);
    if (c.state == PLAN_UNREACHABLE) {
      EXPECT_FALSE(p.why.empty());
    }
  }
  EXPECT_EQ(1u, r.look(dir.at("file")).source.size);
}

#ifndef _WIN32
TEST(Look, LinksAreSomethingThereNeverMissing) {
  temp_folder dir;
  fs::create_directory_symlink("loop", dir.path / "loop");
  fs::create_symlink("nowhere", dir.path / "dangling");
  restorer r(system_disk());
  const plan through_loop = r.look(dir.at("loop/file"));
  EXPECT_EQ(PLAN_UNREACHABLE, through_loop.state);
  EXPECT_FALSE(through_loop.why.empty());
  EXPECT_EQ(PLAN_NOT_A_FILE, r.look(dir.at("dangling")).state);
}
#endif

TEST(MoveBack, KeepsAFileInTheWayUnderAFreeName) {
  temp_folder dir;
  dir.put("quarantined", "the file");
  dir.put("original", "something newer");
  dir.put("original (1)", "kept by an earlier run");
  restorer r(system_disk());
  EXPECT_EQ(PLAN_RESTORE_KEEPING,
            r.plan_restore(true, dir.at("quarantined"), dir.at("original")).state);
  const restore_outcome o = r.restore(true, dir.at("quarantined"), dir.at("original"),
                                      r.look(dir.at("quarantined")).source, false);
  ASSERT_EQ(RESTORED, o.result) << o.why;
  EXPECT_EQ(dir.at("original (2)"), o.kept);
  const std::map<std::string, std::string> want = {{"original", "the file"},
                                                   {"original (1)", "kept by an earlier run"},
                                                   {"original (2)", "something newer"}};
  EXPECT_EQ(want, snapshot(dir));
}

// A name in the way too long for " (1)" more is kept under its base cut
// short, never inside a character of several bytes, and never in the
// shape of the tool's own temporary files (which a next run may delete).
TEST(MoveBack, TheKeptNameOfALongNameIsShortened) {
  temp_folder dir;
#ifdef _WIN32
  // Names are in the ANSI code page there, where this test's file helpers
  // read them another way: plain letters.
  const std::string filler = "b";
  const size_t cut = 64;
#else
  const std::string filler = "\xc3\xa9";  // é: the cut backs off its second byte
  const size_t cut = 63;
#endif
  std::string name = "a";
  while (name.size() < 253) name += filler;
  name += "x";  // 254 bytes
  dir.put("quarantined", "the file");
  dir.put(name, "in the way");
  restorer r(system_disk());
  // The question and the preview announce the name the restore uses.
  const plan p = r.plan_restore(true, dir.at("quarantined"), dir.at(name));
  EXPECT_EQ(PLAN_RESTORE_KEEPING, p.state);
  const restore_outcome o =
      r.restore(true, dir.at("quarantined"), dir.at(name), regular(), false);
  ASSERT_EQ(RESTORED, o.result) << o.why;
  EXPECT_EQ(p.kept, o.kept);
  const std::string kept = fs::path(o.kept).filename().string();
  EXPECT_EQ(name.substr(0, cut) + " (1)", kept);
  EXPECT_FALSE(restorer::temporary_shape(o.kept));
  EXPECT_EQ("in the way", dir.get(kept));
  EXPECT_EQ("the file", dir.get(name));
  EXPECT_FALSE(dir.has("quarantined"));
}

// The current folder, which is the log's, moved into a folder for a test
// and back afterwards.
struct working_in {
  explicit working_in(const fs::path& folder) : before(fs::current_path()) {
    fs::current_path(folder);
  }
  ~working_in() { fs::current_path(before); }
  fs::path before;
};

// Nothing goes back to a place that is one of the tool's own files in the
// log's folder, however the path spells it: the plan refuses with the
// reason and the restore fails with it, touching nothing. A folder is the
// log's by its identity; a name is the tool's whatever its ASCII letter
// case, and with the final dots and blanks, or the stream, that Windows
// does not count.
TEST(OwnFiles, NothingGoesBackOntoThemHoweverSpelt) {
  temp_folder dir;
  working_in here(dir.path);
  dir.put("q", "quarantined");
  dir.put("OM_UNDO.RUN", "the journal");
  dir.put("virus.old", "the log handed over");
  fs::create_directory(dir.path / "sub");
#ifndef _WIN32
  fs::create_directory_symlink(".", dir.path / "here");
#endif
  const struct {
    std::string place;
    const char* name;  // the tool's file it is; empty for an ordinary place
  } cases[] = {
      {"OM_UNDO.RUN", "OM_UNDO.RUN"},
      {"./OM_UNDO.NEW", "OM_UNDO.NEW"},
      {"sub/../OM_UNDO.TMP", "OM_UNDO.TMP"},
      {dir.at("OM_UNDO.LOG"), "OM_UNDO.LOG"},
      {"om_undo.run", "OM_UNDO.RUN"},
      {"ACTION.LOG", "action.log"},
      {"Virus.Old", "virus.old"},
      {"virus.ID", "virus.id"},
      {"OMU00042.TMP", "OMU00042.TMP"},
      {"omu99999.tmp", "OMU99999.TMP"},
      {"OM_UNDO.RUN. .", "OM_UNDO.RUN"},
      {"action.log::$DATA", "action.log"},
      {"sub/../OM_UNDO.NEW:x", "OM_UNDO.NEW"},
#ifndef _WIN32
      {"here/OM_UNDO.RUN", "OM_UNDO.RUN"},
#endif
      {"sub/OM_UNDO.RUN", ""},
      {"gone/virus.old", ""},
      {"OM_UNDO.RUNS", ""},
      {"OMU0042.TMP", ""},
      {"OMU000421.TMP", ""},
      {"OMUABCDE.TMP", ""},
      {"old.virus.old", ""},
  };
  restorer r(system_disk());
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const plan p = r.plan_restore(true, "q", c.place);
    if (!*c.name) {
      EXPECT_NE(PLAN_REFUSED, p.state) << p.why;
      continue;
    }
    const std::string why =
        "its place is " + std::string(c.name) + " in the log's folder, a file om_undo itself uses";
    EXPECT_EQ(PLAN_REFUSED, p.state);
    EXPECT_EQ(why, p.why);
    const restore_outcome o = r.restore(true, "q", c.place, r.look("q").source, false);
    EXPECT_EQ(RESTORE_FAILED, o.result);
    EXPECT_EQ(why, o.why);
    EXPECT_EQ(before, snapshot(dir));
  }
}

// A link on the way to either place is followed only where no other user
// could have put it there: neither it nor the folder that holds it is
// another's, and nobody else may write to that folder unless its sticky bit
// keeps them from renaming what is not theirs. Otherwise the plan refuses,
// naming the link, and so does a restore handed the file without a plan (a
// link put there after the look): nothing is moved.
TEST(LinksOnTheWay, FollowedOnlyWhereNoOtherUserCouldHavePutThem) {
  const struct {
    const char* name;
    bool quarantine_side;  // the link is on the quarantined file's way, not the old place's
    bool link_others, folder_others;
    unsigned folder_mode;
    bool followed;
  } cases[] = {
      {"a link of another user's", false, true, false, 0755, false},
      {"in a folder of another user's", false, false, true, 0755, false},
      {"in a folder others may write to", false, false, false, 0777, false},
      {"in a folder its group may write to", false, false, false, 0775, false},
      {"in a folder others may write to, with the sticky bit", false, false, false, 01777, true},
      {"nobody else's and nobody else writes there", false, false, false, 0755, true},
      {"another user's, on the quarantine's way", true, true, true, 0755, false},
      {"nobody else's, on the quarantine's way", true, false, false, 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    d.put("root/f", "root's");
    d.put_folder("srv/u/docs");
    const std::string link = c.quarantine_side ? "srv/u/q" : "srv/u/docs";
    d.names.erase(link);
    d.put_link(link, "../../root");
    if (!c.quarantine_side) d.put("q/f", "the user's");
    d.names.at(link)->others = c.link_others;
    d.names.at("srv/u")->others = c.folder_others;
    d.names.at("srv/u")->mode = c.folder_mode;
    const std::string from = c.quarantine_side ? "srv/u/q/f" : "q/f";
    const auto before = d.files();
    restorer r(d);
    const plan p = r.plan_restore(true, from, "srv/u/docs/f");
    restore_outcome o = r.restore(true, from, "srv/u/docs/f", regular(), false);
    if (c.followed) {
      // Root's own file is in the way of the user's, or is the one moved.
      EXPECT_EQ(c.quarantine_side ? PLAN_RESTORE : PLAN_RESTORE_KEEPING, p.state) << p.why;
      EXPECT_EQ(RESTORED, o.result) << o.why;
      EXPECT_EQ(c.quarantine_side ? "root's" : "the user's",
                d.bytes(c.quarantine_side ? "srv/u/docs/f" : "root/f"));
      continue;
    }
    const std::string why = link + " is a link that another user could have put there";
    EXPECT_EQ(PLAN_REFUSED, p.state);
    EXPECT_EQ(why, p.why);
    EXPECT_EQ(RESTORE_FAILED, o.result);
    EXPECT_EQ(why, o.why);
    EXPECT_EQ(before, d.files());
  }
}

#ifndef _WIN32
// A run of calls reaches a folder once and keeps it open for a moment. A
// folder made anew meanwhile is the one the next call reaches; one renamed
// away with a link put in its place (where another user could have) leads
// the call into no link's target.
TEST(LinksOnTheWay, AFolderKeptOpenIsNeverAWayAround) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link in its place" : "made anew");
    temp_folder dir;
    fs::create_directories(dir.path / "app");
    fs::create_directories(dir.path / "elsewhere");
    dir.put("f.vir", "f");
    file_info ignored;
    ASSERT_EQ(FS_NOT_FOUND, system_disk().stat(dir.at("app/f"), false, &ignored, nullptr));
    if (link) {
      fs::rename(dir.path / "app", dir.path / "app.old");
      fs::create_directory_symlink("elsewhere", dir.path / "app");
      chmod(dir.path.c_str(), 0777);
    } else {
      fs::remove(dir.path / "app");
      fs::create_directory(dir.path / "app");
    }
    std::string why;
    const fs_result r = system_disk().rename_no_replace(dir.at("f.vir"), dir.at("app/f"), &why);
    const auto seen = snapshot(dir);
    EXPECT_EQ(0u, seen.count("elsewhere/f"));
    if (link) {
      // The folder reached before, or none at all.
      EXPECT_TRUE(r == FS_UNTRUSTED_WAY || seen.count("app.old/f")) << why;
    } else {
      EXPECT_EQ(FS_DONE, r) << why;
      EXPECT_EQ("f", dir.get("app/f"));
    }
  }
}
#endif

TEST(RenameBack, IntoAnotherFolder) {
  temp_folder dir;
  dir.put("a.vir", "a");
  fs::create_directory(dir.path / "sub");
  restorer r(system_disk());
  const restore_outcome o = r.restore(false, dir.at("a.vir"), dir.at("sub/a.dll"), regular(), false);
  ASSERT_EQ(RESTORED, o.result) << o.why;
  const std::map<std::string, std::string> want = {{"sub", "<folder>"}, {"sub/a.dll", "a"}};
  EXPECT_EQ(want, snapshot(dir));
}

// Two spellings of a name that the disk cannot tell apart from one name
// (its folder unreadable) may be one file, which a comparison of bytes
// would find equal to itself: nothing is done, rather than the file
// deleted as a finished copy. Where the disk says they are two names, the
// same bytes there are a finished copy.
TEST(RenameBack, TwoSpellingsNotToldApartAreLeftAlone) {
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "two names" : "cannot tell");
    memory_disk d;
    d.put("r/REPORT.DOC", "the report");
    d.put("r/Report.doc", "the report");
    if (!told) d.failing.insert("one_name:r/REPORT.DOC");
    restorer r(d);
    EXPECT_EQ(told ? PLAN_FINISH_COPY : PLAN_BLOCKED,
              r.plan_restore(false, "r/REPORT.DOC", "r/Report.doc").state);
    const restore_outcome o = r.restore(false, "r/REPORT.DOC", "r/Report.doc", regular(), false);
    EXPECT_EQ(told ? RESTORED : RESTORE_FAILED, o.result);
    EXPECT_EQ(told, !d.has("r/REPORT.DOC"));
    EXPECT_EQ("the report", d.bytes("r/Report.doc"));
  }
}

#ifndef _WIN32
// Where letter case counts, two names both there are two entries, even two
// names of one file: never one name in two spellings, which a rename would
// then take for a change of case and replace.
TEST(OneName, TwoEntriesAreNeverOneName) {
  temp_folder dir;
  dir.put("a.doc", "a");
  dir.put("A.DOC", "A");
  dir.put("b.doc", "b");
  fs::create_hard_link(dir.path / "b.doc", dir.path / "B.DOC");
  fs::create_directory(dir.path / "sub");
  const struct {
    const char* a;
    const char* b;
  } cases[] = {
      {"a.doc", "A.DOC"},      // two files
      {"b.doc", "B.DOC"},      // two names of one file
      {"a.doc", "a.doc"},      // one spelling
      {"b.doc", "b.DOC"},      // nothing there under the second
      {"a.doc", "sub/A.DOC"},  // another folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    std::string why;
    EXPECT_EQ(0, system_disk().one_name(dir.at(c.a), dir.at(c.b), &why)) << why;
  }
  // A rename between them is refused, and changes nothing.
  std::string why;
  EXPECT_EQ(FS_IN_THE_WAY, rename_without_replacing(system_disk(), dir.at("a.doc"), dir.at("A.DOC"),
                                                    nullptr, &why));
  EXPECT_EQ(FS_IN_THE_WAY, rename_without_replacing(system_disk(), dir.at("b.doc"), dir.at("B.DOC"),
                                                    nullptr, &why));
  EXPECT_EQ("a", dir.get("a.doc"));
  EXPECT_EQ("A", dir.get("A.DOC"));
  EXPECT_EQ("b", dir.get("B.DOC"));
}
#endif

// Each refusal fails with a reason and leaves every file as it was, with
// nothing extra in the folder.
TEST(Restore, RefusalsLeaveEverythingAlone) {
  const struct {
    const char* name;
    bool move;
    const char* from;
    const char* to;
    bool seen_as_found;  // false: handed what a look there finds
  } cases[] = {
      {"move onto itself", true, "q", "q", true},
      {"move into a missing folder", true, "q", "gone/f", true},
      {"move from a missing file", true, "absent", "f", true},
      {"move onto a folder in the way", true, "q", "folder", true},
      {"move a folder: not a regular file", true, "folder", "f", false},
      {"rename onto an existing file", false, "q", "other", true},
      {"rename from a missing file", false, "absent", "f", true},
      {"rename a folder: not a regular file", false, "folder", "f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder dir;
    dir.put("q", "quarantined");
    dir.put("other", "in the way");
    fs::create_directory(dir.path / "folder");
    fs::create_hard_link(dir.path / "q", dir.path / "link");
    const auto before = snapshot(dir);
    restorer r(system_disk());
    const file_info seen = c.seen_as_found ? regular() : r.look(dir.at(c.from)).source;
    const restore_outcome o = r.restore(c.move, dir.at(c.from), dir.at(c.to), seen, false);
    EXPECT_EQ(RESTORE_FAILED, o.result);
    EXPECT_FALSE(o.why.empty());
    EXPECT_EQ("", o.kept);
    EXPECT_EQ(before, snapshot(dir));
  }
}

// A folder on another file system than the temporary folder's, or empty
// with the reason in *why_not.
std::string other_file_system(const temp_folder& dir, std::string* why_not) {
  const char* candidates[] = {"/dev/shm", "/run/user", "/var/tmp"};
  struct stat here;
  if (stat(dir.path.string().c_str(), &here) != 0) return *why_not = "cannot stat the test folder", "";
  for (const char* c : candidates) {
    struct stat there;
    if (stat(c, &there) == 0 && there.st_dev != here.st_dev && access(c, W_OK) == 0) return c;
  }
  *why_not = "no writable folder on another file system than " + dir.path.string();
  return "";
}

// A folder on another file system for quarantined files, removed
// afterwards; empty when there is none (the test is then skipped).
struct far_folder : folder_files {
  explicit far_folder(const temp_folder& dir) {
    const std::string other = other_file_system(dir, &why_not);
    if (other.empty()) return;
    path = fs::path(other) / ("om_undo_test_g_" + dir.path.filename().string());
    fs::create_directories(path);
  }
  ~far_folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string why_not;
};

TEST(Restore, AcrossFileSystems) {
  temp_folder dir;
  far_folder far(dir);
  if (far.path.empty()) GTEST_SKIP() << far.why_not;
  far.put("moved", "travelling");
  far.put("renamed", "renamed");
  dir.put("original", "in the way");
  restorer r(system_disk());
  restore_outcome o = r.restore(true, far.at("moved"), dir.at("original"), regular(), false);
  ASSERT_EQ(RESTORED, o.result) << o.why;
  EXPECT_EQ(dir.at("original (1)"), o.kept);
  o = r.restore(false, far.at("renamed"), dir.at("name.dll"), regular(), false);
  ASSERT_EQ(RESTORED, o.result) << o.why;
  EXPECT_TRUE(fs::is_empty(far.path));
  const std::map<std::string, std::string> want = {
      {"original", "travelling"}, {"original (1)", "in the way"}, {"name.dll", "renamed"}};
  EXPECT_EQ(want, snapshot(dir));

  // Across file systems too, a rename never replaces.
  far.put("renamed", "again");
  o = r.restore(false, far.at("renamed"), dir.at("name.dll"), regular(), false);
  EXPECT_EQ(RESTORE_FAILED, o.result);
  EXPECT_FALSE(o.why.empty());
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_EQ("again", far.get("renamed"));
}

#ifndef _WIN32
// Only regular files come back. A pipe is never opened (a pipe without a
// writer would block the run for good), a device is never read (/dev/zero
// would fill the disk), a link is not followed.
TEST(Restore, OnlyRegularFilesComeBack) {
  temp_folder dir;
  ASSERT_EQ(0, mkfifo(dir.at("pipe").c_str(), 0600));
  fs::create_symlink("nowhere", dir.path / "dangling");
  fs::create_symlink("/etc/hostname", dir.path / "link");
  restorer r(system_disk());
  const std::string sources[] = {dir.at("pipe"), "/dev/zero", dir.at("dangling"), dir.at("link")};
  for (const std::string& from : sources) {
    SCOPED_TRACE(from);
    const auto before = snapshot(dir);
    const plan p = r.look(from);
    EXPECT_EQ(PLAN_NOT_A_FILE, p.state);
    EXPECT_EQ(PLAN_NOT_A_FILE, r.plan_restore(true, from, dir.at("back")).state);
    for (const bool move : {true, false}) {
      const restore_outcome o = r.restore(move, from, dir.at("back"), p.source, false);
      EXPECT_EQ(RESTORE_FAILED, o.result);
      EXPECT_EQ("not a regular file", o.why);
    }
    EXPECT_EQ(before, snapshot(dir));
    // Nor through the copy a restore across file systems makes.
    std::unique_ptr<disk_file> copy;
    std::string why;
    ASSERT_EQ(FS_DONE, system_disk().create_exclusive(dir.at("copy"), &copy, &why)) << why;
    file_info source;
    file_copier copier(system_disk());
    EXPECT_EQ(0, copier.copy(from, *copy, nullptr, &source, {}, &why));
    EXPECT_FALSE(why.empty());
    copy.reset();
    EXPECT_EQ("", dir.get("copy"));
    fs::remove(dir.path / "copy");
  }
}

TEST(Logs, NeverAPipeALinkOrADevice) {
  temp_folder dir;
  ASSERT_EQ(0, mkfifo(dir.at("pipe.log").c_str(), 0600));
  dir.put("real.log", "File [a] was MOVED to [b]\r\n");
  fs::create_symlink("real.log", dir.path / "link.log");
  for (const std::string& name : {dir.at("pipe.log"), dir.at("link.log"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    std::string why;
    std::unique_ptr<disk_file> f;
    EXPECT_EQ(FS_FAILED, system_disk().open_read(name, &f, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(FS_FAILED, system_disk().open_append(name, &f, &why));
  }
  std::unique_ptr<disk_file> f;
  std::string why;
  ASSERT_EQ(FS_DONE, system_disk().open_read(dir.at("real.log"), &f, &why)) << why;
  EXPECT_EQ(FS_NOT_FOUND, system_disk().open_read(dir.at("absent.log"), &f, &why));
  EXPECT_EQ("File [a] was MOVED to [b]\r\n", dir.get("real.log"));
}

// The journal and the record name the files restored: each is made its
// owner's alone, whatever the umask lets through.
TEST(Logs, TheJournalAndTheRecordAreTheirOwnersAlone) {
  temp_folder dir;
  std::unique_ptr<disk_file> marker, record;
  bool created = false;
  std::string why;
  const mode_t saved = umask(0);
  const fs_result locked = system_disk().lock(dir.at("OM_UNDO.RUN"), &marker, &created, &why);
  const fs_result made = system_disk().create_exclusive(dir.at("OM_UNDO.LOG"), &record, &why);
  umask(saved);
  ASSERT_EQ(FS_DONE, locked);
  ASSERT_EQ(FS_DONE, made);
  for (const char* name : {"OM_UNDO.RUN", "OM_UNDO.LOG"}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.at(name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << name;
  }
}

// A new log takes the owner, group and mode of the log it replaces, looked
// at itself: a link in its place gives nothing, and no log there leaves
// the new one as it was made.
TEST(Logs, ANewLogTakesTheOwnerAndModeOfTheOld) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files of another user";
  temp_folder dir;
  dir.put("virus.old", "File [a] was MOVED to [b]\r\n");
  ASSERT_EQ(0, chown(dir.at("virus.old").c_str(), 65534, 65534));
  ASSERT_EQ(0, chmod(dir.at("virus.old").c_str(), 0664));
  fs::create_symlink("virus.old", dir.path / "link");
  const struct {
    const char* from;
    fs_result result;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"virus.old", FS_DONE, 65534, 0664},
      {"link", FS_FAILED, 0, 0600},
      {"absent", FS_NOT_FOUND, 0, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string made = dir.at(std::string("new-") + c.from);
    std::unique_ptr<disk_file> f;
    std::string why;
    ASSERT_EQ(FS_DONE, system_disk().create_exclusive(made, &f, &why)) << why;
    EXPECT_EQ(c.result, system_disk().take_attributes(dir.at(c.from), *f, &why)) << why;
    struct stat st;
    ASSERT_EQ(0, stat(made.c_str(), &st));
    EXPECT_EQ(c.owner, st.st_uid);
    EXPECT_EQ(c.owner, st.st_gid);
    EXPECT_EQ(c.mode, st.st_mode & 07777);
  }
}

// Across file systems the copy keeps the owner: run as root, a setuid file
// of another user must not come back as a setuid program of root's, and a
// private file must stay readable by its owner.
TEST(Restore, ACopyKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files of another user";
  temp_folder dir;
  far_folder far(dir);
  if (far.path.empty()) GTEST_SKIP() << far.why_not;
  far.put("prog", "#!/bin/sh\n");
  ASSERT_EQ(0, chown(far.at("prog").c_str(), 65534, 65534));
  ASSERT_EQ(0, chmod(far.at("prog").c_str(), 04750));
  restorer r(system_disk());
  const restore_outcome o = r.restore(true, far.at("prog"), dir.at("prog"), regular(), false);
  ASSERT_EQ(RESTORED, o.result) << o.why;
  struct stat st;
  ASSERT_EQ(0, stat(dir.at("prog").c_str(), &st));
  EXPECT_EQ(65534u, st.st_uid);
  EXPECT_EQ(65534u, st.st_gid);
  EXPECT_EQ(04750u, st.st_mode & 07777);
}
#endif

// A file found in the place of a restore with the quarantined file's very
// bytes is what a run cut short between its copy and its delete left: the
// restore is finished, with no second copy kept aside.
TEST(Restore, ACopyLeftInPlaceIsFinished) {
  temp_folder dir;
  dir.put("q", "same bytes");
  dir.put("back", "same bytes");
  dir.put("r.vir", "renamed");
  dir.put("r.dll", "renamed");
  restorer r(system_disk());
  EXPECT_EQ(PLAN_FINISH_COPY, r.plan_restore(true, dir.at("q"), dir.at("back")).state);
  EXPECT_EQ(PLAN_FINISH_COPY, r.plan_restore(false, dir.at("r.vir"), dir.at("r.dll")).state);
  restore_outcome o = r.restore(true, dir.at("q"), dir.at("back"), regular(), false);
  EXPECT_EQ(RESTORED, o.result) << o.why;
  EXPECT_EQ("", o.kept);
  o = r.restore(false, dir.at("r.vir"), dir.at("r.dll"), regular(), false);
  EXPECT_EQ(RESTORED, o.result) << o.why;
  const std::map<std::string, std::string> want = {{"back", "same bytes"}, {"r.dll", "renamed"}};
  EXPECT_EQ(want, snapshot(dir));
  // One byte more is another file: kept aside, or not renamed over.
  dir.put("q", "same bytes");
  dir.put("back", "same bytes!");
  EXPECT_EQ(PLAN_RESTORE_KEEPING, r.plan_restore(true, dir.at("q"), dir.at("back")).state);
  o = r.restore(true, dir.at("q"), dir.at("back"), regular(), false);
  EXPECT_EQ(RESTORED, o.result) << o.why;
  EXPECT_EQ(dir.at("back (1)"), o.kept);
  dir.put("r.vir", "renamed!");
  EXPECT_EQ(PLAN_BLOCKED, r.plan_restore(false, dir.at("r.vir"), dir.at("r.dll")).state);
}

// The quarantined file under its old name too (two names of one file: a
// move by link and unlink cut short between the two, or a rename a power
// cut half kept) is a restore to finish: the quarantined name goes, the
// file stays at its old place, and it is said to have been back already.
// One name spelt two ways is never two names.
TEST(Restore, AFileUnderBothNamesIsFinished) {
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "rename");
    temp_folder dir;
    fs::create_directory(dir.path / "q");
    dir.put("q/x.vir", "the file");
    fs::create_hard_link(dir.path / "q" / "x.vir", dir.path / "x.doc");
    restorer r(system_disk());
    EXPECT_EQ(PLAN_FINISH_COPY, r.plan_restore(move, dir.at("q/x.vir"), dir.at("x.doc")).state);
    const restore_outcome o = r.restore(move, dir.at("q/x.vir"), dir.at("x.doc"), regular(), false);
    EXPECT_EQ(RESTORED, o.result) << o.why;
    EXPECT_TRUE(o.finished);
    const std::map<std::string, std::string> want = {{"q", "<folder>"}, {"x.doc", "the file"}};
    EXPECT_EQ(want, snapshot(dir));
    EXPECT_NE(PLAN_FINISH_COPY, r.plan_restore(move, dir.at("x.doc"), dir.at("./x.doc")).state);
    r.restore(move, dir.at("x.doc"), dir.at("./x.doc"), regular(), false);
    EXPECT_EQ(want, snapshot(dir));
  }
}

// The real disk, with hooks: every call is announced, flushes are counted,
// and a flush can be made to fail, of the whole file system or of the copy
// of one quarantined file.
struct watched_disk : disk {
  disk& real = system_disk();
  std::function<void(const std::string& call)> before = [](const std::string&) {};
  bool volume_fails = false;
  std::string bad_source;  // the flush of this file's copy fails
  std::string copying;     // the file whose copy is being made
  bool folder_fails = false;
  int volumes = 0, copies = 0;

  struct file : disk_file {
    watched_disk& d;
    std::unique_ptr<disk_file> inner;
    bool sync_fails = false;
    file(watched_disk& owner, std::unique_ptr<disk_file> f) : d(owner), inner(std::move(f)) {}
    long read(char* buf, size_t size, std::string* why) override {
      return inner->read(buf, size, why);
    }
    int write(const char* buf, size_t size, std::string* why) override {
      return inner->write(buf, size, why);
    }
    int sync(std::string* why) override {
      d.before("sync");
      ++d.copies;
      if (sync_fails) {
        if (why) *why = "Input/output error";
        return 0;
      }
      return inner->sync(why);
    }
    int info(file_info* out, std::string* why) override { return inner->info(out, why); }
    int truncate(uint64_t size, std::string* why) override { return inner->truncate(size, why); }
    long copy_to(disk_file& to, size_t max, copy_way way, fs_result* how,
                 std::string* why) override {
      return inner->copy_to(to, max, way, how, why);
    }
    void start_writing() override { inner->start_writing(); }
    int set_read_only(bool on, std::string* why) override { return inner->set_read_only(on, why); }
    int sync_volume(std::string* why) override {
      d.before("sync_volume");
      ++d.volumes;
      if (d.volume_fails) {
        if (why) *why = "Input/output error";
        return 0;
      }
      return inner->sync_volume(why);
    }
    int remove(std::string* why) override { return inner->remove(why); }
    int close(std::string* why) override { return inner->close(why); }
  };

  fs_result stat(const std::string& path, bool follow, file_info* info,
                 std::string* why) override {
    return real.stat(path, follow, info, why);
  }
  int one_name(const std::string& a, const std::string& b, std::string* why) override {
    return real.one_name(a, b, why);
  }
  fs_result stored_name(const std::string& path, std::string* name, std::string* why) override {
    return real.stored_name(path, name, why);
  }
  fs_result rename_no_replace(const std::string& from, const std::string& to,
                              std::string* why) override {
    before("rename_no_replace");
    return real.rename_no_replace(from, to, why);
  }
  fs_result rename_replace(const std::string& from, const std::string& to,
                           std::string* why) override {
    return real.rename_replace(from, to, why);
  }
  fs_result link(const std::string& from, const std::string& to, std::string* why) override {
    return real.link(from, to, why);
  }
  fs_result respell(const std::string& from, const std::string& to, std::string* why) override {
    return real.respell(from, to, why);
  }
  fs_result create_exclusive(const std::string& path, std::unique_ptr<disk_file>* f,
                             std::string* why) override {
    std::unique_ptr<disk_file> made;
    const fs_result r = real.create_exclusive(path, &made, why);
    if (r == FS_DONE) *f = std::make_unique<file>(*this, std::move(made));
    return r;
  }
  // The quarantined file is opened as it is; the copy's flush fails when it
  // is bad_source's.
  fs_result open_to_copy(const std::string& path, std::unique_ptr<disk_file>* f,
                         std::string* why) override {
    before("open_to_copy");
    copying = path;
    return real.open_to_copy(path, f, why);
  }
  int copy_attributes(disk_file& from, disk_file& to, std::string* why) override {
    auto& wrapped = static_cast<file&>(to);
    wrapped.sync_fails = copying == bad_source;
    return real.copy_attributes(from, *wrapped.inner, why);
  }
  fs_result take_attributes(const std::string& from, disk_file& to,
                            std::string* why) override {
    return real.take_attributes(from, *static_cast<file&>(to).inner, why);
  }
  int takes_file_system_flush(const std::string& path, std::string* why) override {
    return real.takes_file_system_flush(path, why);
  }
  int sync_folder_of(const std::string& path, std::string* why) override {
    before("sync_folder");
    if (folder_fails) {
      if (why) *why = "Input/output error";
      return 0;
    }
    return real.sync_folder_of(path, why);
  }
  int sync_file_system_of(const std::string& path, std::string* why) override {
    before("sync_file_system");
    return real.sync_file_system_of(path, why);
  }
  int remove(const std::string& path, std::string* why) override {
    before("remove");
    return real.remove(path, why);
  }
  fs_result open_read(const std::string& path, std::unique_ptr<disk_file>* f,
                      std::string* why) override {
    return real.open_read(path, f, why);
  }
  fs_result open_append(const std::string& path, std::unique_ptr<disk_file>* f,
                        std::string* why) override {
    return real.open_append(path, f, why);
  }
  fs_result lock(const std::string& path, std::unique_ptr<disk_file>* f, bool* created,
                 std::string* why) override {
    return real.lock(path, f, created, why);
  }
  fs_result held(const std::string& path, std::string* why) override {
    return real.held(path, why);
  }
  bool stop_requested() override { return false; }
  void pause(unsigned milliseconds) override { real.pause(milliseconds); }
};

// Groups are of restores across file systems: each case has the files'
// folder and a quarantine on another file system, and is skipped where the
// machine has none.
class Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (far.path.empty()) GTEST_SKIP() << far.why_not;
  }
  temp_folder dir;
  far_folder far{dir};
};

// Starts a grouped restore of far's `name` to dir's `to`, which must wait.
void stage(restorer& r, bool move, const std::string& from, const std::string& to,
           const std::function<void()>& before_copy = [] {}) {
  const restore_outcome o = r.restore(move, from, to, regular(), true, before_copy);
  ASSERT_EQ(RESTORE_PENDING, o.result) << from << ": " << o.why;
}

// Nothing of the group is in place until it is finished; then everything
// is, with one flush for the file system, a file in the way kept, and
// nothing of the tool's own left behind. A restore on one file system is
// done at once.
TEST_F(Groups, AcrossFileSystems) {
  far.put("m1", "one");
  far.put("m2", "two");
  far.put("r3.vir", "three");
  dir.put("q4", "four");
  dir.put("m2", "in the way");
  watched_disk d;
  restorer r(d);
  int copies = 0;
  const std::function<void()> before_copy = [&] { ++copies; };
  stage(r, true, far.at("m1"), dir.at("m1"), before_copy);
  stage(r, true, far.at("m2"), dir.at("m2"), before_copy);
  stage(r, false, far.at("r3.vir"), dir.at("r3.dll"), before_copy);
  const restore_outcome same = r.restore(true, dir.at("q4"), dir.at("b4"), regular(), true,
                                         before_copy);
  EXPECT_EQ(RESTORED, same.result) << same.why;
  EXPECT_EQ(3, copies);
  EXPECT_FALSE(dir.has("m1"));
  EXPECT_EQ("in the way", dir.get("m2"));
  EXPECT_TRUE(far.has("m1"));
  // The copies are flushed before any takes its name; the folder is flushed
  // once every name is in it, and before any quarantined file goes.
  const auto in_place = [&] { return dir.has("m1") + dir.has("r3.dll"); };
  const auto quarantined = [&] { return far.has("m1") + far.has("m2") + far.has("r3.vir"); };
  std::vector<std::pair<int, int>> seen;
  d.before = [&](const std::string& call) {
    if (call != "sync_volume" && call != "sync" && call != "sync_folder") return;
    const std::pair<int, int> now = {in_place(), quarantined()};
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  };
  const std::vector<restore_outcome> results = r.finish_group();
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 3}, {2, 3}}), seen);
  ASSERT_EQ(3u, results.size());
  for (const restore_outcome& o : results) EXPECT_EQ(RESTORED, o.result) << o.why;
  EXPECT_EQ(dir.at("m2 (1)"), results[1].kept);
  const std::map<std::string, std::string> want = {{"m1", "one"}, {"m2", "two"},
                                                   {"m2 (1)", "in the way"}, {"r3.dll", "three"},
                                                   {"b4", "four"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(fs::is_empty(far.path));
  EXPECT_TRUE(r.group_empty());
#ifdef _WIN32
  // Windows has no flush of a whole volume that an ordinary user may call:
  // each copy is flushed on its own.
  EXPECT_EQ(0, d.volumes);
  EXPECT_EQ(3, d.copies);
#else
  EXPECT_EQ(1, d.volumes);
  EXPECT_EQ(0, d.copies);
#endif
}

// A flush of the file system that fails names no file: each copy is then
// flushed on its own, and only the one that fails stays in quarantine, the
// file in its place left as it was.
TEST_F(Groups, AFailedFlushIsTracedToItsFile) {
  far.put("a", "a");
  far.put("b", "bad");
  far.put("c", "c");
  dir.put("b", "in the way");
  watched_disk d;
  d.volume_fails = true;
  d.bad_source = far.at("b");
  restorer r(d);
  for (const char* name : {"a", "b", "c"}) stage(r, true, far.at(name), dir.at(name));
  const std::vector<restore_outcome> results = r.finish_group();
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(RESTORED, results[0].result);
  EXPECT_EQ(RESTORE_FAILED, results[1].result);
  EXPECT_EQ("Input/output error", results[1].why);
  EXPECT_EQ("", results[1].kept);
  EXPECT_EQ(RESTORED, results[2].result);
  EXPECT_EQ(3, d.copies);
  const std::map<std::string, std::string> want = {{"a", "a"}, {"b", "in the way"}, {"c", "c"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(far.has("b"));
  EXPECT_FALSE(far.has("a"));
}

// What happens between a group's copies and its commit is met at the
// commit: a quarantined file replaced since its copy (a new detection under
// its name) stays, and a file that has appeared in the place of a restore
// is kept aside then.
TEST_F(Groups, ChangesBetweenCopyAndCommit) {
  far.put("replaced", "copied");
  far.put("m", "mine");
  watched_disk d;
  restorer r(d);
  stage(r, true, far.at("replaced"), dir.at("replaced"));
  stage(r, true, far.at("m"), dir.at("m"));
  far.put("new", "a new detection");
  fs::rename(far.path / "new", far.path / "replaced");
  dir.put("m", "appeared");
  const std::vector<restore_outcome> results = r.finish_group();
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(RESTORED_NOT_REMOVED, results[0].result);
  EXPECT_FALSE(results[0].why.empty());
  EXPECT_EQ(RESTORED, results[1].result) << results[1].why;
  EXPECT_EQ(dir.at("m (1)"), results[1].kept);
  const std::map<std::string, std::string> want = {
      {"replaced", "copied"}, {"m", "mine"}, {"m (1)", "appeared"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(far.has("replaced"));
  EXPECT_EQ("a new detection", far.get("replaced"));
  EXPECT_FALSE(far.has("m"));
}

// A folder whose flush fails may lose the copy's new name at a power cut:
// the quarantined file stays, on its own and in a group, with the reason.
TEST(Restore, AFolderFlushThatFailsKeepsTheQuarantinedFile) {
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "grouped" : "on its own");
    temp_folder dir;
    far_folder far(dir);
    if (far.path.empty()) GTEST_SKIP() << far.why_not;
    far.put("m", "mine");
    watched_disk d;
    d.folder_fails = true;
    restorer r(d);
    restore_outcome o = r.restore(true, far.at("m"), dir.at("m"), regular(), grouped);
    if (grouped) {
      ASSERT_EQ(RESTORE_PENDING, o.result) << o.why;
      const std::vector<restore_outcome> results = r.finish_group();
      ASSERT_EQ(1u, results.size());
      o = results[0];
    }
    EXPECT_EQ(RESTORED_NOT_REMOVED, o.result);
    EXPECT_EQ("Input/output error", o.why);
    EXPECT_EQ("mine", dir.get("m"));
    EXPECT_EQ("mine", far.get("m"));
  }
}

#ifndef _WIN32
// A folder its file system cannot flush (procfs answers EINVAL, as some
// shares and FUSE file systems do) counts as flushed; a folder that is not
// there does not.
TEST(FolderFlush, NotSupportedIsNoFailure) {
  std::string why;
  EXPECT_EQ(1, system_disk().sync_folder_of("/proc/version", &why)) << why;
  temp_folder dir;
  EXPECT_EQ(1, system_disk().sync_folder_of(dir.at("file"), &why)) << why;
  EXPECT_EQ(0, system_disk().sync_folder_of(dir.at("absent/file"), &why));
  EXPECT_FALSE(why.empty());
}

// A copy that fails in the middle of a group (here a file size limit, as a
// full disk would) fails at once and leaves nothing; the rest of the group
// comes back.
TEST_F(Groups, ACopyFailsInTheMiddle) {
  far.put("a", "a");
  far.put("big", std::string(256 * 1024, 'x'));
  far.put("c", "c");
  restorer r(system_disk());
  stage(r, true, far.at("a"), dir.at("a"));
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const restore_outcome big = r.restore(true, far.at("big"), dir.at("big"), regular(), true);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(RESTORE_FAILED, big.result);
  EXPECT_FALSE(big.why.empty());
  stage(r, true, far.at("c"), dir.at("c"));
  const std::vector<restore_outcome> results = r.finish_group();
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(RESTORED, results[0].result);
  EXPECT_EQ(RESTORED, results[1].result);
  const std::map<std::string, std::string> want = {{"a", "a"}, {"c", "c"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(far.has("big"));
}
#endif

}  // namespace

namespace {

// A file in the way is kept under the name the operator's system gives a
// second copy, its extension last so that it still opens; the question
// names it beforehand, and the restore uses that very name.
TEST(MoveBack, TheKeptNameKeepsTheExtension) {
  const struct {
    const char* name;
    std::vector<const char*> taken;
    const char* kept;
  } cases[] = {
      {"app/budget.xls", {}, "app/budget (1).xls"},
      {"app/budget.xls", {"app/budget (1).xls"}, "app/budget (2).xls"},
      {"app/archive.tar.gz", {}, "app/archive.tar (1).gz"},
      {"app/README", {}, "app/README (1)"},
      {"app/.profile", {}, "app/.profile (1)"},
      {"app/x.a-very-long-tail-indeed", {}, "app/x.a-very-long-tail-indeed (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    d.put(std::string("hold/") + "q", "the file");
    d.put(c.name, "in the way");
    for (const char* t : c.taken) d.put(t, "kept before");
    restorer r(d);
    const plan p = r.plan_restore(true, "hold/q", c.name);
    EXPECT_EQ(PLAN_RESTORE_KEEPING, p.state);
    EXPECT_EQ(c.kept, p.kept);
    file_info seen;
    d.stat("hold/q", false, &seen, nullptr);
    const restore_outcome o = r.restore(true, "hold/q", c.name, seen, false);
    ASSERT_EQ(RESTORED, o.result) << o.why;
    EXPECT_EQ(c.kept, o.kept);
    EXPECT_EQ("in the way", d.bytes(c.kept));
    EXPECT_EQ("the file", d.bytes(c.name));
  }
}

// With every kept name up to (999) taken, the plan and the restore say so,
// alike, and nothing moves: a restore on one file system at once, one from
// another at its group's commit.
TEST(MoveBack, NoFreeNameToKeepAFileInTheWay) {
  const std::string why =
      "the file in its place cannot be kept aside: every name from (1) to (999) beside it is "
      "taken";
  for (const char* from : {"hold/q", "far/q"}) {
    SCOPED_TRACE(from);
    memory_disk d;
    d.put(from, "the file");
    d.put("app/budget.xls", "in the way");
    for (int n = 1; n <= 999; ++n)
      d.put("app/budget (" + std::to_string(n) + ").xls", "kept before");
    const auto before = d.files();
    restorer r(d);
    const plan p = r.plan_restore(true, from, "app/budget.xls");
    EXPECT_EQ(PLAN_REFUSED, p.state);
    EXPECT_EQ(why, p.why);
    restore_outcome o = r.restore(true, from, "app/budget.xls", p.source, true);
    if (o.result == RESTORE_PENDING) {
      const std::vector<restore_outcome> group = r.finish_group();
      ASSERT_EQ(1u, group.size());
      o = group[0];
    }
    EXPECT_EQ(RESTORE_FAILED, o.result);
    EXPECT_EQ(why, o.why);
    EXPECT_EQ("", o.kept);
    EXPECT_EQ(before, d.files());
  }
}

}  // namespace

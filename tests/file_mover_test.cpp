// Moving files over the disk's single calls, against the disk in memory
// playing each kind of file system: which calls a rename that must not
// replace anything takes there, a change of letter case noted before its
// first step, the ways a copy goes, and deletions checked.
#include "file_mover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "memory_disk.h"

namespace {

// The file systems a folder may be on, as the disk in memory plays them.
enum kind { EXT4, FUSE, FAT, WINDOWS };

void make(memory_disk& d, kind k) {
  if (k == FUSE || k == FAT) d.without_rename_no_replace = {1};
  if (k == FAT) d.without_links = {1};
  if (k == FAT || k == WINDOWS) d.ignores_case = {1};
  d.respells_in_one_call = k == WINDOWS;
}

// Notes what it is told, and whether the file still had its old name then.
struct noting : copy_notes {
  memory_disk& d;
  std::vector<respelling> noted;
  bool noted_first = true;  // every note came before its name in between was taken
  explicit noting(memory_disk& disk) : d(disk) {}
  void note_copy_to_come(const std::string&, const std::string&) override {}
  void note_copy(const std::string&, const file_id&) override {}
  void forget_copies() override {}
  void note_respelling(const respelling& r) override {
    noted.push_back(r);
    noted_first = noted_first && d.has(r.from) && !d.has(respelling_temp(r));
  }
};

// A rename never replaces anything, whatever the file system lacks, and a
// change of letter case where case is ignored is a rename of the file's own
// name: in one call where the system has one, else in two through a name
// of the tool's own, noted first; should the second step fail, the file has
// its old name back.
TEST(RenameWithoutReplacing, OnEveryFileSystem) {
  using files = std::map<std::string, std::string>;
  const files kOne = {{"home/x.vir", "mine"}};
  const files kInTheWay = {{"home/x.vir", "mine"}, {"home/x.doc", "theirs"}};
  const files kReport = {{"home/REPORT.DOC", "report"}};
  const struct {
    const char* name;
    kind fs;
    files before;
    const char* from;
    const char* to;
    std::string fails_once;  // this call fails the first time it is made
    fs_result result;
    files after;
    const char* noted;  // the name in between noted, if any
  } cases[] = {
      {"one call", EXT4, kOne, "home/x.vir", "home/x.doc", "", FS_DONE,
       {{"home/x.doc", "mine"}}, ""},
      {"one call, a file in the way", EXT4, kInTheWay, "home/x.vir", "home/x.doc", "",
       FS_IN_THE_WAY, kInTheWay, ""},
      {"one call, to another file system", EXT4, kOne, "home/x.vir", "far/x.doc", "",
       FS_OTHER_DEVICE, kOne, ""},
      {"no such call: a link, then the old name goes", FUSE, kOne, "home/x.vir", "home/x.doc", "",
       FS_DONE, {{"home/x.doc", "mine"}}, ""},
      {"no such call, a file in the way: the link refuses", FUSE, kInTheWay, "home/x.vir",
       "home/x.doc", "", FS_IN_THE_WAY, kInTheWay, ""},
      {"no such call, the old name cannot go: the link is undone", FUSE, kOne, "home/x.vir",
       "home/x.doc", "remove:home/x.vir", FS_FAILED, kOne, ""},
      {"no links either (FAT): a look, then a rename", FAT, kOne, "home/x.vir", "home/x.doc", "",
       FS_DONE, {{"home/x.doc", "mine"}}, ""},
      {"no links either, a file in the way", FAT, kInTheWay, "home/x.vir", "home/x.doc", "",
       FS_IN_THE_WAY, kInTheWay, ""},
      {"no links either, a file in the way under another spelling", FAT,
       {{"home/x.vir", "mine"}, {"home/X.DOC", "theirs"}}, "home/x.vir", "home/x.doc", "",
       FS_IN_THE_WAY, {{"home/x.vir", "mine"}, {"home/X.DOC", "theirs"}}, ""},
      {"letter case only, on FAT: two steps, noted first", FAT, kReport, "home/REPORT.DOC",
       "home/Report.doc", "", FS_DONE, {{"home/Report.doc", "report"}}, "home/OM_UNDO.C00"},
      {"letter case only, the first name in between taken: the next", FAT,
       {{"home/REPORT.DOC", "report"}, {"home/OM_UNDO.C00", "someone's"}}, "home/REPORT.DOC",
       "home/Report.doc", "", FS_DONE,
       {{"home/Report.doc", "report"}, {"home/OM_UNDO.C00", "someone's"}}, "home/OM_UNDO.C01"},
      {"letter case only, the second step fails: the old name back", FAT, kReport,
       "home/REPORT.DOC", "home/Report.doc", "rename_replace:home/OM_UNDO.C00", FS_FAILED,
       kReport, "home/OM_UNDO.C00"},
      {"letter case only, on Windows: one call", WINDOWS, kReport, "home/REPORT.DOC",
       "home/Report.doc", "", FS_DONE, {{"home/Report.doc", "report"}}, ""},
      {"where case counts, two spellings are two files", EXT4,
       {{"home/REPORT.DOC", "report"}, {"home/Report.doc", "another"}}, "home/REPORT.DOC",
       "home/Report.doc", "", FS_IN_THE_WAY,
       {{"home/REPORT.DOC", "report"}, {"home/Report.doc", "another"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    make(d, c.fs);
    d.put_folder("far");
    for (const auto& f : c.before) d.put(f.first, f.second);
    d.before = [&d, &c, failed = false](const std::string& call) mutable {
      d.failing.clear();
      if (call == c.fails_once && !failed) d.failing.insert(call);
      failed = failed || call == c.fails_once;
    };
    noting notes(d);
    std::string why;
    EXPECT_EQ(c.result, rename_without_replacing(d, c.from, c.to, &notes, &why)) << why;
    if (c.result != FS_DONE) {
      EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(c.after, d.files());
    if (!*c.noted) {
      EXPECT_TRUE(notes.noted.empty());
      continue;
    }
    ASSERT_EQ(1u, notes.noted.size());
    const respelling& r = notes.noted[0];
    EXPECT_TRUE(notes.noted_first);
    EXPECT_EQ(c.noted, respelling_temp(r));
    EXPECT_EQ(c.from, r.from);
    EXPECT_EQ(c.to, r.to);
    EXPECT_TRUE(r.head_known);
    EXPECT_EQ(content_of("report"), r.head);
  }
}

// The file a change of letter case noted is known under its name in
// between by its identity, or where the file system numbered it anew, by
// its size and first bytes; never a file with no bytes by those, nor a
// file of two names.
TEST(RenameWithoutReplacing, TheFileInBetweenIsKnownForIts) {
  const struct {
    const char* name;
    std::function<void(memory_disk&)> after;
    bool known;
  } cases[] = {
      {"the very file", [](memory_disk&) {}, true},
      {"numbered anew", [](memory_disk& d) { d.renumber(); }, true},
      {"numbered anew, other bytes",
       [](memory_disk& d) {
         d.renumber();
         d.names.at("home/OM_UNDO.C00")->bytes = "REPORT";
       },
       false},
      {"numbered anew, a second name",
       [](memory_disk& d) {
         d.renumber();
         d.names["home/other"] = d.names.at("home/OM_UNDO.C00");
       },
       false},
      {"another file", [](memory_disk& d) { d.put("home/OM_UNDO.C00", "another"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    make(d, FAT);
    d.put("home/REPORT.DOC", "report");
    noting notes(d);
    // Left between the two steps, as a kill leaves it: neither the second
    // step nor the way back is made.
    d.failing.insert("rename_replace:home/OM_UNDO.C00");
    std::string why;
    rename_without_replacing(d, "home/REPORT.DOC", "home/Report.doc", &notes, &why);
    ASSERT_EQ(1u, notes.noted.size());
    ASSERT_TRUE(d.has("home/OM_UNDO.C00"));
    c.after(d);
    EXPECT_EQ(c.known, respelled_file(d, notes.noted[0], "home/OM_UNDO.C00"));
  }
  // A file of no bytes is known by its identity alone.
  memory_disk d;
  make(d, FAT);
  d.put("home/EMPTY", "");
  noting notes(d);
  d.failing.insert("rename_replace:home/OM_UNDO.C00");
  std::string why;
  rename_without_replacing(d, "home/EMPTY", "home/Empty", &notes, &why);
  ASSERT_EQ(1u, notes.noted.size());
  EXPECT_TRUE(respelled_file(d, notes.noted[0], "home/OM_UNDO.C00"));
  d.renumber();
  EXPECT_FALSE(respelled_file(d, notes.noted[0], "home/OM_UNDO.C00"));
}

// How many calls of `what` the disk was asked, in order.
size_t calls_of(const memory_disk& d, const std::string& what) {
  return static_cast<size_t>(std::count(d.trace.begin(), d.trace.end(), what));
}

// A copy goes by the file systems, else by the kernel, else through the
// run's memory; a way refused between two file systems is not asked again
// between them, one refused for a file alone is; the bytes and the time
// come with it, and a stop request cuts it short.
TEST(FileCopier, TheWaysACopyGoes) {
  const struct {
    const char* name;
    std::function<void(memory_disk&)> set_up;
    // The calls the second file's copy makes of each way.
    size_t by_file_system, by_kernel;
    bool through_memory;
  } cases[] = {
      {"by the file systems", [](memory_disk&) {}, 2, 0, false},
      {"refused between the two: by the kernel, from then on",
       [](memory_disk& d) { d.no_file_system_copy = {{2, 1}}; }, 0, 2, false},
      {"refused for the first file alone: asked again for the next",
       [](memory_disk& d) { d.unsupported = {"copy_by_file_system:far/a"}; }, 2, 0, false},
      {"neither: through memory",
       [](memory_disk& d) {
         d.no_file_system_copy = {{2, 1}};
         d.kernel_copies = false;
       },
       0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_disk d;
    c.set_up(d);
    d.put("far/a", "first file");
    d.put("far/b", "second file");
    d.put_folder("app");
    file_copier copier(d);
    for (const char* name : {"a", "b"}) {
      const std::string from = std::string("far/") + name, to = std::string("app/") + name;
      d.trace.clear();
      std::unique_ptr<disk_file> out;
      std::string why;
      ASSERT_EQ(FS_DONE, d.create_exclusive(to, &out, &why));
      const uint64_t volume = d.volume_of(to);
      file_info source;
      ASSERT_EQ(1, copier.copy(from, *out, &volume, &source, {}, &why)) << why;
      EXPECT_EQ(d.bytes(from), d.bytes(to));
      EXPECT_EQ(d.names.at(from)->mtime, d.names.at(to)->mtime);
      EXPECT_EQ(d.bytes(from).size(), source.size);
    }
    EXPECT_EQ(c.by_file_system, calls_of(d, "copy_by_file_system:far/b"));
    EXPECT_EQ(c.by_kernel, calls_of(d, "copy_by_kernel:far/b"));
    EXPECT_EQ(c.through_memory, calls_of(d, "read:far/b") > 0);
  }
}

TEST(FileCopier, ProgressFailuresAndStops) {
  memory_disk d;
  d.put("far/a", "0123456789");
  d.put_folder("app");
  d.copy_piece = 4;
  file_copier copier(d);
  const auto copy = [&](std::string* why, const copy_progress& progress = {}) {
    d.names.erase("app/a");
    std::unique_ptr<disk_file> out;
    d.create_exclusive("app/a", &out, why);
    file_info source;
    return copier.copy("far/a", *out, nullptr, &source, progress, why);
  };
  std::vector<std::pair<uint64_t, uint64_t>> heard;
  std::string why;
  ASSERT_EQ(1, copy(&why, [&](uint64_t done, uint64_t size) { heard.emplace_back(done, size); }));
  const std::vector<std::pair<uint64_t, uint64_t>> pieces = {{0, 10}, {4, 10}, {8, 10}, {10, 10}};
  EXPECT_EQ(pieces, heard);
  d.failing = {"copy_by_file_system:far/a"};
  EXPECT_EQ(0, copy(&why));
  EXPECT_EQ("copy_by_file_system refused", why);
  d.failing.clear();
  d.stop = true;
  EXPECT_EQ(0, copy(&why));
  EXPECT_EQ("stopped by a stop request", why);
  d.stop = false;
  d.failing = {"open_to_copy:far/a"};
  EXPECT_EQ(0, copy(&why));
  EXPECT_EQ("open_to_copy refused", why);
}

// A file the file system says it deleted and keeps has not gone; an open
// file of the run's own that its read-only attribute keeps loses it to go,
// and has it back should it not go all the same.
TEST(Removal, CheckedAndReadOnly) {
  memory_disk d;
  d.put("app/kept", "x");
  d.kept_on_remove = {"app/kept"};
  std::string why;
  EXPECT_EQ(0, remove_file(d, "app/kept", &why));
  EXPECT_EQ("it is still there after the file system said it was deleted", why);
  d.put("app/gone", "x");
  EXPECT_EQ(1, remove_file(d, "app/gone", &why)) << why;
  EXPECT_FALSE(d.has("app/gone"));

  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused all the same" : "goes");
    std::unique_ptr<disk_file> f;
    ASSERT_EQ(FS_DONE, d.create_exclusive("app/mine", &f, &why));
    ASSERT_EQ(1, f->set_read_only(true, &why));
    if (refused) d.failing = {"remove_open:app/mine"};
    EXPECT_EQ(refused ? 0 : 1, remove_open_file(*f, &why));
    EXPECT_EQ(refused, d.has("app/mine"));
    if (refused) {
      EXPECT_TRUE(d.names.at("app/mine")->read_only);
    }
    d.failing.clear();
    d.names.erase("app/mine");
  }
}

}  // namespace

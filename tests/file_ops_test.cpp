// The portable file operations over the real platform layer, on a real
// disk: what each does when it works, and that every refusal leaves the
// files exactly as they were.
#include "file_ops.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "platform.h"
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

TEST(TestPath, EveryState) {
  temp_folder dir;
  dir.put("file", "x");
  fs::create_directory(dir.path / "folder");
  const struct {
    std::string path;
    path_state state;
  } cases[] = {
      {dir.at("file"), PATH_FILE},
      {dir.at("folder"), PATH_OTHER},
      {dir.at("absent"), PATH_MISSING},
      // Missing only where the file's own folder is there: a folder that is
      // gone may be a volume that is not mounted.
      {dir.at("absent/file"), PATH_UNKNOWN},
      {dir.at("file/x"), PATH_MISSING},
      {std::string("a\0b", 3), PATH_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(c.state, system_file_system().test_path(c.path, &why));
    if (c.state != PATH_FILE && c.state != PATH_OTHER) {
      EXPECT_FALSE(why.empty());
    }
  }
}

#ifndef _WIN32
TEST(TestPath, LinksAreSomethingThereNeverMissing) {
  temp_folder dir;
  fs::create_directory_symlink("loop", dir.path / "loop");
  fs::create_symlink("nowhere", dir.path / "dangling");
  std::string why;
  EXPECT_EQ(PATH_UNKNOWN, system_file_system().test_path(dir.at("loop/file"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(PATH_OTHER, system_file_system().test_path(dir.at("dangling"), &why));
}
#endif

TEST(CopyFile, ReplacesTheTargetKeepingPermissionsAndTime) {
  temp_folder dir;
  dir.put("from", "new contents");
  dir.put("to", "old contents that are longer");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir.path / "from", when);
  fs::permissions(dir.path / "from", fs::perms::owner_read | fs::perms::owner_write);
  std::string why;
  ASSERT_EQ(1, copy_file(dir.at("from"), dir.at("to"), &why)) << why;
  const std::map<std::string, std::string> want = {{"from", "new contents"},
                                                   {"to", "new contents"}};
  EXPECT_EQ(want, snapshot(dir));  // no temporary file left
  EXPECT_EQ(fs::last_write_time(dir.path / "from"), fs::last_write_time(dir.path / "to"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir.path / "from").permissions(), fs::status(dir.path / "to").permissions());
#endif
}

TEST(MoveBack, KeepsAFileInTheWayUnderAFreeName) {
  temp_folder dir;
  dir.put("quarantined", "the file");
  dir.put("original", "something newer");
  dir.put("original.~1", "kept by an earlier run");
  std::string why, kept;
  ASSERT_EQ(RESTORED, move_back(dir.at("quarantined"), dir.at("original"), &kept, &why)) << why;
  EXPECT_EQ(dir.at("original.~2"), kept);
  const std::map<std::string, std::string> want = {{"original", "the file"},
                                                   {"original.~1", "kept by an earlier run"},
                                                   {"original.~2", "something newer"}};
  EXPECT_EQ(want, snapshot(dir));
}

TEST(RenameBack, IntoAnotherFolder) {
  temp_folder dir;
  dir.put("a.vir", "a");
  fs::create_directory(dir.path / "sub");
  std::string why;
  ASSERT_EQ(RESTORED, rename_back(dir.at("a.vir"), dir.at("sub/a.dll"), &why)) << why;
  const std::map<std::string, std::string> want = {{"sub", "<folder>"}, {"sub/a.dll", "a"}};
  EXPECT_EQ(want, snapshot(dir));
}

// Each refusal returns 0 with a reason and leaves every file as it was,
// with nothing extra in the folder.
TEST(FileOps, RefusalsLeaveEverythingAlone) {
  using op = std::function<int(const temp_folder&, std::string*)>;
  const struct {
    const char* name;
    op run;
  } cases[] = {
      {"copy from a missing file",
       [](const temp_folder& d, std::string* why) { return copy_file(d.at("absent"), d.at("to"), why); }},
      {"copy onto a folder",
       [](const temp_folder& d, std::string* why) { return copy_file(d.at("q"), d.at("folder"), why); }},
      {"copy into a missing folder",
       [](const temp_folder& d, std::string* why) { return copy_file(d.at("q"), d.at("gone/f"), why); }},
      {"copy onto itself",
       [](const temp_folder& d, std::string* why) { return copy_file(d.at("q"), d.at("q"), why); }},
      {"move onto itself",
       [](const temp_folder& d, std::string* why) { std::string kept;
         return static_cast<int>(move_back(d.at("q"), d.at("q"), &kept, why)); }},
      {"move onto a hard link of itself",
       [](const temp_folder& d, std::string* why) { std::string kept;
         return static_cast<int>(move_back(d.at("link"), d.at("q"), &kept, why)); }},
      {"move into a missing folder",
       [](const temp_folder& d, std::string* why) { std::string kept;
         return static_cast<int>(move_back(d.at("q"), d.at("gone/f"), &kept, why)); }},
      {"move from a missing file",
       [](const temp_folder& d, std::string* why) { std::string kept;
         return static_cast<int>(move_back(d.at("absent"), d.at("f"), &kept, why)); }},
      {"rename onto an existing file",
       [](const temp_folder& d, std::string* why) { return static_cast<int>(rename_back(d.at("q"), d.at("other"), why)); }},
      {"rename onto a hard link of itself",
       [](const temp_folder& d, std::string* why) { return static_cast<int>(rename_back(d.at("link"), d.at("q"), why)); }},
      {"rename from a missing file",
       [](const temp_folder& d, std::string* why) { return static_cast<int>(rename_back(d.at("absent"), d.at("f"), why)); }},
      {"move a folder: not a regular file",
       [](const temp_folder& d, std::string* why) {
         std::string kept;
         return static_cast<int>(move_back(d.at("folder"), d.at("f"), &kept, why));
       }},
      {"rename a folder: not a regular file",
       [](const temp_folder& d, std::string* why) {
         return static_cast<int>(rename_back(d.at("folder"), d.at("f"), why));
       }},
      {"move onto a folder in the way",
       [](const temp_folder& d, std::string* why) {
         std::string kept;
         return static_cast<int>(move_back(d.at("q"), d.at("folder"), &kept, why));
       }},
      {"a path with a NUL byte",
       [](const temp_folder& d, std::string* why) {
         std::string kept;
         return static_cast<int>(move_back(d.at("q"), d.at("other") + std::string(1, '\0') + "x", &kept, why));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder dir;
    dir.put("q", "quarantined");
    dir.put("other", "in the way");
    fs::create_directory(dir.path / "folder");
    fs::create_hard_link(dir.path / "q", dir.path / "link");
    const auto before = snapshot(dir);
    std::string why;
    EXPECT_EQ(0, c.run(dir, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(before, snapshot(dir));
  }
}

TEST(DeleteFile, RemovesOrSaysWhy) {
  temp_folder dir;
  dir.put("f", "x");
  std::string why;
  EXPECT_EQ(1, delete_file(dir.at("f"), &why));
  EXPECT_FALSE(dir.has("f"));
  EXPECT_EQ(0, delete_file(dir.at("f"), &why));
  EXPECT_FALSE(why.empty());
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

TEST(FileOps, AcrossFileSystems) {
  temp_folder dir;
  std::string why_not;
  const std::string other = other_file_system(dir, &why_not);
  if (other.empty()) GTEST_SKIP() << why_not;
  const fs::path moved = fs::path(other) / ("om_undo_test_m_" + dir.path.filename().string());
  const fs::path renamed = fs::path(other) / ("om_undo_test_r_" + dir.path.filename().string());
  std::ofstream(moved, std::ios::binary) << "travelling";
  std::ofstream(renamed, std::ios::binary) << "renamed";
  dir.put("original", "in the way");
  std::string why, kept;
  ASSERT_EQ(RESTORED, move_back(moved.string(), dir.at("original"), &kept, &why)) << why;
  ASSERT_EQ(RESTORED, rename_back(renamed.string(), dir.at("name.dll"), &why)) << why;
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(renamed));
  const std::map<std::string, std::string> want = {
      {"original", "travelling"}, {"original.~1", "in the way"}, {"name.dll", "renamed"}};
  EXPECT_EQ(want, snapshot(dir));

  // Across file systems too, a rename never replaces.
  std::ofstream(renamed, std::ios::binary) << "again";
  EXPECT_EQ(RESTORE_FAILED, rename_back(renamed.string(), dir.at("name.dll"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(want, snapshot(dir));
  fs::remove(renamed);
}


#ifndef _WIN32
// Only regular files come back. A pipe is never opened (a pipe without a
// writer would block the run for good), a device is never read (/dev/zero
// would fill the disk), a link is not followed.
TEST(FileOps, OnlyRegularFilesComeBack) {
  temp_folder dir;
  ASSERT_EQ(0, mkfifo(dir.at("pipe").c_str(), 0600));
  fs::create_symlink("nowhere", dir.path / "dangling");
  fs::create_symlink("/etc/hostname", dir.path / "link");
  const std::string sources[] = {dir.at("pipe"), "/dev/zero", dir.at("dangling"), dir.at("link")};
  for (const std::string& from : sources) {
    SCOPED_TRACE(from);
    const auto before = snapshot(dir);
    std::string why, kept;
    EXPECT_EQ(RESTORE_FAILED, move_back(from, dir.at("back"), &kept, &why));
    EXPECT_EQ("not a regular file", why);
    EXPECT_EQ(RESTORE_FAILED, rename_back(from, dir.at("back"), &why));
    EXPECT_EQ("not a regular file", why);
    EXPECT_EQ(before, snapshot(dir));
  }
  // Nor through the copy a move across file systems makes.
  std::string why;
  EXPECT_EQ(FS_FAILED, copy_to_new(dir.at("pipe"), dir.at("copy"), &why));
  EXPECT_EQ(FS_FAILED, copy_to_new("/dev/zero", dir.at("copy"), &why));
  EXPECT_FALSE(dir.has("copy"));
}

TEST(Logs, NeverAPipeALinkOrADevice) {
  temp_folder dir;
  ASSERT_EQ(0, mkfifo(dir.at("pipe.log").c_str(), 0600));
  dir.put("real.log", "File [a] was MOVED to [b]\r\n");
  fs::create_symlink("real.log", dir.path / "link.log");
  for (const std::string& name : {dir.at("pipe.log"), dir.at("link.log"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    std::string why;
    os_file f;
    EXPECT_EQ(OPEN_FAILED, f.open_read(name, &why));
    EXPECT_FALSE(why.empty());
    os_file g;
    EXPECT_EQ(0, g.open_append(name, &why));
  }
  EXPECT_EQ("File [a] was MOVED to [b]\r\n", dir.get("real.log"));
}

// Across file systems the copy keeps the owner: run as root, a setuid file
// of another user must not come back as a setuid program of root's, and a
// private file must stay readable by its owner.
TEST(FileOps, ACopyKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files of another user";
  temp_folder dir;
  std::string why_not;
  const std::string other = other_file_system(dir, &why_not);
  if (other.empty()) GTEST_SKIP() << why_not;
  const fs::path from = fs::path(other) / ("om_undo_test_s_" + dir.path.filename().string());
  std::ofstream(from, std::ios::binary) << "#!/bin/sh\n";
  ASSERT_EQ(0, chown(from.c_str(), 65534, 65534));
  ASSERT_EQ(0, chmod(from.c_str(), 04750));
  std::string why, kept;
  ASSERT_EQ(RESTORED, move_back(from.string(), dir.at("prog"), &kept, &why)) << why;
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
TEST(FileOps, ACopyLeftInPlaceIsFinished) {
  temp_folder dir;
  dir.put("q", "same bytes");
  dir.put("back", "same bytes");
  dir.put("r.vir", "renamed");
  dir.put("r.dll", "renamed");
  std::string why, kept;
  EXPECT_EQ(RESTORED, move_back(dir.at("q"), dir.at("back"), &kept, &why)) << why;
  EXPECT_EQ("", kept);
  EXPECT_EQ(RESTORED, rename_back(dir.at("r.vir"), dir.at("r.dll"), &why)) << why;
  const std::map<std::string, std::string> want = {{"back", "same bytes"}, {"r.dll", "renamed"}};
  EXPECT_EQ(want, snapshot(dir));
  // One byte more is another file: kept aside, or not renamed over.
  dir.put("q", "same bytes");
  dir.put("back", "same bytes!");
  EXPECT_EQ(RESTORED, move_back(dir.at("q"), dir.at("back"), &kept, &why)) << why;
  EXPECT_EQ(dir.at("back.~1"), kept);
}

// A folder on another file system for a group's quarantined files, removed
// afterwards; empty when there is none (the test is then skipped).
struct far_folder {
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
  std::string at(const std::string& name) const { return (path / name).string(); }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }
  fs::path path;
  std::string why_not;
};

// Counts the flushes, and makes the whole file system's fail and the one of
// a copy holding `bad` bytes, as a disk that failed under that file would.
struct test_flusher : copy_flusher {
  bool volume_fails = false;
  std::string bad;
  int volumes = 0, copies = 0;
  int flush_volume(const pending_copy& copy, std::string* why) override {
    if (at_volume) at_volume();
    ++volumes;
    if (!volume_fails) return copy_flusher::flush_volume(copy, why);
    if (why) *why = "Input/output error";
    return 0;
  }
  std::function<void()> at_volume, at_folder;  // called as each flush starts
  void flush_folder_of(const std::string& path) override {
    if (at_folder) at_folder();
    copy_flusher::flush_folder_of(path);
  }
  int flush_copy(const pending_copy& copy, const std::string& path, std::string* why) override {
    ++copies;
    std::string bytes;
    {
      // Closed before the flush, which on Windows wants the file to itself.
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (bytes == bad) {
      if (why) *why = "Input/output error";
      return 0;
    }
    return copy_flusher::flush_copy(copy, path, why);
  }
};

struct flusher_in_use {
  explicit flusher_in_use(copy_flusher* f) { use_copy_flusher(f); }
  ~flusher_in_use() { use_copy_flusher(nullptr); }
};

// Nothing of the group is in place until it is finished; then everything
// is, with one flush for the file system, a file in the way kept, and
// nothing of the tool's own left behind. A restore on one file system is
// done at once.
TEST(Groups, AcrossFileSystems) {
  temp_folder dir;
  far_folder far(dir);
  if (far.path.empty()) GTEST_SKIP() << far.why_not;
  far.put("m1", "one");
  far.put("m2", "two");
  far.put("r3.vir", "three");
  dir.put("q4", "four");
  dir.put("m2", "in the way");
  test_flusher flusher;
  flusher_in_use using_it(&flusher);
  int copies = 0;
  const std::function<void()> before_copy = [&] { ++copies; };
  std::string why, kept;
  EXPECT_EQ(RESTORE_PENDING, start_group_move(far.at("m1"), dir.at("m1"), &kept, &why, before_copy));
  EXPECT_EQ(RESTORE_PENDING, start_group_move(far.at("m2"), dir.at("m2"), &kept, &why, before_copy));
  EXPECT_EQ(dir.at("m2.~1"), kept);
  EXPECT_EQ(RESTORE_PENDING, start_group_rename(far.at("r3.vir"), dir.at("r3.dll"), &why, before_copy));
  EXPECT_EQ(RESTORED, start_group_move(dir.at("q4"), dir.at("b4"), &kept, &why, before_copy));
  EXPECT_EQ(3, copies);
  EXPECT_FALSE(dir.has("m1"));
  EXPECT_TRUE(fs::exists(far.at("m1")));
  // The copies are flushed before any takes its name; the folder is flushed
  // once every name is in it, and before any quarantined file goes.
  const auto in_place = [&] { return dir.has("m1") + dir.has("r3.dll"); };
  const auto quarantined = [&] { return fs::exists(far.at("m1")) + fs::exists(far.at("m2")) +
                                        fs::exists(far.at("r3.vir")); };
  std::vector<std::pair<int, int>> seen;
  flusher.at_volume = flusher.at_folder = [&] { seen.push_back({in_place(), quarantined()}); };
  std::vector<group_result> results;
  finish_group(&results);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 3}, {2, 3}}), seen);
  ASSERT_EQ(3u, results.size());
  for (const group_result& r : results) EXPECT_EQ(RESTORED, r.result) << r.why;
  EXPECT_EQ(dir.at("m2.~1"), results[1].kept);
  const std::map<std::string, std::string> want = {{"m1", "one"}, {"m2", "two"},
                                                   {"m2.~1", "in the way"}, {"r3.dll", "three"},
                                                   {"b4", "four"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(fs::is_empty(far.path));
#ifndef _WIN32
  EXPECT_EQ(1, flusher.volumes);
  EXPECT_EQ(0, flusher.copies);
#endif
}

// A flush of the file system that fails names no file: each copy is then
// flushed on its own, and only the one that fails stays in quarantine, the
// file kept aside for it back under its name.
TEST(Groups, AFailedFlushIsTracedToItsFile) {
  temp_folder dir;
  far_folder far(dir);
  if (far.path.empty()) GTEST_SKIP() << far.why_not;
  far.put("a", "a");
  far.put("b", "bad");
  far.put("c", "c");
  dir.put("b", "in the way");
  test_flusher flusher;
  flusher.volume_fails = true;
  flusher.bad = "bad";
  flusher_in_use using_it(&flusher);
  std::string why, kept;
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(RESTORE_PENDING, start_group_move(far.at(name), dir.at(name), &kept, &why, [] {}));
  std::vector<group_result> results;
  finish_group(&results);
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(RESTORED, results[0].result);
  EXPECT_EQ(RESTORE_FAILED, results[1].result);
  EXPECT_EQ("Input/output error", results[1].why);
  EXPECT_EQ("", results[1].kept);
  EXPECT_EQ(RESTORED, results[2].result);
  EXPECT_EQ(3, flusher.copies);
  const std::map<std::string, std::string> want = {{"a", "a"}, {"b", "in the way"}, {"c", "c"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(fs::exists(far.at("b")));
  EXPECT_FALSE(fs::exists(far.at("a")));
}

#ifndef _WIN32
// A copy that fails in the middle of a group (here a file size limit, as a
// full disk would) fails at once and leaves nothing; the rest of the group
// comes back.
TEST(Groups, ACopyFailsInTheMiddle) {
  temp_folder dir;
  far_folder far(dir);
  if (far.path.empty()) GTEST_SKIP() << far.why_not;
  far.put("a", "a");
  far.put("big", std::string(256 * 1024, 'x'));
  far.put("c", "c");
  std::string why, kept;
  ASSERT_EQ(RESTORE_PENDING, start_group_move(far.at("a"), dir.at("a"), &kept, &why, [] {}));
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const restore_result big = start_group_move(far.at("big"), dir.at("big"), &kept, &why, [] {});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(RESTORE_FAILED, big);
  EXPECT_FALSE(why.empty());
  ASSERT_EQ(RESTORE_PENDING, start_group_move(far.at("c"), dir.at("c"), &kept, &why, [] {}));
  std::vector<group_result> results;
  finish_group(&results);
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(RESTORED, results[0].result);
  EXPECT_EQ(RESTORED, results[1].result);
  const std::map<std::string, std::string> want = {{"a", "a"}, {"c", "c"}};
  EXPECT_EQ(want, snapshot(dir));
  EXPECT_TRUE(fs::exists(far.at("big")));
}
#endif

}  // namespace

// The portable file operations over the real platform layer, on a real
// disk: what each does when it works, and that every refusal leaves the
// files exactly as they were.
#include "file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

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

}  // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform.h"
#include "temp_folder.h"
#include "undo_run.h"

namespace fs = std::filesystem;

namespace {

TEST(TestPath, FoundMissingAndUnknown) {
  temp_folder dir;
  dir.put("file", "x");
  fs::create_directory(dir.path / "folder");
  std::string why;
  EXPECT_EQ(PATH_FOUND, test_path(dir.at("file"), &why));
  EXPECT_EQ(PATH_FOUND, test_path(dir.at("folder"), &why));
  EXPECT_EQ(PATH_MISSING, test_path(dir.at("absent"), &why));
  EXPECT_EQ(PATH_MISSING, test_path(dir.at("absent/file"), &why));
  EXPECT_EQ(PATH_UNKNOWN, test_path(std::string("a\0b", 3), &why));
  EXPECT_FALSE(why.empty());
}

#ifndef _WIN32
TEST(TestPath, LinkLoopIsUnknownNotMissing) {
  temp_folder dir;
  fs::create_directory_symlink("loop", dir.path / "loop");
  std::string why;
  EXPECT_EQ(PATH_UNKNOWN, test_path(dir.at("loop/file"), &why));
  EXPECT_FALSE(why.empty());
}
#endif

TEST(CopyFile, ReplacesTheTarget) {
  temp_folder dir;
  dir.put("from", "new contents");
  dir.put("to", "old contents that are longer");
  ASSERT_EQ(1, copy_file(dir.at("from"), dir.at("to"), nullptr));
  EXPECT_EQ("new contents", dir.get("to"));
  EXPECT_EQ("new contents", dir.get("from"));
}

TEST(CopyFile, FailuresLeaveBothAlone) {
  temp_folder dir;
  dir.put("from", "data");
  fs::create_directory(dir.path / "folder");
  std::string why;
  EXPECT_EQ(0, copy_file(dir.at("absent"), dir.at("to"), &why));
  EXPECT_FALSE(dir.has("to"));
  EXPECT_EQ(0, copy_file(dir.at("from"), dir.at("folder"), &why));
  EXPECT_EQ(0, copy_file(dir.at("from"), dir.at("no/such/folder"), &why));
  EXPECT_EQ("data", dir.get("from"));
}

TEST(RenameFile, NeverReplaces) {
  temp_folder dir;
  dir.put("a.vir", "a");
  dir.put("b.vir", "b");
  dir.put("b.dll", "in the way");
  fs::create_directory(dir.path / "sub");
  std::string why;
  ASSERT_EQ(1, rename_file(dir.at("a.vir"), dir.at("sub/a.dll"), &why)) << why;
  EXPECT_EQ("a", dir.get("sub/a.dll"));
  EXPECT_FALSE(dir.has("a.vir"));
  EXPECT_EQ(0, rename_file(dir.at("b.vir"), dir.at("b.dll"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ("b", dir.get("b.vir"));
  EXPECT_EQ("in the way", dir.get("b.dll"));
  EXPECT_EQ(0, rename_file(dir.at("absent"), dir.at("c"), &why));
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

TEST(MoveBack, ReplacesAFileInTheWay) {
  temp_folder dir;
  dir.put("quarantined", "the file");
  dir.put("original", "something else");
  std::string why;
  ASSERT_NE(0, move_back(dir.at("quarantined"), dir.at("original"), &why)) << why;
  EXPECT_EQ("the file", dir.get("original"));
  EXPECT_FALSE(dir.has("quarantined"));
}

TEST(MoveBack, SameFileIsNeverDestroyed) {
  temp_folder dir;
  dir.put("file", "precious");
  std::string why;
  EXPECT_EQ(0, move_back(dir.at("file"), dir.at("file"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ("precious", dir.get("file"));

  fs::create_hard_link(dir.path / "file", dir.path / "link");
  EXPECT_EQ(0, move_back(dir.at("link"), dir.at("file"), &why));
  EXPECT_EQ("precious", dir.get("file"));
  EXPECT_EQ("precious", dir.get("link"));
}

TEST(MoveBack, FailsWhenTheTargetFolderIsMissing) {
  temp_folder dir;
  dir.put("q", "data");
  std::string why;
  EXPECT_EQ(0, move_back(dir.at("q"), dir.at("gone/file"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ("data", dir.get("q"));
}

}  // namespace

namespace {

// Names in the folder, to see that no temporary file was left behind.
size_t entries_in(const temp_folder& dir) {
  size_t n = 0;
  for (const auto& item : fs::directory_iterator(dir.path)) {
    (void)item;
    ++n;
  }
  return n;
}

TEST(CopyFile, KeepsPermissionsAndModificationTime) {
  temp_folder dir;
  dir.put("from", "data");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir.path / "from", when);
  fs::permissions(dir.path / "from", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(1, copy_file(dir.at("from"), dir.at("to"), nullptr));
  EXPECT_EQ(fs::last_write_time(dir.path / "from"), fs::last_write_time(dir.path / "to"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir.path / "from").permissions(), fs::status(dir.path / "to").permissions());
#endif
  EXPECT_EQ(2u, entries_in(dir));
}

TEST(CopyFile, AFailedCopyLeavesNoTraceAndTheTargetWhole) {
  temp_folder dir;
  dir.put("from", "data");
  fs::create_directory(dir.path / "target");  // cannot be replaced by a file
  std::string why;
  EXPECT_EQ(0, copy_file(dir.at("from"), dir.at("target"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(fs::is_directory(dir.path / "target"));
  EXPECT_EQ(2u, entries_in(dir));
}

TEST(MoveBack, AcrossFileSystems) {
  // Another file system than the temporary folder's, where there is one.
  const fs::path other = "/dev/shm";
  if (!fs::is_directory(other)) GTEST_SKIP() << "no /dev/shm here";
  temp_folder dir;
  const fs::path from = other / ("om_undo_test_" + dir.path.filename().string());
  std::ofstream(from, std::ios::binary) << "travelling";
  dir.put("original", "in the way");
  std::string why;
  ASSERT_NE(0, move_back(from.string(), dir.at("original"), &why)) << why;
  EXPECT_EQ("travelling", dir.get("original"));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(1u, entries_in(dir));
}

}  // namespace

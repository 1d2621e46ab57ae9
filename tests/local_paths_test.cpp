#include "local_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A log written on Windows, read where the system has no drive letters: a
// path on a drive is under the folder --drive gives it, its "\" and "/"
// separating names and its "." and ".." taken as Windows takes them, never
// above that folder; a path on a drive without a folder, or on a share,
// names nothing here. Where the system has drive letters each path is its
// own, but for a drive given a folder.
TEST(LocalPaths, AWindowsPathWhereItIsHere) {
  const drive_folder_list folders = {{'D', "/mnt/d"}, {'E', "share/"}};
  const struct {
    const char* path;
    const char* posix;    // the local path, or "" for none: no folder for its drive here
    const char* windows;  // the same where the system has drive letters
  } cases[] = {
      {"D:\\SHARE\\a.xls", "/mnt/d/SHARE/a.xls", "/mnt/d\\SHARE\\a.xls"},
      {"d:\\SHARE/sub\\a.xls", "/mnt/d/SHARE/sub/a.xls", "/mnt/d\\SHARE\\sub\\a.xls"},
      {"D:a.xls", "/mnt/d/a.xls", "/mnt/d\\a.xls"},  // the drive's current folder: its root
      {"D:\\", "/mnt/d", "/mnt/d"},
      {"D:", "/mnt/d", "/mnt/d"},
      {"D:\\SHARE\\.\\x\\..\\a.xls", "/mnt/d/SHARE/a.xls", "/mnt/d\\SHARE\\a.xls"},
      // No ".." above the drive's root, there or here: the folder given is
      // never left.
      {"D:\\..\\..\\etc\\passwd", "/mnt/d/etc/passwd", "/mnt/d\\etc\\passwd"},
      {"D:\\SHARE\\..\\..\\x", "/mnt/d/x", "/mnt/d\\x"},
      {"D:\\\\SHARE\\\\a", "/mnt/d/SHARE/a", "/mnt/d\\SHARE\\a"},
      {"E:\\a", "share/a", "share/a"},  // a folder's own final separator is kept
      // A drive without a folder, a share: nothing here; the system's own there.
      {"C:\\DATA\\a.xls", "", "C:\\DATA\\a.xls"},
      {"c:a.xls", "", "c:a.xls"},
      {"\\\\SRV1\\SHARE\\a.xls", "", "\\\\SRV1\\SHARE\\a.xls"},
      // Local paths as they are: no drive ("=:" is none), no share.
      {"srv/share/a.xls", "srv/share/a.xls", "srv/share/a.xls"},
      {"/srv/share/../a", "/srv/share/../a", "/srv/share/../a"},
      {"=:\\x", "=:\\x", "=:\\x"},
      {"\\SHARE\\a", "\\SHARE\\a", "\\SHARE\\a"},
      {"//srv/share/a", "//srv/share/a", "//srv/share/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const bool drive_letters : {false, true}) {
      const char* want = drive_letters ? c.windows : c.posix;
      std::string local, why;
      const bool here = local_path(c.path, folders, drive_letters, &local, &why);
      EXPECT_EQ(*want != '\0', here) << why;
      if (*want) {
        EXPECT_EQ(want, local);
      }
    }
  }
  std::string local, why;
  EXPECT_FALSE(local_path("c:\\a", folders, false, &local, &why));
  EXPECT_EQ(
      "a Windows path on drive C:, which is no folder here (--drive C:=FOLDER gives it the "
      "one it is mounted at)",
      why);
  EXPECT_FALSE(local_path("\\\\SRV1\\x", folders, false, &local, &why));
  EXPECT_EQ("a Windows path on a share, which is no folder here", why);
}

}  // namespace

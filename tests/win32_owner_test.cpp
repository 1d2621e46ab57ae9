// Whose a file is on Windows, as the run believes it before it obeys its
// journal or adds to its record. Runs with the Windows build, under wine on
// Linux, where every file is reported as the running user's and no other
// owner can be given (wine takes a new owner and keeps none): the owners a
// planted file would have are tried on the rule itself, and real files are
// looked at as a run of another user would see them.
#include "win32_owner.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform.h"
#include "temp_folder.h"
#include "trusted_file.h"

namespace {

// A SID from its text, freed with it.
struct sid {
  explicit sid(const char* text) { EXPECT_TRUE(ConvertStringSidToSidA(text, &p)) << text; }
  ~sid() { LocalFree(p); }
  sid(const sid&) = delete;
  sid& operator=(const sid&) = delete;
  PSID p = nullptr;
};

const char kUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
const char kNeighbour[] = "S-1-5-21-1004336348-1177238915-682003330-1002";  // of the same machine

TEST(Win32Owner, TheUserAdministratorsAndSystemAlone) {
  const sid user(kUser);
  const struct {
    const char* owner;
    bool trusted;
  } cases[] = {
      {kUser, true},
      {"S-1-5-32-544", true},  // the Administrators group
      {"S-1-5-18", true},      // SYSTEM
      {kNeighbour, false},
      {"S-1-5-21-9-9-9-1001", false},  // the user's number, in another domain
      {"S-1-5-32-545", false},         // Users, which every user is in
      {"S-1-5-32-547", false},         // Power Users
      {"S-1-1-0", false},              // Everyone
      {"S-1-5-11", false},             // Authenticated Users
      {"S-1-5-19", false},             // LOCAL SERVICE
      {"S-1-3-0", false},              // CREATOR OWNER, a placeholder
  };
  for (const auto& c : cases) {
    const sid owner(c.owner);
    EXPECT_EQ(c.trusted, trusted_owner(owner.p, user.p)) << c.owner;
  }
  EXPECT_FALSE(trusted_owner(nullptr, user.p));  // no owner given
  const sid admins("S-1-5-32-544");
  EXPECT_TRUE(trusted_owner(admins.p, nullptr));  // a user the system did not say
}

// A file this process made is the running user's; to a run of another user
// it is someone else's, and a handle that may not read its owner tells
// nothing to believe.
TEST(Win32Owner, ARealFileAsTheRunningUserAndAnotherSeeIt) {
  ASSERT_NE(nullptr, running_user());
  temp_folder dir;
  dir.put("OM_UNDO.RUN", "om_undo journal 1\nlog action.log\nplacing 0 0\n");
  const std::wstring name = (dir.path / "OM_UNDO.RUN").wstring();
  for (const DWORD access : {DWORD{READ_CONTROL}, DWORD{GENERIC_READ}}) {
    HANDLE h =
        CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(owner_trusted(h, running_user()));
    const sid other("S-1-5-21-9-9-9-1001");
    EXPECT_FALSE(owner_trusted(h, other.p));
    CloseHandle(h);
  }
  HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(owner_trusted(h, running_user()));
  CloseHandle(h);
}

// Through the disk as the run uses it: a file of its own is believed, one
// with a second name (a hard link, which would make the run write into a
// file elsewhere) is not, whoever owns it.
TEST(Win32Owner, TheDiskBelievesAFileOfItsOwnAlone) {
  temp_folder dir;
  dir.put("OM_UNDO.LOG", "a record\r\n");
  std::unique_ptr<disk_file> f;
  std::string why;
  ASSERT_EQ(FS_DONE, system_disk().open_append(dir.at("OM_UNDO.LOG"), &f, &why)) << why;
  EXPECT_TRUE(trusted_file(*f, &why)) << why;
  file_info info;
  ASSERT_EQ(FS_DONE, system_disk().stat(dir.at("OM_UNDO.LOG"), false, &info, &why)) << why;
  EXPECT_TRUE(info.owner_trusted);
  f.reset();

  std::filesystem::create_hard_link(dir.path / "OM_UNDO.LOG", dir.path / "elsewhere.txt");
  ASSERT_EQ(FS_DONE, system_disk().open_append(dir.at("OM_UNDO.LOG"), &f, &why)) << why;
  EXPECT_FALSE(trusted_file(*f, &why));
  EXPECT_EQ("it has other names (hard links)", why);
}

}  // namespace

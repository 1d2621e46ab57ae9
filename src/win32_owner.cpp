#include "win32_owner.h"

#include <aclapi.h>

#include <vector>

bool trusted_owner(PSID owner, PSID user) {
  if (!owner || !IsValidSid(owner)) return false;
  return (user && EqualSid(owner, user)) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(owner, WinLocalSystemSid);
}

PSID running_user() {
  // The token's user does not change while the process lives.
  static const std::vector<BYTE> sid = [] {
    std::vector<BYTE> found;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return found;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      PSID s = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
      found.resize(GetLengthSid(s));
      if (!CopySid(static_cast<DWORD>(found.size()), found.data(), s)) found.clear();
    }
    CloseHandle(token);
    return found;
  }();
  return sid.empty() ? nullptr : const_cast<BYTE*>(sid.data());
}

namespace {

// Whether the file system that holds `h` keeps owners and access lists.
bool keeps_owners(HANDLE h) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return true;  // cannot be told: the owner decides
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

}  // namespace

bool owner_trusted(HANDLE h, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD read = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &sd);
  const bool trusted = read == ERROR_SUCCESS && trusted_owner(owner, user);
  if (sd) LocalFree(sd);
  // Asked only of a file that did not pass: most do, in one call.
  return trusted || !keeps_owners(h);
}

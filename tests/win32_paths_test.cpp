// How a log path becomes the path the Windows file functions are given: the
// long form, resolved as the system resolves paths. Runs with the Windows
// build (under wine on Linux).
#include "win32_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The current folders of drives other than the current one: D: has one,
// the others none.
std::wstring drive_folder(wchar_t drive) {
  return drive == L'D' || drive == L'd' ? L"D:\\data" : L"";
}

struct path_case {
  const wchar_t* path;
  const wchar_t* cwd;
  const wchar_t* expected;
};

std::string shown(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

TEST(SystemPath, Table) {
  const wchar_t* here = L"C:\\work\\logs";
  const wchar_t* share = L"\\\\srv\\share\\logs";
  const path_case cases[] = {
      // On a drive.
      {L"C:\\app\\a.exe", here, L"\\\\?\\C:\\app\\a.exe"},
      {L"E:/app/a.exe", here, L"\\\\?\\E:\\app\\a.exe"},
      {L"C:\\\\app//\\a.exe", here, L"\\\\?\\C:\\app\\a.exe"},
      {L"C:\\", here, L"\\\\?\\C:\\"},
      // On a share; ".." stops at the share.
      {L"\\\\srv\\share\\app\\a.exe", here, L"\\\\?\\UNC\\srv\\share\\app\\a.exe"},
      {L"//srv/share/app/a.exe", here, L"\\\\?\\UNC\\srv\\share\\app\\a.exe"},
      {L"\\\\srv\\share\\app\\..\\..\\..\\a.exe", here, L"\\\\?\\UNC\\srv\\share\\a.exe"},
      // Relative to the current folder, on a drive or a share.
      {L"hold\\a.exe", here, L"\\\\?\\C:\\work\\logs\\hold\\a.exe"},
      {L"hold/a.exe", here, L"\\\\?\\C:\\work\\logs\\hold\\a.exe"},
      {L"hold/a.exe", share, L"\\\\?\\UNC\\srv\\share\\logs\\hold\\a.exe"},
      {L"hold/a.exe", L"\\\\?\\C:\\work", L"\\\\?\\C:\\work\\hold\\a.exe"},
      {L".", here, L"\\\\?\\C:\\work\\logs"},
      // "." and "..".
      {L"..\\app\\a.exe", here, L"\\\\?\\C:\\work\\app\\a.exe"},
      {L"./hold/./a.exe", here, L"\\\\?\\C:\\work\\logs\\hold\\a.exe"},
      {L"a/b/../../../../../x", here, L"\\\\?\\C:\\x"},
      {L"C:\\app\\..", here, L"\\\\?\\C:\\"},
      {L"C:\\app\\sub\\..\\", here, L"\\\\?\\C:\\app\\"},
      // From the root of the current folder's drive or share.
      {L"\\app\\a.exe", here, L"\\\\?\\C:\\app\\a.exe"},
      {L"/app/a.exe", share, L"\\\\?\\UNC\\srv\\share\\app\\a.exe"},
      // From a drive's own current folder.
      {L"C:app\\a.exe", here, L"\\\\?\\C:\\work\\logs\\app\\a.exe"},
      {L"d:app/a.exe", here, L"\\\\?\\D:\\data\\app\\a.exe"},
      {L"F:app\\a.exe", here, L"\\\\?\\F:\\app\\a.exe"},
      {L"D:", here, L"\\\\?\\D:\\data"},
      // Dots and blanks the system drops.
      {L"hold.\\a.exe. .", here, L"\\\\?\\C:\\work\\logs\\hold\\a.exe"},
      {L"C:\\app\\. .", here, L"\\\\?\\C:\\app\\"},
      {L"C:\\app\\end. \\", here, L"\\\\?\\C:\\app\\end. \\"},
      // Passed on as they are.
      {L"\\\\?\\C:\\app\\..\\a.exe", here, L"\\\\?\\C:\\app\\..\\a.exe"},
      {L"\\\\?\\UNC\\srv\\share\\a.exe", here, L"\\\\?\\UNC\\srv\\share\\a.exe"},
      {L"\\??\\C:\\a.exe", here, L"\\??\\C:\\a.exe"},
      {L"\\\\.\\COM1", here, L"\\\\.\\COM1"},
      {L"//./pipe/x", here, L"//./pipe/x"},
      {L"hold\\NUL", here, L"hold\\NUL"},
      {L"C:\\app\\com1 .txt", here, L"C:\\app\\com1 .txt"},
      {L"", here, L""},
      {L"hold\\a.exe", L"", L"hold\\a.exe"},
  };
  for (const path_case& c : cases)
    EXPECT_EQ(shown(c.expected), shown(system_path(c.path, c.cwd, drive_folder)))
        << shown(c.path) << " in " << shown(c.cwd);
}

TEST(SystemPath, NoLengthLimit) {
  std::wstring deep;
  for (int i = 0; i < 100; ++i) deep += L"folder/";
  deep += L"a.exe";
  std::wstring expected = L"\\\\?\\C:\\work\\";
  for (int i = 0; i < 100; ++i) expected += L"folder\\";
  expected += L"a.exe";
  EXPECT_EQ(expected, system_path(deep, L"C:\\work", drive_folder));
}

TEST(AnsiText, ConvertsInTheGivenCodePage) {
  std::wstring wide;
  ASSERT_TRUE(to_utf16("M\xFCller.doc", 1252, &wide));
  EXPECT_EQ(L"M\u00FCller.doc", wide);
  ASSERT_TRUE(to_utf16("\x83\x5C.txt", 932, &wide));
  EXPECT_EQ(L"\u30BD.txt", wide);
  ASSERT_TRUE(to_utf16("", 1252, &wide));
  EXPECT_EQ(L"", wide);
}

TEST(AnsiText, LastSeparatorSkipsSecondBytes) {
  const size_t none = std::string::npos;
  EXPECT_EQ(4u, last_separator("hold\\a.exe", 1252));
  EXPECT_EQ(4u, last_separator("hold/a.exe", 932));
  EXPECT_EQ(1u, last_separator("D:a.exe", 1252));
  EXPECT_EQ(none, last_separator("a.exe", 1252));
  // "\x83\x5C" is one character in code page 932; in 1252 it ends in '\'.
  EXPECT_EQ(4u, last_separator("hold\\\x83\x5C.txt", 932));
  EXPECT_EQ(none, last_separator("\x83\x5C", 932));
  EXPECT_EQ(1u, last_separator("\x83\x5C", 1252));
}

}  // namespace

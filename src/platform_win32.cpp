// The platform layer over Win32: the console through its input records, files
// through the "W" functions. Paths arrive as the logs hold them, text in the
// system's ANSI code page; each is turned into UTF-16 and the system's long
// form (win32_paths.h) on its way to the system, so that deep folders work
// and a name leads where the "A" functions led it.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>

#include "messages.h"
#include "platform.h"
#include "win32_console_keys.h"  // <windows.h>, lean and without min/max
#include "win32_owner.h"
#include "win32_paths.h"

namespace {

// An error of the tool's own (bit 29 marks an application's code), carried
// where the system's error goes: a link on the way to a path that is not
// followed (disk.h). Its reason, naming the link, is given where it is met.
const DWORD kUntrustedWay = 0x20000001;

// The system's description of an error, in the system code page, without
// the line end and final period that FormatMessage puts after it.
void set_why(std::string* why, DWORD err) {
  if (!why || err == kUntrustedWay) return;
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           err, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' ||
                   buf[n - 1] == '.'))
    --n;
  if (n > 0)
    why->assign(buf, n);
  else
    *why = "system error " + std::to_string(err);
}

void set_last_why(std::string* why) { set_why(why, GetLastError()); }

// The most one ReadFile or WriteFile call is asked to move. Console writes
// are kept well below the sizes some versions of the console refuse in one
// call; files take anything a DWORD can count.
const DWORD kConsoleChunk = 1 << 15;
const DWORD kFileChunk = 1u << 30;

DWORD chunk(size_t left, DWORD most) { return left < most ? static_cast<DWORD>(left) : most; }

// Stop requests. The console's control handler runs on a thread of its own:
// it sets the flag and the event, which wakes a wait in read_key. When the
// console is closing, the process ends as soon as the handler returns, so
// the handler holds on until run_finished says the files are safe (the
// system ends the process anyway after a few seconds).
std::atomic<bool> stop_requested{false};
HANDLE stop_event = nullptr;      // manual reset, set by a stop request
HANDLE finished_event = nullptr;  // manual reset, set by run_finished

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stop_requested = true;
      if (stop_event) SetEvent(stop_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_requested = true;
      if (stop_event) SetEvent(stop_event);
      if (finished_event) WaitForSingleObject(finished_event, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// Waits until the console has input or a stop is requested. Returns 1 for
// input.
int wait_for_input(HANDLE in) {
  HANDLE waits[2] = {in, stop_event};
  const DWORD count = stop_event ? 2 : 1;
  return WaitForMultipleObjects(count, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// Keys that only change what other keys give: pressed alone they are not a
// key press for the run.
bool is_modifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

// The key code a key-down record stands for: the character as the keyboard
// layout made it (Shift and Caps Lock applied, Ctrl+C as 3, Enter as 13), or
// 0 for keys without one. Alt with a key is a command, not a character; Alt
// together with Ctrl is how AltGr arrives, and that does type characters.
int key_code(const KEY_EVENT_RECORD& k) {
  const DWORD alt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
  const DWORD ctrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  if ((k.dwControlKeyState & alt) && !(k.dwControlKeyState & ctrl)) return 0;
  // Esc by its key: some consoles (wine's) give its record no character.
  if (k.wVirtualKeyCode == VK_ESCAPE) return 27;
  // The record is read as UTF-16: a character beyond ASCII is a key without
  // a one-byte code (its text is echoed, it answers nothing).
  return k.uChar.UnicodeChar < 128 ? k.uChar.UnicodeChar : 0;
}

}  // namespace

int console_key(const INPUT_RECORD& rec, int* key) {
  if (rec.EventType != KEY_EVENT) return 0;  // mouse, focus, resize...
  const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
  if (!k.bKeyDown || is_modifier(k.wVirtualKeyCode)) return 0;
  *key = key_code(k);
  return 1;
}

namespace {

// The console's input, held in the run's mode from the start of the run to
// its end: no echo and no line editing, so that keys typed ahead are kept
// unseen until a question reads them. Ctrl+C stays a break (a stop request)
// while the run works; while a key is awaited it is a key. The console's own
// mode comes back at the end of the run and at exit.
HANDLE console_in = nullptr;
DWORD original_mode = 0;
DWORD held_mode = 0;
std::atomic<bool> holding{false};

void give_back_console() {
  if (holding.exchange(false)) SetConsoleMode(console_in, original_mode);
}

extern "C" void give_back_console_at_exit() { give_back_console(); }

void take_console() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &original_mode)) return;
  held_mode = (original_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)) |
              ENABLE_PROCESSED_INPUT;
  // The input buffer is not flushed: keys typed before the banner are kept.
  if (!SetConsoleMode(in, held_mode)) return;
  console_in = in;
  holding = true;
  atexit(give_back_console_at_exit);
}

int read_console_key(key_press* key) {
  if (!holding) return 0;
  SetConsoleMode(console_in, held_mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
  int ok = 0;
  while (!stop_requested && wait_for_input(console_in)) {
    INPUT_RECORD rec;
    DWORD got = 0;
    int code = 0;
    // As UTF-16: the character typed, whatever the console's input code
    // page, turned into the ANSI code page for the echo, as the logs' names
    // are written in it.
    if (!ReadConsoleInputW(console_in, &rec, 1, &got)) break;
    if (got == 1 && console_key(rec, &code)) {
      key->code = code;
      key->text.clear();
      const WCHAR c = rec.Event.KeyEvent.uChar.UnicodeChar;
      if (code == 0 && c >= 128) {
        char bytes[8];
        const int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
        if (n > 0) key->text.assign(bytes, static_cast<size_t>(n));
      }
      ok = 1;
      break;
    }
  }
  SetConsoleMode(console_in, held_mode);
  return ok;
}

// Text on the console in UTF-16, so that the console shows each character
// whatever its own code page. A surrogate pair is never split.
void write_console_utf16(HANDLE out, const std::wstring& text) {
  const wchar_t* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD n = chunk(left, kConsoleChunk / sizeof(wchar_t));
    if (n < left && IS_HIGH_SURROGATE(p[n - 1])) --n;
    DWORD done = 0;
    if (!WriteConsoleW(out, p, n, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

void write_console(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  // The run's text is in the ANSI code page, like the logs' paths it shows;
  // a console would read bytes in its own (OEM) code page and show other
  // letters. On a console it goes out as the characters it stands for.
  DWORD mode;
  std::wstring wide;
  if (GetConsoleMode(out, &mode) && to_utf16(text, CP_ACP, &wide)) {
    write_console_utf16(out, wide);
    return;
  }
  // Redirected output gets the bytes as they are. WriteFile is unbuffered.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD done = 0;
    if (!WriteFile(out, p, chunk(left, kConsoleChunk), &done, nullptr) || done == 0)
      return;  // the console is gone; the run goes on without it
    p += done;
    left -= done;
  }
}

// Forgets the keys waiting in the console's input. Input that is not a
// console (a pipe, a file) is left alone: nothing is read from it anyway.
void discard_console_input() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (in != INVALID_HANDLE_VALUE && in != nullptr && GetConsoleMode(in, &mode))
    FlushConsoleInputBuffer(in);
}

// Clears the cursor's row of the console's screen, puts the cursor at its
// start and writes `text` there. Output that is not a console gets nothing.
void show_console_in_place(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleScreenBufferInfo(out, &screen))
    return;
  // The cursor first: a console drawn on a terminal (wine's) then clears
  // the row from its start and draws no blanks of its own.
  const COORD start = {0, screen.dwCursorPosition.Y};
  SetConsoleCursorPosition(out, start);
  DWORD done = 0;
  FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(screen.dwSize.X), start, &done);
  if (!text.empty()) write_console(text);
}

class win32_console : public console_io {
 public:
  win32_console() { take_console(); }
  int read_key(key_press* key) override { return read_console_key(key); }
  void write(std::string_view text) override { write_console(text); }
  void show_in_place(std::string_view text) override { show_console_in_place(text); }
  void discard_typed_ahead() override { discard_console_input(); }
};

}  // namespace

void watch_interruptions() {
  stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  finished_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int interrupted() { return stop_requested ? 1 : 0; }

void run_finished() {
  give_back_console();
  if (finished_event) SetEvent(finished_event);
}

console_io& system_console() {
  static win32_console console;
  return console;
}

bool output_is_console() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  return out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode);
}

bool names_ignore_case() { return true; }

void write_output_as_bytes() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

int read_standard_input(std::string* bytes, size_t limit, std::string* why) {
  bytes->clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[1 << 16];
  while (bytes->size() <= limit) {
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) return 1;  // the writer has finished
      set_why(why, err);
      return 0;
    }
    if (n == 0) return 1;
    bytes->append(buf, n);
  }
  return 1;
}

std::string ansi_to_utf8(std::string_view text) {
  if (text.empty()) return "";
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) return std::string(text);  // not the code page's: its bytes as they are
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, &w[0], wide);
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string(text);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
  return out;
}

std::string system_reason_code(const std::string& why) {
  static const struct {
    DWORD err;
    const char* code;
  } codes[] = {
      {ERROR_DISK_FULL, "no-space"},
      {ERROR_HANDLE_DISK_FULL, "no-space"},
      {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, "no-space"},
      {ERROR_ACCESS_DENIED, "access-denied"},
      {ERROR_PRIVILEGE_NOT_HELD, "access-denied"},
      {ERROR_WRITE_PROTECT, "read-only"},
      {ERROR_FILE_NOT_FOUND, "not-found"},
      {ERROR_PATH_NOT_FOUND, "not-found"},
      {ERROR_INVALID_DRIVE, "not-found"},
      {ERROR_FILE_EXISTS, "exists"},
      {ERROR_ALREADY_EXISTS, "exists"},
      {ERROR_DIR_NOT_EMPTY, "exists"},
      {ERROR_FILENAME_EXCED_RANGE, "name-too-long"},
      {ERROR_CANT_RESOLVE_FILENAME, "link-loop"},
      {ERROR_CRC, "io-error"},
      {ERROR_IO_DEVICE, "io-error"},
      {ERROR_READ_FAULT, "io-error"},
      {ERROR_WRITE_FAULT, "io-error"},
      {ERROR_FILE_TOO_LARGE, "too-large"},
      {ERROR_SHARING_VIOLATION, "busy"},
      {ERROR_LOCK_VIOLATION, "busy"},
      {ERROR_BAD_NETPATH, "unavailable"},
      {ERROR_BAD_NET_NAME, "unavailable"},
      {ERROR_NETNAME_DELETED, "unavailable"},
      {ERROR_UNEXP_NET_ERR, "unavailable"},
      {ERROR_NETWORK_UNREACHABLE, "unavailable"},
      {ERROR_SEM_TIMEOUT, "unavailable"},
      {ERROR_NOT_READY, "unavailable"},
      {ERROR_DEV_NOT_EXIST, "unavailable"},
      {ERROR_NOT_SAME_DEVICE, "other-file-system"},
      {ERROR_DIRECTORY, "not-a-file"},
      {ERROR_NOT_ENOUGH_MEMORY, "no-memory"},
      {ERROR_OUTOFMEMORY, "no-memory"},
      {ERROR_TOO_MANY_OPEN_FILES, "too-many-open"},
  };
  // The platform's whys are the system's words for the error, in its own
  // language: the same words, the same error.
  for (const auto& c : codes) {
    std::string text;
    set_why(&text, c.err);
    if (why == text) return c.code;
  }
  return "";
}

namespace {

std::string ansi_of(const wchar_t* w, int size) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, size, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &n) ? ansi_of(name, static_cast<int>(n)) : "";
}

std::string user_name() {
  wchar_t name[257];
  DWORD n = 257;
  // n counts the name's NUL too.
  return GetUserNameW(name, &n) && n > 0 ? ansi_of(name, static_cast<int>(n) - 1) : "";
}

std::string current_folder() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, &w[0]);
  return got > 0 && got < n ? ansi_of(w.data(), static_cast<int>(got)) : "";
}

bool backslash_separates() { return true; }

bool has_drive_letters() { return true; }

// Large pages need a privilege an ordinary user lacks: plain committed
// memory.
// Windows gives a table no huge pages: those need a right that an ordinary
// user does not have.
void* allocate_block(size_t bytes, block_pages) {
  void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!block) throw std::bad_alloc();
  return block;
}

void free_block(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

// Paths are taken apart byte by byte in the ANSI code page: in a double-byte
// one (Japanese, Chinese, Korean) a '\' byte may be the second half of a
// character. A drive ("C:") belongs to the folder.
std::string beside(const std::string& path, const std::string& name) {
  const size_t end = last_separator(path, CP_ACP);
  return end == std::string::npos ? name : path.substr(0, end + 1) + name;
}

std::string folder_of(const std::string& path) {
  const size_t end = last_separator(path, CP_ACP);
  if (end == std::string::npos) return ".";
  std::string folder = path.substr(0, end + 1);
  // The folder without its final separators ("a\\b" is in "a"), but a root
  // keeps its own ("\", "C:\") and a drive its colon ("C:" names the
  // drive's current folder).
  while (folder.back() != ':') {
    const std::string_view rest(folder.data(), folder.size() - 1);
    if (rest.empty() || rest.back() == ':') break;
    // Whether a separator comes before it, not the second byte of a
    // character.
    const bool run = last_separator(rest, CP_ACP) == rest.size() - 1;
    folder.pop_back();
    if (!run) break;
  }
  return folder;
}

namespace {

// The current folder, as the system keeps it.
std::wstring current_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]);
    if (n == 0) return std::wstring();
    const bool fits = n < folder.size();  // else n is the size it needs
    folder.resize(n);
    if (fits) return folder;
  }
}

// The current folder of a drive, which the system keeps for each drive.
std::wstring drive_folder(wchar_t drive) {
  const wchar_t name[] = {drive, L':', L'\0'};
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(name, static_cast<DWORD>(folder.size()), &folder[0], nullptr);
    if (n == 0) return std::wstring();
    const bool fits = n < folder.size();
    folder.resize(n);
    if (fits) return folder;
  }
}

// The most characters a path given to the system may have.
const size_t kLongestPath = 32767;

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// --- Links on the way -------------------------------------------------------
//
// A junction, a symbolic link or a mount point on the way to a path is
// followed only when it and the folder that holds it are owned by this user,
// the Administrators group or SYSTEM (disk.h): anyone else could have made
// it, to send a run with more rights than theirs wherever it points. The
// folders are looked at just before each call, as these functions open no
// path from a folder held open.

// Whether `name` (itself, never what a link there leads to) belongs to this
// user, the Administrators group or SYSTEM, by the rule that believes a
// file of the tool's own (win32_owner.h). An owner that cannot be read
// counts as another's.
bool owned_by_trusted(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool trusted = owner_trusted(h, running_user());
  CloseHandle(h);
  return trusted;
}

// Whether `name`, a reparse point, leads to another place (a junction, a
// symbolic link, a mount point), rather than keeping its data elsewhere (a
// file in the cloud, a deduplicated one). One that cannot be told counts as
// a link.
bool leads_elsewhere(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  FILE_ATTRIBUTE_TAG_INFO tag;
  const bool told = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
  CloseHandle(h);
  return !told || ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                   IsReparseTagNameSurrogate(tag.ReparseTag));
}

// The \\?\ form `name` as a path in the ANSI code page, for a reason.
std::string shown_path(const std::wstring& name) {
  std::wstring plain = name;
  if (plain.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    plain = L"\\" + plain.substr(7);
  else if (plain.compare(0, 4, L"\\\\?\\") == 0)
    plain = plain.substr(4);
  const int n = WideCharToMultiByte(CP_ACP, 0, plain.c_str(), static_cast<int>(plain.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, plain.c_str(), static_cast<int>(plain.size()), &bytes[0], n,
                        nullptr, nullptr);
  return bytes;
}

// Where the names that the way to the \\?\ form `name` passes begin: past
// its drive ("\\?\C:\") or share ("\\?\UNC\server\share\"), or past `cwd`, the
// current folder, for a relative path that stays in it. npos for a form
// that names no such way (a device).
size_t way_starts(const std::wstring& name, const std::wstring& cwd, bool relative) {
  if (relative && !cwd.empty()) {
    const std::wstring start = L"\\\\?\\" + cwd + (cwd.back() == L'\\' ? L"" : L"\\");
    if (name.size() > start.size() &&
        CompareStringOrdinal(name.c_str(), static_cast<int>(start.size()), start.c_str(),
                             static_cast<int>(start.size()), TRUE) == CSTR_EQUAL)
      return start.size();
  }
  if (name.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    const size_t server = name.find(L'\\', 8);
    const size_t share = server == std::wstring::npos ? server : name.find(L'\\', server + 1);
    return share == std::wstring::npos ? share : share + 1;
  }
  if (name.size() >= 7 && name.compare(0, 4, L"\\\\?\\") == 0 && name[5] == L':' &&
      name[6] == L'\\')
    return 7;
  return std::wstring::npos;
}

// Sets *name to `path`, a log path, as the "W" file functions take it,
// once each folder on its way (with `follow_last`, its last name too) is
// known to be no link that may not be followed. False with GetLastError()
// the reason: kUntrustedWay, the link named in *why, for such a link.
bool reach(const std::string& path, bool follow_last, std::wstring* name, std::string* why) {
  std::wstring text;
  if (!to_utf16(path, CP_ACP, &text)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::wstring cwd = current_folder();
  *name = system_path(text, cwd, drive_folder);
  // A path longer than the system takes is refused here, with the error the
  // system gives such a path: some systems would cut it short, naming
  // another file. Callers keep *name until they have read GetLastError:
  // freeing memory in between might change it.
  if (name->size() > kLongestPath) {
    name->clear();
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const bool relative = !text.empty() && text[0] != L'\\' && text[0] != L'/' &&
                        !(text.size() >= 2 && text[1] == L':');
  const size_t from = way_starts(*name, cwd, relative);
  if (from == std::wstring::npos) return true;
  const size_t last = name->find_last_of(L'\\');
  const size_t limit = follow_last ? name->size() : last;
  for (size_t at = from; at <= limit && at < name->size();) {
    size_t end = name->find(L'\\', at);
    if (end == std::wstring::npos) end = name->size();
    if (end > limit) break;
    const std::wstring step = name->substr(0, end);
    const DWORD attrs = GetFileAttributesW(step.c_str());
    // Nothing there, or nothing to be told: the call meets it.
    if (attrs == INVALID_FILE_ATTRIBUTES) break;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && leads_elsewhere(step)) {
      // The folder that holds it: a drive's or a share's root keeps its
      // separator.
      const std::wstring holder =
          name->substr(0, at == way_starts(*name, std::wstring(), false) ? at : at - 1);
      if (!owned_by_trusted(step) || !owned_by_trusted(holder)) {
        if (why) *why = text::untrusted_link(shown_path(step));
        SetLastError(kUntrustedWay);
        return false;
      }
    }
    at = end + 1;
  }
  return true;
}

// Opens `path` with CreateFileW, by way of links that may be followed only.
// *err is the system's answer, read at once: the error (kUntrustedWay, with
// *why, for a link not followed), or on success what CreateFileW said
// (ERROR_ALREADY_EXISTS for a file OPEN_ALWAYS found).
HANDLE open_path(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                 DWORD* err, std::string* why) {
  std::wstring name;
  HANDLE h = reach(path, false, &name, why)
                 ? CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr)
                 : INVALID_HANDLE_VALUE;
  *err = GetLastError();
  return h;
}

// Nothing by that name, or a folder on its way is not there (or is a file).
bool not_found(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY;
}

fs_result failed(DWORD err, std::string* why) {
  set_why(why, err);
  if (err == kUntrustedWay) return FS_UNTRUSTED_WAY;
  if (not_found(err)) return FS_NOT_FOUND;
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return FS_IN_THE_WAY;
  if (err == ERROR_NOT_SAME_DEVICE) return FS_OTHER_DEVICE;
  return FS_FAILED;
}

uint64_t join(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

int64_t ticks(const FILETIME& t) {
  return static_cast<int64_t>(join(t.dwHighDateTime, t.dwLowDateTime));
}

// The kind of file its attributes say it is; a link only when the name
// itself was looked at (`link_itself`), not what it leads to.
file_info::kind_t kind_of(DWORD attrs, bool link_itself) {
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && link_itself) return file_info::LINK;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return file_info::FOLDER;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return file_info::OTHER;
  return file_info::REGULAR;
}

void describe(const BY_HANDLE_FILE_INFORMATION& d, file_info::kind_t kind, file_info* out) {
  *out = file_info();
  out->kind = kind;
  out->id.volume = d.dwVolumeSerialNumber;
  out->id.index = join(d.nFileIndexHigh, d.nFileIndexLow);
  out->size = join(d.nFileSizeHigh, d.nFileSizeLow);
  out->mtime = ticks(d.ftLastWriteTime);
  out->links = d.nNumberOfLinks;
  out->owner_trusted = false;  // until its owner is read
  out->read_only = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// What the open `h` is. A device or a pipe may have nothing more to tell,
// and is nobody's the run believes. The owner is read where `h` may read it
// (READ_CONTROL); a file whose owner cannot be read is not believed.
int describe(HANDLE h, bool link_itself, file_info* out, std::string* why) {
  const bool on_disk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) {
    if (on_disk) return set_last_why(why), 0;
    *out = file_info();
    out->kind = file_info::OTHER;
    out->owner_trusted = false;
    return 1;
  }
  describe(d, on_disk ? kind_of(d.dwFileAttributes, link_itself) : file_info::OTHER, out);
  out->owner_trusted = on_disk && owner_trusted(h, running_user());
  return 1;
}

// Whether the open `h` (opened with FILE_FLAG_OPEN_REPARSE_POINT) is a
// regular file of its own, with *d what the system says of it; otherwise
// *why says what it is (a link called one when `name_links` is set).
bool regular_file(HANDLE h, BY_HANDLE_FILE_INFORMATION* d, bool name_links, std::string* why) {
  if (GetFileType(h) != FILE_TYPE_DISK) {
    if (why) *why = "not a regular file";
    return false;
  }
  if (!GetFileInformationByHandle(h, d)) return set_last_why(why), false;
  if (kind_of(d->dwFileAttributes, true) != file_info::REGULAR) {
    const bool link = (d->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (why) *why = link && name_links ? "a symbolic link, not a regular file" : "not a regular file";
    return false;
  }
  return true;
}

// Whether a failed call to keep a time or an attribute only says that the
// file system keeps no such thing: the copy goes on with what it keeps.
bool not_kept_here(DWORD err) {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED ||
         err == ERROR_INVALID_FUNCTION;
}

// The attributes a copy takes from its source.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Gives `out` the kept attributes among `attributes`, its times left as
// they are. The handle goes on writing after read-only is set: that is
// looked at when a file is opened.
int keep_attributes(HANDLE out, DWORD attributes, std::string* why) {
  FILE_BASIC_INFO basic = {};  // times of 0: left as they are
  basic.FileAttributes = attributes & kKeptAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic) &&
      !not_kept_here(GetLastError()))
    return set_last_why(why), 0;
  return 1;
}

// Gives the copy `out` the times and the attributes of its source `from`.
// Read-only comes last: nothing is changed after it.
int keep_times_and_attributes(HANDLE out, const BY_HANDLE_FILE_INFORMATION& from,
                              std::string* why) {
  if (!SetFileTime(out, &from.ftCreationTime, &from.ftLastAccessTime, &from.ftLastWriteTime) &&
      !not_kept_here(GetLastError()))
    return set_last_why(why), 0;
  return keep_attributes(out, from.dwFileAttributes, why);
}

// Gives `to` the access list of `from` (its own entries and those it
// inherits, and whether it inherits at all), then its owner and its group
// where this user may set them: giving a file to another user takes a
// privilege the run does not ask for. Whatever the system or the file
// system refuses here leaves `to` with what its folder gave it, as any new
// file there has: no failure.
void keep_security(HANDLE from, HANDLE to) {
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(from, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                          DACL_SECURITY_INFORMATION,
                      &owner, &group, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(sd, &control, &revision)) control = 0;
  // The open handle has no right to change them: a second one that has.
  HANDLE h = ReOpenFile(to, WRITE_DAC | WRITE_OWNER, kShareAll, 0);
  if (h == INVALID_HANDLE_VALUE) h = ReOpenFile(to, WRITE_DAC, kShareAll, 0);
  if (h != INVALID_HANDLE_VALUE) {
    const SECURITY_INFORMATION inherits = (control & SE_DACL_PROTECTED)
                                              ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
    SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inherits, nullptr, nullptr,
                    dacl, nullptr);
    if (owner)
      SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                      nullptr);
    if (group)
      SetSecurityInfo(h, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr,
                      nullptr);
    CloseHandle(h);
  }
  LocalFree(sd);
}

// An open file. -1 as a HANDLE is the process itself, so a closed file is
// caught before it reaches the system.
class win32_file : public disk_file {
 public:
  enum rights { READ = 0, WRITE = 1, DELETABLE = 2 };
  // `appends`: every write goes to the end of the file, wherever another
  // writer has left it.
  win32_file(HANDLE h, int granted, bool appends) : h_(h), rights_(granted), appends_(appends) {}
  win32_file(const win32_file&) = delete;
  win32_file& operator=(const win32_file&) = delete;
  ~win32_file() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE handle() const { return h_; }

  bool usable(std::string* why) const {
    if (h_ != INVALID_HANDLE_VALUE) return true;
    set_why(why, ERROR_INVALID_HANDLE);
    return false;
  }

  long read(char* buf, size_t size, std::string* why) override {
    if (!usable(why)) return -1;
    DWORD got = 0;
    if (ReadFile(h_, buf, chunk(size, kFileChunk), &got, nullptr)) return static_cast<long>(got);
    set_last_why(why);
    return -1;
  }

  int write(const char* buf, size_t size, std::string* why) override {
    if (!usable(why)) return 0;
    while (size > 0) {
      // The offset 0xFFFFFFFF:0xFFFFFFFF is the end of the file as it is
      // then, as a handle opened for appending alone would write; such a
      // handle could not cut the file short.
      OVERLAPPED at_end = {};
      at_end.Offset = at_end.OffsetHigh = 0xFFFFFFFF;
      DWORD done = 0;
      if (!WriteFile(h_, buf, chunk(size, kFileChunk), &done, appends_ ? &at_end : nullptr))
        return set_last_why(why), 0;
      if (done == 0) return set_why(why, ERROR_WRITE_FAULT), 0;
      buf += done;
      size -= done;
    }
    return 1;
  }

  int sync(std::string* why) override {
    if (!usable(why)) return 0;
    if (FlushFileBuffers(h_)) return 1;
    return set_last_why(why), 0;
  }

  int info(file_info* out, std::string* why) override {
    return usable(why) ? describe(h_, true, out, why) : 0;
  }

  // No copy by the system between two open files: the bytes go through the
  // run's memory.
  long copy_to(disk_file&, size_t, copy_way, fs_result* how, std::string* why) override {
    set_why(why, ERROR_NOT_SUPPORTED);
    *how = FS_UNSUPPORTED;
    return -1;
  }

  // Windows writes on as it sees fit; nothing to ask.
  void start_writing() override {}

  int set_read_only(bool on, std::string* why) override {
    if (!usable(why)) return 0;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h_, FileBasicInfo, &basic, sizeof basic))
      return set_last_why(why), 0;
    FILE_BASIC_INFO changed = {};  // times of 0: left as they are
    changed.FileAttributes = on ? basic.FileAttributes | FILE_ATTRIBUTE_READONLY
                                : basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (changed.FileAttributes == 0) changed.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(h_, FileBasicInfo, &changed, sizeof changed)) return 1;
    return set_last_why(why), 0;
  }

  /// What the file was when it was opened to be copied; false for any
  /// other open.
  bool opened_as(BY_HANDLE_FILE_INFORMATION* d) const {
    *d = opened_;
    return opened_known_;
  }
  void remember_opened(const BY_HANDLE_FILE_INFORMATION& d) {
    opened_ = d;
    opened_known_ = true;
  }

  int truncate(uint64_t size, std::string* why) override {
    if (!usable(why)) return 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) && SetEndOfFile(h_)) return 1;
    return set_last_why(why), 0;
  }

  // FlushFileBuffers on a volume needs administrator rights: the caller
  // flushes its files one by one.
  int sync_volume(std::string* why) override {
    if (why) *why = "no flush of a whole volume";
    return -1;
  }

  int remove(std::string* why) override {
    if (!usable(why)) return 0;
    if (!(rights_ & DELETABLE)) {
      if (why) *why = "opened without the right to delete it";
      return 0;
    }
    // The name goes when the last handle closes; until then no other open
    // succeeds. A read-only file refuses.
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (SetFileInformationByHandle(h_, FileDispositionInfo, &gone, sizeof gone)) return 1;
    return set_last_why(why), 0;
  }

  int close(std::string* why) override {
    if (!usable(why)) return 0;
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (CloseHandle(h)) return 1;
    return set_last_why(why), 0;
  }

 private:
  HANDLE h_;
  int rights_;
  bool appends_;
  BY_HANDLE_FILE_INFORMATION opened_ = {};
  bool opened_known_ = false;
};

// A log is a regular file of its own, never a link to elsewhere, a device
// or a pipe. Others may go on writing it, as a scanner does, and the run may
// rename it while it is open.
fs_result open_log(const std::string& path, DWORD access, int rights, bool appends,
                   std::unique_ptr<disk_file>* file, std::string* why) {
  DWORD err;
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, to refuse it for what it
  // is rather than with "access denied".
  HANDLE h = open_path(path, access, kShareAll, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, &err, why);
  if (h == INVALID_HANDLE_VALUE) {
    const fs_result r = failed(err, why);
    return r == FS_NOT_FOUND || r == FS_UNTRUSTED_WAY ? r : FS_FAILED;
  }
  BY_HANDLE_FILE_INFORMATION d;
  if (!regular_file(h, &d, true, why)) {
    CloseHandle(h);
    return FS_FAILED;
  }
  *file = std::make_unique<win32_file>(h, rights, appends);
  return FS_DONE;
}

// Both names lead to one file, and they differ in letter case alone: a
// rename between them renames that file, and nothing else is in the way.
bool case_change_only(const std::wstring& from, const std::wstring& to) {
  if (from == to ||
      CompareStringOrdinal(from.c_str(), static_cast<int>(from.size()), to.c_str(),
                           static_cast<int>(to.size()), TRUE) != CSTR_EQUAL)
    return false;
  file_id ids[2];
  const std::wstring* names[2] = {&from, &to};
  for (int i = 0; i < 2; ++i) {
    HANDLE h = CreateFileW(names[i]->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION d;
    const bool ok = GetFileInformationByHandle(h, &d) != 0;
    CloseHandle(h);
    if (!ok) return false;
    ids[i] = {d.dwVolumeSerialNumber, join(d.nFileIndexHigh, d.nFileIndexLow)};
  }
  return ids[0] == ids[1];
}

class win32_disk : public disk {
 public:
  bool writes_from_any_thread() override { return true; }

  fs_result stat(const std::string& path, bool follow, file_info* info,
                 std::string* why) override {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    std::wstring name;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (reach(path, follow, &name, why)) {
      // With the right to read its owner where this user has it; without,
      // the rest is told all the same, and the file is not believed.
      h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                      OPEN_EXISTING, flags, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        flags, nullptr);
    }
    if (h != INVALID_HANDLE_VALUE) {
      const int ok = describe(h, !follow, info, why);
      CloseHandle(h);
      return ok ? FS_DONE : FS_FAILED;
    }
    const DWORD err = GetLastError();
    // A file this user may not open is still listed in its folder, with
    // what the listing tells of it.
    WIN32_FILE_ATTRIBUTE_DATA d;
    if ((err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) &&
        GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &d)) {
      *info = file_info();
      info->kind = kind_of(d.dwFileAttributes, !follow);
      info->size = join(d.nFileSizeHigh, d.nFileSizeLow);
      info->mtime = ticks(d.ftLastWriteTime);
      info->read_only = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
      info->owner_trusted = false;  // its owner cannot be read
      return FS_DONE;
    }
    return failed(err, why);
  }

  int one_name(const std::string& a, const std::string& b, std::string* why) override {
    std::wstring x, y;
    if (!reach(a, false, &x, why) || !reach(b, false, &y, why)) return set_last_why(why), -1;
    return case_change_only(x, y) ? 1 : 0;
  }

  fs_result stored_name(const std::string& path, std::string* name, std::string* why) override {
    std::wstring wide;
    if (!reach(path, false, &wide, why)) return failed(GetLastError(), why);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return failed(GetLastError(), why);
    FindClose(h);
    const int n = WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return set_last_why(why), FS_FAILED;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, &bytes[0], n, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(n - 1));
    *name = bytes;
    return FS_DONE;
  }

  fs_result rename_no_replace(const std::string& from, const std::string& to,
                              std::string* why) override {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target
    // exists; without MOVEFILE_COPY_ALLOWED it fails across volumes. But it
    // renames a file onto another name of its own (its short name, another
    // letter case) as if nothing were there: any name there is in the way.
    std::wstring source, target;
    if (!reach(from, false, &source, why) || !reach(to, false, &target, why))
      return failed(GetLastError(), why);
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
      return failed(ERROR_ALREADY_EXISTS, why);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return FS_DONE;
    return failed(GetLastError(), why);
  }

  fs_result link(const std::string& from, const std::string& to, std::string* why) override {
    std::wstring source, target;
    if (reach(from, false, &source, why) && reach(to, false, &target, why) &&
        CreateHardLinkW(target.c_str(), source.c_str(), nullptr))
      return FS_DONE;
    const DWORD err = GetLastError();
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
        err == ERROR_TOO_MANY_LINKS)
      return set_why(why, err), FS_UNSUPPORTED;
    return failed(err, why);
  }

  // MoveFileEx gives a name another letter case in place, on every file
  // system Windows has.
  fs_result respell(const std::string& from, const std::string& to, std::string* why) override {
    std::wstring source, target;
    if (reach(from, false, &source, why) && reach(to, false, &target, why) &&
        MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return FS_DONE;
    return failed(GetLastError(), why);
  }

  fs_result rename_replace(const std::string& from, const std::string& to,
                           std::string* why) override {
    std::wstring source, target;
    if (reach(from, false, &source, why) && reach(to, false, &target, why) &&
        MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return FS_DONE;
    return failed(GetLastError(), why);
  }

  fs_result create_exclusive(const std::string& path, std::unique_ptr<disk_file>* file,
                             std::string* why) override {
    DWORD err;
    HANDLE h =
        open_path(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &err, why);
    if (h == INVALID_HANDLE_VALUE) return failed(err, why);
    *file = std::make_unique<win32_file>(h, win32_file::WRITE | win32_file::DELETABLE, false);
    return FS_DONE;
  }

  fs_result open_to_copy(const std::string& path, std::unique_ptr<disk_file>* file,
                         std::string* why) override {
    // Others may read it meanwhile, never write it.
    DWORD err;
    HANDLE in = open_path(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, &err,
        why);
    if (in == INVALID_HANDLE_VALUE) {
      const fs_result r = failed(err, why);
      return r == FS_NOT_FOUND || r == FS_UNTRUSTED_WAY ? r : FS_FAILED;
    }
    BY_HANDLE_FILE_INFORMATION d;
    if (!regular_file(in, &d, false, why)) {
      CloseHandle(in);
      return FS_FAILED;
    }
    auto opened = std::make_unique<win32_file>(in, win32_file::READ, false);
    opened->remember_opened(d);
    *file = std::move(opened);
    return FS_DONE;
  }

  int copy_attributes(disk_file& from, disk_file& to, std::string* why) override {
    win32_file* source = dynamic_cast<win32_file*>(&from);
    win32_file* target = dynamic_cast<win32_file*>(&to);
    if (!source || !target) {
      if (why) *why = "not a file of this disk";
      return 0;
    }
    if (!source->usable(why) || !target->usable(why)) return 0;
    // The times it had before it was read.
    BY_HANDLE_FILE_INFORMATION d;
    if (!source->opened_as(&d) && !GetFileInformationByHandle(source->handle(), &d))
      return set_last_why(why), 0;
    return keep_times_and_attributes(target->handle(), d, why);
  }

  fs_result take_attributes(const std::string& from, disk_file& to,
                            std::string* why) override {
    win32_file* target = dynamic_cast<win32_file*>(&to);
    if (!target) {
      if (why) *why = "not a file of this disk";
      return FS_FAILED;
    }
    if (!target->usable(why)) return FS_FAILED;
    // Its security descriptor read too where this user may; its
    // attributes at least.
    DWORD err;
    bool security = true;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE in = open_path(from, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                          flags, &err, why);
    if (in == INVALID_HANDLE_VALUE && err == ERROR_ACCESS_DENIED) {
      security = false;
      in = open_path(from, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, flags, &err, why);
    }
    if (in == INVALID_HANDLE_VALUE) {
      const fs_result r = failed(err, why);
      return r == FS_NOT_FOUND || r == FS_UNTRUSTED_WAY ? r : FS_FAILED;
    }
    BY_HANDLE_FILE_INFORMATION d;
    int ok = regular_file(in, &d, true, why);
    if (ok && security) keep_security(in, target->handle());
    if (ok) ok = keep_attributes(target->handle(), d.dwFileAttributes, why);
    CloseHandle(in);
    return ok ? FS_DONE : FS_FAILED;
  }

  // Windows has no flush of a folder; MOVEFILE_WRITE_THROUGH puts each
  // rename on the disk.
  int sync_folder_of(const std::string&, std::string*) override { return 1; }
  int sync_file_system_of(const std::string&, std::string*) override { return 1; }
  // No flush of a whole volume that this user may call (see sync_volume):
  // each file is flushed on its own, on every file system.
  int takes_file_system_flush(const std::string&, std::string*) override { return 0; }

  int remove(const std::string& path, std::string* why) override {
    std::wstring name;
    if (!reach(path, false, &name, why) || !DeleteFileW(name.c_str())) return set_last_why(why), 0;
    return 1;
  }

  fs_result open_read(const std::string& path, std::unique_ptr<disk_file>* file,
                      std::string* why) override {
    return open_log(path, GENERIC_READ, win32_file::READ, false, file, why);
  }

  fs_result open_append(const std::string& path, std::unique_ptr<disk_file>* file,
                        std::string* why) override {
    // Writing rights in full, as truncate needs them (appending alone
    // cannot cut the file); writes go to the end all the same
    // (win32_file::write). No right to delete: a handle that holds it keeps
    // out every other program that opens the log without sharing deletion,
    // the scanner among them.
    return open_log(path, GENERIC_READ | GENERIC_WRITE, win32_file::WRITE, true, file, why);
  }

  fs_result lock(const std::string& path, std::unique_ptr<disk_file>* file, bool* created,
                 std::string* why) override {
    // Shared for reading alone: while this handle is open, no other run
    // opens it to write.
    DWORD err;
    HANDLE h = open_path(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &err, why);
    if (h == INVALID_HANDLE_VALUE) {
      if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        return set_why(why, err), FS_IN_THE_WAY;
      const fs_result r = failed(err, why);
      return r == FS_NOT_FOUND || r == FS_UNTRUSTED_WAY ? r : FS_FAILED;
    }
    *created = err != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION d;
    if (!regular_file(h, &d, true, why)) {
      CloseHandle(h);
      return FS_FAILED;
    }
    *file = std::make_unique<win32_file>(h, win32_file::WRITE | win32_file::DELETABLE, false);
    return FS_DONE;
  }

  fs_result held(const std::string& path, std::string* why) override {
    // A run's handle writes and shares reading alone: a handle that will not
    // share writing cannot be had while it is open.
    DWORD err;
    HANDLE h = open_path(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, &err, why);
    if (h == INVALID_HANDLE_VALUE) {
      if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        return set_why(why, err), FS_IN_THE_WAY;
      const fs_result r = failed(err, why);
      return r == FS_NOT_FOUND ? r : FS_FAILED;
    }
    CloseHandle(h);
    return FS_DONE;
  }

  bool stop_requested() override { return ::stop_requested; }
  void pause(unsigned milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

disk& system_disk() {
  static win32_disk d;
  return d;
}

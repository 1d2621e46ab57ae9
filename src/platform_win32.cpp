// The platform layer over Win32: the console through its input records, files
// through the "W" functions. Paths arrive as the logs hold them, text in the
// system's ANSI code page; each is turned into UTF-16 and the system's long
// form (win32_paths.h) on its way to the system, so that deep folders work
// and a name leads where the "A" functions led it.
#include "platform.h"
#include "win32_console_keys.h"  // <windows.h>, lean and without min/max
#include "win32_paths.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

// The system's description of an error, in the system code page, without
// the line end and final period that FormatMessage puts after it.
void set_why(std::string* why, DWORD err) {
  if (!why) return;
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

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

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

class win32_console : public console_io {
 public:
  win32_console() { take_console(); }
  int read_key(key_press* key) override { return read_console_key(key); }
  void write(std::string_view text) override { write_console(text); }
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

// Sets *name to a log path as the "W" file functions take it. A path longer
// than the system takes is refused here, with the error the system gives
// such a path: some systems would cut it short, naming another file.
// Callers keep *name until they have read GetLastError: freeing memory in
// between might change it.
bool system_name(const std::string& path, std::wstring* name) {
  std::wstring text;
  if (to_utf16(path, CP_ACP, &text)) {
    *name = system_path(text, current_folder(), drive_folder);
    if (name->size() <= kLongestPath) return true;
  }
  name->clear();
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

bool not_found(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

fs_result failed(std::string* why, DWORD err) {
  set_why(why, err);
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return FS_IN_THE_WAY;
  if (err == ERROR_NOT_SAME_DEVICE) return FS_OTHER_DEVICE;
  return FS_FAILED;
}

// Makes the data of a finished copy reach the disk. A read-only copy (the
// source was read-only) is opened for writing by lifting the attribute for
// that moment.
int flush_file(const std::wstring& path, std::string* why) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return set_last_why(why), 0;
  const bool read_only = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only && !SetFileAttributesW(path.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}))
    return set_last_why(why), 0;
  int ok = 0;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_last_why(why);
  } else {
    ok = FlushFileBuffers(h) ? 1 : 0;
    if (!ok) set_last_why(why);
    CloseHandle(h);
  }
  if (read_only && !SetFileAttributesW(path.c_str(), attrs) && ok) {
    set_last_why(why);
    ok = 0;
  }
  return ok;
}

// Removes a file this run created, read-only or not.
void remove_own_file(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

}  // namespace

// Large pages need a privilege an ordinary user lacks: plain committed
// memory.
void* allocate_block(size_t bytes) {
  void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!block) throw std::bad_alloc();
  return block;
}

void free_block(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

uint64_t file_size(const std::string& path) {
  std::wstring name;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!system_name(path, &name) ||
      !GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
    return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

path_state stat_path(const std::string& path, std::string* why) {
  std::wstring name;
  const DWORD attrs =
      system_name(path, &name) ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attrs != INVALID_FILE_ATTRIBUTES)
    return attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                    FILE_ATTRIBUTE_REPARSE_POINT)
               ? PATH_OTHER
               : PATH_FILE;
  const DWORD err = GetLastError();
  set_why(why, err);
  // Only "file not found" says the file is not there: its folder is. So
  // does a file standing where a folder of the path should be. A folder that
  // is not found (an unmapped drive letter, a share that went away), a bad
  // network path or a refused access say nothing about the file.
  if (err == ERROR_FILE_NOT_FOUND) return PATH_MISSING;
  if (err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY) {
    const size_t end = name.find_last_of(L"/\\");
    if (end != std::wstring::npos && end > 0) {
      const DWORD folder = GetFileAttributesW(name.substr(0, end).c_str());
      if (folder != INVALID_FILE_ATTRIBUTES && !(folder & FILE_ATTRIBUTE_DIRECTORY))
        return PATH_MISSING;
    }
  }
  return PATH_UNKNOWN;
}

fs_result rename_no_replace(const std::string& from, const std::string& to, std::string* why) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target
  // exists; without MOVEFILE_COPY_ALLOWED it fails across volumes, which
  // the caller handles.
  // A name that leads to `from` itself (another letter case) would let the
  // move succeed and only rename the file: anything there is in the way.
  std::wstring source, target;
  if (!system_name(from, &source) || !system_name(to, &target))
    return failed(why, GetLastError());
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
    return failed(why, ERROR_ALREADY_EXISTS);
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return FS_DONE;
  return failed(why, GetLastError());
}

fs_result rename_replace(const std::string& from, const std::string& to, std::string* why) {
  std::wstring source, target;
  if (system_name(from, &source) && system_name(to, &target) &&
      MoveFileExW(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FS_DONE;
  const DWORD err = GetLastError();
  set_why(why, err);
  return err == ERROR_NOT_SAME_DEVICE ? FS_OTHER_DEVICE : FS_FAILED;
}

namespace {

// Asks CopyFileEx to give up as soon as a stop is requested.
DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID) {
  return stop_requested ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

}  // namespace

namespace {

// Copies `from` into the new file `to`; with `flush` set, on the disk when
// this returns.
fs_result copy_into_new(const std::string& from, const std::string& to, bool flush,
                        std::string* why) {
  std::wstring source, target;
  const DWORD attrs = system_name(from, &source) && system_name(to, &target)
                          ? GetFileAttributesW(source.c_str())
                          : INVALID_FILE_ATTRIBUTES;
  if (attrs == INVALID_FILE_ATTRIBUTES) return failed(why, GetLastError());
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (why) *why = "not a regular file";
    return FS_FAILED;
  }
  // CopyFile takes the attributes and the modification time along; it never
  // overwrites, so a name in use is simply reported.
  if (!CopyFileExW(source.c_str(), target.c_str(), copy_progress, nullptr, nullptr,
                   COPY_FILE_FAIL_IF_EXISTS)) {
    const DWORD err = GetLastError();
    // A copy that failed part way (a full disk, a quota) may leave what it
    // wrote; the name was free, so nothing else is lost.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) remove_own_file(target);
    if (err == ERROR_REQUEST_ABORTED && why) {
      *why = "stopped by a stop request";
      return FS_FAILED;
    }
    return failed(why, err);
  }
  if (!flush || flush_file(target, why)) return FS_DONE;
  remove_own_file(target);
  return FS_FAILED;
}

}  // namespace

fs_result copy_to_new(const std::string& from, const std::string& to, std::string* why) {
  return copy_into_new(from, to, true, why);
}

// Windows has no flush of a whole volume that an ordinary user may call
// (FlushFileBuffers on a volume needs administrator rights), so a group's
// copies are flushed one by one, each as a single copy is.
fs_result copy_to_new_unflushed(const std::string& from, const std::string& to,
                                pending_copy* copy, std::string* why) {
  const fs_result r = copy_into_new(from, to, false, why);
  std::wstring target;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (r == FS_DONE && system_name(to, &target) &&
      GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data))
    copy->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return r;
}

int flush_volume(const pending_copy&, std::string*) { return -1; }

int flush_copy(const pending_copy&, const std::string& path, std::string* why) {
  std::wstring name;
  if (!system_name(path, &name)) return set_last_why(why), 0;
  return flush_file(name, why);
}

void close_copy(pending_copy*) {}

// Both names lead to one file when they share the volume and the file index
// (hard links, other spellings, other letter case, a share of a local
// folder).
int same_file(const std::string& from, const std::string& to, bool* same, std::string* why) {
  *same = false;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::wstring source, target;
  HANDLE a = system_name(from, &source)
                 ? CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                 : INVALID_HANDLE_VALUE;
  if (a == INVALID_HANDLE_VALUE) return set_last_why(why), 0;
  HANDLE b = system_name(to, &target)
                 ? CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                 : INVALID_HANDLE_VALUE;
  int ok = 1;
  if (b != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) {
      set_last_why(why);
      ok = 0;
    } else {
      *same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
              ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    CloseHandle(b);
  }
  CloseHandle(a);
  return ok;
}

int delete_file(const std::string& path, std::string* why) {
  std::wstring name;
  if (!system_name(path, &name) || !DeleteFileW(name.c_str())) return set_last_why(why), 0;
  // Some file systems (network redirectors, emulation layers) remove a file
  // only when its last handle closes and report a refusal then, after
  // DeleteFile has said yes. A file still to be found under its name has not
  // been deleted: the quarantined copy and its entry must not part ways.
  // (A delete that is merely pending answers "access denied" here.)
  if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;
  set_why(why, ERROR_ACCESS_DENIED);
  return 0;
}

std::string beside(const std::string& path, const std::string& name) {
  // Byte by byte in the ANSI code page: in a double-byte one (Japanese,
  // Chinese, Korean) a '\' byte may be the second half of a character.
  const size_t end = last_separator(path, CP_ACP);
  return end == std::string::npos ? name : path.substr(0, end + 1) + name;
}

// MOVEFILE_WRITE_THROUGH already puts each rename on the disk.
void sync_folder_of(const std::string&) {}

os_file::~os_file() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

namespace {

// A log is a regular file of its own, never a link to elsewhere. Others may
// go on writing it, as a scanner does, and the run may rename it while it
// is open.
HANDLE open_log_file(const std::string& path, DWORD access, DWORD disposition, std::string* why) {
  std::wstring name;
  HANDLE h = system_name(path, &name)
                 ? CreateFileW(name.c_str(), access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               disposition, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                 : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    set_last_why(why);
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    if (why) *why = "not a regular file";
    SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

open_result os_file::open_read(const std::string& path, std::string* why) {
  HANDLE h = open_log_file(path, GENERIC_READ, OPEN_EXISTING, why);
  if (h == INVALID_HANDLE_VALUE) return not_found(GetLastError()) ? OPEN_NOT_FOUND : OPEN_FAILED;
  handle_ = reinterpret_cast<intptr_t>(h);
  return OPENED;
}

int os_file::open_append(const std::string& path, std::string* why) {
  // With FILE_APPEND_DATA alone every write goes to the end of the file,
  // wherever another writer has left it.
  HANDLE h = open_log_file(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, why);
  if (h == INVALID_HANDLE_VALUE) return 0;
  handle_ = reinterpret_cast<intptr_t>(h);
  return 1;
}

int os_file::create(const std::string& path, std::string* why) {
  HANDLE h = open_log_file(path, GENERIC_WRITE, CREATE_ALWAYS, why);
  if (h == INVALID_HANDLE_VALUE) return 0;
  handle_ = reinterpret_cast<intptr_t>(h);
  return 1;
}

// -1 as a HANDLE is the process itself, so a closed file is caught before
// it reaches the system.

long os_file::read(char* buf, size_t size, std::string* why) {
  if (handle_ == -1) return set_why(why, ERROR_INVALID_HANDLE), -1;
  DWORD got = 0;
  if (ReadFile(as_handle(handle_), buf, chunk(size, kFileChunk), &got, nullptr))
    return static_cast<long>(got);
  const DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE) return 0;  // the writer of a pipe has closed it
  set_why(why, err);
  return -1;
}

int os_file::write(const char* buf, size_t size, std::string* why) {
  if (handle_ == -1) return set_why(why, ERROR_INVALID_HANDLE), 0;
  while (size > 0) {
    DWORD done = 0;
    if (!WriteFile(as_handle(handle_), buf, chunk(size, kFileChunk), &done, nullptr))
      return set_last_why(why), 0;
    buf += done;
    size -= done;
  }
  return 1;
}

int os_file::sync(std::string* why) {
  if (handle_ == -1) return set_why(why, ERROR_INVALID_HANDLE), 0;
  if (FlushFileBuffers(as_handle(handle_))) return 1;
  set_last_why(why);
  return 0;
}

int os_file::close(std::string* why) {
  if (handle_ == -1) return set_why(why, ERROR_INVALID_HANDLE), 0;
  HANDLE h = as_handle(handle_);
  handle_ = -1;
  if (CloseHandle(h)) return 1;
  set_last_why(why);
  return 0;
}

run_marker::~run_marker() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

run_marker::result run_marker::acquire(const std::string& path, std::string* left,
                                       std::string* why) {
  // No sharing at all: while this handle is open, no other run opens it.
  std::wstring name;
  HANDLE h = system_name(path, &name)
                 ? CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                 : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return BUSY;
    return set_why(why, err), FAILED;
  }
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  left->clear();
  char buf[256];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) left->append(buf, got);
  said_ = end_ = left->size();
  if (created) FlushFileBuffers(h);
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return HELD;
}

int run_marker::write(const std::string& text, std::string* why) {
  HANDLE h = as_handle(handle_);
  DWORD done = 0;
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h) ||
      !WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
      done != text.size() || !FlushFileBuffers(h))
    return set_last_why(why), 0;
  said_ = end_ = text.size();
  return 1;
}

namespace {

bool seek_to(HANDLE h, uint64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(at);
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

void run_marker::note(const std::string& line) {
  HANDLE h = as_handle(handle_);
  DWORD done = 0;
  if (seek_to(h, end_) && WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr))
    end_ += done;
}

void run_marker::forget_notes() {
  HANDLE h = as_handle(handle_);
  if (end_ != said_ && seek_to(h, said_) && SetEndOfFile(h)) end_ = said_;
}

int run_marker::remove(std::string* why) {
  CloseHandle(as_handle(handle_));
  handle_ = -1;
  std::wstring name;
  if (system_name(path_, &name) && DeleteFileW(name.c_str())) return 1;
  set_last_why(why);
  return 0;
}

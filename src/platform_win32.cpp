// The platform layer over Win32: the console through its input records, files
// through the 8-bit (system code page) "A" functions, so that paths are used
// exactly as the logs hold them.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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
  if (n > 0) {
    why->assign(buf, n);
  } else {
    *why = "system error " + std::to_string(err);
  }
}

void set_last_why(std::string* why) { set_why(why, GetLastError()); }

// A path with a NUL inside cannot be handed to the system as it stands;
// cutting it there would name another file.
bool usable_path(const std::string& path, std::string* why) {
  if (path.find('\0') == std::string::npos) return true;
  set_why(why, ERROR_INVALID_NAME);
  return false;
}

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The most one ReadFile or WriteFile call is asked to move. Console writes
// are kept well below the sizes some versions of the console refuse in one
// call; files take anything a DWORD can count.
const DWORD kConsoleChunk = 1 << 15;
const DWORD kFileChunk = 1u << 30;

DWORD chunk(size_t left, DWORD most) { return left < most ? static_cast<DWORD>(left) : most; }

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
  return static_cast<unsigned char>(k.uChar.AsciiChar);
}

class win32_console : public console_io {
 public:
  int read_key(int* key) override { return ::read_key(key); }
  void write(std::string_view text) override { console_write(text); }
};

}  // namespace

int read_key(int* key) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &saved)) return 0;
  // No echo, no line editing, and Ctrl+C as a key rather than a break. The
  // input buffer is not flushed: keys typed ahead of the question are kept.
  const DWORD raw = saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                ENABLE_PROCESSED_INPUT);
  if (!SetConsoleMode(in, raw)) return 0;

  int ok = 0;
  for (;;) {
    INPUT_RECORD rec;
    DWORD got = 0;
    if (!ReadConsoleInputA(in, &rec, 1, &got)) break;
    if (got != 1 || rec.EventType != KEY_EVENT) continue;  // mouse, focus, resize...
    const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
    if (!k.bKeyDown || is_modifier(k.wVirtualKeyCode)) continue;
    *key = key_code(k);
    ok = 1;
    break;
  }

  SetConsoleMode(in, saved);
  return ok;
}

void console_write(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  // WriteFile is unbuffered: on a console it writes like WriteConsoleA, and
  // redirected output gets the same bytes.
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

console_io& system_console() {
  static win32_console console;
  return console;
}

path_state test_path(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return PATH_UNKNOWN;
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return PATH_FOUND;
  const DWORD err = GetLastError();
  set_why(why, err);
  // Only "not found" answers say the file is not there. A bad network path,
  // a missing share or a refused access say nothing about the file itself.
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? PATH_MISSING
                                                                     : PATH_UNKNOWN;
}

namespace {

// Whether both names lead to one file: same volume, same file index (hard
// links, other spellings, other letter case, a share of a local folder). A
// target that cannot be opened is not the source.
int same_file(const std::string& from, const std::string& to, std::string* why, bool* same) {
  *same = false;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE a = CreateFileA(from.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (a == INVALID_HANDLE_VALUE) return set_last_why(why), 0;
  HANDLE b = CreateFileA(to.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

}  // namespace

int copy_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
  // Copying a file onto itself would truncate it first.
  bool same;
  if (!same_file(from, to, why, &same)) return 0;
  if (same) {
    if (why) *why = "the source and the target are the same file";
    return 0;
  }
  if (CopyFileA(from.c_str(), to.c_str(), FALSE)) return 1;
  set_last_why(why);
  return 0;
}

int delete_file(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  if (DeleteFileA(path.c_str())) return 1;
  set_last_why(why);
  return 0;
}

int rename_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists;
  // MOVEFILE_COPY_ALLOWED lets a file go to another volume.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED)) return 1;
  set_last_why(why);
  return 0;
}

os_file::~os_file() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

int os_file::open_read(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  // Others may go on writing the file, as a scanner does with its log.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return set_last_why(why), 0;
  handle_ = reinterpret_cast<intptr_t>(h);
  return 1;
}

int os_file::open_append(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  // With FILE_APPEND_DATA alone every write goes to the end of the file,
  // wherever another writer has left it.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return set_last_why(why), 0;
  handle_ = reinterpret_cast<intptr_t>(h);
  return 1;
}

long os_file::read(char* buf, size_t size, std::string* why) {
  // -1 as a HANDLE is the process itself, so a closed file is caught here.
  if (handle_ == -1) return set_why(why, ERROR_INVALID_HANDLE), -1;
  DWORD got = 0;
  if (ReadFile(as_handle(handle_), buf, chunk(size, kFileChunk), &got, nullptr)) return static_cast<long>(got);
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

int os_file::close(std::string* why) {
  if (handle_ == -1) return set_why(why, ERROR_INVALID_HANDLE), 0;
  HANDLE h = as_handle(handle_);
  handle_ = -1;
  if (CloseHandle(h)) return 1;
  set_last_why(why);
  return 0;
}

// The platform layer over POSIX: a terminal through termios, files through
// the plain system calls.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

void set_why(std::string* why, int err) {
  if (why) *why = strerror(err);
}

// A path with a NUL inside cannot be handed to the system as it stands;
// cutting it there would name another file.
bool usable_path(const std::string& path, std::string* why) {
  if (path.find('\0') == std::string::npos) return true;
  set_why(why, EINVAL);
  return false;
}

// Waits up to `ms` milliseconds for a byte on standard input. Returns the
// byte, or -1 when none came.
int next_byte_within(int ms) {
  pollfd p = {0, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, ms);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  unsigned char c;
  ssize_t n;
  do n = ::read(0, &c, 1);
  while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

// How long the rest of an escape sequence may take to arrive. A terminal
// sends a sequence in one write, so a few tens of milliseconds tell a lone
// Esc press from the start of a cursor or function key.
const int kSequenceGapMs = 40;

// Reads the rest of a sequence that began with ESC. Returns 27 for a lone
// Esc, 0 for a key that has no character (cursor, function and Alt keys).
int finish_escape() {
  int c = next_byte_within(kSequenceGapMs);
  if (c < 0) return 27;
  if (c == 'O') {  // SS3: ESC O and one final byte (Home, End, F1 to F4)
    next_byte_within(kSequenceGapMs);
    return 0;
  }
  if (c != '[') return 0;  // Alt with a key: ESC and that key
  // CSI: parameter and intermediate bytes, then a final byte in @ to ~. The
  // Linux console's F1 to F5 are ESC [ [ and one letter.
  c = next_byte_within(kSequenceGapMs);
  if (c == '[') {
    next_byte_within(kSequenceGapMs);
    return 0;
  }
  while (c >= 0x20 && c < 0x40) c = next_byte_within(kSequenceGapMs);
  return 0;
}

class posix_console : public console_io {
 public:
  int read_key(int* key) override { return ::read_key(key); }
  void write(std::string_view text) override { console_write(text); }
};

}  // namespace

int read_key(int* key) {
  termios saved;
  if (!isatty(0) || tcgetattr(0, &saved) != 0) return 0;
  termios raw = saved;
  // No echo, no line editing, no signals from Ctrl+C, no CR to LF: the key
  // arrives as the byte it is.
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, never TCSAFLUSH: keys typed ahead of the question are kept.
  if (tcsetattr(0, TCSANOW, &raw) != 0) return 0;

  unsigned char c = 0;
  ssize_t n;
  do n = ::read(0, &c, 1);
  while (n < 0 && errno == EINTR);
  int ok = n == 1;
  if (ok) *key = c == 27 ? finish_escape() : c;

  tcsetattr(0, TCSANOW, &saved);
  return ok;
}

void console_write(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the console is gone; the run goes on without it
    p += n;
    left -= static_cast<size_t>(n);
  }
}

console_io& system_console() {
  static posix_console console;
  return console;
}

path_state test_path(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return PATH_UNKNOWN;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return PATH_FOUND;
  const int err = errno;
  set_why(why, err);
  return err == ENOENT || err == ENOTDIR ? PATH_MISSING : PATH_UNKNOWN;
}

int copy_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return set_why(why, errno), 0;
  struct stat in_st, out_st;
  if (fstat(in, &in_st) != 0) {
    set_why(why, errno);
    close(in);
    return 0;
  }
  // Opened without O_TRUNC: if both names lead to one file, truncating the
  // target would destroy the source.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, in_st.st_mode & 07777);
  if (out < 0) {
    set_why(why, errno);
    close(in);
    return 0;
  }
  int ok = 0;
  if (fstat(out, &out_st) != 0) {
    set_why(why, errno);
  } else if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    if (why) *why = "the source and the target are the same file";
  } else if (ftruncate(out, 0) != 0) {
    set_why(why, errno);
  } else {
    ok = 1;
    static char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        set_why(why, errno);
        ok = 0;
        break;
      }
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          set_why(why, errno);
          ok = 0;
          break;
        }
        done += w;
      }
      if (!ok) break;
    }
  }
  if (close(out) != 0 && ok) {
    set_why(why, errno);
    ok = 0;
  }
  close(in);
  return ok;
}

int delete_file(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  if (unlink(path.c_str()) == 0) return 1;
  set_why(why, errno);
  return 0;
}

int rename_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
#ifdef SYS_renameat2
  const unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kNoReplace) == 0)
    return 1;
  if (errno != ENOSYS && errno != EINVAL) return set_why(why, errno), 0;
#endif
  // No atomic rename without replacement on this file system: a hard link
  // fails when the target exists, and the old name is then removed.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return 1;
    const int err = errno;
    unlink(to.c_str());
    return set_why(why, err), 0;
  }
  if (errno == EEXIST || (errno != EPERM && errno != EMLINK)) return set_why(why, errno), 0;
  // Folders and file systems without hard links: check, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return set_why(why, EEXIST), 0;
  if (rename(from.c_str(), to.c_str()) == 0) return 1;
  set_why(why, errno);
  return 0;
}

os_file::~os_file() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

int os_file::open_read(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return set_why(why, errno), 0;
  handle_ = fd;
  return 1;
}

int os_file::open_append(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return set_why(why, errno), 0;
  handle_ = fd;
  return 1;
}

long os_file::read(char* buf, size_t size, std::string* why) {
  ssize_t n;
  do n = ::read(static_cast<int>(handle_), buf, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) set_why(why, errno);
  return static_cast<long>(n);
}

int os_file::write(const char* buf, size_t size, std::string* why) {
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return set_why(why, errno), 0;
    buf += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}

int os_file::close(std::string* why) {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) == 0) return 1;
  set_why(why, errno);
  return 0;
}

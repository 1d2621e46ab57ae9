// The platform layer over POSIX: a terminal through termios, files through
// the plain system calls.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// Set by SIGTERM, SIGHUP and SIGINT. The run looks at it between two files
// and ends as if Q had been answered; a wait for a key ends at once through
// the pipe, which the handler writes to.
volatile sig_atomic_t stop_requested = 0;
int wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const int saved = errno;
  stop_requested = 1;
  if (wake_pipe[1] >= 0) {
    const char c = 1;
    if (::write(wake_pipe[1], &c, 1) < 0) {
      // Full pipe: a wake-up is already waiting.
    }
  }
  errno = saved;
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

  // Waits for the key or for a stop request, whichever comes first.
  int ok = 0;
  unsigned char c = 0;
  while (!stop_requested) {
    pollfd p[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    if (poll(p, wake_pipe[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n;
    do n = ::read(0, &c, 1);
    while (n < 0 && errno == EINTR);
    ok = n == 1;
    break;
  }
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

void watch_interruptions() {
  if (pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait in progress comes back
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  // A console that went away makes writes fail; they must not end the run.
  signal(SIGPIPE, SIG_IGN);
}

int interrupted() { return stop_requested != 0; }

void run_finished() {}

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

namespace {

// Copies every byte from `in` to `out`, by the kernel where it can.
int copy_bytes(int in, int out, std::string* why) {
  bool kernel_copy = true;
  for (;;) {
    ssize_t n;
    if (kernel_copy) {
      n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                    errno == EOPNOTSUPP)) {
        kernel_copy = false;  // not between these two: copy through a buffer
        continue;
      }
    } else {
      static char buf[1 << 16];
      n = ::read(in, buf, sizeof buf);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return set_why(why, errno), 0;
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return set_why(why, errno), 0;
    if (n == 0) return 1;
  }
}

// The folder a path names its file in, for the temporary copy beside it.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in `folder` survive a power cut.
void sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int copy_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return set_why(why, errno), 0;
  struct stat in_st, to_st;
  if (fstat(in, &in_st) != 0) {
    set_why(why, errno);
    close(in);
    return 0;
  }
  if (stat(to.c_str(), &to_st) == 0 && same_file(in_st, to_st)) {
    // Replacing a file by itself would destroy it.
    if (why) *why = "the source and the target are the same file";
    close(in);
    return 0;
  }
  // The copy goes into a temporary file beside the target and replaces it
  // only once it is complete and on the disk: a copy that fails half-way
  // (a full disk, a size limit) leaves the file in the way as it was.
  std::string temp = to + ".om_undo-XXXXXX";
  const int out = mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) {
    set_why(why, errno);
    close(in);
    return 0;
  }
  const timespec times[2] = {in_st.st_atim, in_st.st_mtim};
  int ok = copy_bytes(in, out, why);
  if (ok && (fchmod(out, in_st.st_mode & 07777) != 0 || futimens(out, times) != 0 ||
             fsync(out) != 0)) {
    set_why(why, errno);
    ok = 0;
  }
  if (close(out) != 0 && ok) {
    set_why(why, errno);
    ok = 0;
  }
  close(in);
  if (ok && rename(temp.c_str(), to.c_str()) != 0) {
    set_why(why, errno);
    ok = 0;
  }
  if (!ok) {
    unlink(temp.c_str());
    return 0;
  }
  sync_folder(folder_of(to));
  return 1;
}

namespace {

// rename(2) that fails with EEXIST rather than replace what is in the way.
// Fails with ENOSYS or EINVAL where the kernel or the file system has no
// such rename.
int rename_no_replace(const char* from, const char* to) {
#ifdef SYS_renameat2
  const unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kNoReplace));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

int move_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
  // Nothing in the way, the usual case: one rename that cannot replace
  // anything, so it cannot meet another name of the same file either.
  if (rename_no_replace(from.c_str(), to.c_str()) == 0) return 1;
  if (errno != EEXIST && errno != EXDEV && errno != ENOSYS && errno != EINVAL)
    return set_why(why, errno), 0;
  struct stat from_st, to_st;
  if (lstat(from.c_str(), &from_st) != 0) return set_why(why, errno), 0;
  if (lstat(to.c_str(), &to_st) == 0 && same_file(from_st, to_st)) {
    // rename() between two links to one file succeeds and does nothing.
    if (why) *why = "the source and the target are the same file";
    return 0;
  }
  // One file system: one rename, atomic, replacing the file in the way.
  if (rename(from.c_str(), to.c_str()) == 0) return 1;
  if (errno != EXDEV) return set_why(why, errno), 0;
  if (!copy_file(from, to, why)) return 0;
  return delete_file(from, why);
}

int delete_file(const std::string& path, std::string* why) {
  if (!usable_path(path, why)) return 0;
  if (unlink(path.c_str()) == 0) return 1;
  set_why(why, errno);
  return 0;
}

int rename_file(const std::string& from, const std::string& to, std::string* why) {
  if (!usable_path(from, why) || !usable_path(to, why)) return 0;
  if (rename_no_replace(from.c_str(), to.c_str()) == 0) return 1;
  if (errno != ENOSYS && errno != EINVAL) return set_why(why, errno), 0;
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

int os_file::sync(std::string* why) {
  if (fsync(static_cast<int>(handle_)) == 0) return 1;
  set_why(why, errno);
  return 0;
}

int os_file::close(std::string* why) {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) == 0) return 1;
  set_why(why, errno);
  return 0;
}

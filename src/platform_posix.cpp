// The platform layer over POSIX: a terminal through termios, files through
// the plain system calls.
#include "platform.h"
#include "ascii.h"
#include "key_decoder.h"
#include "messages.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

void set_why(std::string* why, int err) {
  if (why) *why = strerror(err);
}

// Flags shared with signal handlers are lock-free atomics: a handler may run
// on any thread of the process.
static_assert(std::atomic<bool>::is_always_lock_free, "flags for signal handlers");

// Set by SIGTERM, SIGHUP, SIGINT and SIGQUIT. The run looks at it between two files
// and ends as if Q had been answered; a wait for a key ends at once through
// the pipe, which the handler writes to.
std::atomic<bool> stop_requested{false};
int wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const int saved = errno;
  stop_requested = true;
  if (wake_pipe[1] >= 0) {
    const char c = 1;
    if (::write(wake_pipe[1], &c, 1) < 0) {
      // Full pipe: a wake-up is already waiting.
    }
  }
  errno = saved;
}

// The terminal, held in the run's mode from the start of the run to its end.
// The run's mode: no echo, no line editing, no CR to LF, no flow control, so
// that a key arrives as the bytes it is and keys typed ahead are kept
// unseen until a question reads them. The signal keys stay on (Ctrl+C while
// the run works is a stop request, Ctrl+Z suspends it) but nothing queued is
// flushed by them. While a key is awaited Ctrl+C (and Ctrl+\) is a key.
//
// The terminal's own settings come back at the end of the run, at exit, on
// Ctrl+Z (and the run's mode once it goes on) and before a signal ends the
// process.
termios original;                    // as found
termios held;                        // the run's mode
termios asking;                      // the run's mode while a key is awaited
std::atomic<bool> have_terminal{false};  // original, held and asking are set
std::atomic<bool> applied{false};        // the terminal is in one of the run's modes
std::atomic<bool> in_question{false};

// Whether the run may set the terminal without being stopped for it: it is
// in the terminal's foreground, or the terminal is not its controlling one
// (no job control then).
bool in_foreground() {
  const pid_t foreground = tcgetpgrp(0);
  return foreground < 0 || foreground == getpgrp();
}

// Puts the run's mode in force. Safe in a signal handler.
void apply_mode() {
  if (!have_terminal) return;
  if (tcsetattr(0, TCSANOW, in_question ? &asking : &held) == 0) applied = true;
}

// Gives the terminal its own settings back. Safe in a signal handler. Only
// in the foreground: a background job that touched the terminal would be
// stopped for it, and its settings are the foreground job's business then.
void give_back() {
  if (!have_terminal || !applied || !in_foreground()) return;
  if (tcsetattr(0, TCSANOW, &original) == 0) applied = false;
}

extern "C" void on_suspend(int);

void catch_suspend() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_suspend;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl+Z: the shell gets a sane terminal while the run is stopped, and the
// run gets its mode back when it goes on (fg, or SIGCONT).
extern "C" void on_suspend(int) {
  const int saved = errno;
  give_back();
  signal(SIGTSTP, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGTSTP);  // stops here, unless no shell could ever resume the run
  catch_suspend();
  if (in_foreground()) apply_mode();
  errno = saved;
}

extern "C" void on_continue(int) {
  const int saved = errno;
  if (in_foreground()) apply_mode();
  errno = saved;
}

// A signal that ends the process: the terminal's settings first.
extern "C" void on_fatal_signal(int sig) {
  give_back();
  signal(sig, SIG_DFL);
  raise(sig);
}

extern "C" void give_back_at_exit() { give_back(); }

void take_terminal() {
  if (!isatty(0) || tcgetattr(0, &original) != 0) return;
  held = original;
  held.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  held.c_lflag |= ISIG | NOFLSH;
  held.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  held.c_cc[VMIN] = 1;
  held.c_cc[VTIME] = 0;
  asking = held;
  asking.c_cc[VINTR] = _POSIX_VDISABLE;
  asking.c_cc[VQUIT] = _POSIX_VDISABLE;
  have_terminal = true;

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_continue;
  sigaction(SIGCONT, &sa, nullptr);
  catch_suspend();
  // Signals that would end the process where it stands, when nobody else
  // (a sanitizer, a parent that ignores them) has a say in them already.
  sa.sa_handler = on_fatal_signal;
  for (int sig : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXCPU, SIGXFSZ,
                  SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF}) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
      sigaction(sig, &sa, nullptr);
  }
  atexit(give_back_at_exit);
  // TCSANOW, never TCSAFLUSH: keys typed before the banner are kept.
  apply_mode();
}

// Reads one byte of standard input, waiting up to `ms` milliseconds (-1: as
// long as it takes) or until a stop is requested. Returns the byte, -1 when
// none came in time, -2 when no byte can be read (end of input, a hang-up,
// a stop request).
int next_byte(int ms) {
  for (;;) {
    if (stop_requested) return -2;
    pollfd p[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    const int ready = poll(p, wake_pipe[0] >= 0 ? 2 : 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -2;
    if (ready == 0) return -1;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    unsigned char c;
    ssize_t n;
    do n = ::read(0, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? c : -2;
  }
}

void write_terminal(std::string_view text) {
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

void let_go_of_kept_folders();

class posix_console : public console_io {
 public:
  posix_console() { take_terminal(); }

  int read_key(key_press* key) override {
    if (!have_terminal) return 0;
    let_go_of_kept_folders();
    in_question = true;
    apply_mode();
    int ok = 0;
    for (;;) {
      if (decoder_.take(key)) {
        ok = 1;
        break;
      }
      const int c = next_byte(decoder_.wait_ms());
      if (c == -2) break;
      if (c == -1)
        decoder_.expire();
      else
        decoder_.feed(static_cast<unsigned char>(c));
    }
    in_question = false;
    apply_mode();
    return ok;
  }
  void write(std::string_view text) override { write_terminal(text); }
  // From the start of the line, then the rest of the line cleared.
  void show_in_place(std::string_view text) override {
    if (!output_is_console()) return;
    std::string shown = "\r";
    shown += text;
    shown += "\x1b[K";
    write_terminal(shown);
  }
  void discard_typed_ahead() override {
    if (!have_terminal) return;
    tcflush(0, TCIFLUSH);
    decoder_ = key_decoder();
  }

 private:
  key_decoder decoder_;  // lives across keys: what one read leaves is the next key
};

}  // namespace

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
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  // A console that went away makes writes fail; they must not end the run.
  signal(SIGPIPE, SIG_IGN);
  // A write beyond a file size limit fails with EFBIG and is reported where
  // it happens, instead of killing the run half-way through a copy.
  signal(SIGXFSZ, SIG_IGN);
}

int interrupted() { return stop_requested ? 1 : 0; }

void run_finished() { give_back(); }

console_io& system_console() {
  static posix_console console;
  return console;
}

bool output_is_console() { return isatty(1) != 0; }

bool names_ignore_case() { return false; }

void write_output_as_bytes() {}

int read_standard_input(std::string* bytes, size_t limit, std::string* why) {
  bytes->clear();
  char buf[1 << 16];
  while (bytes->size() <= limit) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return 1;
    if (n < 0) {
      if (errno == EINTR && !::stop_requested) continue;
      set_why(why, errno);
      return 0;
    }
    bytes->append(buf, static_cast<size_t>(n));
  }
  return 1;
}

std::string ansi_to_utf8(std::string_view text) { return std::string(text); }

std::string system_reason_code(const std::string& why) {
  static const struct {
    int err;
    const char* code;
  } codes[] = {
      {ENOSPC, "no-space"},
      {EDQUOT, "no-space"},
      {EACCES, "access-denied"},
      {EPERM, "access-denied"},
      {EROFS, "read-only"},
      {ENOENT, "not-found"},
      {ENOTDIR, "not-found"},
      {EEXIST, "exists"},
      {ENOTEMPTY, "exists"},
      {ENAMETOOLONG, "name-too-long"},
      {ELOOP, "link-loop"},
      {EIO, "io-error"},
      {EFBIG, "too-large"},
      {EBUSY, "busy"},
      {ETXTBSY, "busy"},
      {ETIMEDOUT, "unavailable"},
      {EHOSTDOWN, "unavailable"},
      {EHOSTUNREACH, "unavailable"},
      {ENETUNREACH, "unavailable"},
      {ENETDOWN, "unavailable"},
      {ENOTCONN, "unavailable"},
      {ECONNREFUSED, "unavailable"},
      {ECONNRESET, "unavailable"},
      {ESTALE, "unavailable"},
      {ENODEV, "unavailable"},
      {ENXIO, "unavailable"},
      {EXDEV, "other-file-system"},
      {EISDIR, "not-a-file"},
      {ENOMEM, "no-memory"},
      {EMFILE, "too-many-open"},
      {ENFILE, "too-many-open"},
  };
  // The platform's whys are strerror's words: the same words, the same error.
  for (const auto& c : codes)
    if (why == strerror(c.err)) return c.code;
  return "";
}

std::string host_name() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string user_name() {
  const uid_t uid = geteuid();
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
  return std::to_string(uid);  // a user the system has no name for
}

std::string current_folder() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool backslash_separates() { return false; }

bool has_drive_letters() { return false; }

void* allocate_block(size_t bytes, block_pages pages) {
  if (pages == ORDINARY_PAGES) {
    void* got = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
    madvise(got, bytes, MADV_NOHUGEPAGE);  // where huge pages are the default, too
#endif
    return got;
  }
  // Mapped with room to spare, then trimmed to a huge page boundary.
  const size_t span = bytes + kBlockBytes;
  void* got = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(got);
  const uintptr_t aligned = (start + kBlockBytes - 1) & ~uintptr_t{kBlockBytes - 1};
  if (aligned > start) munmap(got, aligned - start);
  const uintptr_t end = start + span, used = aligned + bytes;
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void free_block(void* block, size_t bytes) { munmap(block, bytes); }

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string beside(const std::string& path, const std::string& name) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

namespace {

fs_result failed(std::string* why, int err) {
  set_why(why, err);
  if (err == ENOENT || err == ENOTDIR) return FS_NOT_FOUND;
  if (err == EEXIST || err == ENOTEMPTY) return FS_IN_THE_WAY;
  if (err == EXDEV) return FS_OTHER_DEVICE;
  return FS_FAILED;
}

// The user the run runs as: asked once, as it does not change while the
// run lives, rather than with each of the thousands of files looked at.
uid_t running_user() {
  static const uid_t user = geteuid();
  return user;
}

void describe(const struct stat& st, file_info* info) {
  info->kind = S_ISREG(st.st_mode)   ? file_info::REGULAR
               : S_ISDIR(st.st_mode) ? file_info::FOLDER
               : S_ISLNK(st.st_mode) ? file_info::LINK
                                     : file_info::OTHER;
  info->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info->size = static_cast<uint64_t>(st.st_size);
  info->mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->links = static_cast<uint32_t>(st.st_nlink);
  info->owner_trusted = st.st_uid == running_user() || st.st_uid == 0;
}

// Whether a failed attribute call only says that the file system keeps no
// such thing (FAT, a share without Unix extensions), or that this user may
// not give the file away: the copy goes on with what could be kept.
bool not_kept_here(int err) {
  return err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == EPERM;
}

// --- The way to a path ------------------------------------------------------
//
// Every path is reached one folder at a time from where it starts (the
// current folder, or the root), each folder held open for the call, so that
// the folder checked is the folder used: a link put in a folder's place
// between two calls is met, and judged, by the second. A link is followed
// only when it and the folder that holds it are this user's or root's, and
// nobody else may write to that folder unless its sticky bit keeps them from
// renaming or deleting names that are not theirs (disk.h): anyone else could
// have made it, or moved one of root's there.

// The links one path may lead through, as the kernel's own walk allows.
const int kMostLinks = 40;

bool trusted_user(uid_t uid) { return uid == 0 || uid == running_user(); }

bool link_followed(const struct stat& link, const struct stat& holder) {
  return trusted_user(link.st_uid) && trusted_user(holder.st_uid) &&
         ((holder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (holder.st_mode & S_ISVTX) != 0);
}

// A folder opened, closed once nobody holds it any more.
class open_folder_fd {
 public:
  explicit open_folder_fd(int fd) : fd_(fd) {}
  open_folder_fd(const open_folder_fd&) = delete;
  open_folder_fd& operator=(const open_folder_fd&) = delete;
  ~open_folder_fd() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The folders that paths' ways led to with no link on them, each kept open
// for a few seconds (kKeptFor), so that a run of restores from one quarantine
// folder, or into one folder, reaches it once rather than once for every
// call: on a share each step of a way is a round trip. A folder kept is the
// one that was reached: should its path lead elsewhere meanwhile (renamed,
// a link put in its place), a call made in it still follows no link; one
// removed meanwhile fails there, and the call is made again by way of its
// path (kept_way). From any thread.
class kept_folders {
 public:
  std::shared_ptr<open_folder_fd> find(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = folders_.find(path);
    if (it == folders_.end()) return nullptr;
    if (now - it->second.since > kKeptFor) {
      folders_.erase(it);
      return nullptr;
    }
    return it->second.folder;
  }
  void keep(const std::string& path, std::shared_ptr<open_folder_fd> folder) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(lock_);
    if (most_ == 0) most_ = how_many();
    // Few at a time, well within what a process may hold open: those of the
    // last moments.
    if (folders_.size() >= most_) {
      // The expired go, and the oldest of the rest, down to three quarters.
      std::vector<std::chrono::steady_clock::time_point> times;
      for (const auto& f : folders_) times.push_back(f.second.since);
      auto cut = times.begin() + static_cast<std::ptrdiff_t>(most_ / 4);
      std::nth_element(times.begin(), cut, times.end());
      const auto oldest_kept = std::max(*cut, now - kKeptFor);
      for (auto it = folders_.begin(); it != folders_.end();)
        it = it->second.since < oldest_kept ? folders_.erase(it) : std::next(it);
    }
    folders_[path] = {std::move(folder), now};
  }
  void forget(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    folders_.erase(path);
  }
  // All let go: before the run waits on the operator, who may take hours
  // (and unmount a share meanwhile).
  void forget_all() {
    std::lock_guard<std::mutex> hold(lock_);
    folders_.clear();
  }

 private:
  static constexpr std::chrono::milliseconds kKeptFor{5000};
  // As many as a log's restores go to in turn (a share's 500 folders, say),
  // and at most a quarter of the files a process may hold open: the soft
  // limit is raised as far as 4096 where the hard one allows.
  static size_t how_many() {
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 64;
    const rlim_t wanted = 4096;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted &&
        (files.rlim_max == RLIM_INFINITY || files.rlim_max > files.rlim_cur)) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(files.rlim_max, wanted);
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY) return 1024;
    return std::max<size_t>(16, std::min<size_t>(1024, static_cast<size_t>(files.rlim_cur / 4)));
  }
  size_t most_ = 0;
  struct kept {
    std::shared_ptr<open_folder_fd> folder;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex lock_;
  std::unordered_map<std::string, kept> folders_;
};

kept_folders recent_folders;

void let_go_of_kept_folders() { recent_folders.forget_all(); }

// A path's folder, held open, and its last name in it.
class reached {
 public:
  reached() = default;
  reached(const reached&) = delete;
  reached& operator=(const reached&) = delete;
  ~reached() {
    if (fd_ >= 0) ::close(fd_);
  }
  int dir() const { return fd_ >= 0 ? fd_ : kept_ ? kept_->fd() : shared_; }
  const char* name() const { return name_.c_str(); }
  void hold(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// A folder kept open (kept_folders); `earlier`: by an earlier call,
  /// this one took no step to it.
  void hold_kept(std::shared_ptr<open_folder_fd> folder, std::string folder_path, bool earlier) {
    kept_ = std::move(folder);
    kept_path_ = std::move(folder_path);
    earlier_ = earlier;
  }
  /// The name `name` in the folder `other` reached, which holds it open.
  void beside(const reached& other, std::string name) {
    shared_ = other.dir();
    name_ = std::move(name);
  }
  /// What the way found at the last name, where it had to look (a way
  /// that follows a link there that is none).
  struct stat last_ = {};
  bool last_known_ = false;
  /// Whether the folder is one an earlier call reached and kept; its path.
  bool earlier() const { return earlier_ && fd_ < 0; }
  const std::string& kept_path() const { return kept_path_; }
  std::string name_;

 private:
  int fd_ = -1;  // -1: the folder of kept_, or else of shared_
  int shared_ = AT_FDCWD;
  std::shared_ptr<open_folder_fd> kept_;
  std::string kept_path_;
  bool earlier_ = false;
};

// Whether a call made in a folder kept from an earlier call failed as one
// would in a folder removed meanwhile: it is made again by way of its path.
bool kept_way_failed(const reached& a, const reached& b, int err) {
  if (!a.earlier() && !b.earlier()) return false;
  if (err != ENOENT && err != ENOTDIR && err != ESTALE) return false;
  for (const reached* r : {&a, &b})
    if (r->earlier()) recent_folders.forget(r->kept_path());
  return true;
}

// The names of `path` in order; a path that ends in "/" ends in "." (the
// folder itself).
std::deque<std::string> steps_of(const std::string& path) {
  std::deque<std::string> steps;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at || end == path.size()) steps.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (steps.back().empty()) steps.back() = ".";
  return steps;
}

// The way to `path` one name at a time, each folder opened by its own name
// and a link looked at before it is followed; with `follow_last`, a link at
// the last name too.
fs_result walk(const std::string& path, bool follow_last, reached* at, std::string* why) {
  std::deque<std::string> steps = steps_of(path);
  const bool absolute = path[0] == '/';
  std::string shown = absolute ? "/" : "";  // the way so far, as a path, for the reason
  const int start = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) return failed(why, errno);
  at->hold(start);
  int links = 0;
  for (;;) {
    const std::string step = steps.front();
    const bool last = steps.size() == 1;
    if (last && !follow_last) break;
    if (!last && (step.empty() || step == ".")) {
      steps.pop_front();
      continue;
    }
    struct stat st;
    if (last) {
      // Whatever else is there, or nothing, the call itself meets.
      if (fstatat(at->dir(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        break;
    } else {
      const int next =
          openat(at->dir(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        at->hold(next);
        shown += step + "/";
        steps.pop_front();
        continue;
      }
      const int err = errno;
      if (err != ENOTDIR && err != ELOOP) return failed(why, err);
      if (fstatat(at->dir(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(why, errno);
      if (!S_ISLNK(st.st_mode)) return failed(why, ENOTDIR);
    }
    struct stat holder;
    if (fstat(at->dir(), &holder) != 0) return failed(why, errno);
    if (!link_followed(st, holder)) {
      if (why) *why = text::untrusted_link(shown + step);
      return FS_UNTRUSTED_WAY;
    }
    if (++links > kMostLinks) return failed(why, ELOOP);
    char target[4096];
    const ssize_t n = readlinkat(at->dir(), step.c_str(), target, sizeof target);
    if (n < 0) return failed(why, errno);
    if (n == 0 || static_cast<size_t>(n) == sizeof target)
      return failed(why, n ? ENAMETOOLONG : ENOENT);
    const std::string to(target, static_cast<size_t>(n));
    steps.pop_front();
    std::deque<std::string> more = steps_of(to);
    steps.insert(steps.begin(), more.begin(), more.end());
    if (to[0] == '/') {
      const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (root < 0) return failed(why, errno);
      at->hold(root);
      shown = "/";
    }
  }
  at->name_ = steps.front();
  return FS_DONE;
}

// The folder that holds `path` opened, and its last name, by way of links
// that may be followed only; with `follow_last`, through a link at the last
// name too. Most paths have no link at all on their way: the kernel checks
// that in one call, and only a path that has one is walked name by name.
fs_result reach(const std::string& path, bool follow_last, reached* at, std::string* why,
                bool keep = false) {
  const size_t slash = path.rfind('/');
  struct stat st;
  if (slash == std::string::npos) {
    at->name_ = path;  // a name in the current folder: no way to it
    if (path.empty() || !follow_last ||
        fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      return FS_DONE;
  }
  if (slash != std::string::npos) {
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash + 1 == path.size() ? "." : path.substr(slash + 1);
    std::shared_ptr<open_folder_fd> kept = keep ? recent_folders.find(folder) : nullptr;
    int fd = -1;
    if (kept) {
      at->hold_kept(std::move(kept), folder, true);
    } else {
      open_how how;
      memset(&how, 0, sizeof how);
      how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_NO_SYMLINKS;
      fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
      if (fd >= 0 && keep) {
        // Kept for the calls to come; this one holds it as they will.
        kept = std::make_shared<open_folder_fd>(fd);
        recent_folders.keep(folder, kept);
        at->hold_kept(std::move(kept), folder, false);
      } else if (fd >= 0) {
        at->hold(fd);
      }
    }
    if (at->dir() != AT_FDCWD) {
      at->name_ = last;
      if (!follow_last || fstatat(at->dir(), at->name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FS_DONE;
      // What is there, for a caller that looks at it; a link is followed
      // name by name.
      if (!S_ISLNK(st.st_mode)) return at->last_ = st, at->last_known_ = true, FS_DONE;
    } else {
      const int err = errno;
      // A link on the way (ELOOP); or no such call here (an older kernel,
      // a filter on system calls): name by name.
      if (err != ELOOP && err != ENOSYS && err != EPERM && err != EINVAL && err != E2BIG)
        return failed(why, err);
    }
  }
  return walk(path, follow_last, at, why);
}

// The folder `path` itself opened with `flags` (O_PATH, or O_RDONLY to read
// or flush it), following a link there that may be followed: the open file,
// or -1 with the reason.
int open_folder(const std::string& path, int flags, fs_result* how, std::string* why,
                bool keep = true) {
  flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  reached at;
  // Most folders are no link: opened at once, and only a link there (or
  // something else than a folder) looked at.
  *how = reach(path, false, &at, why, keep);
  if (*how != FS_DONE) return -1;
  int fd = openat(at.dir(), at.name(), flags);
  if (fd >= 0) return fd;
  int err = errno;
  if (err == ELOOP || err == ENOTDIR) {
    reached followed;
    *how = reach(path, true, &followed, why, keep);
    if (*how != FS_DONE) return -1;
    fd = openat(followed.dir(), followed.name(), flags);
    if (fd >= 0) return fd;
    err = errno;
  } else if (kept_way_failed(at, at, err)) {
    return open_folder(path, flags, how, why, false);
  }
  *how = failed(why, err);
  return -1;
}

// What is at `path` (a link itself unless `follow`), as stat(2) and lstat(2)
// tell, reached as above; with `keep`, by way of a folder kept open.
fs_result look_at(const std::string& path, bool follow, struct stat* st, std::string* why,
                  bool keep = false) {
  reached at;
  const fs_result r = reach(path, follow, &at, why, keep);
  if (r != FS_DONE) return r;
  if (at.last_known_) return *st = at.last_, FS_DONE;
  if (fstatat(at.dir(), at.name(), st, AT_SYMLINK_NOFOLLOW) == 0) return FS_DONE;
  const int err = errno;
  if (kept_way_failed(at, at, err)) return look_at(path, follow, st, why);
  return failed(why, err);
}

// renameat2(2) that fails with EEXIST rather than replace what is in the
// way. Fails with ENOSYS or EINVAL where the kernel or the file system has
// no such rename.
int renameat2_no_replace(const reached& from, const reached& to) {
#ifdef SYS_renameat2
  const unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  return static_cast<int>(
      syscall(SYS_renameat2, from.dir(), from.name(), to.dir(), to.name(), kNoReplace));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Gives the open file `out` as much of the owner, group and permissions of
// `from` as its file system keeps and this user may give. Where the owner
// cannot be given, the setuid and setgid bits go: they would otherwise lend
// this user's rights to the file. Where the group cannot be given either,
// the group's rights are only what everybody has: they were meant for
// another group. A file system that keeps no owner or mode (FAT) leaves its
// own default, which never carries them.
int keep_owner_and_mode(int out, const struct stat& from, std::string* why) {
  mode_t mode = from.st_mode & 07777;
  if (fchown(out, from.st_uid, from.st_gid) != 0) {
    if (!not_kept_here(errno)) return set_why(why, errno), 0;
    mode &= ~static_cast<mode_t>(06000);
    struct stat now;
    if (fchown(out, static_cast<uid_t>(-1), from.st_gid) != 0 &&
        (fstat(out, &now) != 0 || now.st_gid != from.st_gid))
      mode = static_cast<mode_t>((mode & ~mode_t{070}) | ((mode & 07) << 3));
  }
  if (fchmod(out, mode) != 0 && !not_kept_here(errno)) return set_why(why, errno), 0;
  return 1;
}

// Gives the copy as much of the source's owner, group, permissions and
// times as its file system keeps.
int keep_attributes(int out, const struct stat& from, std::string* why) {
  if (!keep_owner_and_mode(out, from, why)) return 0;
  const timespec times[2] = {from.st_atim, from.st_mtim};
  if (futimens(out, times) != 0 && !not_kept_here(errno)) return set_why(why, errno), 0;
  return 1;
}

// Whether the kernel passes a flush of the whole file system (syncfs) on
// to the file system of type `type` (statfs's f_type), so that it reaches
// the disk that keeps its files. FUSE file systems (ntfs-3g, fusefat, sshfs,
// glusterfs...) are not asked to flush anything by it; the network file
// systems are not made to commit what their server holds. A flush of each
// file and folder (fsync) reaches all of them.
bool syncfs_reaches(uint32_t type) {
  static const uint32_t kNotReached[] = {
      0x65735546,  // FUSE (fuse and fuseblk)
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x01021997,  // 9p
      0x00C36400,  // Ceph
      0x5346414F,  // AFS (kAFS)
      0x6B414653,  // AFS (OpenAFS)
      0x73757245,  // Coda
      0x564C,      // NCP (NetWare)
      0x0BD00BD0,  // Lustre
  };
  return std::find(std::begin(kNotReached), std::end(kNotReached), type) == std::end(kNotReached);
}

class posix_file : public disk_file {
 public:
  posix_file(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;
  ~posix_file() override {
    if (fd_ != -1) ::close(fd_);
  }
  int fd() const { return fd_; }

  long read(char* buf, size_t size, std::string* why) override {
    ssize_t n;
    do n = ::read(fd_, buf, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) set_why(why, errno);
    return static_cast<long>(n);
  }
  int write(const char* buf, size_t size, std::string* why) override {
    unhanded_ += size;
    while (size > 0) {
      const ssize_t n = ::write(fd_, buf, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return set_why(why, errno), 0;
      buf += n;
      size -= static_cast<size_t>(n);
    }
    // A log is flushed once it is whole: the disk starts on each MiB as it
    // is written, so that the flush has only the last of it to wait for.
    if (unhanded_ >= (1u << 20)) {
      sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unhanded_ = 0;
    }
    return 1;
  }
  int sync(std::string* why) override {
    if (fsync(fd_) == 0) return 1;
    return set_why(why, errno), 0;
  }
  int info(file_info* out, std::string* why) override {
    // A file opened to be copied is what it was when it was opened: the
    // copy's source, looked at then.
    if (opened_known_) {
      describe(opened_, out);
      return 1;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return set_why(why, errno), 0;
    describe(st, out);
    return 1;
  }
  long copy_to(disk_file& to, size_t max, copy_way way, fs_result* how,
               std::string* why) override {
    posix_file* target = dynamic_cast<posix_file*>(&to);
    if (!target) {
      *how = FS_UNSUPPORTED;
      return -1;
    }
    for (;;) {
      const ssize_t n = way == COPY_BY_FILE_SYSTEM
                            ? copy_file_range(fd_, nullptr, target->fd_, nullptr, max, 0)
                            : sendfile(target->fd_, fd_, nullptr, max);
      if (n >= 0) return static_cast<long>(n);
      const int err = errno;
      if (err == EINTR) continue;
      set_why(why, err);
      // Between these two file systems, or in this kernel, never; EINVAL may
      // be this file's own doing.
      if (way == COPY_BY_FILE_SYSTEM && (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP))
        *how = FS_OTHER_DEVICE;
      else if (err == EINVAL || (way == COPY_BY_KERNEL && err == ENOSYS))
        *how = FS_UNSUPPORTED;
      else
        *how = FS_FAILED;
      return -1;
    }
  }
  void start_writing() override { sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }
  // A file's own mode never keeps it from being deleted here.
  int set_read_only(bool, std::string*) override { return 1; }
  /// What the file was when it was opened to be copied; false for any
  /// other open.
  bool opened_as(struct stat* st) const {
    *st = opened_;
    return opened_known_;
  }
  void remember_opened(const struct stat& st) {
    opened_ = st;
    opened_known_ = true;
  }
  int truncate(uint64_t size, std::string* why) override {
    const off_t to = static_cast<off_t>(size);
    if (ftruncate(fd_, to) != 0) {
      // fusefat refuses (EPERM) to cut a file to the size it has: that
      // is done already.
      const int err = errno;
      struct stat st;
      if (fstat(fd_, &st) != 0 || st.st_size != to) return set_why(why, err), 0;
    }
    if (lseek(fd_, to, SEEK_SET) < 0) return set_why(why, errno), 0;
    return 1;
  }
  int sync_volume(std::string* why) override {
    if (syncfs(fd_) == 0) return 1;
    return set_why(why, errno), 0;
  }
  int remove(std::string* why) override {
    // Removed while still open, and for the marker still locked: a run that
    // opens it meanwhile finds the lock, then that the name has gone.
    reached at;
    if (reach(path_, false, &at, why) != FS_DONE) return 0;
    if (unlinkat(at.dir(), at.name(), 0) != 0) return set_why(why, errno), 0;
    return 1;
  }
  int close(std::string* why) override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return 1;
    return set_why(why, errno), 0;
  }

 private:
  int fd_;
  std::string path_;
  uint64_t unhanded_ = 0;  // bytes written since the disk was last asked to write
  struct stat opened_ = {};
  bool opened_known_ = false;
};

// A log is a regular file of its own: never a link to elsewhere, and never
// a pipe or device that would block the run or feed it without end.
// A failed open(2) with O_NOFOLLOW: a link there is named as such.
fs_result open_failed(std::string* why) {
  if (errno != ELOOP) return failed(why, errno);
  if (why) *why = "a symbolic link, not a regular file";
  return FS_FAILED;
}

fs_result open_regular(const std::string& path, int flags, std::unique_ptr<disk_file>* file,
                       std::string* why) {
  reached at;
  const fs_result way = reach(path, false, &at, why);
  if (way != FS_DONE) return way == FS_NOT_FOUND || way == FS_UNTRUSTED_WAY ? way : FS_FAILED;
  const int fd = openat(at.dir(), at.name(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const fs_result r = open_failed(why);
    return r == FS_NOT_FOUND ? r : FS_FAILED;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    set_why(why, errno);
    ::close(fd);
    return FS_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return FS_FAILED;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *file = std::make_unique<posix_file>(fd, path);
  return FS_DONE;
}

// Whether two names are the same but for the letter case of A to Z.
bool same_but_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (ascii_upper(static_cast<unsigned char>(*a)) != ascii_upper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// How many entries of `folder` are `name` but for letter case; -1 when the
// folder cannot be read.
int spellings_in(const std::string& folder, const std::string& name, std::string* why) {
  fs_result how;
  const int fd = open_folder(folder, O_RDONLY, &how, why);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) {
      set_why(why, errno);
      ::close(fd);
    }
    return -1;
  }
  int n = 0;
  errno = 0;
  while (const dirent* e = readdir(d))
    if (same_but_case(e->d_name, name.c_str())) ++n;
  const int err = errno;
  closedir(d);
  if (err) return set_why(why, err), -1;
  return n;
}

// See disk::one_name. Both names must be there, on one file system, in
// one folder (which may itself be spelt two ways), and that folder must
// hold a single entry of that name in any case: on a file system where
// case counts, two names that are both there are two entries. The file
// numbers are left out of it: fusefat numbers each spelling apart.
int one_name_of(const std::string& a, const std::string& b, bool follow, std::string* why) {
  if (a == b) return 0;
  const std::string base_a = a.substr(beside(a, "").size());
  const std::string base_b = b.substr(beside(b, "").size());
  if (!same_but_case(base_a.c_str(), base_b.c_str())) return 0;
  struct stat x, y;
  if (look_at(a, follow, &x, nullptr) != FS_DONE || look_at(b, follow, &y, nullptr) != FS_DONE ||
      x.st_dev != y.st_dev)
    return 0;
  const std::string folder = folder_of(a);
  if (folder != folder_of(b)) {
    // The same folder under two spellings, or two folders.
    struct stat fa, fb;
    if (look_at(folder, true, &fa, nullptr) != FS_DONE ||
        look_at(folder_of(b), true, &fb, nullptr) != FS_DONE)
      return 0;
    if (!(fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino)) {
      const int one = one_name_of(folder, folder_of(b), true, why);
      if (one != 1) return one;
    }
  }
  const int n = spellings_in(folder, base_a, why);
  return n < 0 ? -1 : n == 1;
}

class posix_disk : public disk {
 public:
  bool writes_from_any_thread() override { return true; }

  int one_name(const std::string& a, const std::string& b, std::string* why) override {
    return one_name_of(a, b, false, why);
  }

  fs_result stat(const std::string& path, bool follow, file_info* info,
                 std::string* why) override {
    struct stat st;
    const fs_result r = look_at(path, follow, &st, why, true);
    if (r != FS_DONE) return r;
    describe(st, info);
    return FS_DONE;
  }

  fs_result rename_no_replace(const std::string& from, const std::string& to,
                              std::string* why) override {
    return rename_keeping(from, to, why, true);
  }

  // The rename, with `keep` by way of folders kept open.
  fs_result rename_keeping(const std::string& from, const std::string& to, std::string* why,
                           bool keep) {
    reached source, target;
    fs_result way = reach(from, false, &source, why, keep);
    // A rename within one folder, spelt alike in both paths (a file renamed
    // back in place): the folder is reached once, as each step to it costs
    // a share a round trip.
    const size_t slash = from.rfind('/');
    if (way == FS_DONE && slash != std::string::npos && slash + 1 < from.size() &&
        slash == to.rfind('/') && slash + 1 < to.size() &&
        from.compare(0, slash, to, 0, slash) == 0)
      target.beside(source, to.substr(slash + 1));
    else if (way == FS_DONE)
      way = reach(to, false, &target, why, keep);
    if (way != FS_DONE) return way;
    if (renameat2_no_replace(source, target) == 0) return FS_DONE;
    const int err = errno;
    if (kept_way_failed(source, target, err)) return rename_keeping(from, to, why, false);
    // No such rename in this kernel or on this file system.
    if (err == ENOSYS || err == EINVAL) return set_why(why, err), FS_UNSUPPORTED;
    return failed(why, err);
  }

  fs_result link(const std::string& from, const std::string& to, std::string* why) override {
    reached source, target;
    fs_result way = reach(from, false, &source, why);
    if (way == FS_DONE) way = reach(to, false, &target, why);
    if (way != FS_DONE) return way;
    if (linkat(source.dir(), source.name(), target.dir(), target.name(), 0) == 0) return FS_DONE;
    const int err = errno;
    // A file system without hard links (FAT) answers EPERM; EMLINK says
    // the file has all it may have.
    if (err == EPERM || err == EMLINK || err == ENOSYS || err == EOPNOTSUPP)
      return set_why(why, err), FS_UNSUPPORTED;
    return failed(why, err);
  }

  // No call of Linux changes only a name's letter case on FAT: the kernel's
  // FAT takes such a rename for one with nothing to do, fusefat for a
  // replacement that frees the file's clusters while its entry lives on.
  fs_result respell(const std::string&, const std::string&, std::string* why) override {
    set_why(why, EOPNOTSUPP);
    return FS_UNSUPPORTED;
  }

  fs_result stored_name(const std::string& path, std::string* name, std::string* why) override {
    struct stat st;
    const fs_result r = look_at(path, false, &st, why);
    if (r != FS_DONE) return r;
    const std::string base = path.substr(beside(path, "").size());
    fs_result how;
    const int fd = open_folder(folder_of(path), O_RDONLY, &how, why);
    if (fd < 0) return how == FS_UNTRUSTED_WAY ? how : FS_FAILED;
    DIR* d = fdopendir(fd);
    if (!d) {
      set_why(why, errno);
      ::close(fd);
      return FS_FAILED;
    }
    // The name itself, or else the one entry that is it but for letter case.
    int spellings = 0;
    bool exact = false;
    errno = 0;
    while (const dirent* e = readdir(d)) {
      if (base == e->d_name) exact = true;
      if (same_but_case(e->d_name, base.c_str()) && ++spellings == 1) *name = e->d_name;
    }
    const int err = errno;
    closedir(d);
    if (err) return set_why(why, err), FS_FAILED;
    if (exact) *name = base;
    if (exact || spellings == 1) return FS_DONE;
    if (why) *why = strerror(ENOENT);
    return FS_NOT_FOUND;
  }

  fs_result rename_replace(const std::string& from, const std::string& to,
                           std::string* why) override {
    reached source, target;
    fs_result way = reach(from, false, &source, why);
    if (way == FS_DONE) way = reach(to, false, &target, why);
    if (way != FS_DONE) return way;
    if (renameat(source.dir(), source.name(), target.dir(), target.name()) == 0) return FS_DONE;
    return failed(why, errno);
  }

  fs_result create_exclusive(const std::string& path, std::unique_ptr<disk_file>* file,
                             std::string* why) override {
    reached at;
    const fs_result way = reach(path, false, &at, why);
    if (way != FS_DONE) return way;
    const int fd =
        openat(at.dir(), at.name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(why, errno);
    *file = std::make_unique<posix_file>(fd, path);
    return FS_DONE;
  }

  fs_result open_to_copy(const std::string& path, std::unique_ptr<disk_file>* file,
                         std::string* why) override {
    // Never through a link, and never a wait: a pipe opened without a
    // writer would block the run for good.
    reached at;
    const fs_result way = reach(path, false, &at, why);
    if (way != FS_DONE) return way == FS_NOT_FOUND || way == FS_UNTRUSTED_WAY ? way : FS_FAILED;
    const int fd = openat(at.dir(), at.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const fs_result r = failed(why, errno);
      return r == FS_NOT_FOUND ? r : FS_FAILED;
    }
    struct stat st;
    const bool looked = fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
      if (!looked)
        set_why(why, errno);
      else if (why)
        *why = "not a regular file";
      ::close(fd);
      return FS_FAILED;
    }
    auto opened = std::make_unique<posix_file>(fd, path);
    opened->remember_opened(st);
    *file = std::move(opened);
    return FS_DONE;
  }

  int copy_attributes(disk_file& from, disk_file& to, std::string* why) override {
    posix_file* source = dynamic_cast<posix_file*>(&from);
    posix_file* target = dynamic_cast<posix_file*>(&to);
    if (!source || !target) {
      if (why) *why = "not a file of this disk";
      return 0;
    }
    // The times it had before it was read.
    struct stat st;
    if (!source->opened_as(&st) && fstat(source->fd(), &st) != 0) return set_why(why, errno), 0;
    return keep_attributes(target->fd(), st, why);
  }

  fs_result take_attributes(const std::string& from, disk_file& to,
                            std::string* why) override {
    struct stat st;
    const fs_result r = look_at(from, false, &st, why);
    if (r != FS_DONE) return r == FS_NOT_FOUND || r == FS_UNTRUSTED_WAY ? r : FS_FAILED;
    if (!S_ISREG(st.st_mode)) {
      if (why) *why = S_ISLNK(st.st_mode) ? "a symbolic link, not a regular file"
                                          : "not a regular file";
      return FS_FAILED;
    }
    return keep_owner_and_mode(static_cast<posix_file&>(to).fd(), st, why) ? FS_DONE : FS_FAILED;
  }

  int sync_folder_of(const std::string& path, std::string* why) override {
    fs_result how;
    const int fd = open_folder(folder_of(path), O_RDONLY, &how, why);
    if (fd < 0) return 0;
    int ok = fsync(fd) == 0;
    // A file system that cannot flush a folder on its own (EINVAL, ENOTSUP)
    // has nothing to flush there: not a failure.
    if (!ok && (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP)) ok = 1;
    if (!ok) set_why(why, errno);
    ::close(fd);
    return ok;
  }

  int sync_file_system_of(const std::string& path, std::string* why) override {
    fs_result how;
    const int fd = open_folder(folder_of(path), O_RDONLY, &how, why);
    if (fd < 0) return 0;
    int ok = syncfs(fd) == 0;
    if (!ok && errno == ENOSYS) {
      sync();  // a kernel without syncfs: every file system, which holds this one
      ok = 1;
    }
    if (!ok) set_why(why, errno);
    ::close(fd);
    return ok;
  }

  int takes_file_system_flush(const std::string& path, std::string* why) override {
    fs_result how;
    const int fd = open_folder(folder_of(path), O_PATH, &how, why);
    if (fd < 0) return -1;
    struct statfs st;
    const int looked = fstatfs(fd, &st);
    const int err = errno;
    ::close(fd);
    if (looked != 0) return set_why(why, err), -1;
    return syncfs_reaches(static_cast<uint32_t>(st.f_type)) ? 1 : 0;
  }

  int remove(const std::string& path, std::string* why) override {
    reached at;
    if (reach(path, false, &at, why) != FS_DONE) return 0;
    if (unlinkat(at.dir(), at.name(), 0) == 0) return 1;
    return set_why(why, errno), 0;
  }

  fs_result open_read(const std::string& path, std::unique_ptr<disk_file>* file,
                      std::string* why) override {
    return open_regular(path, O_RDONLY, file, why);
  }

  fs_result open_append(const std::string& path, std::unique_ptr<disk_file>* file,
                        std::string* why) override {
    return open_regular(path, O_RDWR | O_APPEND, file, why);
  }

  fs_result lock(const std::string& path, std::unique_ptr<disk_file>* file, bool* created,
                 std::string* why) override {
    *created = true;
    reached at;
    const fs_result way = reach(path, false, &at, why);
    if (way != FS_DONE) return way == FS_IN_THE_WAY ? FS_FAILED : way;
    // Its owner's alone: it names the files being restored.
    int fd = openat(at.dir(), at.name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      *created = false;
      fd = openat(at.dir(), at.name(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
      const fs_result r = open_failed(why);
      return r == FS_IN_THE_WAY ? FS_FAILED : r;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return FS_IN_THE_WAY;
      return set_why(why, err), FS_FAILED;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = std::make_unique<posix_file>(fd, path);
    return FS_DONE;
  }

  fs_result held(const std::string& path, std::string* why) override {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const fs_result r = open_failed(why);
      return r == FS_NOT_FOUND ? r : FS_FAILED;
    }
    // A shared lock cannot be had while a run holds its own; one had is
    // given back at once with the descriptor.
    const int locked = flock(fd, LOCK_SH | LOCK_NB);
    const int err = errno;
    ::close(fd);
    if (locked == 0) return FS_DONE;
    if (err == EWOULDBLOCK) return FS_IN_THE_WAY;
    return set_why(why, err), FS_FAILED;
  }

  bool stop_requested() override { return ::stop_requested; }
  void pause(unsigned milliseconds) override {
    struct timespec t = {static_cast<time_t>(milliseconds / 1000),
                         static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }

};

}  // namespace

disk& system_disk() {
  static posix_disk d;
  return d;
}

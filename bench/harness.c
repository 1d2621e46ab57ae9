/* The benchmark's own programs, built by bench.py with the system's C
 * compiler.
 *
 *   harness run [--keys KEYS] -- PROGRAM ARG...
 *     Runs PROGRAM in a fresh pseudo-terminal that is its controlling
 *     terminal, types KEYS in one write once "Press any key to start
 *     processing." is on it, and reads everything it writes with a plain
 *     blocking read of up to 1 MiB at a time, so that the reader costs both
 *     sides of a comparison alike and little: no interpreter waking for
 *     each write. Prints "SECONDS PEAK_KIB STATUS": the time from the start
 *     to the program's end, its peak resident memory, its exit status.
 *
 *   harness renames [--syncfs]     (in the folder of an action.log)
 *     Each logged move undone by one renameat2 that replaces nothing,
 *     newest first; with --syncfs then one syncfs of the restored files'
 *     file system. What a restore on one file system cannot do without.
 *
 *   harness copies                 (in the folder of an action.log)
 *     Each logged move undone across file systems: copied into a new file
 *     (copy_file_range, else sendfile), the disk asked to start writing it;
 *     then one syncfs of the restored files' file system; then the
 *     quarantined files deleted.
 *
 *   harness safe-copies            (in the folder of an action.log)
 *     The same across file systems, with the steps a restore that survives
 *     a kill or a power cut at any instant cannot do without: each file
 *     copied into a new temporary name beside its target (nothing is ever
 *     half there under its real name), given its source's owner, mode and
 *     times, the disk asked to start writing it; per group of 64 files one
 *     syncfs of the target file system, each copy renamed to its name
 *     without replacing anything, the target folder flushed (the names on
 *     the disk before any source goes), then the group's quarantined files
 *     deleted; at the end the quarantine's folder flushed.
 *
 *   harness log                    (in the folder of an action.log)
 *     The log handed over and written anew, durably: renamed to virus.old,
 *     the folder flushed, read whole, written as action.log, flushed, the
 *     folder flushed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(2);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int run(const char* keys, char** argv) {
  static const char banner[] = "Press any key to start processing.";
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
  const char* slave_name = ptsname(master);
  if (!slave_name) die("ptsname");
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name, O_RDWR);
    if (slave < 0) die("open the terminal");
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execvp(argv[0], argv);
    die(argv[0]);
  }
  /* The banner may be cut between two reads: the end of the last read is
   * kept to look at with the start of the next. */
  static char buf[1 << 20];
  const size_t keep = sizeof banner - 1;
  char edge[2 * sizeof banner];
  size_t prev = 0;
  int typed = keys == NULL;
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; /* EIO: the terminal's last user has gone */
    if (typed) continue;
    const size_t got = (size_t)n, head = got < keep - 1 ? got : keep - 1;
    memcpy(edge + prev, buf, head);
    if (memmem(buf, got, banner, keep) || memmem(edge, prev + head, banner, keep)) {
      if (write(master, keys, strlen(keys)) < 0) die("write the keys");
      typed = 1;
    } else {
      prev = head;
      memcpy(edge, buf + got - prev, prev);
    }
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) die("wait4");
  const double seconds = now() - start;
  printf("%.6f %ld %d\n", seconds, usage.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

/* The logged moves, newest first: pairs of (quarantined, original) paths. */
struct move {
  char *from, *to;
};

static size_t read_moves(struct move** out) {
  FILE* f = fopen("action.log", "r");
  if (!f) die("action.log");
  size_t count = 0, room = 1024;
  struct move* moves = malloc(room * sizeof *moves);
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    char* to = strchr(line, '[');
    char* to_end = to ? strchr(to, ']') : NULL;
    char* from = to_end ? strchr(to_end, '[') : NULL;
    char* from_end = from ? strchr(from, ']') : NULL;
    if (!from_end) continue;
    *to_end = *from_end = 0;
    if (count == room) moves = realloc(moves, (room *= 2) * sizeof *moves);
    moves[count].from = strdup(from + 1);
    moves[count].to = strdup(to + 1);
    ++count;
  }
  fclose(f);
  for (size_t i = 0; i < count / 2; ++i) {
    struct move m = moves[i];
    moves[i] = moves[count - 1 - i];
    moves[count - 1 - i] = m;
  }
  *out = moves;
  return count;
}

static void sync_file_system_of(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) die("syncfs");
  close(fd);
}

static int renames(int then_syncfs) {
  struct move* m;
  const size_t count = read_moves(&m);
  for (size_t i = 0; i < count; ++i)
    if (syscall(SYS_renameat2, AT_FDCWD, m[i].from, AT_FDCWD, m[i].to, 1 /* NOREPLACE */) != 0)
      die(m[i].from);
  if (then_syncfs && count) sync_file_system_of(m[0].to);
  return 0;
}

static int copies(void) {
  struct move* m;
  const size_t count = read_moves(&m);
  for (size_t i = 0; i < count; ++i) {
    const int in = open(m[i].from, O_RDONLY | O_CLOEXEC);
    const int out = open(m[i].to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die(m[i].from);
    int kernel = 1;
    for (;;) {
      ssize_t n = kernel ? copy_file_range(in, NULL, out, NULL, 1 << 23, 0) : -1;
      if (kernel && n < 0) kernel = 0;
      if (!kernel) n = sendfile(out, in, NULL, 1 << 23);
      if (n < 0) die("copy");
      if (n == 0) break;
    }
    sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    close(in);
    close(out);
  }
  if (count) sync_file_system_of(m[0].to);
  for (size_t i = 0; i < count; ++i)
    if (unlink(m[i].from) != 0) die(m[i].from);
  return 0;
}

static void sync_folder_of(const char* path) {
  char folder[4096];
  const char* slash = strrchr(path, '/');
  if (!slash) {
    strcpy(folder, ".");
  } else {
    const size_t n = slash == path ? 1 : (size_t)(slash - path);
    memcpy(folder, path, n);
    folder[n] = 0;
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) die("fsync a folder");
  close(fd);
}

/* One file's copy under a temporary name beside its target. */
static int copy_aside(const struct move* m, char* temp, size_t room) {
  const int in = open(m->from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) die(m->from);
  const char* slash = strrchr(m->to, '/');
  const int folder = slash ? (int)(slash - m->to + 1) : 0;
  int out = -1;
  for (int tries = 0; out < 0 && tries < 100; ++tries) {
    snprintf(temp, room, "%.*sOMU%05d.TMP", folder, m->to, rand() % 100000);
    out = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) die(temp);
  }
  if (out < 0) die("no temporary name");
  for (;;) {
    const ssize_t n = sendfile(out, in, NULL, 1 << 23);
    if (n < 0) die("copy");
    if (n == 0) break;
  }
  sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (fchown(out, st.st_uid, st.st_gid) != 0 || fchmod(out, st.st_mode & 07777) != 0 ||
      futimens(out, times) != 0)
    die("attributes");
  close(in);
  return out;
}

static int safe_copies(void) {
  enum { kGroup = 64 };
  struct move* m;
  const size_t count = read_moves(&m);
  static char temps[kGroup][4096];
  int copies[kGroup];
  for (size_t start = 0; start < count; start += kGroup) {
    const size_t n = count - start < kGroup ? count - start : kGroup;
    for (size_t k = 0; k < n; ++k) copies[k] = copy_aside(&m[start + k], temps[k], sizeof temps[k]);
    if (syncfs(copies[0]) != 0) die("syncfs");
    for (size_t k = 0; k < n; ++k) {
      close(copies[k]);
      if (syscall(SYS_renameat2, AT_FDCWD, temps[k], AT_FDCWD, m[start + k].to, 1) != 0)
        die(temps[k]);
    }
    sync_folder_of(m[start].to);
    for (size_t k = 0; k < n; ++k)
      if (unlink(m[start + k].from) != 0) die(m[start + k].from);
  }
  if (count) sync_folder_of(m[0].from);
  return 0;
}

static void sync_folder(void) {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) die("fsync .");
  close(fd);
}

static int log_anew(void) {
  if (rename("action.log", "virus.old") != 0) die("rename action.log");
  sync_folder();
  const int in = open("virus.old", O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) die("virus.old");
  char* bytes = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  for (ssize_t n; got < (size_t)st.st_size && (n = read(in, bytes + got, (size_t)st.st_size - got)) > 0;)
    got += (size_t)n;
  close(in);
  const int out = open("action.log", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0 || write(out, bytes, got) != (ssize_t)got || fsync(out) != 0) die("action.log");
  close(out);
  sync_folder();
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "run") == 0) {
    const char* keys = NULL;
    int i = 2;
    if (i + 1 < argc && strcmp(argv[i], "--keys") == 0) {
      keys = argv[i + 1];
      i += 2;
    }
    if (i < argc && strcmp(argv[i], "--") == 0) ++i;
    if (i >= argc) return 2;
    signal(SIGPIPE, SIG_IGN);
    return run(keys, argv + i);
  }
  if (argc >= 2 && strcmp(argv[1], "renames") == 0)
    return renames(argc >= 3 && strcmp(argv[2], "--syncfs") == 0);
  if (argc == 2 && strcmp(argv[1], "copies") == 0) return copies();
  if (argc == 2 && strcmp(argv[1], "safe-copies") == 0) return safe_copies();
  if (argc == 2 && strcmp(argv[1], "log") == 0) return log_anew();
  fprintf(stderr, "usage: harness run [--keys KEYS] -- PROGRAM ARG... | renames [--syncfs] | "
                  "copies | safe-copies | log\n");
  return 2;
}

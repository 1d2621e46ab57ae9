/* Put in front of om_undo with LD_PRELOAD by killed_at_calls.py: counts the
 * calls by which the tool changes files and, when told, kills it with
 * SIGKILL at one of them, so that a test can cut a run short at a chosen
 * system call rather than at a moment in time.
 *
 * The calls, by kind:
 *   open      open, openat (and their 64 forms, creat) with a write flag or
 *             O_CREAT
 *   write     write, pwrite, copy_file_range, sendfile into a regular file
 *             (the terminal and pipes are no file)
 *   rename    rename, renameat, renameat2 (also through syscall())
 *   link      link, linkat
 *   unlink    unlink, unlinkat
 *   sync      fsync, fdatasync, syncfs, sync
 *   truncate  ftruncate, truncate
 *   attr      fchown, fchmod, futimens
 *
 * The environment:
 *   OM_KILL_TRACE=FILE  each counted call is added to FILE once made, as a
 *                       line "KIND N CALL WHAT = RESULT" (N counts from 1
 *                       within its kind; a write's WHAT ends in its size,
 *                       its RESULT is the bytes written), and the kill as
 *                       "killed WHEN KIND N CALL WHAT"
 *   OM_KILL_AT=KIND:N:WHEN  SIGKILL at the Nth call of KIND: WHEN is
 *                       "before" it, "after" it, or for a write "half":
 *                       half of its bytes are written, then the kill.
 *
 * Standard C and the system's calls only; the real calls are found with
 * dlsym(RTLD_NEXT).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum kind { K_OPEN, K_WRITE, K_RENAME, K_LINK, K_UNLINK, K_SYNC, K_TRUNCATE, K_ATTR, K_KINDS };
static const char *const kind_names[K_KINDS] = {"open",   "write", "rename",   "link",
                                                "unlink", "sync",  "truncate", "attr"};
enum when { W_BEFORE, W_AFTER, W_HALF };
static const char *const when_names[] = {"before", "after", "half"};

static long counts[K_KINDS];
static int kill_kind = -1;
static long kill_at;
static enum when kill_when;
static int trace_fd = -1;

/* The next definition of `name`: the C library's. */
static void *real(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (!f) abort(); /* not a C library this was built for */
  return f;
}
#define REAL(type, name)                        \
  static type real_##name;                      \
  if (!real_##name) {                           \
    void *found = real(#name);                  \
    memcpy(&real_##name, &found, sizeof found); \
  }

typedef ssize_t (*write_fn)(int, const void *, size_t);

static void trace(const char *text) {
  if (trace_fd < 0) return;
  REAL(write_fn, write)
  const int saved = errno;
  if (real_write(trace_fd, text, strlen(text)) < 0) abort();
  errno = saved;
}

__attribute__((constructor)) static void start(void) {
  const char *path = getenv("OM_KILL_TRACE");
  if (path && *path) {
    typedef int (*open_fn)(const char *, int, ...);
    REAL(open_fn, open)
    trace_fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  const char *at = getenv("OM_KILL_AT");
  if (!at || !*at) return;
  char kind[16], when[16];
  long n;
  if (sscanf(at, "%15[a-z]:%ld:%15[a-z]", kind, &n, when) != 3) abort();
  for (int k = 0; k < K_KINDS; ++k)
    if (strcmp(kind, kind_names[k]) == 0) kill_kind = k;
  kill_at = n;
  if (kill_kind < 0 || n < 1) abort();
  if (strcmp(when, "before") == 0)
    kill_when = W_BEFORE;
  else if (strcmp(when, "after") == 0)
    kill_when = W_AFTER;
  else if (strcmp(when, "half") == 0 && kill_kind == K_WRITE)
    kill_when = W_HALF;
  else
    abort();
}

/* One counted call: "KIND N CALL WHAT", and whether the kill is due at it. */
struct call {
  int due;
  char line[PATH_MAX * 2 + 64];
};

static void die(const struct call *c) {
  char text[sizeof c->line + 32];
  snprintf(text, sizeof text, "killed %s %s\n", when_names[kill_when], c->line);
  trace(text);
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

/* Counts a call of kind `k`, named `name`, on `what`; a kill before it
 * happens here. */
static void begin(struct call *c, enum kind k, const char *name, const char *what) {
  const long n = __atomic_add_fetch(&counts[k], 1, __ATOMIC_SEQ_CST);
  snprintf(c->line, sizeof c->line, "%s %ld %s %s", kind_names[k], n, name, what);
  c->due = (int)k == kill_kind && n == kill_at;
  if (c->due && kill_when == W_BEFORE) die(c);
}

/* The call made, with `result`: traced, then a kill due after it. */
static void end(const struct call *c, long result) {
  if (trace_fd >= 0) {
    char text[sizeof c->line + 32];
    snprintf(text, sizeof text, "%s = %ld\n", c->line, result);
    trace(text);
  }
  if (c->due) die(c);
}

/* What an open file descriptor names, for the trace. */
static const char *fd_name(int fd, char *buf, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, buf, size - 1);
  if (n < 0) {
    snprintf(buf, size, "fd %d", fd);
  } else {
    buf[n] = 0;
  }
  return buf;
}

static int regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* Runs `expr` (its result of type `type`) between begin and end, errno
 * kept, and returns its result. */
#define AROUND(type, kind, name, what, expr) \
  do {                                       \
    struct call c_;                          \
    begin(&c_, kind, name, what);            \
    const type result_ = (expr);             \
    const int saved_ = errno;                \
    end(&c_, (long)result_);                 \
    errno = saved_;                          \
    return result_;                          \
  } while (0)

/* --- open ------------------------------------------------------------- */

static int writes(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

typedef int (*openat_fn)(int, const char *, int, ...);

static int open_counted(const char *name, int dirfd, const char *path, int flags, mode_t mode) {
  REAL(openat_fn, openat)
  if (!writes(flags)) return real_openat(dirfd, path, flags, mode);
  AROUND(int, K_OPEN, name, path, real_openat(dirfd, path, flags, mode));
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define OPEN_WITH_MODE(name, dirfd, path, flags)         \
  do {                                                   \
    va_list ap;                                          \
    va_start(ap, flags);                                 \
    const mode_t mode = mode_arg(flags, ap);             \
    va_end(ap);                                          \
    return open_counted(name, dirfd, path, flags, mode); \
  } while (0)

int open(const char *path, int flags, ...) { OPEN_WITH_MODE("open", AT_FDCWD, path, flags); }

int open64(const char *path, int flags, ...) { OPEN_WITH_MODE("open64", AT_FDCWD, path, flags); }

int openat(int dirfd, const char *path, int flags, ...) {
  OPEN_WITH_MODE("openat", dirfd, path, flags);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  OPEN_WITH_MODE("openat64", dirfd, path, flags);
}

int creat(const char *path, mode_t mode) {
  return open_counted("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

/* --- write ------------------------------------------------------------ */

/* A write of *size bytes to `fd`, when fd is a regular file: counted, and
 * *size halved for a kill halfway through it. 0 when not counted. */
static int write_begin(struct call *c, const char *name, int fd, size_t *size) {
  if (!regular(fd)) return 0;
  char path[PATH_MAX], what[PATH_MAX + 32];
  snprintf(what, sizeof what, "%s %zu", fd_name(fd, path, sizeof path), *size);
  begin(c, K_WRITE, name, what);
  if (c->due && kill_when == W_HALF) *size /= 2;
  return 1;
}

/* A copy from `in` may ask for more than is left of it: *size becomes what
 * is left from its offset (or from *at). */
static void copy_size(int in, const off64_t *at, size_t *size) {
  struct stat st;
  const off_t from = at ? (off_t)*at : lseek(in, 0, SEEK_CUR);
  if (fstat(in, &st) == 0 && from >= 0 && st.st_size - from < (off_t)*size)
    *size = st.st_size > from ? (size_t)(st.st_size - from) : 0;
}

#define WRITE_AROUND(name, fd, size, expr)                 \
  do {                                                     \
    struct call c_;                                        \
    if (!write_begin(&c_, name, fd, &size)) return (expr); \
    const ssize_t n_ = (expr);                             \
    const int saved_ = errno;                              \
    end(&c_, (long)n_);                                    \
    errno = saved_;                                        \
    return n_;                                             \
  } while (0)

ssize_t write(int fd, const void *buf, size_t size) {
  REAL(write_fn, write)
  WRITE_AROUND("write", fd, size, real_write(fd, buf, size));
}

typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void *, size_t, off64_t);

ssize_t pwrite(int fd, const void *buf, size_t size, off_t at) {
  REAL(pwrite_fn, pwrite)
  WRITE_AROUND("pwrite", fd, size, real_pwrite(fd, buf, size, at));
}

ssize_t pwrite64(int fd, const void *buf, size_t size, off64_t at) {
  REAL(pwrite64_fn, pwrite64)
  WRITE_AROUND("pwrite64", fd, size, real_pwrite64(fd, buf, size, at));
}

/* A copy from `in` of up to `size` bytes into `out`: traced with what is
 * left of `in` from its offset (or from *at), halfway is half of that. */
#define COPY_AROUND(name, in, at, out, size, call_with)                 \
  do {                                                                  \
    struct call c_;                                                     \
    size_t left_ = size;                                                \
    copy_size(in, at, &left_);                                          \
    if (!write_begin(&c_, name, out, &left_)) return (call_with(size)); \
    const ssize_t n_ = call_with(c_.due ? left_ : size);                \
    const int saved_ = errno;                                           \
    end(&c_, (long)n_);                                                 \
    errno = saved_;                                                     \
    return n_;                                                          \
  } while (0)

typedef ssize_t (*copy_range_fn)(int, off64_t *, int, off64_t *, size_t, unsigned);

ssize_t copy_file_range(int in, off64_t *in_at, int out, off64_t *out_at, size_t size,
                        unsigned flags) {
  REAL(copy_range_fn, copy_file_range)
#define CALL(n) real_copy_file_range(in, in_at, out, out_at, n, flags)
  COPY_AROUND("copy_file_range", in, in_at, out, size, CALL);
#undef CALL
}

typedef ssize_t (*sendfile_fn)(int, int, off_t *, size_t);
typedef ssize_t (*sendfile64_fn)(int, int, off64_t *, size_t);

ssize_t sendfile(int out, int in, off_t *at, size_t size) {
  REAL(sendfile_fn, sendfile)
  off64_t from = at ? *at : 0;
#define CALL(n) real_sendfile(out, in, at, n)
  COPY_AROUND("sendfile", in, at ? &from : NULL, out, size, CALL);
#undef CALL
}

ssize_t sendfile64(int out, int in, off64_t *at, size_t size) {
  REAL(sendfile64_fn, sendfile64)
#define CALL(n) real_sendfile64(out, in, at, n)
  COPY_AROUND("sendfile64", in, at, out, size, CALL);
#undef CALL
}

/* --- names ------------------------------------------------------------ */

static const char *two(char *buf, size_t size, const char *a, const char *b) {
  snprintf(buf, size, "%s -> %s", a, b);
  return buf;
}

typedef int (*rename_fn)(const char *, const char *);
typedef int (*renameat_fn)(int, const char *, int, const char *);
typedef int (*renameat2_fn)(int, const char *, int, const char *, unsigned);

int rename(const char *from, const char *to) {
  REAL(rename_fn, rename)
  char what[PATH_MAX * 2 + 8];
  AROUND(int, K_RENAME, "rename", two(what, sizeof what, from, to), real_rename(from, to));
}

int renameat(int fromfd, const char *from, int tofd, const char *to) {
  REAL(renameat_fn, renameat)
  char what[PATH_MAX * 2 + 8];
  AROUND(int, K_RENAME, "renameat", two(what, sizeof what, from, to),
         real_renameat(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags) {
  REAL(renameat2_fn, renameat2)
  char what[PATH_MAX * 2 + 8];
  AROUND(int, K_RENAME, "renameat2", two(what, sizeof what, from, to),
         real_renameat2(fromfd, from, tofd, to, flags));
}

typedef long (*syscall_fn)(long, ...);

/* The tool asks for renameat2 through syscall(), for C libraries that lack
 * it; every other system call passes as it came. */
long syscall(long number, ...) {
  REAL(syscall_fn, syscall)
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
#ifdef SYS_renameat2
  if (number == SYS_renameat2) {
    char what[PATH_MAX * 2 + 8];
    AROUND(long, K_RENAME, "syscall(renameat2)",
           two(what, sizeof what, (const char *)a[1], (const char *)a[3]),
           real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]));
  }
#endif
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

typedef int (*link_fn)(const char *, const char *);
typedef int (*linkat_fn)(int, const char *, int, const char *, int);

int link(const char *from, const char *to) {
  REAL(link_fn, link)
  char what[PATH_MAX * 2 + 8];
  AROUND(int, K_LINK, "link", two(what, sizeof what, from, to), real_link(from, to));
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags) {
  REAL(linkat_fn, linkat)
  char what[PATH_MAX * 2 + 8];
  AROUND(int, K_LINK, "linkat", two(what, sizeof what, from, to),
         real_linkat(fromfd, from, tofd, to, flags));
}

typedef int (*unlink_fn)(const char *);
typedef int (*unlinkat_fn)(int, const char *, int);

int unlink(const char *path) {
  REAL(unlink_fn, unlink)
  AROUND(int, K_UNLINK, "unlink", path, real_unlink(path));
}

int unlinkat(int dirfd, const char *path, int flags) {
  REAL(unlinkat_fn, unlinkat)
  AROUND(int, K_UNLINK, "unlinkat", path, real_unlinkat(dirfd, path, flags));
}

/* --- flushes, sizes, attributes ---------------------------------------- */

#define ON_FD(kind, name, expr)                                      \
  do {                                                               \
    char path_[PATH_MAX];                                            \
    AROUND(int, kind, name, fd_name(fd, path_, sizeof path_), expr); \
  } while (0)

typedef int (*fd_fn)(int);

int fsync(int fd) {
  REAL(fd_fn, fsync)
  ON_FD(K_SYNC, "fsync", real_fsync(fd));
}

int fdatasync(int fd) {
  REAL(fd_fn, fdatasync)
  ON_FD(K_SYNC, "fdatasync", real_fdatasync(fd));
}

int syncfs(int fd) {
  REAL(fd_fn, syncfs)
  ON_FD(K_SYNC, "syncfs", real_syncfs(fd));
}

typedef void (*sync_fn)(void);

void sync(void) {
  REAL(sync_fn, sync)
  struct call c;
  begin(&c, K_SYNC, "sync", "-");
  real_sync();
  end(&c, 0);
}

typedef int (*ftruncate_fn)(int, off_t);
typedef int (*ftruncate64_fn)(int, off64_t);
typedef int (*truncate_fn)(const char *, off_t);

int ftruncate(int fd, off_t size) {
  REAL(ftruncate_fn, ftruncate)
  ON_FD(K_TRUNCATE, "ftruncate", real_ftruncate(fd, size));
}

int ftruncate64(int fd, off64_t size) {
  REAL(ftruncate64_fn, ftruncate64)
  ON_FD(K_TRUNCATE, "ftruncate64", real_ftruncate64(fd, size));
}

int truncate(const char *path, off_t size) {
  REAL(truncate_fn, truncate)
  AROUND(int, K_TRUNCATE, "truncate", path, real_truncate(path, size));
}

typedef int (*fchown_fn)(int, uid_t, gid_t);
typedef int (*fchmod_fn)(int, mode_t);
typedef int (*futimens_fn)(int, const struct timespec[2]);

int fchown(int fd, uid_t uid, gid_t gid) {
  REAL(fchown_fn, fchown)
  ON_FD(K_ATTR, "fchown", real_fchown(fd, uid, gid));
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod_fn, fchmod)
  ON_FD(K_ATTR, "fchmod", real_fchmod(fd, mode));
}

int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens_fn, futimens)
  ON_FD(K_ATTR, "futimens", real_futimens(fd, times));
}

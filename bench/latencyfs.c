/* A file system that answers like a share far away: every call passed
 * through to a folder of this machine, each metadata call (anything but
 * reading and writing a file's bytes) made to wait a round trip first, and
 * every call counted by its kind. Built by bench.py with libfuse3 (Debian:
 * libfuse3-dev and fuse3).
 *
 *   latencyfs BACKING MOUNTPOINT [--delay-ms N] [FUSE OPTIONS...]
 *
 * runs in the foreground until it is unmounted (fusermount3 -u MOUNTPOINT)
 * or sent SIGTERM. The kernel is told to keep nothing (entries, attributes
 * and names found missing expire at once), so that every path looked at is
 * asked again, as a share that checks with its server does. Requests are
 * answered by several threads, so that calls in flight at once each wait
 * their own round trip.
 *
 * The counts are read, and set back to zero, through a file of the mount's
 * own, neither counted nor delayed nor listed:
 *
 *   cat MOUNTPOINT/.latencyfs-counts      one "KIND COUNT" a line, then
 *                                         "total N" and "delayed N"
 *   : > MOUNTPOINT/.latencyfs-counts      every count back to zero
 *
 * A lookup of a name reaches a file system of this kind as a getattr, so
 * "getattr" counts both.
 */
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static long delay_ns = 1000000;

static const char kCounts[] = "/.latencyfs-counts";

/* The kinds of call counted, and their names, in the same order. */
enum kind {
  K_getattr,
  K_readlink,
  K_mknod,
  K_mkdir,
  K_unlink,
  K_rmdir,
  K_symlink,
  K_rename,
  K_link,
  K_chmod,
  K_chown,
  K_truncate,
  K_open,
  K_read,
  K_write,
  K_statfs,
  K_flush,
  K_release,
  K_fsync,
  K_opendir,
  K_readdir,
  K_releasedir,
  K_fsyncdir,
  K_create,
  K_utimens,
  K_access,
  K_fallocate,
  KIND_COUNT
};
static const char* const kind_name[KIND_COUNT] = {
    "getattr",    "readlink", "mknod",  "mkdir",   "unlink",   "rmdir",    "symlink",
    "rename",     "link",     "chmod",  "chown",   "truncate", "open",     "read",
    "write",      "statfs",   "flush",  "release", "fsync",    "opendir",  "readdir",
    "releasedir", "fsyncdir", "create", "utimens", "access",   "fallocate"};
static atomic_ulong counts[KIND_COUNT];
static atomic_ulong delayed;

/* Counts a call of kind `k` and, for metadata, waits the round trip. */
static void arrive(enum kind k) {
  atomic_fetch_add(&counts[k], 1);
  if (k == K_read || k == K_write || delay_ns <= 0) return;
  atomic_fetch_add(&delayed, 1);
  struct timespec t = {delay_ns / 1000000000L, delay_ns % 1000000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static int is_counts(const char* path) { return strcmp(path, kCounts) == 0; }

/* The path inside the backing folder: relative to it, "." for its top. */
static const char* rel(const char* path) { return path[1] ? path + 1 : "."; }

static int fail(void) { return -errno; }

static void* on_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->use_ino = 1; /* the files' own numbers: they tell files apart */
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->hard_remove = 1;
  return NULL;
}

static int do_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (is_counts(path)) {
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = 1 << 16;
    return 0;
  }
  arrive(K_getattr);
  const int r = fi ? fstat((int)fi->fh, st) : fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : fail();
}

static int do_access(const char* path, int mask) {
  if (is_counts(path)) return 0;
  arrive(K_access);
  return faccessat(backing, rel(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

static int do_readlink(const char* path, char* buf, size_t size) {
  arrive(K_readlink);
  const ssize_t n = readlinkat(backing, rel(path), buf, size - 1);
  if (n < 0) return fail();
  buf[n] = 0;
  return 0;
}

static int do_mknod(const char* path, mode_t mode, dev_t rdev) {
  arrive(K_mknod);
  return mknodat(backing, rel(path), mode, rdev) == 0 ? 0 : fail();
}

static int do_mkdir(const char* path, mode_t mode) {
  arrive(K_mkdir);
  return mkdirat(backing, rel(path), mode) == 0 ? 0 : fail();
}

static int do_unlink(const char* path) {
  arrive(K_unlink);
  return unlinkat(backing, rel(path), 0) == 0 ? 0 : fail();
}

static int do_rmdir(const char* path) {
  arrive(K_rmdir);
  return unlinkat(backing, rel(path), AT_REMOVEDIR) == 0 ? 0 : fail();
}

static int do_symlink(const char* target, const char* path) {
  arrive(K_symlink);
  return symlinkat(target, backing, rel(path)) == 0 ? 0 : fail();
}

static int do_rename(const char* from, const char* to, unsigned int flags) {
  arrive(K_rename);
  return renameat2(backing, rel(from), backing, rel(to), flags) == 0 ? 0 : fail();
}

static int do_link(const char* from, const char* to) {
  arrive(K_link);
  return linkat(backing, rel(from), backing, rel(to), 0) == 0 ? 0 : fail();
}

static int do_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  arrive(K_chmod);
  const int r = fi ? fchmod((int)fi->fh, mode) : fchmodat(backing, rel(path), mode, 0);
  return r == 0 ? 0 : fail();
}

static int do_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  arrive(K_chown);
  const int r = fi ? fchown((int)fi->fh, uid, gid)
                   : fchownat(backing, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : fail();
}

static void reset_counts(void) {
  for (int k = 0; k < KIND_COUNT; ++k) atomic_store(&counts[k], 0);
  atomic_store(&delayed, 0);
}

static int do_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (is_counts(path)) {
    reset_counts();
    return 0;
  }
  arrive(K_truncate);
  if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : fail();
  const int fd = openat(backing, rel(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail();
  const int r = ftruncate(fd, size) == 0 ? 0 : fail();
  close(fd);
  return r;
}

static int do_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  arrive(K_utimens);
  const int r =
      fi ? futimens((int)fi->fh, tv) : utimensat(backing, rel(path), tv, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : fail();
}

static int do_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  arrive(K_create);
  const int fd = openat(backing, rel(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return fail();
  fi->fh = (uint64_t)fd;
  return 0;
}

static int do_open(const char* path, struct fuse_file_info* fi) {
  if (is_counts(path)) {
    /* Opened to be emptied: the kernel passes O_TRUNC on to the open. */
    if (fi->flags & O_TRUNC) reset_counts();
    fi->direct_io = 1; /* read afresh every time */
    fi->fh = (uint64_t)-1;
    return 0;
  }
  arrive(K_open);
  const int fd = openat(backing, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) return fail();
  fi->fh = (uint64_t)fd;
  return 0;
}

static int counts_text(char* buf, size_t size) {
  size_t n = 0;
  unsigned long total = 0;
  for (int k = 0; k < KIND_COUNT; ++k) {
    const unsigned long c = atomic_load(&counts[k]);
    total += c;
    if (c) n += (size_t)snprintf(buf + n, size - n, "%s %lu\n", kind_name[k], c);
  }
  n +=
      (size_t)snprintf(buf + n, size - n, "total %lu\ndelayed %lu\n", total, atomic_load(&delayed));
  return (int)n;
}

static int do_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
  if (is_counts(path)) {
    char text[4096];
    const int n = counts_text(text, sizeof text);
    if (offset >= n) return 0;
    const size_t give = (size_t)(n - offset) < size ? (size_t)(n - offset) : size;
    memcpy(buf, text + offset, give);
    return (int)give;
  }
  arrive(K_read);
  const ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? fail() : (int)n;
}

static int do_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
  if (is_counts(path)) return (int)size;
  arrive(K_write);
  const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
  return n < 0 ? fail() : (int)n;
}

static int do_statfs(const char* path, struct statvfs* st) {
  (void)path;
  arrive(K_statfs);
  return fstatvfs(backing, st) == 0 ? 0 : fail();
}

static int do_flush(const char* path, struct fuse_file_info* fi) {
  if (is_counts(path)) return 0;
  arrive(K_flush);
  /* What close(2) of a duplicate of the file would report. */
  const int fd = dup((int)fi->fh);
  if (fd < 0) return fail();
  return close(fd) == 0 ? 0 : fail();
}

static int do_release(const char* path, struct fuse_file_info* fi) {
  if (is_counts(path)) return 0;
  arrive(K_release);
  close((int)fi->fh);
  return 0;
}

static int do_fsync(const char* path, int data_only, struct fuse_file_info* fi) {
  (void)path;
  arrive(K_fsync);
  const int r = data_only ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  return r == 0 ? 0 : fail();
}

static int do_fallocate(const char* path, int mode, off_t offset, off_t length,
                        struct fuse_file_info* fi) {
  (void)path;
  arrive(K_fallocate);
  return fallocate((int)fi->fh, mode, offset, length) == 0 ? 0 : fail();
}

static int do_opendir(const char* path, struct fuse_file_info* fi) {
  arrive(K_opendir);
  const int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  DIR* d = fdopendir(fd);
  if (!d) {
    const int err = errno;
    close(fd);
    return -err;
  }
  fi->fh = (uint64_t)(uintptr_t)d;
  return 0;
}

static int do_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  arrive(K_readdir);
  DIR* d = (DIR*)(uintptr_t)fi->fh;
  if (offset == 0)
    rewinddir(d);
  else
    seekdir(d, offset);
  for (;;) {
    errno = 0;
    const struct dirent* e = readdir(d);
    if (!e) return errno ? -errno : 0;
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)DTTOIF(e->d_type);
    if (fill(buf, e->d_name, &st, telldir(d), 0)) return 0;
  }
}

static int do_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  arrive(K_releasedir);
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int do_fsyncdir(const char* path, int data_only, struct fuse_file_info* fi) {
  (void)path;
  (void)data_only;
  arrive(K_fsyncdir);
  return fsync(dirfd((DIR*)(uintptr_t)fi->fh)) == 0 ? 0 : fail();
}

static const struct fuse_operations ops = {
    .init = on_init,
    .getattr = do_getattr,
    .access = do_access,
    .readlink = do_readlink,
    .mknod = do_mknod,
    .mkdir = do_mkdir,
    .unlink = do_unlink,
    .rmdir = do_rmdir,
    .symlink = do_symlink,
    .rename = do_rename,
    .link = do_link,
    .chmod = do_chmod,
    .chown = do_chown,
    .truncate = do_truncate,
    .utimens = do_utimens,
    .create = do_create,
    .open = do_open,
    .read = do_read,
    .write = do_write,
    .statfs = do_statfs,
    .flush = do_flush,
    .release = do_release,
    .fsync = do_fsync,
    .fallocate = do_fallocate,
    .opendir = do_opendir,
    .readdir = do_readdir,
    .releasedir = do_releasedir,
    .fsyncdir = do_fsyncdir,
};

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: latencyfs BACKING MOUNTPOINT [--delay-ms N] [FUSE OPTIONS...]\n");
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    perror(argv[1]);
    return 2;
  }
  /* FUSE's own arguments: the mount point, in the foreground, with its
   * options; ours taken out. */
  char** args = calloc((size_t)argc + 2, sizeof *args);
  int n = 0;
  args[n++] = argv[0];
  args[n++] = argv[2];
  args[n++] = "-f";
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) {
      delay_ns = (long)(atof(argv[++i]) * 1e6);
      continue;
    }
    args[n++] = argv[i];
  }
  return fuse_main(n, args, &ops, NULL);
}

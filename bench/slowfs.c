/* A slow file system for the benchmark: a pass-through of a host folder that
 * waits a set time on every lookup, getattr and readdir request, as storage
 * over a network does. Everything else (open, read, write, ...) goes straight
 * through.
 *
 * The kernel's caches stay on: entries, attributes and missing names are kept
 * for --timeout seconds (60 by default), so a name costs one slow round trip
 * per mount, not one per stat. The server is multi-threaded without libfuse's
 * default cap on threads, and lookups in one folder may run in parallel
 * (parallel directory operations), so a client that asks for many names at
 * once waits about as long as for one.
 *
 * Readdir-plus is off: a listing returns names only, and each name a client
 * then stats is a lookup of its own.
 *
 * With --fail-fsync every fsync and fdatasync fails with EIO, as on a disk
 * that fails its writes (the tests use it to see a failed flush reported).
 *
 * Usage: slowfs [--delay-us N] [--threads N] [--timeout S] [--fail-fsync] [--debug]
 *               SOURCE MOUNTPOINT
 * Runs in the foreground until unmounted (umount or fusermount3 -u) or
 * interrupted. */
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <fuse.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int source_fd = -1;
static long delay_ns = 200 * 1000L;
static double cache_timeout = 60.0;
static int fail_fsync;

/* What the requests cost, told on standard error at the end: how many slow
 * requests came and how many waited at the same time at most. */
static unsigned long requests_lookup, requests_readdir;
static int waiting_now, waiting_most;

/* The round trip: a sleep, so that waiting costs no CPU. Timer slack is set
 * to 1 ns in main(), which every server thread inherits, so that a 200 us
 * wait is not stretched by the default 50 us slack. */
static void round_trip(unsigned long* counter) {
  __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
  if (delay_ns <= 0) return;
  int now = __atomic_add_fetch(&waiting_now, 1, __ATOMIC_SEQ_CST);
  int most = __atomic_load_n(&waiting_most, __ATOMIC_SEQ_CST);
  while (now > most && !__atomic_compare_exchange_n(&waiting_most, &most, now, 0, __ATOMIC_SEQ_CST,
                                                    __ATOMIC_SEQ_CST)) {
  }
  struct timespec left = {delay_ns / 1000000000L, delay_ns % 1000000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  __atomic_sub_fetch(&waiting_now, 1, __ATOMIC_SEQ_CST);
}

#if FUSE_MAJOR_VERSION == 3 && FUSE_MINOR_VERSION < 16
/* libfuse before 3.16 takes FUSE_CAP_PARALLEL_DIROPS in conn->want but never
 * puts the flag into its reply to the kernel's INIT, so the kernel goes on
 * taking one lookup or readdir at a time per folder. The reply goes out with
 * writev() on /dev/fuse; this writev(), which libfuse's calls bind to, sets
 * the flag in that one reply (the first write on the device, before any
 * other request is answered) and passes every write on unchanged. */
static int init_answered;
ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (!__atomic_load_n(&init_answered, __ATOMIC_SEQ_CST) && count >= 2 &&
      iov[0].iov_len == sizeof(struct fuse_out_header) &&
      iov[1].iov_len >= offsetof(struct fuse_init_out, max_background)) {
    struct fuse_init_out* reply = (struct fuse_init_out*)iov[1].iov_base;
    const struct fuse_out_header* header = (const struct fuse_out_header*)iov[0].iov_base;
    if (header->error == 0 && reply->major == FUSE_KERNEL_VERSION) {
      reply->flags |= FUSE_PARALLEL_DIROPS;
      __atomic_store_n(&init_answered, 1, __ATOMIC_SEQ_CST);
    }
  }
  return syscall(SYS_writev, fd, iov, count);
}
#endif

/* The path below the source folder: "/a/b" -> "a/b", "/" -> ".". */
static const char* below(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static int result(int status) { return status < 0 ? -errno : 0; }

static void* slow_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  cfg->use_ino = 1;
  cfg->entry_timeout = cache_timeout;
  cfg->attr_timeout = cache_timeout;
  cfg->negative_timeout = cache_timeout;
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  conn->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  return NULL;
}

static int slow_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  round_trip(&requests_lookup);
  if (fi) return result(fstat((int)fi->fh, st));
  return result(fstatat(source_fd, below(path), st, AT_SYMLINK_NOFOLLOW));
}

static int slow_access(const char* path, int mask) {
  return result(faccessat(source_fd, below(path), mask, AT_EACCESS));
}

static int slow_readlink(const char* path, char* buf, size_t size) {
  if (size == 0) return -EINVAL;
  ssize_t got = readlinkat(source_fd, below(path), buf, size - 1);
  if (got < 0) return -errno;
  buf[got] = '\0';
  return 0;
}

struct open_folder {
  DIR* dir;
  struct dirent* entry; /* read but not yet handed out */
  off_t offset;
};

static int slow_opendir(const char* path, struct fuse_file_info* fi) {
  int fd = openat(source_fd, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct open_folder* folder = calloc(1, sizeof *folder);
  if (!folder) {
    close(fd);
    return -ENOMEM;
  }
  folder->dir = fdopendir(fd);
  if (!folder->dir) {
    int error = errno;
    close(fd);
    free(folder);
    return -error;
  }
  fi->fh = (uint64_t)(uintptr_t)folder;
  return 0;
}

/* One request fills one buffer from the given offset on, so a big folder
 * costs one round trip per buffer of names, plus the one that finds the end. */
static int slow_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  round_trip(&requests_readdir);
  struct open_folder* folder = (struct open_folder*)(uintptr_t)fi->fh;
  if (offset != folder->offset) {
    seekdir(folder->dir, offset);
    folder->entry = NULL;
    folder->offset = offset;
  }
  for (;;) {
    if (!folder->entry) {
      errno = 0;
      folder->entry = readdir(folder->dir);
      if (!folder->entry) return errno ? -errno : 0;
    }
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = folder->entry->d_ino;
    st.st_mode = (mode_t)folder->entry->d_type << 12;
    off_t next = telldir(folder->dir);
    if (filler(buf, folder->entry->d_name, &st, next, 0)) return 0;
    folder->entry = NULL;
    folder->offset = next;
  }
}

static int slow_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  struct open_folder* folder = (struct open_folder*)(uintptr_t)fi->fh;
  closedir(folder->dir);
  free(folder);
  return 0;
}

static int slow_mkdir(const char* path, mode_t mode) {
  return result(mkdirat(source_fd, below(path), mode));
}

static int slow_unlink(const char* path) { return result(unlinkat(source_fd, below(path), 0)); }

static int slow_rmdir(const char* path) {
  return result(unlinkat(source_fd, below(path), AT_REMOVEDIR));
}

static int slow_symlink(const char* target, const char* path) {
  return result(symlinkat(target, source_fd, below(path)));
}

static int slow_rename(const char* from, const char* to, unsigned int flags) {
  if (flags) return -EINVAL;
  return result(renameat(source_fd, below(from), source_fd, below(to)));
}

static int slow_link(const char* from, const char* to) {
  return result(linkat(source_fd, below(from), source_fd, below(to), 0));
}

static int slow_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi) return result(fchmod((int)fi->fh, mode));
  return result(fchmodat(source_fd, below(path), mode, 0));
}

static int slow_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi) return result(fchown((int)fi->fh, uid, gid));
  return result(fchownat(source_fd, below(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int slow_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi) return result(ftruncate((int)fi->fh, size));
  int fd = openat(source_fd, below(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int status = result(ftruncate(fd, size));
  close(fd);
  return status;
}

static int slow_utimens(const char* path, const struct timespec times[2],
                        struct fuse_file_info* fi) {
  if (fi) return result(futimens((int)fi->fh, times));
  return result(utimensat(source_fd, below(path), times, AT_SYMLINK_NOFOLLOW));
}

static int slow_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  int fd = openat(source_fd, below(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_open(const char* path, struct fuse_file_info* fi) {
  int fd = openat(source_fd, below(path), (fi->flags & ~O_CREAT) | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int slow_read(const char* path, char* buf, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
  (void)path;
  ssize_t got = pread((int)fi->fh, buf, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int slow_write(const char* path, const char* buf, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
  (void)path;
  ssize_t put = pwrite((int)fi->fh, buf, size, offset);
  return put < 0 ? -errno : (int)put;
}

static int slow_statfs(const char* path, struct statvfs* st) {
  (void)path;
  return result(fstatvfs(source_fd, st));
}

static int slow_flush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  /* Reports a delayed write error at close(), as the file's own close would. */
  int copy = dup((int)fi->fh);
  if (copy < 0) return -errno;
  return result(close(copy));
}

static int slow_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int slow_fsync(const char* path, int data_only, struct fuse_file_info* fi) {
  (void)path;
  if (fail_fsync) return -EIO;
  return result(data_only ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static const struct fuse_operations slow_operations = {
    .init = slow_init,
    .getattr = slow_getattr,
    .access = slow_access,
    .readlink = slow_readlink,
    .opendir = slow_opendir,
    .readdir = slow_readdir,
    .releasedir = slow_releasedir,
    .mkdir = slow_mkdir,
    .unlink = slow_unlink,
    .rmdir = slow_rmdir,
    .symlink = slow_symlink,
    .rename = slow_rename,
    .link = slow_link,
    .chmod = slow_chmod,
    .chown = slow_chown,
    .truncate = slow_truncate,
    .utimens = slow_utimens,
    .create = slow_create,
    .open = slow_open,
    .read = slow_read,
    .write = slow_write,
    .statfs = slow_statfs,
    .flush = slow_flush,
    .release = slow_release,
    .fsync = slow_fsync,
};

static void usage(void) {
  fprintf(stderr,
          "usage: slowfs [--delay-us N] [--threads N] [--timeout S] [--fail-fsync] [--debug] "
          "SOURCE MOUNTPOINT\n");
  exit(2);
}

static long number(const char* text, long low, long high) {
  char* end = NULL;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || value < low || value > high) {
    fprintf(stderr, "slowfs: bad number %s (from %ld to %ld)\n", text, low, high);
    exit(2);
  }
  return value;
}

int main(int argc, char** argv) {
  long threads = 64;
  int debug = 0;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--debug") == 0) {
      debug = 1;
    } else if (strcmp(argv[i], "--fail-fsync") == 0) {
      fail_fsync = 1;
    } else if (i + 1 >= argc) {
      usage();
    } else if (strcmp(argv[i], "--delay-us") == 0) {
      delay_ns = number(argv[++i], 0, 10 * 1000 * 1000) * 1000L;
    } else if (strcmp(argv[i], "--threads") == 0) {
      threads = number(argv[++i], 1, 100000);
    } else if (strcmp(argv[i], "--timeout") == 0) {
      cache_timeout = (double)number(argv[++i], 0, 86400);
    } else {
      usage();
    }
  }
  if (argc - i != 2) usage();
  const char* source = argv[i];
  const char* mountpoint = argv[i + 1];

  source_fd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    fprintf(stderr, "slowfs: cannot open %s: %s\n", source, strerror(errno));
    return 1;
  }
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  umask(0);

  char* fuse_argv[] = {argv[0], "-o", "fsname=slowfs,subtype=slowfs", debug ? "-d" : NULL, NULL};
  struct fuse_args args = FUSE_ARGS_INIT(debug ? 4 : 3, fuse_argv);
  struct fuse* fs = fuse_new(&args, &slow_operations, sizeof slow_operations, NULL);
  if (!fs) return 1;
  int status = 1;
  if (fuse_mount(fs, mountpoint) == 0) {
    if (fuse_set_signal_handlers(fuse_get_session(fs)) == 0) {
      struct fuse_loop_config* loop = fuse_loop_cfg_create();
      fuse_loop_cfg_set_clone_fd(loop, 0);
      fuse_loop_cfg_set_max_threads(loop, (unsigned)threads);
      fuse_loop_cfg_set_idle_threads(loop, (unsigned)threads);
      status = fuse_loop_mt(fs, loop) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(loop);
      fuse_remove_signal_handlers(fuse_get_session(fs));
    }
    fuse_unmount(fs);
  }
  fuse_destroy(fs);
  fprintf(stderr,
          "slowfs: %lu lookup or getattr, %lu readdir requests; at most %d waiting at once\n",
          requests_lookup, requests_readdir, waiting_most);
  fuse_opt_free_args(&args);
  close(source_fd);
  return status;
}

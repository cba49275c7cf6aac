/* Loaded with LD_PRELOAD into a test's child process: notes every flush to
 * disk and every process start the process makes, in the order they happen,
 * one line each, in the file KOVRA_FLUSH_LOG names. A test then reads
 * whether a checkpoint's files reached the disk before git first wrote to
 * the repository, an order a kill of the process cannot show (the kernel
 * keeps what was written either way).
 *
 * Lines (written by the process KOVRA_FLUSH_LOG_PID names, and by its
 * forks as they start a program; each carries the id of its writer):
 * "<pid> loaded" at load; "<pid> flush <path>" once a flush of the file at
 * <path> returned success ("flush-failed" otherwise); "<pid> rename <to>"
 * once a rename into <to> returned success (how a file is put in place
 * whole, by the checkpoint's seal or by a write-back); and
 * "<pid> start <arg>\x1f<arg>..." just before a process is started. Each
 * line is one write() to a file opened with O_APPEND, so lines from
 * threads flushing side by side never interleave. Nothing here calls a
 * wrapped function, so the log's own writes do not come back through it. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kLineMax = 16384 };

static int log_fd = -1;
static pthread_once_t log_once = PTHREAD_ONCE_INIT;

/* Only the process KOVRA_FLUSH_LOG_PID names opens the log: the programs
 * it starts inherit the library with its environment, and must stay as
 * they would be without it. */
static void open_log(void) {
  const char* path = getenv("KOVRA_FLUSH_LOG");
  const char* pid = getenv("KOVRA_FLUSH_LOG_PID");
  if (path == NULL || *path == '\0' || pid == NULL || atol(pid) != (long)getpid()) return;
  log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

/* Appends `text` to the line, newlines and separators made '?', so that
 * one event stays one line. */
static size_t put(char* line, size_t at, const char* text) {
  for (; text != NULL && *text != '\0' && at < kLineMax - 1; ++text) {
    const char c = *text;
    line[at++] = (c == '\n' || c == '\x1f') ? '?' : c;
  }
  return at;
}

static void emit(const char* event, const char* const* words, size_t count) {
  pthread_once(&log_once, open_log);
  if (log_fd < 0) return;
  char line[kLineMax];
  size_t at = (size_t)snprintf(line, sizeof line, "%ld %s", (long)getpid(), event);
  for (size_t k = 0; k < count && at < kLineMax - 1; ++k) {
    line[at++] = k == 0 ? ' ' : '\x1f';
    at = put(line, at, words[k]);
  }
  line[at++] = '\n';
  ssize_t ignored = write(log_fd, line, at);
  (void)ignored;
}

static void emit_fd(const char* event, int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  target[n < 0 ? 0 : n] = '\0';
  const char* words[] = {n < 0 ? "?" : target};
  emit(event, words, 1);
}

static void emit_argv(char* const argv[]) {
  size_t count = 0;
  while (argv != NULL && argv[count] != NULL) ++count;
  emit("start", (const char* const*)argv, count);
}

__attribute__((constructor)) static void announce(void) { emit("loaded", NULL, 0); }

/* The wrapped functions, found once (at load, or at the first call when
 * another library's start-up calls one first); every thread finds the same
 * address, so a second lookup changes nothing. */
static void* next_of(void** slot, const char* name) {
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  return found;
}

#define NEXT(name) \
  static void* slot_##name; \
  __typeof__(&name) next_##name; \
  { \
    void* found = next_of(&slot_##name, #name); \
    memcpy(&next_##name, &found, sizeof found); \
  }

/* A flush is noted once it returned: only then is the file on disk. */
#define FLUSHED(call, fd) \
  do { \
    const int rc = (call); \
    emit_fd(rc == 0 ? "flush" : "flush-failed", fd); \
    return rc; \
  } while (0)

int fsync(int fd) {
  NEXT(fsync);
  FLUSHED(next_fsync(fd), fd);
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  FLUSHED(next_fdatasync(fd), fd);
}

int syncfs(int fd) {
  NEXT(syncfs);
  FLUSHED(next_syncfs(fd), fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  NEXT(sync_file_range);
  FLUSHED(next_sync_file_range(fd, offset, nbytes, flags), fd);
}

/* The folder `dirfd` names, and `path` within it, as one absolute path. */
static void emit_at(const char* event, int dirfd, const char* path) {
  char joined[8192];
  if (path[0] == '/' || dirfd == AT_FDCWD) {
    if (path[0] == '/') {
      snprintf(joined, sizeof joined, "%s", path);
    } else {
      char here[4096];
      snprintf(joined, sizeof joined, "%s/%s", getcwd(here, sizeof here) != NULL ? here : "?", path);
    }
  } else {
    char link[64];
    char folder[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, folder, sizeof folder - 1);
    folder[n < 0 ? 0 : n] = '\0';
    snprintf(joined, sizeof joined, "%s/%s", n < 0 ? "?" : folder, path);
  }
  const char* words[] = {joined};
  emit(event, words, 1);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  const int rc = next_rename(from, to);
  if (rc == 0) emit_at("rename", AT_FDCWD, to);
  return rc;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  NEXT(renameat);
  const int rc = next_renameat(from_dir, from, to_dir, to);
  if (rc == 0) emit_at("rename", to_dir, to);
  return rc;
}

/* Process starts are noted before they happen: whatever the started program
 * writes comes after the line. */
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  NEXT(posix_spawn);
  emit_argv(argv);
  return next_posix_spawn(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  NEXT(posix_spawnp);
  emit_argv(argv);
  return next_posix_spawnp(pid, file, actions, attr, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  NEXT(execve);
  emit_argv(argv);
  return next_execve(path, argv, envp);
}

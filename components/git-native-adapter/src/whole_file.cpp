#include "git_native_adapter/whole_file.hpp"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace git_native_adapter::whole_file {

namespace {

// The size of a large page, and the smallest buffer taken in them.
constexpr std::size_t kLargePage = 2 * 1024 * 1024;

std::size_t in_large_pages(std::size_t size) { return (size + kLargePage - 1) & ~(kLargePage - 1); }

}  // namespace

void* allocate_bytes(std::size_t size) {
  if (size < kLargePage) return ::operator new(size);
  // Mapped one large page longer than needed, then cut to a run that
  // starts on a large page's boundary: only whole, aligned large pages can
  // be handed out as one.
  const std::size_t length = in_large_pages(size);
  void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(mapped);
  auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) &
                                          ~static_cast<std::uintptr_t>(kLargePage - 1));
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* const end = start + length + kLargePage;
  if (end > aligned + length) ::munmap(aligned + length, static_cast<std::size_t>(end - (aligned + length)));
  // Advice only: a system without large pages for programs refuses it, and
  // the buffer is then one of small pages, as any other.
  (void)::madvise(aligned, length, MADV_HUGEPAGE);
  return aligned;
}

void release_bytes(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) return;
  if (size < kLargePage) {
    ::operator delete(memory);
    return;
  }
  ::munmap(memory, in_large_pages(size));
}

namespace {

// Two buffers cover the readings that overlap in one action (a check run
// beside another); more would only hold memory.
constexpr std::size_t kPooled = 2;
// The large files kept for a later read of the same file: an index and, at
// times, the index of a capsule or a second worktree.
constexpr std::size_t kKept = 2;
// Smaller files cost less to read than to identify.
constexpr off_t kKeptFrom = 64 * 1024;
// What the kept files may hold together: the index of a very large tree is
// read again rather than held twice.
constexpr std::size_t kKeptBytes = 64 * 1024 * 1024;
struct Kept {
  Identity identity;
  std::shared_ptr<const Bytes> bytes;
  std::uint64_t generation = 0;
};

// ---- copying a large file out of a mapping ------------------------------------
// Which of the kernel's read and a copy out of a mapping is cheaper for a
// file of megabytes differs from one machine to the next, and by several
// times: on one virtual machine a read of an index of a hundred thousand
// entries cost 3 ms against under 1 for the mapping, on another the mapping
// costs 4 to 6 ms (each page it maps is a trip to the hypervisor) against
// under 1 for the read. So the first large files a process reads are read
// by the kernel, the next ones copied from a mapping, and every later one
// goes the way whose quickest copy per byte was the quicker (the quickest,
// since the first copies into a buffer can cost several times the later
// ones). Either way gives the same bytes.
//
// A mapping faults (SIGBUS) where another program cut the file short while
// it is copied; the copy is guarded, such a fault only ends it, and the file
// is then read the usual way.
constexpr off_t kMappedFrom = 1024 * 1024;

class CopyWay {
 public:
  enum Way : std::size_t { mapped = 0, read = 1 };
  // Copies of each way timed before the choice is made: the first few
  // copies into a buffer can cost several times the later ones, and the
  // quickest of five is the way's own cost.
  static constexpr int kTries = 5;

  Way next() {
    const std::lock_guard lock(mutex_);
    if (decided_) return *decided_;
    return tries_[read] < kTries ? read : mapped;
  }

  void timed(Way way, std::size_t bytes, std::chrono::steady_clock::duration took) {
    if (bytes == 0) return;
    const double per_byte = std::chrono::duration<double, std::nano>(took).count() / static_cast<double>(bytes);
    const std::lock_guard lock(mutex_);
    if (decided_) return;
    ++tries_[way];
    best_[way] = std::min(best_[way], per_byte);
    if (tries_[mapped] >= kTries && tries_[read] >= kTries) decided_ = best_[mapped] < best_[read] ? mapped : read;
  }

 private:
  std::mutex mutex_;
  std::array<int, 2> tries_{};
  std::array<double, 2> best_{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  std::optional<Way> decided_;
};

CopyWay& copy_way() {
  static auto* way = new CopyWay;
  return *way;
}

thread_local sigjmp_buf* t_copy_guard = nullptr;
struct sigaction g_previous_bus {};

void on_bus(int signal, siginfo_t* info, void* context) {
  if (t_copy_guard != nullptr) siglongjmp(*t_copy_guard, 1);
  // Not a guarded copy's fault: handled as it was before.
  if ((g_previous_bus.sa_flags & SA_SIGINFO) != 0) {
    if (g_previous_bus.sa_sigaction != nullptr) {
      g_previous_bus.sa_sigaction(signal, info, context);
      return;
    }
  } else if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
    g_previous_bus.sa_handler(signal);
    return;
  }
  // The default: the faulting instruction runs again and the fault ends
  // the process where it happened.
  ::signal(SIGBUS, SIG_DFL);
}

// Whether the guard is the process's handler of SIGBUS: installed once, and
// asked again each time, since a library loaded later may have put its own
// in its place (a copy then reads the usual way rather than risk a fault
// nothing catches).
bool copy_guard_installed() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    return ::sigaction(SIGBUS, &action, &g_previous_bus) == 0;
  }();
  if (!installed) return false;
  struct sigaction current {};
  return ::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == on_bus;
}

}  // namespace

bool copy_mapped(int fd, std::size_t size, char* out) {
  if (size == 0 || !copy_guard_installed()) return false;
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return false;
  sigjmp_buf guard;
  volatile bool copied = false;
  if (sigsetjmp(guard, 1) == 0) {
    t_copy_guard = &guard;
    std::memcpy(out, mapped, size);
    copied = true;
  }
  t_copy_guard = nullptr;
  ::munmap(mapped, size);
  return copied;
}

namespace {

// What reads of whole files keep between them: the buffers a read takes its
// memory from, and the large files read last with what identified them.
// One store serves every read of the process; its buffers come back to it
// when nothing holds them any more, so it is never destroyed (a buffer
// still held at exit comes back to it then).
class RecentFiles {
 public:
  Bytes take_buffer() {
    const std::lock_guard lock(mutex_);
    if (pool_.empty()) return {};
    Bytes buffer = std::move(pool_.back());
    pool_.pop_back();
    return buffer;
  }

  void give_buffer(Bytes buffer) {
    buffer.clear();  // keeps its memory
    const std::lock_guard lock(mutex_);
    if (pool_.size() < kPooled) pool_.push_back(std::move(buffer));
  }

  // Bytes whose buffer comes back here once neither a reading nor the kept
  // files hold it. Never dropped while the lock is held.
  std::shared_ptr<const Bytes> pooled(Bytes bytes) {
    return {new Bytes(std::move(bytes)), [this](const Bytes* bytes) {
              give_buffer(std::move(*const_cast<Bytes*>(bytes)));
              delete bytes;
            }};
  }

  std::optional<Kept> find_kept(const Identity& id) {
    const std::lock_guard lock(mutex_);
    const auto it = std::ranges::find_if(files_, [&](const Kept& k) { return k.identity == id; });
    if (it == files_.end()) return std::nullopt;
    Kept found = std::move(*it);
    files_.erase(it);
    files_.push_back(found);  // the most recently used last
    ++kept_reads_;
    return found;
  }

  void keep(const Identity& id, std::shared_ptr<const Bytes> bytes, std::uint64_t generation) {
    std::vector<std::shared_ptr<const Bytes>> dropped;  // released after the lock
    const std::lock_guard lock(mutex_);
    for (auto it = files_.begin(); it != files_.end();) {
      // An older reading of the same file is not asked for again.
      if (it->identity.dev == id.dev && it->identity.ino == id.ino) {
        dropped.push_back(std::move(it->bytes));
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
    files_.push_back(Kept{id, std::move(bytes), generation});
    const auto held = [this] {
      std::size_t total = 0;
      for (const Kept& k : files_) total += k.bytes->size();
      return total;
    };
    while (files_.size() > kKept || (!files_.empty() && held() > kKeptBytes)) {
      dropped.push_back(std::move(files_.front().bytes));
      files_.pop_front();
    }
  }

  // Fills the pool with buffers of at least `room` bytes, their memory
  // touched, where it does not hold enough of them already.
  void make_ready(std::size_t room) {
    const auto small = [room](const Bytes& buffer) { return buffer.capacity() < room; };
    for (std::size_t k = 0; k < kPooled; ++k) {
      Bytes dropped;  // let go of outside the lock
      {
        const std::lock_guard lock(mutex_);
        if (std::ranges::none_of(pool_, small) && pool_.size() >= kPooled) return;
        if (pool_.size() >= kPooled) {
          const auto it = std::ranges::find_if(pool_, small);
          dropped = std::move(*it);
          pool_.erase(it);
        }
      }
      Bytes buffer;
      buffer.resize_and_overwrite(room, [](char* data, std::size_t n) {
        constexpr std::size_t kPage = 4096;
        for (std::size_t at = 0; at < n; at += kPage) data[at] = '\0';
        return n;
      });
      give_buffer(std::move(buffer));
    }
  }

  std::uint64_t next_generation() { return ++generations_; }
  [[nodiscard]] std::size_t kept_reads() const { return kept_reads_.load(); }

 private:
  std::mutex mutex_;
  std::vector<Bytes> pool_;
  std::deque<Kept> files_;
  std::atomic<std::size_t> kept_reads_{0};
  std::atomic<std::uint64_t> generations_{0};
};

RecentFiles& recent_files() {
  static auto* files = new RecentFiles;
  return *files;
}

bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The identity of the open file `fd` whose metadata is `st`.
std::optional<Identity> identity_at(int fd, const struct stat& st) {
  Identity id = identity_of(st, {});
  const std::size_t want = std::min(kTailBytes, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  const off_t from = st.st_size - static_cast<off_t>(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, id.tail.data() + got, want - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return id;
}

// Whether a file read whole is kept for the next read: large enough to be
// worth it, and ending in bytes that tell its versions apart.
bool to_be_kept(const Identity& id) {
  return id.size >= kKeptFrom && !std::ranges::all_of(id.tail, [](char c) { return c == '\0'; });
}

}  // namespace

Identity identity_of(const struct stat& st, std::string_view bytes) {
  Identity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime_sec = st.st_mtim.tv_sec;
  id.mtime_nsec = st.st_mtim.tv_nsec;
  id.ctime_sec = st.st_ctim.tv_sec;
  id.ctime_nsec = st.st_ctim.tv_nsec;
  const std::string_view tail = bytes.substr(bytes.size() - std::min(bytes.size(), kTailBytes));
  std::ranges::copy(tail, id.tail.begin());
  return id;
}

std::optional<Identity> identify(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Identity> id;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) id = identity_at(fd, st);
  ::close(fd);
  return id;
}

Reading::~Reading() = default;

void make_ready_for(std::size_t size) {
  // The read sizes its buffer one byte over the file, and a file that grew
  // a little since is still read without growing it.
  recent_files().make_ready(size + 1 + size / 16);
}

std::size_t kept_reads_so_far() { return recent_files().kept_reads(); }

std::expected<std::string, Unread> read_small(const std::filesystem::path& path, std::size_t limit, Links links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) >= limit) return std::unexpected(EFBIG);
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // A file that grew since it was opened is read on, up to the limit.
    if (filled == out.size()) {
      if (out.size() >= limit) return std::unexpected(EFBIG);
      out.resize(std::min(limit, out.size() + 4096));
    }
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

std::expected<Reading, std::string> read(const std::filesystem::path& path, off_t limit) {
  const auto failed = [](int error) { return std::unexpected(std::system_category().message(error)); };
  // Without waiting: a pipe put where a file was expected would block the
  // open until something writes to it; it is refused below like any file
  // that is not a regular one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  if (!S_ISREG(st.st_mode) || st.st_size >= limit) {
    ::close(fd);
    return std::unexpected(std::string(!S_ISREG(st.st_mode) ? "not a regular file" : "too large"));
  }
  std::optional<Identity> identity;
  if (st.st_size >= kKeptFrom) identity = identity_at(fd, st);
  if (identity && !to_be_kept(*identity)) identity.reset();
  RecentFiles& recent = recent_files();
  if (identity) {
    if (auto found = recent.find_kept(*identity)) {
      ::close(fd);
      return Reading(std::move(found->bytes), st, found->generation);
    }
  }
  Bytes bytes = recent.take_buffer();
  // Sized to the file and one byte more, so that the read finding its end
  // has room without growing (and copying) a buffer of megabytes; a file
  // that grew meanwhile is read on.
  // Its bytes are all read over, so a reused buffer is not cleared first.
  bytes.resize_and_overwrite(static_cast<std::size_t>(st.st_size) + 1, [](char*, std::size_t n) { return n; });
  std::size_t filled = 0;
  std::string why;
  // A large file from a mapping, when that is the cheaper way here, then
  // read on from its end (it may have grown meanwhile); one cut short is
  // read from its start.
  const bool large = st.st_size >= kMappedFrom;
  const CopyWay::Way way = large ? copy_way().next() : CopyWay::read;
  const auto started = std::chrono::steady_clock::now();
  if (way == CopyWay::mapped) {
    if (copy_mapped(fd, static_cast<std::size_t>(st.st_size), bytes.data()) &&
        ::lseek(fd, st.st_size, SEEK_SET) == st.st_size) {
      filled = static_cast<std::size_t>(st.st_size);
      copy_way().timed(way, filled, std::chrono::steady_clock::now() - started);
    } else if (::lseek(fd, 0, SEEK_SET) != 0) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
  }
  for (;;) {
    if (filled == bytes.size()) {
      if (static_cast<off_t>(bytes.size()) >= limit) {
        why = "too large";
        break;
      }
      bytes.resize(bytes.size() + (1 << 16));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::system_category().message(errno);
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (large && way == CopyWay::read && why.empty()) {
    copy_way().timed(way, filled, std::chrono::steady_clock::now() - started);
  }
  // Kept only when nothing wrote to the file while it was read: the bytes
  // are then exactly those of the identity taken before.
  struct stat after {};
  const bool unchanged = ::fstat(fd, &after) == 0 && same_times(st, after);
  ::close(fd);
  bytes.resize(filled);
  const bool to_keep = why.empty() && identity && unchanged && static_cast<off_t>(filled) == st.st_size &&
                       identity_of(st, bytes) == *identity;
  auto shared = recent.pooled(std::move(bytes));
  if (!why.empty()) return std::unexpected(std::move(why));
  const std::uint64_t generation = recent.next_generation();
  if (to_keep) recent.keep(*identity, shared, generation);
  return Reading(std::move(shared), st, generation);
}

}  // namespace git_native_adapter::whole_file

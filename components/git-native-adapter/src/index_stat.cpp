#include "git_native_adapter/index_stat.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "git_domain/text.hpp"
#include "git_native_adapter/index_bytes.hpp"
#include "git_native_adapter/index_walk.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "index_paths.hpp"

namespace git_native_adapter::index_stat {

namespace {

namespace fs = std::filesystem;
using index_bytes::be16;
using index_bytes::be32;

using index_walk::kAssumeValid;
using index_walk::kExtended;
using index_walk::kHeaderBytes;
using index_walk::kStageMask;
using index_walk::kStatBytes;
// In the second flags word of an extended entry.
constexpr std::uint16_t kIntentToAdd = 0x2000;

// What the index holds for one asked path.
struct Seen {
  int exact = 0;          // entries with exactly this name (several: a conflict)
  bool below = false;     // entries under it: the path is a folder in the index
  std::size_t entry = 0;  // where the (last) exact entry starts
  std::uint16_t flags = 0;
};

bool matches_stat(std::string_view index, std::size_t at, const struct stat& st) {
  const auto word = [&](std::size_t k) { return be32(index, at + 4 * k); };
  const auto low = [](auto value) { return static_cast<std::uint32_t>(value); };
  return word(0) == low(st.st_ctim.tv_sec) && word(1) == low(st.st_ctim.tv_nsec) && word(2) == low(st.st_mtim.tv_sec) &&
         word(3) == low(st.st_mtim.tv_nsec) && word(4) == low(st.st_dev) && word(5) == low(st.st_ino) &&
         word(7) == low(st.st_uid) && word(8) == low(st.st_gid) && word(9) == low(st.st_size);
}

// The mode git records for what is on disk, for the kinds this check
// settles: a regular file (executable or not) or a symbolic link.
std::optional<std::uint32_t> mode_on_disk(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return 0120000u;
  if (S_ISREG(st.st_mode)) return (st.st_mode & S_IXUSR) != 0 ? 0100755u : 0100644u;
  return std::nullopt;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The index's bytes, when the question is `answerable`.
std::optional<whole_file::Reading> read_for(const fs::path& index_file, const std::vector<std::string>& paths,
                                            std::size_t hash_bytes) {
  if (!answerable(paths, hash_bytes)) return std::nullopt;
  auto read = whole_file::read(index_file, whole_file::kIndexLimit);
  if (!read || read->bytes().empty()) return std::nullopt;
  return std::move(*read);
}

}  // namespace

std::optional<std::vector<std::string>> entries_at_or_under(const fs::path& index_file,
                                                            const std::vector<std::string>& paths,
                                                            std::size_t hash_bytes) {
  auto names = entry_names_at_or_under(index_file, paths, hash_bytes);
  if (!names) return std::nullopt;
  return std::move(names->all);
}

std::optional<EntryNames> entry_names_at_or_under(const fs::path& index_file, const std::vector<std::string>& paths,
                                                  std::size_t hash_bytes) {
  const auto read = read_for(index_file, paths, hash_bytes);
  if (!read) return std::nullopt;
  const std::string_view index = read->bytes();
  EntryNames names;
  const FirstParts first_parts(paths);
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (!first_parts.may_concern(name)) return;
    if (!std::ranges::any_of(paths, [&](const std::string& path) { return at_or_under(name, path); })) return;
    names.all.emplace_back(name);
    // The walk checked that an extended entry has its second word.
    if ((flags & kExtended) != 0 && (be16(index, at + kStatBytes + hash_bytes + 2) & kIntentToAdd) != 0) {
      names.intent_to_add.emplace_back(name);
    }
  });
  if (!known) return std::nullopt;
  return names;
}

std::optional<std::string> staged_listing_at_or_under(const fs::path& index_file,
                                                      const std::vector<std::string>& paths, std::size_t hash_bytes,
                                                      std::string_view intent_to_add_mark) {
  const auto read = read_for(index_file, paths, hash_bytes);
  if (!read) return std::nullopt;
  const std::string_view index = read->bytes();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const FirstParts first_parts(paths);
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (!first_parts.may_concern(name)) return;
    if (!std::ranges::any_of(paths, [&](const std::string& path) { return at_or_under(name, path); })) return;
    // The walk checked that an extended entry has its second word.
    if ((flags & kExtended) != 0 && (be16(index, at + kStatBytes + hash_bytes + 2) & kIntentToAdd) != 0) {
      out.append(intent_to_add_mark);
    }
    // git prints the mode as "%06o": six digits at least.
    char mode[16];
    const int written = std::snprintf(mode, sizeof mode, "%06o ", static_cast<unsigned>(be32(index, at + 24)));
    out.append(mode, static_cast<std::size_t>(written));
    for (std::size_t k = 0; k < hash_bytes; ++k) {
      const auto byte = static_cast<unsigned char>(index[at + kStatBytes + k]);
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
    out.push_back(' ');
    out.push_back(static_cast<char>('0' + ((flags & kStageMask) >> 12)));
    out.push_back('\t');
    out.append(name);
    out.push_back('\0');
  });
  if (!known) return std::nullopt;
  return out;
}

std::optional<std::vector<Entry>> entries(std::string_view index, std::size_t hash_bytes,
                                          const std::function<bool(std::string_view name)>& keep) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  constexpr std::uint16_t kIntentToAdd = 0x2000;   // of the extended flags
  constexpr std::uint16_t kSkipWorktree = 0x4000;  // likewise
  std::vector<Entry> out;
  if (!keep && index.size() >= kHeaderBytes) out.reserve(std::min<std::size_t>(be32(index, 8), index.size() / 62));
  static constexpr char kDigits[] = "0123456789abcdef";
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (keep && !keep(name)) return;
    Entry entry;
    entry.path.assign(name);
    const auto word = [&](std::size_t k) { return be32(index, at + 4 * k); };
    entry.ctime_s = word(0);
    entry.ctime_ns = word(1);
    entry.mtime_s = word(2);
    entry.mtime_ns = word(3);
    entry.dev = word(4);
    entry.ino = word(5);
    entry.mode = word(6);
    entry.uid = word(7);
    entry.gid = word(8);
    entry.size = word(9);
    entry.oid.reserve(hash_bytes * 2);
    for (std::size_t k = 0; k < hash_bytes; ++k) {
      const auto byte = static_cast<unsigned char>(index[at + kStatBytes + k]);
      entry.oid.push_back(kDigits[byte >> 4]);
      entry.oid.push_back(kDigits[byte & 0xF]);
    }
    entry.stage = (flags & kStageMask) >> 12;
    std::uint16_t extended = 0;
    if ((flags & kExtended) != 0) extended = be16(index, at + kStatBytes + hash_bytes + 2);
    entry.intent_to_add = (extended & kIntentToAdd) != 0;
    entry.not_looked_at = (flags & kAssumeValid) != 0 || (extended & kSkipWorktree) != 0;
    out.push_back(std::move(entry));
  });
  if (!known) return std::nullopt;
  return out;
}

std::optional<EntryFolders> entry_folders(std::string_view index, std::size_t hash_bytes) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kGitlink = 0160000;
  EntryFolders out;
  // Entries come sorted, so every entry below a folder comes in one run:
  // a folder above the previous entry's (or that folder itself) was named
  // when the first entry below it came, and any other is new. Only an
  // entry whose folder differs from the one before is looked at.
  std::string last;
  bool any = false;
  const auto self_or_above_last = [&last](std::string_view up) {
    return up.empty() || (last.starts_with(up) && (last.size() == up.size() || last[up.size()] == '/'));
  };
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t) {
    if ((be32(index, at + 4 * 6) & kTypeMask) == kGitlink) out.submodules = true;
    const std::size_t slash = name.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    if (any && folder == last) return;
    for (std::string_view up = folder;;) {
      if (any && self_or_above_last(up)) break;
      out.folders.emplace_back(up);
      if (up.empty()) break;
      const std::size_t above = up.rfind('/');
      up = above == std::string_view::npos ? std::string_view() : up.substr(0, above);
    }
    any = true;
    last.assign(folder);
  });
  if (!known) return std::nullopt;
  // Sorted, and without repeats however the entries came.
  std::ranges::sort(out.folders);
  out.folders.erase(std::unique(out.folders.begin(), out.folders.end()), out.folders.end());
  return out;
}

bool readable(std::string_view index, std::size_t hash_bytes) {
  if (hash_bytes != 20 && hash_bytes != 32) return false;
  return walk(index, hash_bytes, [](std::string_view, std::size_t, std::uint16_t) {});
}

std::optional<bool> same_outside(std::string_view first, std::string_view second, std::size_t hash_bytes,
                                 const std::function<bool(std::string_view name)>& inside) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  // What an entry holds for the comparison: the mode word, the object id,
  // the stage and intent-to-add, and its name (kept in one buffer: a
  // version 4 index names an entry only through the one before it).
  struct Held {
    std::uint32_t mode;
    std::size_t object_at;
    std::uint16_t marks;
    std::size_t name_at;
    std::size_t name_size;
  };
  const auto marks_of = [&](std::string_view index, std::size_t at, std::uint16_t flags) {
    std::uint16_t marks = flags & kStageMask;
    if ((flags & kExtended) != 0 && (be16(index, at + kStatBytes + hash_bytes + 2) & kIntentToAdd) != 0) marks |= 1;
    return marks;
  };
  std::vector<Held> held;
  std::string names;
  const bool first_known = walk(first, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (inside(name)) return;
    held.push_back({be32(first, at + 24), at + kStatBytes, marks_of(first, at, flags), names.size(), name.size()});
    names.append(name);
  });
  if (!first_known) return std::nullopt;
  std::size_t next = 0;
  bool same = true;
  const bool second_known = walk(second, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (!same || inside(name)) return;
    if (next == held.size()) {
      same = false;
      return;
    }
    const Held& h = held[next++];
    same = h.mode == be32(second, at + 24) && h.marks == marks_of(second, at, flags) &&
           std::string_view(names).substr(h.name_at, h.name_size) == name &&
           first.substr(h.object_at, hash_bytes) == second.substr(at + kStatBytes, hash_bytes);
  });
  if (!second_known) return std::nullopt;
  return same && next == held.size();
}

std::optional<std::vector<std::string>> changed_names(std::string_view first, std::string_view second,
                                                      std::size_t hash_bytes, std::size_t limit) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  // Where the first index's entries and names lie is kept in 32 bits: a
  // held entry takes 16 bytes, and no index git writes for a working tree
  // comes near 4 GiB.
  constexpr std::size_t kHeld = UINT32_MAX;
  if (first.size() > kHeld) return std::nullopt;
  const std::size_t fixed = kStatBytes + hash_bytes + 2;
  const auto fixed_size = [&](std::uint16_t flags) {
    return static_cast<std::uint16_t>(fixed + ((flags & kExtended) != 0 ? 2 : 0));
  };
  // An entry of the first index: where its fixed part starts and how long
  // it is, its stage, and its name (kept in one buffer: a version 4 index
  // names an entry only through the one before it).
  struct Held {
    std::uint32_t at;
    std::uint32_t name_at;
    std::uint32_t name_size;
    std::uint16_t stage;
    std::uint16_t size;
  };
  std::vector<Held> held;
  std::string names;
  if (first.size() >= kHeaderBytes) {
    held.reserve(std::min<std::size_t>(be32(first, 8), first.size() / 62));
    names.reserve(first.size());
  }
  const auto held_name = [&](const Held& h) { return std::string_view(names).substr(h.name_at, h.name_size); };
  // The index's own order: by name bytes (a name before any longer one it
  // starts), then by stage.
  const auto order = [](std::string_view a, std::uint16_t a_stage, std::string_view b, std::uint16_t b_stage) {
    const int by_name = a.compare(b);
    if (by_name != 0) return by_name;
    return a_stage < b_stage ? -1 : a_stage > b_stage ? 1 : 0;
  };
  // The merge below holds only for indexes in that order with no entry
  // twice, as git itself requires of the indexes it reads.
  bool ordered = true;
  bool fits = true;
  const bool first_known = walk(first, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    const auto stage = static_cast<std::uint16_t>(flags & kStageMask);
    if (!held.empty() && order(held_name(held.back()), held.back().stage, name, stage) >= 0) ordered = false;
    if (name.size() > kHeld - names.size()) fits = false;
    if (!ordered || !fits) return;
    held.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(names.size()),
                    static_cast<std::uint32_t>(name.size()), stage, fixed_size(flags)});
    names.append(name);
  });
  if (!first_known || !ordered || !fits) return std::nullopt;

  std::vector<std::string> out;
  bool over = false;
  // Every entry of one name comes in one run on either side, and the merge
  // meets them in order: a name comes again only right after itself.
  const auto note = [&](std::string_view name) {
    if (over || (!out.empty() && out.back() == name)) return;
    if (out.size() == limit) {
      over = true;
      return;
    }
    out.emplace_back(name);
  };
  std::size_t next = 0;
  // The second index's order needs checking only at an entry the first
  // lacks: one the first has comes after the held entry the entry before it
  // matched or fell short of, and the held entries are in order. Its
  // previous entry is then the held one it matched, or a copy kept of one
  // the first lacked.
  constexpr std::size_t kNotHeld = SIZE_MAX;
  std::size_t previous_held = kNotHeld;
  std::string previous_name;
  std::uint16_t previous_stage = 0;
  bool any = false;
  const bool second_known = walk(second, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (over || !ordered) return;
    const auto stage = static_cast<std::uint16_t>(flags & kStageMask);
    int held_vs_this = 1;  // no held entry left counts as a later one
    while (next < held.size()) {
      held_vs_this = order(held_name(held[next]), held[next].stage, name, stage);
      if (held_vs_this >= 0) break;
      note(held_name(held[next++]));  // only the first has it
      held_vs_this = 1;
    }
    if (held_vs_this != 0) {
      if (any) {
        const bool after = previous_held != kNotHeld
                               ? order(held_name(held[previous_held]), held[previous_held].stage, name, stage) < 0
                               : order(previous_name, previous_stage, name, stage) < 0;
        if (!after) {
          ordered = false;
          return;
        }
      }
      any = true;
      previous_held = kNotHeld;
      previous_name.assign(name);
      previous_stage = stage;
      note(name);  // only the second has it
      return;
    }
    any = true;
    previous_held = next;
    const Held& h = held[next++];
    const std::size_t size = fixed_size(flags);
    if (h.size != size || first.substr(h.at, size) != second.substr(at, size)) note(name);
  });
  if (!second_known || !ordered) return std::nullopt;
  while (next < held.size()) note(held_name(held[next++]));
  if (over) return std::nullopt;
  return out;
}

bool matches_disk(const Entry& entry, const fs::path& top, const struct timespec& index_written) {
  if (entry.stage != 0 || entry.intent_to_add || entry.not_looked_at || !plain_path(entry.path)) return false;
  struct stat st {};
  if (::lstat((top / entry.path).c_str(), &st) != 0) return false;
  const auto mode = mode_on_disk(st);
  const auto low = [](auto value) { return static_cast<std::uint32_t>(value); };
  return mode && *mode == entry.mode && entry.ctime_s == low(st.st_ctim.tv_sec) &&
         entry.ctime_ns == low(st.st_ctim.tv_nsec) && entry.mtime_s == low(st.st_mtim.tv_sec) &&
         entry.mtime_ns == low(st.st_mtim.tv_nsec) && entry.dev == low(st.st_dev) && entry.ino == low(st.st_ino) &&
         entry.uid == low(st.st_uid) && entry.gid == low(st.st_gid) && entry.size == low(st.st_size) &&
         earlier(st.st_mtim, index_written);
}

namespace {

// The threads that look at a large index's files: the system answers each
// look in a microsecond or more, and a hundred thousand of them one after
// the other cost a good part of what the whole user action may.
std::size_t looking_threads(std::size_t entries) {
  constexpr std::size_t kEntriesEach = 4096;
  constexpr std::size_t kMostThreads = 8;
  std::size_t threads = std::min(kMostThreads, (entries + kEntriesEach - 1) / kEntriesEach);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    threads = std::min(threads, static_cast<std::size_t>(CPU_COUNT(&cpus)));
  }
  return std::max<std::size_t>(threads, 1);
}

// A file descriptor closed when it goes.
struct OpenFolder {
  int fd;
  explicit OpenFolder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::vector<std::string>> entries_off_disk(std::string_view index, std::size_t hash_bytes,
                                                         const fs::path& top, const struct timespec& index_written,
                                                         std::size_t limit) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  constexpr std::uint16_t kIntentToAdd2 = 0x2000;   // of the extended flags
  constexpr std::uint16_t kSkipWorktree2 = 0x4000;  // likewise
  // Where such offsets are kept in 32 bits: no index git writes for a
  // working tree comes near 4 GiB.
  if (index.size() > UINT32_MAX) return std::nullopt;
  // Each entry whose file git looks at: where it starts, where its name
  // starts in one buffer of names (each ending in a NUL, as the system
  // call takes it), and whether its cached data can settle it at all.
  struct Looked {
    std::uint32_t at;
    std::uint32_t name_at;
    bool settles;
  };
  std::vector<Looked> looked;
  std::string names;
  if (index.size() >= kHeaderBytes) {
    looked.reserve(std::min<std::size_t>(be32(index, 8), index.size() / 62));
    names.reserve(index.size() / 4);
  }
  bool fits = true;
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    const std::uint16_t extended =
        (flags & kExtended) != 0 ? be16(index, at + kStatBytes + hash_bytes + 2) : std::uint16_t{0};
    // git does not look at the file of such an entry either.
    if ((flags & kAssumeValid) != 0 || (extended & kSkipWorktree2) != 0) return;
    const std::uint32_t mode = be32(index, at + 24);
    const bool settles = (flags & kStageMask) == 0 && (extended & kIntentToAdd2) == 0 &&
                         (mode == 0100644u || mode == 0100755u || mode == 0120000u) && plain_path(name);
    if (names.size() + name.size() + 1 > UINT32_MAX) fits = false;
    if (!fits) return;
    looked.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(names.size()), settles});
    names.append(name);
    names.push_back('\0');
  });
  if (!known || !fits) return std::nullopt;
  const OpenFolder folder(top);
  if (folder.fd < 0) return std::nullopt;

  // Taken in blocks, in turn, by the threads: each block's differing
  // entries are kept apart, and read out in the index's order at the end.
  constexpr std::size_t kBlock = 512;
  const std::size_t blocks = (looked.size() + kBlock - 1) / kBlock;
  std::vector<std::vector<std::uint32_t>> off(blocks);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> found{0};
  std::atomic<bool> failed{false};
  const auto look = [&] {
    for (std::size_t block = next++; block < blocks && !failed.load(std::memory_order_relaxed); block = next++) {
      const std::size_t end = std::min(looked.size(), (block + 1) * kBlock);
      for (std::size_t k = block * kBlock; k < end; ++k) {
        const Looked& entry = looked[k];
        struct stat st {};
        bool same = entry.settles &&
                    ::fstatat(folder.fd, names.data() + entry.name_at, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (same) {
          const auto mode = mode_on_disk(st);
          same = mode && *mode == be32(index, entry.at + 24) && matches_stat(index, entry.at, st) &&
                 earlier(st.st_mtim, index_written);
        }
        if (same) continue;
        off[block].push_back(static_cast<std::uint32_t>(k));
        if (found.fetch_add(1, std::memory_order_relaxed) + 1 > limit) failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> others;
    const std::size_t threads = looking_threads(looked.size());
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        others.emplace_back(look);
      } catch (const std::system_error&) {
        break;  // the threads there are take every block between them
      }
    }
    look();
  }
  if (failed) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& block : off) {
    for (const std::uint32_t k : block) {
      const char* name = names.data() + looked[k].name_at;
      // A conflicted path has an entry for each stage: named once.
      if (!out.empty() && out.back() == name) continue;
      out.emplace_back(name);
    }
  }
  return out;
}

bool untracked_may_stand(const fs::path& top, const std::string& path, bool tracked) {
  struct stat st{};
  if (::lstat((top / path).c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  return S_ISDIR(st.st_mode) || !tracked;
}

bool certainly_unchanged(const fs::path& index_file, const fs::path& top, const std::vector<std::string>& paths,
                         std::size_t hash_bytes) {
  const auto read = read_for(index_file, paths, hash_bytes);
  if (!read) return false;
  const std::string_view index = read->bytes();
  const struct stat& index_st = read->stat();
  std::vector<Seen> seen(paths.size());
  const FirstParts first_parts(paths);
  const bool known = walk(index, hash_bytes, [&](std::string_view name, std::size_t at, std::uint16_t flags) {
    if (!first_parts.may_concern(name)) return;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::string& path = paths[k];
      if (name == path) {
        ++seen[k].exact;
        seen[k].entry = at;
        seen[k].flags = flags;
      } else if (at_or_under(name, path)) {
        seen[k].below = true;
      }
    }
  });
  if (!known) return false;

  for (std::size_t k = 0; k < paths.size(); ++k) {
    const Seen& s = seen[k];
    if (s.below || s.exact > 1) return false;
    struct stat st {};
    const fs::path file = top / paths[k];
    if (::lstat(file.c_str(), &st) != 0) {
      // Neither tracked nor on disk: nothing to show for it. A tracked file
      // gone from disk is a change.
      if (errno == ENOENT && s.exact == 0) continue;
      return false;
    }
    if (s.exact == 0) return false;  // on disk and not in the index: untracked
    if ((s.flags & (kAssumeValid | kExtended | kStageMask)) != 0) return false;
    const auto mode = mode_on_disk(st);
    if (!mode || *mode != be32(index, s.entry + 24) || !matches_stat(index, s.entry, st)) return false;
    // Written in the instant the index was (or after): the cached data
    // cannot tell a later rewrite of the same size apart.
    if (!earlier(st.st_mtim, index_st.st_mtim)) return false;
  }
  return true;
}

std::optional<std::string> whole_tree(std::string_view index, std::size_t hash_bytes) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  std::optional<std::string_view> cached;
  const bool known = walk(
      index, hash_bytes, [](std::string_view, std::size_t, std::uint16_t) {},
      [&cached](std::string_view signature, std::string_view body) {
        if (signature == "TREE") cached = body;
      });
  if (!known || !cached) return std::nullopt;
  // The first record is the top folder's: its path (empty) and a NUL, the
  // count of entries it covers in decimal ("-1" once an entry below it
  // changed), a space, the count of folders below it, a line feed, then
  // the tree's id when the count is not negative.
  const std::string_view body = *cached;
  if (body.empty() || body.front() != '\0') return std::nullopt;
  const std::size_t blank = body.find(' ', 1);
  const std::size_t line_end = body.find('\n', 1);
  if (blank == std::string_view::npos || line_end == std::string_view::npos || blank > line_end) return std::nullopt;
  const std::string_view entries = body.substr(1, blank - 1);
  const std::string_view folders = body.substr(blank + 1, line_end - blank - 1);
  const auto decimal = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!decimal(entries) || !decimal(folders)) return std::nullopt;
  if (body.size() - line_end - 1 < hash_bytes) return std::nullopt;
  return git_domain::text::to_hex(body.substr(line_end + 1, hash_bytes));
}

}  // namespace git_native_adapter::index_stat

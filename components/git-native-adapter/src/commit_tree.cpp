#include "git_native_adapter/commit_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "git_domain/git_layout.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/zlib_stream.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter::commit_tree {

namespace {

namespace fs = std::filesystem;
using Input = std::span<const std::uint8_t>;
using zlib_stream::inflate_start;

// What the first line needs at most: "commit ", a size of up to 20 digits
// and its NUL, then "tree ", 64 hex digits and the line feed. Nothing after
// that line is ever inflated.
constexpr std::size_t kWanted = 128;
// Read at the start of a loose file or at an entry of a pack. The first 128
// bytes of a stream take a few hundred compressed bytes at the very most
// (a dynamic block's tables and codes of up to 15 bits); a stream that
// needs more is odd enough to leave to git.
constexpr std::size_t kReadAhead = 4096;
constexpr std::size_t kMaxHashBytes = 32;

// ---- what a commit's bytes say ----------------------------------------------

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

unsigned hex_digit(char c) { return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10); }

// `hex` is lowercase hex of an even length, at most 2 * kMaxHashBytes.
std::array<std::uint8_t, kMaxHashBytes> to_bytes(std::string_view hex) {
  std::array<std::uint8_t, kMaxHashBytes> bytes{};
  for (std::size_t k = 0; k < hex.size() / 2; ++k) {
    bytes[k] = static_cast<std::uint8_t>((hex_digit(hex[2 * k]) << 4) | hex_digit(hex[2 * k + 1]));
  }
  return bytes;
}

// A size written as git writes it: decimal digits, no leading zero.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The tree the first line of a commit's body names: "tree ", exactly
// `hex_length` lowercase hex digits, a line feed.
std::optional<std::string> tree_line(std::string_view body, std::size_t hex_length) {
  constexpr std::string_view kTree = "tree ";
  if (body.size() < kTree.size() + hex_length + 1 || !body.starts_with(kTree)) return std::nullopt;
  const std::string_view hex = body.substr(kTree.size(), hex_length);
  if (!is_lower_hex(hex) || body[kTree.size() + hex_length] != '\n') return std::nullopt;
  return std::string(hex);
}

// Whether `got` bytes of a body are what a body of `declared` bytes gives:
// all of it when the stream ended, no more than it otherwise.
bool fits(std::size_t got, bool whole, std::uint64_t declared) { return whole ? got == declared : got <= declared; }

// ---- files -----------------------------------------------------------------

// Where the object is not: the next place is looked at. Where it is but
// cannot be read with certainty: no answer at all.
enum class Miss { absent, refused };
using Lookup = std::expected<std::string, Miss>;

struct Opened {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// A regular file opened for reading; the error number otherwise. Never
// waits on a named pipe left where a file should be.
std::expected<Opened, int> open_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  Opened opened{UniqueFd(fd), 0};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::unexpected(EINVAL);
  opened.size = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

// Up to `into.size()` bytes at `offset`; how many there were (fewer only at
// the end of the file).
std::optional<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool read_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  const auto got = read_at(fd, offset, into);
  return got && *got == into.size();
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// ---- loose objects ---------------------------------------------------------

// The start of the loose object `id`, inflated: "<type> <size>\0" and the
// first bytes of the body.
struct LooseStart {
  std::string_view type;  // one of kTypeNames
  std::uint64_t declared = 0;
  std::string bytes;  // what was inflated, header included
  std::size_t body_at = 0;
  bool whole = false;
};

// The object types by the number a pack entry gives them (0 is none).
constexpr std::array<std::string_view, 5> kTypeNames = {"", "commit", "tree", "blob", "tag"};

std::expected<LooseStart, Miss> loose_start(const fs::path& objects, std::string_view id) {
  const auto file = open_file(objects / std::string(id.substr(0, 2)) / std::string(id.substr(2)));
  if (!file) return std::unexpected(file.error() == ENOENT ? Miss::absent : Miss::refused);
  std::array<std::uint8_t, kReadAhead> buffer{};
  const auto got = read_at(file->fd.get(), 0, buffer);
  if (!got) return std::unexpected(Miss::refused);
  auto inflated = inflate_start(Input(buffer.data(), *got), kWanted);
  if (!inflated) return std::unexpected(Miss::refused);

  // "<type> <size>\0" as git writes it: any other header is not read
  // further.
  LooseStart start;
  start.bytes = std::move(inflated->bytes);
  start.whole = inflated->whole;
  const std::string_view out = start.bytes;
  const auto blank = out.find(' ');
  if (blank == std::string_view::npos) return std::unexpected(Miss::refused);
  const std::string_view named = out.substr(0, blank);
  const auto known = std::ranges::find(kTypeNames, named);
  if (named.empty() || known == kTypeNames.end()) return std::unexpected(Miss::refused);
  start.type = *known;
  const auto nul = out.find('\0', blank + 1);
  if (nul == std::string_view::npos) return std::unexpected(Miss::refused);
  const auto declared = decimal(out.substr(blank + 1, nul - blank - 1));
  if (!declared || !fits(out.size() - nul - 1, start.whole, *declared)) return std::unexpected(Miss::refused);
  start.declared = *declared;
  start.body_at = nul + 1;
  return start;
}

Lookup from_loose(const fs::path& objects, std::string_view id) {
  const auto start = loose_start(objects, id);
  if (!start) return std::unexpected(start.error());
  if (start->type != "commit") return std::unexpected(Miss::refused);
  auto tree = tree_line(std::string_view(start->bytes).substr(start->body_at), id.size());
  if (!tree) return std::unexpected(Miss::refused);
  return std::move(*tree);
}

// ---- packs -------------------------------------------------------------------

constexpr std::size_t kIndexHeader = 8;  // magic and version
constexpr std::size_t kFanoutEnd = kIndexHeader + 256 * 4;
constexpr std::size_t kPackHeader = 12;  // "PACK", version, object count
// A bucket of the index this small is read in one go and searched in memory.
constexpr std::uint64_t kScanIds = 64;
constexpr unsigned kCommitType = 1;

// The position of `id` among the sorted ids [lo, hi) that start at `ids_at`.
std::expected<std::uint64_t, Miss> search(int fd, std::uint64_t ids_at, Input id, std::uint64_t lo, std::uint64_t hi) {
  const std::size_t hash = id.size();
  std::array<std::uint8_t, kMaxHashBytes> probe{};
  while (hi - lo > kScanIds) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (!read_exact(fd, ids_at + mid * hash, std::span(probe.data(), hash))) return std::unexpected(Miss::refused);
    const int order = std::memcmp(probe.data(), id.data(), hash);
    if (order == 0) return mid;
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::array<std::uint8_t, kScanIds * kMaxHashBytes> run{};
  const auto count = static_cast<std::size_t>(hi - lo);
  if (!read_exact(fd, ids_at + lo * hash, std::span(run.data(), count * hash))) return std::unexpected(Miss::refused);
  for (std::size_t k = 0; k < count; ++k) {
    if (std::memcmp(run.data() + k * hash, id.data(), hash) == 0) return lo + k;
  }
  return std::unexpected(Miss::absent);
}

// Where the pack named `base` (in `folder`) holds `id`, and the pack's
// checksum the index records, when its index (version 2) lists it.
struct Entry {
  std::uint64_t offset = 0;
  std::uint32_t objects = 0;
  std::array<std::uint8_t, kMaxHashBytes> pack_checksum{};
};

std::expected<Entry, Miss> find_in_index(const fs::path& path, Input id) {
  const std::size_t hash = id.size();
  const auto index = open_file(path);
  if (!index) return std::unexpected(Miss::refused);
  const int fd = index->fd.get();
  if (index->size < kFanoutEnd + 2 * hash) return std::unexpected(Miss::refused);
  std::array<std::uint8_t, kFanoutEnd> head{};
  if (!read_exact(fd, 0, head)) return std::unexpected(Miss::refused);
  constexpr std::array<std::uint8_t, 4> kMagic = {0xFF, 't', 'O', 'c'};
  if (!std::equal(kMagic.begin(), kMagic.end(), head.begin()) || be32(head.data() + 4) != 2) {
    return std::unexpected(Miss::refused);
  }
  std::array<std::uint32_t, 256> fanout{};
  for (std::size_t k = 0; k < fanout.size(); ++k) {
    fanout[k] = be32(head.data() + kIndexHeader + 4 * k);
    if (k > 0 && fanout[k] < fanout[k - 1]) return std::unexpected(Miss::refused);
  }
  // Sorted ids, their CRC-32s, 4-byte offsets, then the 8-byte offsets the
  // 4-byte ones with their high bit set point into, then the pack's and the
  // index's checksums. The count of 8-byte offsets is what the file's size
  // leaves for them.
  const std::uint64_t count = fanout[255];
  const std::uint64_t ids_at = kFanoutEnd;
  const std::uint64_t offsets_at = ids_at + count * hash + count * 4;
  const std::uint64_t large_at = offsets_at + count * 4;
  const std::uint64_t least = large_at + 2 * hash;
  if (index->size < least || (index->size - least) % 8 != 0) return std::unexpected(Miss::refused);
  const std::uint64_t large_count = (index->size - least) / 8;

  const std::uint64_t lo = id[0] == 0 ? 0 : fanout[id[0] - 1];
  const std::uint64_t hi = fanout[id[0]];
  const auto position = search(fd, ids_at, id, lo, hi);
  if (!position) return std::unexpected(position.error());

  Entry entry;
  entry.objects = fanout[255];
  std::array<std::uint8_t, 8> word{};
  if (!read_exact(fd, offsets_at + *position * 4, std::span(word.data(), 4))) return std::unexpected(Miss::refused);
  entry.offset = be32(word.data());
  if ((entry.offset & 0x80000000u) != 0) {
    const std::uint64_t k = entry.offset & 0x7FFFFFFFu;
    if (k >= large_count || !read_exact(fd, large_at + k * 8, word)) return std::unexpected(Miss::refused);
    entry.offset = be64(word.data());
  }
  if (!read_exact(fd, index->size - 2 * hash, std::span(entry.pack_checksum.data(), hash))) {
    return std::unexpected(Miss::refused);
  }
  return entry;
}

// The pack at `path`, open, when it is the pack the index that gave `entry`
// describes: the same object count and the checksum the index recorded for
// it. `end` is where its entries end (its own checksum follows).
struct OpenPack {
  UniqueFd fd;
  std::uint64_t end = 0;
};

std::expected<OpenPack, Miss> open_pack(const fs::path& path, const Entry& entry, std::size_t hash) {
  auto pack = open_file(path);
  if (!pack) return std::unexpected(Miss::refused);
  const int fd = pack->fd.get();
  if (pack->size < kPackHeader + hash) return std::unexpected(Miss::refused);
  std::array<std::uint8_t, kPackHeader> header{};
  std::array<std::uint8_t, kMaxHashBytes> trailer{};
  if (!read_exact(fd, 0, header) || !read_exact(fd, pack->size - hash, std::span(trailer.data(), hash))) {
    return std::unexpected(Miss::refused);
  }
  const std::uint32_t version = be32(header.data() + 4);
  if (std::memcmp(header.data(), "PACK", 4) != 0 || (version != 2 && version != 3) ||
      be32(header.data() + 8) != entry.objects || std::memcmp(trailer.data(), entry.pack_checksum.data(), hash) != 0) {
    return std::unexpected(Miss::refused);
  }
  return OpenPack{std::move(pack->fd), pack->size - hash};
}

// An entry's header: the type in bits 4-6 of the first byte, the size in
// its low four bits and seven more from each byte that follows while the
// high bit is set. `at` moves past it.
struct EntryHeader {
  unsigned type = 0;
  std::uint64_t size = 0;
};

std::optional<EntryHeader> entry_header(Input bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  unsigned byte = bytes[at++];
  EntryHeader header{(byte >> 4) & 7, byte & 0x0Fu};
  for (unsigned shift = 4; (byte & 0x80) != 0; shift += 7) {
    if (at >= bytes.size() || shift > 57) return std::nullopt;
    byte = bytes[at++];
    header.size |= std::uint64_t{byte & 0x7F} << shift;
  }
  return header;
}

// The commit at `entry` of the pack at `path`.
Lookup from_pack_entry(const fs::path& path, const Entry& entry, std::size_t hash, std::size_t hex_length) {
  const auto pack = open_pack(path, entry, hash);
  if (!pack) return std::unexpected(pack.error());
  if (entry.offset < kPackHeader || entry.offset >= pack->end) return std::unexpected(Miss::refused);

  std::array<std::uint8_t, kReadAhead> buffer{};
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kReadAhead, pack->end - entry.offset));
  if (!read_exact(pack->fd.get(), entry.offset, std::span(buffer.data(), length))) {
    return std::unexpected(Miss::refused);
  }
  std::size_t at = 0;
  const auto header = entry_header(Input(buffer.data(), length), at);
  // Deltas (and every other type) would need more than this entry's bytes.
  if (!header || header->type != kCommitType) return std::unexpected(Miss::refused);
  const auto inflated = inflate_start(Input(buffer.data() + at, length - at), kWanted);
  if (!inflated || !fits(inflated->bytes.size(), inflated->whole, header->size)) {
    return std::unexpected(Miss::refused);
  }
  auto tree = tree_line(inflated->bytes, hex_length);
  if (!tree) return std::unexpected(Miss::refused);
  return std::move(*tree);
}

// ---- object types ------------------------------------------------------------

constexpr unsigned kOffsetDelta = 6;
constexpr unsigned kRefDelta = 7;
// git's own packs chain deltas 50 deep unless told otherwise; a longer
// chain is left to git.
constexpr int kMaxDeltaDepth = 256;

// The type of the entry at `entry` of the pack at `path`: a delta's is that
// of the entry it is based on, which git keeps in the same pack (before it
// when given by distance, anywhere in it when given by id).
std::expected<unsigned, Miss> packed_type(const fs::path& index_path, const fs::path& path, const Entry& entry,
                                          std::size_t hash) {
  const auto pack = open_pack(path, entry, hash);
  if (!pack) return std::unexpected(pack.error());
  std::uint64_t offset = entry.offset;
  for (int depth = 0; depth <= kMaxDeltaDepth; ++depth) {
    if (offset < kPackHeader || offset >= pack->end) return std::unexpected(Miss::refused);
    // A header of at most ten bytes, then a distance of at most ten or an id.
    std::array<std::uint8_t, 20 + kMaxHashBytes> buffer{};
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), pack->end - offset));
    if (!read_exact(pack->fd.get(), offset, std::span(buffer.data(), length))) return std::unexpected(Miss::refused);
    const Input bytes(buffer.data(), length);
    std::size_t at = 0;
    const auto header = entry_header(bytes, at);
    if (!header) return std::unexpected(Miss::refused);
    if (header->type >= 1 && header->type <= 4) return header->type;
    if (header->type == kOffsetDelta) {
      // Big-endian groups of seven bits, each group but the last adding one.
      if (at >= bytes.size()) return std::unexpected(Miss::refused);
      unsigned byte = bytes[at++];
      std::uint64_t distance = byte & 0x7F;
      while ((byte & 0x80) != 0) {
        if (at >= bytes.size() || distance >= (std::uint64_t{1} << 56)) return std::unexpected(Miss::refused);
        byte = bytes[at++];
        distance = ((distance + 1) << 7) | (byte & 0x7F);
      }
      if (distance == 0 || distance > offset) return std::unexpected(Miss::refused);
      offset -= distance;
    } else if (header->type == kRefDelta) {
      if (bytes.size() - at < hash) return std::unexpected(Miss::refused);
      const auto base = find_in_index(index_path, bytes.subspan(at, hash));
      if (!base) return std::unexpected(Miss::refused);
      offset = base->offset;
    } else {
      return std::unexpected(Miss::refused);
    }
  }
  return std::unexpected(Miss::refused);
}

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// "pack-<hex>.idx" with the repository's hash in hex: git names a pack by
// its checksum, so a name of the other length belongs to no pack of a
// repository whose ids have `hex_length` digits.
bool is_index_name(std::string_view name, std::size_t hex_length) {
  constexpr std::string_view kPrefix = "pack-";
  constexpr std::string_view kSuffix = ".idx";
  return name.size() == kPrefix.size() + hex_length + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix) && is_lower_hex(name.substr(kPrefix.size(), hex_length));
}

// What `read` gives for the entry of `id` in the first pack whose index
// lists it.
template <class T, class Read>
std::expected<T, Miss> from_packs(const fs::path& objects, std::string_view id, Read read) {
  const fs::path folder = git_layout::packs(objects);
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(Miss::absent);
  const auto bytes = to_bytes(id);
  const Input wanted(bytes.data(), id.size() / 2);
  while (const dirent* item = ::readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (!is_index_name(name, id.size())) continue;
    const std::string base(name.substr(0, name.size() - 4));
    const fs::path index = folder / (base + ".idx");
    const auto entry = find_in_index(index, wanted);
    if (!entry) {
      if (entry.error() == Miss::refused) return std::unexpected(Miss::refused);
      continue;
    }
    return read(index, folder / (base + ".pack"), *entry, wanted.size());
  }
  return std::unexpected(Miss::absent);
}

bool is_object_id(std::string_view id) { return (id.size() == 40 || id.size() == 64) && is_lower_hex(id); }

}  // namespace

std::optional<std::string> tree_of(const std::filesystem::path& objects, std::string_view commit) {
  if (!is_object_id(commit)) return std::nullopt;
  auto found = from_loose(objects, commit);
  if (!found && found.error() == Miss::absent) {
    found = from_packs<std::string>(
        objects, commit, [&](const fs::path&, const fs::path& pack, const Entry& entry, std::size_t hash) {
          return from_pack_entry(pack, entry, hash, commit.size());
        });
  }
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<std::string> type_of(const std::filesystem::path& objects, std::string_view id) {
  if (!is_object_id(id)) return std::nullopt;
  if (const auto start = loose_start(objects, id)) return std::string(start->type);
  else if (start.error() == Miss::refused) return std::nullopt;
  const auto type = from_packs<unsigned>(objects, id, packed_type);
  if (!type || *type >= kTypeNames.size() || kTypeNames[*type].empty()) return std::nullopt;
  return std::string(kTypeNames[*type]);
}

}  // namespace git_native_adapter::commit_tree

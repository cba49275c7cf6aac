// The tree a commit names, read from the object files, is git's own answer
// or none: never a wrong id, whatever the files hold.
#include "git_native_adapter/commit_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace commit_tree_test {
namespace {

namespace fs = std::filesystem;
using git_native_adapter::commit_tree::tree_of;
using kovra_testing::GitRepo;

// ---- repositories -----------------------------------------------------------

GitRepo repository(const std::string& format) {
  // No automatic gc: a handful of objects never asks for one.
  return GitRepo(GitRepo::Options{.object_format = format});
}

fs::path objects_of(const GitRepo& repo) { return repo.path() / ".git" / "objects"; }

fs::path loose_file(const fs::path& objects, const std::string& id) { return objects / id.substr(0, 2) / id.substr(2); }

std::string tree_by_git(GitRepo& repo, const std::string& commit) { return repo.rev_parse(commit + "^{tree}"); }

// Every object into one pack, and the loose copies gone.
void pack_all(GitRepo& repo, const std::vector<std::string>& config = {}) {
  std::vector<std::string> args = config;
  for (const std::string arg : {"repack", "-q", "-a", "-d", "-F"}) args.push_back(arg);
  repo.git(args);
  repo.git({"prune-packed"});
}

std::vector<fs::path> files_ending(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().string().ends_with(suffix)) found.push_back(item.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

fs::path only_index(const GitRepo& repo) {
  const auto indexes = files_ending(objects_of(repo) / "pack", ".idx");
  EXPECT_EQ(indexes.size(), 1u);
  return indexes.empty() ? fs::path() : indexes.front();
}

fs::path pack_of(const fs::path& index) {
  fs::path pack = index;
  return pack.replace_extension(".pack");
}

// Object files are read-only: replaced rather than written into.
void overwrite(const fs::path& path, const std::string& bytes) {
  fs::remove(path);
  kovra_testing::write_file(path, bytes);
}

// "<id> <tree>" for every commit of the history, from one git run.
std::map<std::string, std::string> trees_of_history(GitRepo& repo) {
  std::map<std::string, std::string> trees;
  std::istringstream lines(repo.git({"log", "--format=%H %T", "main"}));
  for (std::string id, tree; lines >> id >> tree;) trees[id] = tree;
  return trees;
}

// `count` commits on main, each changing one file, fed to fast-import; the
// message of each is its number, then `shared` (the same for all).
std::string history_stream(int count, const std::string& shared = "") {
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string message = "change " + std::to_string(i) + "\n" + shared;
    const std::string content = "version " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\n";
    stream += "committer Kovra Tester <tester@example.com> " + std::to_string(1704067200 + i) + " +0000\n";
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    stream += "M 644 inline file.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  return stream;
}

// What `git verify-pack -v` tells of one object of a pack.
struct PackedObject {
  std::string type;
  std::uint64_t offset = 0;
  bool delta = false;
};

std::map<std::string, PackedObject> packed_objects(GitRepo& repo, const fs::path& index) {
  std::map<std::string, PackedObject> objects;
  std::istringstream lines(repo.git({"verify-pack", "-v", index.string()}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5 || (words[1] != "commit" && words[1] != "tree" && words[1] != "blob" && words[1] != "tag")) {
      continue;
    }
    objects[words[0]] = PackedObject{words[1], std::stoull(words[4]), words.size() >= 7};
  }
  return objects;
}

// ---- the bytes of object files ------------------------------------------------

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void set_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::string word;
  put_be32(word, value);
  bytes.replace(at, 4, word);
}

std::string hex_to_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  }
  return bytes;
}

// An entry of a pack index: the id's raw bytes, where the pack holds it,
// and whether the index gives that place through its 8-byte table.
struct IndexEntry {
  std::string id;
  std::uint64_t offset = 0;
  bool wide = false;
};

constexpr std::size_t kFanoutEnd = 8 + 256 * 4;

std::vector<IndexEntry> read_index(const std::string& bytes, std::size_t hash) {
  const std::uint32_t count = be32(bytes, kFanoutEnd - 4);
  const std::size_t offsets_at = kFanoutEnd + count * (hash + 4);
  std::vector<IndexEntry> entries;
  for (std::uint32_t k = 0; k < count; ++k) {
    entries.push_back({bytes.substr(kFanoutEnd + k * hash, hash), be32(bytes, offsets_at + k * 4), false});
  }
  return entries;
}

// A version-2 index of `entries` for the pack whose checksum is
// `pack_checksum`. The index's own checksum is left zero: nothing here
// reads it.
std::string write_index(std::vector<IndexEntry> entries, const std::string& pack_checksum) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::string out = "\xFFtOc";
  put_be32(out, 2);
  std::array<std::uint32_t, 256> fanout{};
  for (const auto& entry : entries) ++fanout[static_cast<unsigned char>(entry.id[0])];
  for (std::size_t k = 1; k < fanout.size(); ++k) fanout[k] += fanout[k - 1];
  for (const auto value : fanout) put_be32(out, value);
  for (const auto& entry : entries) out += entry.id;
  for (std::size_t k = 0; k < entries.size(); ++k) put_be32(out, 0);
  std::string wide;
  std::uint32_t wide_count = 0;
  for (const auto& entry : entries) {
    if (!entry.wide) {
      put_be32(out, static_cast<std::uint32_t>(entry.offset));
      continue;
    }
    put_be32(out, 0x80000000u | wide_count++);
    put_be32(wide, static_cast<std::uint32_t>(entry.offset >> 32));
    put_be32(wide, static_cast<std::uint32_t>(entry.offset));
  }
  return out + wide + pack_checksum + std::string(pack_checksum.size(), '\0');
}

// ---- hand-made zlib streams ---------------------------------------------------

std::uint32_t adler32(const std::string& bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : bytes) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Bits packed as DEFLATE packs them: the first bit lowest in each byte.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
      if (used_ == 0) bytes_.push_back('\0');
      bytes_.back() = static_cast<char>(bytes_.back() | (((value >> k) & 1u) << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // Huffman codes go in from their most significant bit.
  void put_code(std::uint32_t code, unsigned length) {
    for (unsigned k = length; k > 0; --k) put((code >> (k - 1)) & 1u, 1);
  }
  void align() { used_ = 0; }
  void raw(const std::string& bytes) {
    align();
    bytes_ += bytes;
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  unsigned used_ = 0;
};

// The codes RFC 1951 assigns to code lengths.
std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
  std::array<std::uint32_t, 16> count{};
  for (const int length : lengths) {
    if (length != 0) ++count[static_cast<std::size_t>(length)];
  }
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  for (std::size_t bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = next[static_cast<std::size_t>(lengths[symbol])]++;
  }
  return codes;
}

struct HuffmanCode {
  std::vector<int> lengths;
  std::vector<std::uint32_t> codes;
  explicit HuffmanCode(std::vector<int> l) : lengths(std::move(l)), codes(canonical(lengths)) {}
  void put(BitWriter& out, std::size_t symbol) const {
    ASSERT_LT(symbol, lengths.size());
    ASSERT_NE(lengths[symbol], 0) << "symbol " << symbol << " has no code";
    out.put_code(codes[symbol], static_cast<unsigned>(lengths[symbol]));
  }
};

const HuffmanCode& fixed_literals() {
  static const HuffmanCode code([] {
    std::vector<int> lengths(288);
    for (std::size_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
  }());
  return code;
}

const HuffmanCode& fixed_distances() {
  static const HuffmanCode code(std::vector<int>(30, 5));
  return code;
}

// Literal bytes, a match (length and distance), or a raw literal/length
// symbol as it is.
struct Token {
  std::string literals;
  int length = 0;
  int distance = 0;
  int symbol = -1;
};

Token lit(std::string text) { return Token{std::move(text)}; }
Token match(int length, int distance) { return Token{"", length, distance}; }
Token raw_symbol(int symbol) { return Token{"", 0, 0, symbol}; }

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The index of the last base not above `value`.
template <std::size_t N>
std::size_t slot(const std::array<int, N>& bases, int value) {
  std::size_t k = 0;
  while (k + 1 < N && bases[k + 1] <= value) ++k;
  return k;
}

void put_tokens(BitWriter& out, const std::vector<Token>& tokens, const HuffmanCode& literals,
                const HuffmanCode& distances) {
  for (const auto& token : tokens) {
    if (token.symbol >= 0) {
      literals.put(out, static_cast<std::size_t>(token.symbol));
    } else if (token.length == 0) {
      for (const char c : token.literals) literals.put(out, static_cast<unsigned char>(c));
    } else {
      const std::size_t l = slot(kLengthBase, token.length);
      literals.put(out, 257 + l);
      out.put(static_cast<std::uint32_t>(token.length - kLengthBase[l]), static_cast<unsigned>(kLengthExtra[l]));
      const std::size_t d = slot(kDistanceBase, token.distance);
      distances.put(out, d);
      out.put(static_cast<std::uint32_t>(token.distance - kDistanceBase[d]), static_cast<unsigned>(kDistanceExtra[d]));
    }
  }
}

void stored_block(BitWriter& out, const std::string& data, bool last, bool bad_complement = false) {
  out.put(last ? 1 : 0, 1);
  out.put(0, 2);
  out.align();
  const auto length = static_cast<std::uint32_t>(data.size());
  const std::uint32_t complement = (~length & 0xFFFFu) ^ (bad_complement ? 1u : 0u);
  out.put(length, 16);
  out.put(complement, 16);
  out.raw(data);
}

void fixed_block(BitWriter& out, const std::vector<Token>& tokens, bool last) {
  out.put(last ? 1 : 0, 1);
  out.put(1, 2);
  put_tokens(out, tokens, fixed_literals(), fixed_distances());
  fixed_literals().put(out, 256);
}

// A dynamic block's codes: the literal/length and distance code lengths, and
// the lengths of the code the block sends those with (by symbol, 0-18).
struct DynamicCodes {
  std::vector<int> literals;
  std::vector<int> distances;
  std::vector<int> code_lengths;
  bool start_with_repeat = false;  // a "repeat the previous length" first
};

constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void dynamic_block(BitWriter& out, const DynamicCodes& codes, const std::vector<Token>& tokens, bool last) {
  out.put(last ? 1 : 0, 1);
  out.put(2, 2);
  out.put(static_cast<std::uint32_t>(codes.literals.size() - 257), 5);
  out.put(static_cast<std::uint32_t>(codes.distances.size() - 1), 5);
  out.put(19 - 4, 4);
  for (const int symbol : kCodeLengthOrder) out.put(static_cast<std::uint32_t>(codes.code_lengths[symbol]), 3);
  const HuffmanCode length_code(codes.code_lengths);
  if (codes.start_with_repeat) {
    length_code.put(out, 16);
    out.put(0, 2);
  }
  for (const auto& lengths : {codes.literals, codes.distances}) {
    for (const int length : lengths) {
      if (codes.code_lengths[static_cast<std::size_t>(length)] != 0)
        length_code.put(out, static_cast<std::size_t>(length));
    }
  }
  const HuffmanCode literals(codes.literals);
  const HuffmanCode distances(codes.distances);
  put_tokens(out, tokens, literals, distances);
  if (codes.literals.size() > 256 && codes.literals[256] != 0) literals.put(out, 256);
}

// A complete literal/length code over 0-251 (8 bits) and the 9-bit symbols
// `nine` (8 of them: 252/256 + 8/512 is exactly 1).
std::vector<int> literal_lengths(const std::vector<int>& nine) {
  const int top = *std::max_element(nine.begin(), nine.end());
  std::vector<int> lengths(static_cast<std::size_t>(std::max(top + 1, 257)), 0);
  for (std::size_t s = 0; s < 252; ++s) lengths[s] = 8;
  for (const int s : nine) lengths[static_cast<std::size_t>(s)] = 9;
  return lengths;
}

std::vector<int> by_symbol(std::initializer_list<std::pair<int, int>> lengths) {
  std::vector<int> out(19, 0);
  for (const auto& [symbol, length] : lengths) out[static_cast<std::size_t>(symbol)] = length;
  return out;
}

// The two bytes before a zlib stream's blocks, check bits right.
std::string zlib_header(unsigned cmf, unsigned flags) {
  const unsigned flg = flags + (31 - ((cmf << 8) | flags) % 31) % 31;
  return {static_cast<char>(cmf), static_cast<char>(flg)};
}

std::string zlib_stream(const std::function<void(BitWriter&)>& blocks, const std::string& content,
                        const std::string& header = "\x78\x01") {
  BitWriter out;
  out.raw(header);
  blocks(out);
  out.align();
  std::string bytes = out.bytes();
  put_be32(bytes, adler32(content));
  return bytes;
}

// ---- loose and packed commits of both object formats ------------------------

// Commits give git's tree, loose and packed; trees, blobs, tags and ids the
// repository does not have give none.
TEST(CommitTree, ReadsLooseAndPackedCommitsOfBothObjectFormatsAndNothingElse) {
  for (const std::string format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    GitRepo repo = repository(format);
    // A blob that reads as a commit, but for its type.
    repo.commit_file("a.txt", "tree " + std::string(format == "sha1" ? 40 : 64, 'e') + "\nauthor A <a@b> 1 +0000\n",
                     "first");
    const std::string head = repo.commit_file("b.txt", "two\n", "second");
    repo.git({"tag", "-a", "-m", "annotated", "v1"});
    const auto trees = trees_of_history(repo);
    ASSERT_EQ(trees.size(), 2u);
    ASSERT_EQ(head.size(), format == "sha1" ? 40u : 64u);
    std::istringstream others(repo.git({"rev-parse", "HEAD^{tree}", "HEAD:a.txt", "v1"}));
    std::vector<std::pair<std::string, std::string>> not_commits = {
        {"tree", ""}, {"blob that reads as a commit", ""}, {"annotated tag", ""}};
    for (auto& [name, id] : not_commits) others >> id;
    not_commits.emplace_back("missing", std::string(head.size() - 4, '0') + "beef");
    not_commits.emplace_back("another format's length", std::string(format == "sha1" ? 64 : 40, 'a'));

    const fs::path objects = objects_of(repo);
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(packed ? "packed" : "loose");
      if (packed) pack_all(repo);
      for (const auto& [commit, tree] : trees) {
        ASSERT_EQ(fs::exists(loose_file(objects, commit)), !packed);
        EXPECT_EQ(tree_of(objects, commit), tree);
      }
      for (const auto& [name, id] : not_commits) {
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(tree_of(objects, id), std::nullopt) << name;
      }
    }
  }
}

TEST(CommitTree, GivesNoneForMalformedIdsEvenOfExistingCommits) {
  GitRepo repo = repository("sha1");
  const std::string id = repo.commit_file("a.txt", "one\n", "first");
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(upper, id);
  std::string not_hex = id;
  not_hex[10] = 'g';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"uppercase", upper},
      {"one short", id.substr(0, 39)},
      {"one long", id + "0"},
      {"padded to the other length", id + std::string(24, '0')},
      {"not hex", not_hex},
      {"trailing line feed", id.substr(0, 39) + "\n"},
      {"a path", "../" + id.substr(3)},
  };
  for (const auto& [name, argument] : cases) EXPECT_EQ(tree_of(objects_of(repo), argument), std::nullopt) << name;
  EXPECT_EQ(tree_of(objects_of(repo), id), tree_by_git(repo, id));
  EXPECT_EQ(tree_of(repo.path() / "no such folder", id), std::nullopt);
}

// ---- many commits in a pack ---------------------------------------------------

// Every commit of a pack fast-import wrote (none stored as a delta), found
// through the index git wrote, then through an index of many more ids where
// the search runs over large buckets, a third of the places given by the
// index's 8-byte table.
TEST(CommitTree, FindsEveryCommitOfALargePack) {
  GitRepo repo = repository("sha1");
  repo.fast_import(history_stream(300));
  const auto trees = trees_of_history(repo);
  ASSERT_EQ(trees.size(), 300u);
  const fs::path objects = objects_of(repo);
  for (const auto& [commit, tree] : trees) {
    ASSERT_FALSE(fs::exists(loose_file(objects, commit)));
    EXPECT_EQ(tree_of(objects, commit), tree) << commit;
  }

  const fs::path index = only_index(repo);
  const std::string index_bytes = kovra_testing::read_file(index);
  std::vector<IndexEntry> entries = read_index(index_bytes, 20);
  ASSERT_EQ(entries.size(), 900u);  // a commit, a tree and a blob each
  for (std::size_t k = 0; k < entries.size(); k += 3) {
    entries[k].wide = true;
  }
  // Ids no object has, spread evenly, so that each bucket of the fanout
  // holds over a hundred; their places are never read.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string missing_in_a_full_bucket;
  for (int k = 0; k < 30000; ++k) {
    std::string id;
    for (int b = 0; b < 20; ++b) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      id.push_back(static_cast<char>(state >> 56));
    }
    entries.push_back({id, 12, false});
    if (k == 0) missing_in_a_full_bucket = id;
  }
  const std::string checksum = index_bytes.substr(index_bytes.size() - 40, 20);
  overwrite(index, write_index(entries, checksum));
  std::string pack = kovra_testing::read_file(pack_of(index));
  set_be32(pack, 8, static_cast<std::uint32_t>(entries.size()));
  overwrite(pack_of(index), pack);

  for (const auto& [commit, tree] : trees) EXPECT_EQ(tree_of(objects, commit), tree) << commit;
  // One of the ids, its last byte changed: sorted among the others, in a
  // bucket of over a hundred, and no entry's.
  std::string near = missing_in_a_full_bucket;
  near.back() = static_cast<char>(near.back() ^ 1);
  std::string near_hex;
  for (const char c : near) {
    constexpr const char* kDigits = "0123456789abcdef";
    near_hex += kDigits[static_cast<unsigned char>(c) >> 4];
    near_hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  EXPECT_EQ(tree_of(objects, near_hex), std::nullopt);
}

// A commit stored as a delta needs its base: none, for both kinds of delta,
// while the commits stored whole in the same pack are read.
TEST(CommitTree, GivesNoneForCommitsStoredAsDeltas) {
  struct Case {
    const char* name;
    std::vector<std::string> config;
    unsigned type;  // of the delta entries in the pack
  };
  const Case cases[] = {
      {"offset deltas", {}, 6},
      {"reference deltas", {"-c", "repack.useDeltaBaseOffset=false"}, 7},
  };
  std::string shared;
  for (int k = 0; k < 60; ++k) shared += "line " + std::to_string(k) + " of a long description every change shares\n";
  GitRepo repo = repository("sha1");
  repo.fast_import(history_stream(30, shared));
  const auto trees = trees_of_history(repo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pack_all(repo, c.config);
    const fs::path index = only_index(repo);
    const auto packed = packed_objects(repo, index);
    const std::string pack = kovra_testing::read_file(pack_of(index));
    int deltas = 0;
    int whole = 0;
    for (const auto& [commit, tree] : trees) {
      ASSERT_TRUE(packed.contains(commit));
      const PackedObject& object = packed.at(commit);
      if (object.delta) {
        ++deltas;
        EXPECT_EQ((static_cast<unsigned char>(pack[object.offset]) >> 4) & 7, c.type);
        EXPECT_EQ(tree_of(objects_of(repo), commit), std::nullopt) << commit;
      } else {
        ++whole;
        EXPECT_EQ(tree_of(objects_of(repo), commit), tree) << commit;
      }
    }
    EXPECT_GT(deltas, 0) << "git stored no commit as a delta: the case shows nothing";
    EXPECT_GT(whole, 0);
  }
}

// ---- object types ---------------------------------------------------------------

// Every object's type is the one git gives, loose and packed, in both object
// formats, with deltas given by distance and by id, chains of them
// included; an object the repository lacks, or an id of the other length,
// gives none.
TEST(CommitTree, GivesEveryObjectsTypeAsGitDoes) {
  using git_native_adapter::commit_tree::type_of;
  struct Packing {
    const char* name;
    bool packed;
    std::vector<std::string> config;
  };
  const Packing packings[] = {
      {"loose", false, {}},
      {"offset deltas", true, {}},
      {"reference deltas", true, {"-c", "repack.useDeltaBaseOffset=false"}},
  };
  std::string shared;
  for (int k = 0; k < 60; ++k) shared += "line " + std::to_string(k) + " of a long description every change shares\n";
  for (const std::string format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    GitRepo repo = repository(format);
    repo.fast_import(history_stream(30, shared));
    // A growing file makes blobs and trees that pack as deltas of each other.
    std::string grown = shared;
    for (int k = 0; k < 6; ++k) {
      grown += "more " + std::to_string(k) + "\n";
      repo.commit_file("d/grown.txt", grown, "grow " + std::to_string(k));
    }
    repo.git({"tag", "-a", "-m", "annotated", "v1"});
    std::map<std::string, std::string> types;
    std::istringstream listing(repo.git(
        {"cat-file", "--batch-all-objects", "--batch-check=%(objectname) %(objecttype) %(deltabase)"}));
    for (std::string id, type, base; listing >> id >> type >> base;) types.emplace(id, type);
    ASSERT_GT(types.size(), 100u);
    std::set<std::string> seen_types;
    for (const auto& [id, type] : types) seen_types.insert(type);
    ASSERT_EQ(seen_types, (std::set<std::string>{"blob", "commit", "tag", "tree"}));
    const std::string head = repo.rev_parse("HEAD");
    const std::string missing = std::string(head.size() - 4, '0') + "beef";
    for (const auto& packing : packings) {
      SCOPED_TRACE(packing.name);
      if (packing.packed) pack_all(repo, packing.config);
      const fs::path objects = objects_of(repo);
      int deltas = 0;
      if (packing.packed) {
        std::istringstream bases(repo.git({"cat-file", "--batch-all-objects", "--batch-check=%(deltabase)"}));
        for (std::string base; bases >> base;) deltas += base.find_first_not_of('0') != std::string::npos ? 1 : 0;
        EXPECT_GT(deltas, 10) << "git stored few objects as deltas: the case shows little";
      }
      for (const auto& [id, type] : types) {
        ASSERT_EQ(fs::exists(loose_file(objects, id)), !packing.packed);
        EXPECT_EQ(type_of(objects, id), type) << id;
      }
      EXPECT_EQ(type_of(objects, missing), std::nullopt);
      EXPECT_EQ(type_of(objects, std::string(format == "sha1" ? 64 : 40, 'a')), std::nullopt);
      EXPECT_EQ(type_of(objects, head.substr(0, head.size() - 1) + "G"), std::nullopt);
    }
  }
}

// ---- compression --------------------------------------------------------------

// Loose files written at other compression levels: level 0 stores the
// bytes in stored blocks, the others in Huffman blocks (a long message
// makes zlib choose a dynamic code). Then packs written at levels 0 and 9,
// without deltas, so that every commit is stored whole.
TEST(CommitTree, ReadsCommitsWrittenAtEveryCompressionLevel) {
  struct Case {
    const char* name;
    std::string config;
    bool long_message;
    std::optional<unsigned> first_block;  // its type, where the level decides it
  };
  const Case cases[] = {
      {"core.compression=0", "core.compression=0", false, 0},
      {"core.looseCompression=0", "core.looseCompression=0", false, 0},
      {"core.compression=0, long message", "core.compression=0", true, 0},
      {"core.compression=9", "core.compression=9", false, std::nullopt},
      {"core.looseCompression=1", "core.looseCompression=1", false, std::nullopt},
      {"core.looseCompression=9, long message", "core.looseCompression=9", true, 2},
  };
  std::string long_message = "a message longer than anything read\n\n";
  for (int k = 0; k < 80; ++k) long_message += "line " + std::to_string(k) + " of the message goes on and on\n";
  GitRepo repo = repository("sha1");
  for (const auto& c : cases) {
    repo.write("file.txt", c.name);
    repo.git({"add", "file.txt"});
    repo.git({"-c", c.config, "commit", "-q", "-m", c.long_message ? long_message + c.name : std::string(c.name)});
  }
  // Newest first: the last case's commit leads.
  std::vector<std::pair<std::string, std::string>> commits;
  std::istringstream lines(repo.git({"log", "--format=%H %T", "main"}));
  for (std::string id, tree; lines >> id >> tree;) commits.insert(commits.begin(), {id, tree});
  ASSERT_EQ(commits.size(), std::size(cases));

  const fs::path objects = objects_of(repo);
  for (std::size_t k = 0; k < commits.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const auto& [commit, tree] = commits[k];
    const std::string file = kovra_testing::read_file(loose_file(objects, commit));
    ASSERT_GT(file.size(), 2u);
    const unsigned type = (static_cast<unsigned char>(file[2]) >> 1) & 3;
    if (cases[k].first_block) {
      EXPECT_EQ(type, *cases[k].first_block);
    } else {
      EXPECT_NE(type, 0u);
    }
    EXPECT_EQ(tree_of(objects, commit), tree);
  }
  for (const std::string level : {"0", "9"}) {
    SCOPED_TRACE("pack.compression=" + level);
    repo.git({"-c", "pack.compression=" + level, "repack", "-q", "-a", "-d", "-F", "--window=0"});
    repo.git({"prune-packed"});
    for (const auto& [commit, tree] : commits) {
      ASSERT_FALSE(fs::exists(loose_file(objects, commit)));
      EXPECT_EQ(tree_of(objects, commit), tree);
    }
  }
}

// ---- damaged files ---------------------------------------------------------------

// A loose file cut anywhere gives the right tree or none; cut before the
// bytes of its first line (told exactly for a stored block), none.
TEST(CommitTree, GivesNoneOrTheTreeForEveryCutOfALooseFile) {
  GitRepo repo = repository("sha1");
  repo.write("file.txt", "x\n");
  repo.git({"add", "file.txt"});
  repo.git({"-c", "core.compression=0", "commit", "-q", "-m", "stored"});
  const std::string stored = repo.head();
  repo.git({"commit", "-q", "--allow-empty", "-m", "compressed"});
  const std::string compressed = repo.head();
  const fs::path objects = objects_of(repo);
  for (const auto& commit : {stored, compressed}) {
    const fs::path path = loose_file(objects, commit);
    const std::string file = kovra_testing::read_file(path);
    const std::string tree = tree_by_git(repo, commit);
    // A stored block's bytes follow the 2-byte header and the block's own
    // 5 bytes; the first line ends 46 bytes after the header's NUL.
    const std::string header = "commit " + std::to_string(std::stoul(repo.git({"cat-file", "-s", commit})));
    const std::size_t first_line_end = commit == stored ? 2 + 5 + header.size() + 1 + 46 : 8;
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      overwrite(path, file.substr(0, cut));
      const auto found = tree_of(objects, commit);
      if (cut < first_line_end) {
        EXPECT_EQ(found, std::nullopt) << "cut at " << cut;
      } else if (found) {
        EXPECT_EQ(*found, tree) << "cut at " << cut;
      }
    }
    overwrite(path, file);
    EXPECT_EQ(tree_of(objects, commit), tree);
  }
}

TEST(CommitTree, GivesNoneForALooseFileOfGarbage) {
  GitRepo repo = repository("sha1");
  const std::string commit = repo.commit_file("a.txt", "one\n", "first");
  const fs::path path = loose_file(objects_of(repo), commit);
  const std::string file = kovra_testing::read_file(path);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not zlib at all", std::string(file.size(), 'x')},
      {"a reserved block type", file.substr(0, 2) + std::string(file.size() - 2, '\xFF')},
      {"a stored block whose length check fails", file.substr(0, 2) + std::string(file.size() - 2, '\0')},
      {"the header only", file.substr(0, 2)},
      {"a tree's file in its place", kovra_testing::read_file(loose_file(objects_of(repo), tree_by_git(repo, commit)))},
  };
  for (const auto& [name, bytes] : cases) {
    overwrite(path, bytes);
    EXPECT_EQ(tree_of(objects_of(repo), commit), std::nullopt) << name;
  }
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(tree_of(objects_of(repo), commit), std::nullopt) << "a folder in its place";
}

// Any damage to a pack's index or to the pack itself gives none; with the
// files put back, the tree again.
TEST(CommitTree, GivesNoneForADamagedPackOrIndex) {
  GitRepo repo = repository("sha1");
  repo.commit_file("a.txt", "one\n", "first");
  const std::string commit = repo.commit_file("b.txt", "two\n", "second");
  pack_all(repo);
  const fs::path index = only_index(repo);
  const fs::path pack = pack_of(index);
  const std::string index_bytes = kovra_testing::read_file(index);
  const std::string pack_bytes = kovra_testing::read_file(pack);
  const std::string tree = tree_by_git(repo, commit);
  ASSERT_EQ(tree_of(objects_of(repo), commit), tree);

  // Where the commit's 4-byte offset sits in the index.
  const std::vector<IndexEntry> entries = read_index(index_bytes, 20);
  const auto position = static_cast<std::size_t>(
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == hex_to_bytes(commit); }) -
      entries.begin());
  ASSERT_LT(position, entries.size());
  const std::size_t offset_at = kFanoutEnd + entries.size() * 24 + position * 4;
  const auto tree_entry =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == hex_to_bytes(tree); });
  ASSERT_NE(tree_entry, entries.end());
  const auto tree_offset = static_cast<std::uint32_t>(tree_entry->offset);

  struct Damage {
    std::string name;
    std::optional<std::string> index;  // none: the file is gone
    std::optional<std::string> pack;
  };
  const auto with = [](std::string bytes, std::size_t at, std::uint32_t value) {
    set_be32(bytes, at, value);
    return bytes;
  };
  const auto cut = [](const std::string& bytes, std::size_t size) { return bytes.substr(0, size); };
  const std::size_t n = index_bytes.size();
  const std::vector<Damage> damages = {
      {"index empty", "", pack_bytes},
      {"index cut inside its header", cut(index_bytes, 7), pack_bytes},
      {"index cut after its fanout", cut(index_bytes, kFanoutEnd), pack_bytes},
      {"index one byte short", cut(index_bytes, n - 1), pack_bytes},
      {"index 8 bytes short", cut(index_bytes, n - 8), pack_bytes},
      {"index without its checksums", cut(index_bytes, n - 40), pack_bytes},
      {"index of another magic", with(index_bytes, 0, 0x12345678), pack_bytes},
      {"index of version 3", with(index_bytes, 4, 3), pack_bytes},
      {"index fanout out of order", with(index_bytes, 8, 0xFFFFFFFFu), pack_bytes},
      {"offset past the pack", with(index_bytes, offset_at, static_cast<std::uint32_t>(pack_bytes.size())), pack_bytes},
      {"offset inside the pack's header", with(index_bytes, offset_at, 4), pack_bytes},
      {"offset into a missing 8-byte table", with(index_bytes, offset_at, 0x80000000u), pack_bytes},
      {"offset at the commit's tree", with(index_bytes, offset_at, tree_offset), pack_bytes},
      {"pack gone", index_bytes, std::nullopt},
      {"pack cut in half", index_bytes, cut(pack_bytes, pack_bytes.size() / 2)},
      {"pack of another signature", index_bytes, with(pack_bytes, 0, 0x5041434Bu ^ 1u)},
      {"pack of version 4", index_bytes, with(pack_bytes, 4, 4)},
      {"pack of another object count", index_bytes, with(pack_bytes, 8, be32(pack_bytes, 8) + 1)},
      {"pack of another checksum", index_bytes,
       cut(pack_bytes, pack_bytes.size() - 1) + static_cast<char>(pack_bytes.back() ^ 1)},
  };
  for (const auto& damage : damages) {
    fs::remove(index);
    fs::remove(pack);
    if (damage.index) kovra_testing::write_file(index, *damage.index);
    if (damage.pack) kovra_testing::write_file(pack, *damage.pack);
    EXPECT_EQ(tree_of(objects_of(repo), commit), std::nullopt) << damage.name;
  }
  overwrite(index, index_bytes);
  overwrite(pack, pack_bytes);
  EXPECT_EQ(tree_of(objects_of(repo), commit), tree);
}

// ---- hand-made streams -------------------------------------------------------------

// Loose files written here byte by byte, for the kinds of stream git's zlib
// may or may not write (fixed codes, matches, single-code distance sets) and
// for malformed ones. The plain commit is short, so a whole stream of it
// ends before the reader's limit and its checksum and size are checked.
TEST(CommitTree, ReadsHandMadeStreamsAndRefusesMalformedOnes) {
  const std::string tree(40, 'a');
  std::string abcd;
  for (int k = 0; k < 10; ++k) abcd += "abcd";
  const std::string rest = "author A <a@b> 1 +0000\ncommitter A <a@b> 1 +0000\n\nm\n";
  const auto object = [&](const std::string& tree_hex, const std::string& tail) {
    const std::string body = "tree " + tree_hex + "\n" + tail;
    return "commit " + std::to_string(body.size()) + std::string(1, '\0') + body;
  };
  const std::string plain = object(tree, rest);
  const std::string patterned_object = object(abcd, rest);
  const std::string long_object = object(tree, rest + std::string(400, 'z') + "\n");
  const std::string head_of_patterned = patterned_object.substr(0, patterned_object.find("tree ") + 5);

  const std::vector<int> nine = {252, 253, 254, 255, 256, 257, 265, 273};
  const DynamicCodes good{literal_lengths(nine), {0, 0, 0, 1}, by_symbol({{8, 1}, {9, 2}, {0, 3}, {1, 3}})};
  // "tree abcd" then 36 more of the same from 4 back (symbol 273), then the
  // rest.
  const std::vector<Token> with_match = {lit(head_of_patterned + "abcd"), match(36, 4), lit("\n" + rest)};
  // A dynamic block of the long object's literals: were the one fault in
  // its codes let through, the block would give the reader all it asks for.
  const auto dynamic = [&](DynamicCodes codes) {
    return zlib_stream([&](BitWriter& out) { dynamic_block(out, codes, {lit(long_object)}, true); }, long_object);
  };
  // `bytes` in one stored block, after `header`.
  const auto stored = [](const std::string& bytes, const std::string& header = "\x78\x01") {
    return zlib_stream([&](BitWriter& out) { stored_block(out, bytes, true); }, bytes, header);
  };
  const auto with_tree_line = [&](const std::string& tree_hex) { return stored(object(tree_hex, rest)); };

  struct Case {
    std::string name;
    std::string file;
    std::optional<std::string> tree;
  };
  const std::vector<Case> cases = {
      {"one stored block", stored(plain), tree},
      {"a stored block, then fixed codes",
       zlib_stream(
           [&](BitWriter& out) {
             stored_block(out, plain.substr(0, 10), false);
             fixed_block(out, {lit(plain.substr(10))}, true);
           },
           plain),
       tree},
      {"fixed codes with an overlapping match",
       zlib_stream([&](BitWriter& out) { fixed_block(out, with_match, true); }, patterned_object), abcd},
      {"dynamic codes with one distance code",
       zlib_stream([&](BitWriter& out) { dynamic_block(out, good, with_match, true); }, patterned_object), abcd},
      {"dynamic codes with no distance code",
       dynamic(DynamicCodes{literal_lengths(nine), {0}, by_symbol({{8, 1}, {9, 2}, {0, 2}})}), tree},
      {"a long object cut after its start: nothing further is read", stored(long_object).substr(0, 300), tree},

      {"method 7", stored(plain, zlib_header(0x77, 0)), std::nullopt},
      {"a 64 KiB window", stored(plain, zlib_header(0x88, 0)), std::nullopt},
      {"header check bits wrong", stored(plain, "\x78\x02"), std::nullopt},
      {"a preset dictionary", stored(plain, zlib_header(0x78, 0x20)), std::nullopt},
      {"reserved block type",
       zlib_stream(
           [&](BitWriter& out) {
             out.put(1, 1);
             out.put(3, 2);
           },
           plain),
       std::nullopt},
      {"stored length check wrong", zlib_stream([&](BitWriter& out) { stored_block(out, plain, true, true); }, plain),
       std::nullopt},
      {"a distance before the start",
       zlib_stream(
           [&](BitWriter& out) {
             fixed_block(out, {lit("comm"), match(3, 5), lit(plain.substr(7))}, true);
           },
           plain),
       std::nullopt},
      {"literal/length symbol 286",
       zlib_stream(
           [&](BitWriter& out) {
             fixed_block(out, {lit("commit"), raw_symbol(286)}, true);
           },
           plain),
       std::nullopt},
      {"code-length code over-subscribed",
       dynamic(DynamicCodes{literal_lengths(nine), {0, 0, 0, 1}, by_symbol({{8, 1}, {9, 2}, {0, 3}, {1, 3}, {2, 3}})}),
       std::nullopt},
      {"code-length code incomplete",
       dynamic(DynamicCodes{literal_lengths(nine), {0, 0, 0, 1}, by_symbol({{8, 2}, {9, 2}, {0, 3}, {1, 3}})}),
       std::nullopt},
      {"literal code incomplete",
       dynamic(DynamicCodes{literal_lengths({252, 253, 254, 255, 256, 257, 265}), {0, 0, 0, 1}, good.code_lengths}),
       std::nullopt},
      {"no end-of-block code",
       dynamic(
           DynamicCodes{literal_lengths({252, 253, 254, 255, 258, 257, 265, 273}), {0, 0, 0, 1}, good.code_lengths}),
       std::nullopt},
      {"distance code over-subscribed",
       zlib_stream(
           [&](BitWriter& out) {
             dynamic_block(out, DynamicCodes{literal_lengths(nine), {0, 0, 0, 1, 1, 1}, good.code_lengths}, with_match,
                           true);
           },
           patterned_object),
       std::nullopt},
      {"one distance code of two bits",
       dynamic(DynamicCodes{literal_lengths(nine), {0, 0, 0, 2}, by_symbol({{8, 1}, {9, 2}, {0, 3}, {2, 3}})}),
       std::nullopt},
      {"a repeat with nothing before it",
       dynamic(DynamicCodes{
           literal_lengths(nine), {0, 0, 0, 1}, by_symbol({{16, 1}, {8, 2}, {9, 3}, {0, 4}, {1, 4}}), true}),
       std::nullopt},
      {"more literal/length codes than there are",
       dynamic(
           DynamicCodes{literal_lengths({252, 253, 254, 255, 256, 257, 265, 287}), {0, 0, 0, 1}, good.code_lengths}),
       std::nullopt},
      {"cut inside the first line", stored(plain).substr(0, 40), std::nullopt},
      {"checksum wrong", zlib_stream([&](BitWriter& out) { stored_block(out, plain, true); }, plain + "x"),
       std::nullopt},
      {"checksum missing", stored(plain).substr(0, 2 + 5 + plain.size()), std::nullopt},
      {"size in the header wrong", stored("commit 999" + plain.substr(plain.find('\0'))), std::nullopt},
      {"size with a leading zero", stored("commit 0" + plain.substr(7)), std::nullopt},
      {"a blob", stored("blob" + plain.substr(6)), std::nullopt},
      {"tree id in uppercase", with_tree_line(std::string(40, 'A')), std::nullopt},
      {"tree id one short", with_tree_line(std::string(39, 'a')), std::nullopt},
      {"tree id one long", with_tree_line(std::string(41, 'a')), std::nullopt},
      {"tree id not hex", with_tree_line(std::string(39, 'a') + "x"), std::nullopt},
  };

  kovra_testing::TempDir dir("kovra-commit-tree");
  const fs::path objects = dir.path() / "objects";
  const std::string id = "c0ffee" + std::string(34, '0');
  for (const auto& c : cases) {
    overwrite(loose_file(objects, id), c.file);
    EXPECT_EQ(tree_of(objects, id), c.tree) << c.name;
  }
}

}  // namespace
}  // namespace commit_tree_test

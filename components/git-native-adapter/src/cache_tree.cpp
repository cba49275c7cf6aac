#include "git_native_adapter/cache_tree.hpp"

#include <set>

#include "git_domain/text.hpp"

namespace git_native_adapter::cache_tree {

namespace {

// One decimal number as git reads the counts of a cache-tree record
// (strtol: blanks, a sign, digits); none when no digit follows, as git then
// drops the whole record.
std::optional<long long> number(std::string_view& data) {
  std::size_t at = 0;
  while (at < data.size() && (data[at] == ' ' || (data[at] >= '\t' && data[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < data.size() && (data[at] == '+' || data[at] == '-')) negative = data[at++] == '-';
  const std::size_t digits = at;
  long long value = 0;
  while (at < data.size() && data[at] >= '0' && data[at] <= '9') {
    // A count this large is no count git wrote; refused rather than wrapped.
    if (value > 1'000'000'000'000LL) return std::nullopt;
    value = value * 10 + (data[at++] - '0');
  }
  if (at == digits) return std::nullopt;
  data.remove_prefix(at);
  return negative ? -value : value;
}

// One node of a cache-tree record and all its subtrees, read as git reads
// them: the path, NUL, "<entry count> <subtree count>", the rest of the
// line, then the tree id unless the entry count is negative (invalidated),
// then that many subtree nodes. None when git would drop the record: a part
// missing, a count without digits, fewer subtrees than counted. `root` gets
// the node's tree id when it is valid.
bool read_node(std::string_view& data, std::size_t hash_bytes, int depth, std::optional<std::string>* root) {
  // Deeper than any path git could store: refused instead of recursing on.
  if (depth > 4096) return false;
  const std::size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return false;
  data.remove_prefix(nul + 1);
  const auto entries = number(data);
  if (!entries) return false;
  const auto subtrees = number(data);
  if (!subtrees) return false;
  // The rest of the line ends at a line feed or, for git, a NUL.
  const std::size_t newline = data.find_first_of(std::string_view("\n\0", 2));
  if (newline == std::string_view::npos) return false;
  data.remove_prefix(newline + 1);
  // git stops on a negative count of subtrees.
  if (*subtrees < 0) return false;
  if (*entries >= 0) {
    if (data.size() < hash_bytes) return false;
    if (root != nullptr) *root = git_domain::text::to_hex(data.substr(0, hash_bytes));
    data.remove_prefix(hash_bytes);
  }
  std::set<std::string_view> names;
  for (long long k = 0; k < *subtrees; ++k) {
    const std::string_view name = data.substr(0, data.find('\0'));
    // Two subtrees of one name: git stops reading the index.
    if (!names.insert(name).second) return false;
    if (!read_node(data, hash_bytes, depth + 1, nullptr)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> root(std::string_view data, std::size_t hash_bytes) {
  if (hash_bytes != 20 && hash_bytes != 32) return std::nullopt;
  // The root node has an empty path; a record that starts otherwise is
  // not the whole tree and git does not use it.
  if (data.empty() || data.front() != '\0') return std::nullopt;
  std::optional<std::string> root;
  if (!read_node(data, hash_bytes, 0, &root) || !root) return std::nullopt;
  return root;
}

}  // namespace git_native_adapter::cache_tree

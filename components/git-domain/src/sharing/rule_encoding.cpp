/*
 * Packs a rule list into one byte string and digests it with SHA-256. Lengths stand before the
 * paths, so no two lists can run together into the same bytes. The order of the rules is part of
 * the result, so lists to be compared must be sorted alike.
 */
#include "git_domain/sharing/rule_encoding.hpp"

#include <cstdint>

#include "git_domain/sha256.hpp"

namespace git_domain::sharing {

namespace {

void append_u32_be(std::string& out, std::size_t value) {
  // Only the low 32 bits are kept; a normalised list never needs more.
  const auto v = static_cast<std::uint32_t>(value);
  out += static_cast<char>((v >> 24) & 0xFF);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

}  // namespace

std::string encode_rules(std::span<const ShareRule> rules) {
  std::size_t size = kShareRulesTag.size() + 1 + 4;
  // Six bytes beside the path: four for its length, one for the kind, one for the folder flag.
  for (const ShareRule& rule : rules) size += 6 + rule.path.size();
  std::string out;
  out.reserve(size);
  out += kShareRulesTag;
  out += '\0';
  append_u32_be(out, rules.size());
  for (const ShareRule& rule : rules) {
    append_u32_be(out, rule.path.size());
    out += rule.path;
    out += static_cast<char>(rule.kind == ShareRuleKind::Exclude ? 1 : 0);
    out += static_cast<char>(rule.is_dir ? 1 : 0);
  }
  return out;
}

std::string canonical_digest(std::span<const ShareRule> rules) { return sha256::sha256_hex(encode_rules(rules)); }

}  // namespace git_domain::sharing

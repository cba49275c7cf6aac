/*
 * Reads setting locks out of a policy document, judges writes against them, and turns JSON values
 * into one fixed text. A write check extracts the locks afresh from the document on each call and
 * stops at the first that disagrees. The stable text is built recursively: equal values must give
 * identical bytes, because a signature over the text depends on each byte.
 */
#include "policy.hpp"

#include <algorithm>

namespace cloud_sync::policy {
namespace {

void append_string_literal(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_stable(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::vector<std::string> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        std::string member;
        append_string_literal(member, it.key());
        member.push_back(':');
        append_stable(member, it.value());
        members.push_back(std::move(member));
      }
      // Sorting encoded members differs from sorting keys when one key begins another. The key a!
      // comes before a, because the exclamation mark (0x21) is below the closing quote (0x22) that
      // ends the shorter key.
      std::sort(members.begin(), members.end());
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        out += members[i];
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append_stable(out, item);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      append_string_literal(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump();
  }
}

}  // namespace

std::vector<PolicyLock> locks_of(const nlohmann::json& document) {
  std::vector<PolicyLock> locks;
  if (!document.is_object()) return locks;
  auto list = document.find("lockedSettings");
  if (list == document.end() || !list->is_array()) return locks;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    auto text = [&element](const char* key) -> std::optional<std::string> {
      auto it = element.find(key);
      if (it == element.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto group = text("groupId");
    auto key = text("key");
    auto value = text("value");
    // Group, key and value must all be strings, though they may be empty. A lock whose value is a
    // number or boolean is skipped, while a missing or non-string reason becomes empty text.
    if (!group || !key || !value) continue;
    locks.push_back(PolicyLock{*group, *key, *value, text("reason").value_or("")});
  }
  return locks;
}

git_domain::Status check_write(const nlohmann::json& document, std::string_view group, std::string_view key,
                               const std::optional<std::string>& value) {
  for (const auto& lock : locks_of(document)) {
    if (lock.group_id != group || lock.key != key) continue;
    // A reset has no value to match, so it is refused for a locked setting. If two locks name one
    // setting with different values, no write passes both.
    if (value && *value == lock.value) continue;
    return git_domain::fail(git_domain::KvrError::policy_locked(group, key, lock.value, lock.reason));
  }
  return {};
}

std::string stable_json(const nlohmann::json& value) {
  std::string out;
  append_stable(out, value);
  return out;
}

}  // namespace cloud_sync::policy

#pragma once
// Bytes that git owns (a reflog, a file's index entries, configuration
// values), carried through a JSON record unchanged. A JSON string would turn
// every invalid UTF-8 sequence into U+FFFD, so the record holds them as
// base64 text (RFC 4648, standard alphabet, "=" padding, no line breaks).

#include <optional>
#include <string>
#include <string_view>

#include "git_domain/record.hpp"

namespace git_domain {

struct Bytes {
  std::string value;

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

std::string base64_encode(std::string_view bytes);
// None for text that is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace git_domain

template <>
struct git_domain::json::Codec<git_domain::Bytes> {
  static constexpr std::string_view expecting = "base64 text";
  static Json write(const git_domain::Bytes& v) { return git_domain::base64_encode(v.value); }
  static ReadResult<git_domain::Bytes> read(const Node& n) {
    if (!n.is_string()) return std::unexpected(invalid_type(n, expecting));
    auto decoded = git_domain::base64_decode(n.string);
    if (!decoded) return std::unexpected(invalid_value(n, expecting));
    return git_domain::Bytes{std::move(*decoded)};
  }
};

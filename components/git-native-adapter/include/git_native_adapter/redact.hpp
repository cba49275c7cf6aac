#pragma once
// Removal of the credentials that commonly travel in git text: user
// information in URLs, credential values in URL query strings and the values
// of askpass environment assignments. Every text that came from, or goes to,
// git passes through `redact` before it is stored, logged or shown.

#include <string>
#include <string_view>

namespace git_native_adapter::redact {

// The text that stands in for a removed credential value.
inline constexpr std::string_view kReplacement = "<redacted>";

// Returns a copy of `text` without the credentials described above. Never
// fails; the output is never longer than the input except by the replacement
// texts inserted.
std::string redact(std::string_view text);

// Rewrites one URL query string (the text after "?"): each "&"-separated part
// whose key is a sensitive key keeps its key and gets "<redacted>" as value.
std::string redact_url_query_credentials(std::string_view query);

}  // namespace git_native_adapter::redact

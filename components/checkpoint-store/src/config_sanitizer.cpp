/*
 * Copies a configuration listing in one pass, line by line. A line whose key looks like a
 * credential is dropped whole; what stays goes through the redactor before it joins the output, so
 * a separator is written only between kept lines.
 */
#include "config_sanitizer.hpp"

#include <array>

#include "git_domain/text.hpp"
#include "git_native_adapter/redact.hpp"

namespace checkpoint_store {

namespace {

// Words that mark a key as naming credentials or authentication, anywhere
// in the key. "smtppass" catches sendemail.smtpPass.
constexpr std::array<std::string_view, 11> kSecretKeyWords = {
    "credential", "helper", "extraheader", "password", "passwd", "token",
    "smtppass",   "secret", "apikey",      "api_key",  "privatekey"};

bool names_a_secret(std::string_view line) {
  const std::string key = git_domain::text::ascii_lower(line.substr(0, line.find('=')));
  for (std::string_view word : kSecretKeyWords) {
    if (key.find(word) != std::string::npos) return true;
  }
  // Clear-text passwords under a short name: imap.pass, <tool>.pass, ...
  const std::size_t dot = key.rfind('.');
  // Only the last dotted part is tested here: "imap.pass" gives "pass", and a key without a dot is
  // taken whole. The suffix test also drops a name such as "compass", since losing a harmless
  // setting costs less than keeping a password.
  const std::string_view name = std::string_view(key).substr(dot == std::string::npos ? 0 : dot + 1);
  return name.ends_with("pass") || name == "pwd";
}

}  // namespace

std::string sanitize_config(std::string_view listing) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = listing.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!names_a_secret(line)) {
      if (!first) out.push_back('\n');
      out += git_native_adapter::redact::redact(line);
      first = false;
    }
    if (last) break;
    start = end + 1;
  }
  return out;
}

}  // namespace checkpoint_store

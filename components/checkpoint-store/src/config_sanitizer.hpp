#pragma once
// The copy of a repository's local configuration that every capsule keeps
// ("config.sanitized") is for reference only, so anything that could hold a
// secret is left out before it is written.

#include <string>
#include <string_view>

namespace checkpoint_store {

// Filters the output of `git config --local --list` (one "key=value" a line):
// drops every setting whose key, in ASCII lower case, contains "credential",
// "helper", "extraheader", "password", "token" or "smtppass"; masks URL
// credentials in the settings that remain; joins the kept lines with line
// feeds, with none at the end. It cannot fail.
std::string sanitize_config(std::string_view listing);

}  // namespace checkpoint_store

#pragma once
// The one reader of git's configuration file format in the program: one
// file's text read as git reads it, byte for byte the keys and values
// "git config --file <file> --list" prints. Whatever judges a repository's
// configuration itself (the identity of the files git reads, the doctor's
// look for settings that run a program) reads it here, so it sees every key
// git sees: after a byte-order mark, beside a section header on one line,
// behind comments, quotes, escapes and continued lines.
//
// Keys come as git names them: the section and the key's own name in lower
// case, a quoted subsection as written ("remote.Origin.url"), an old-style
// "[section.sub]" all in lower case. Includes are not followed here: what a
// file includes is the caller's to find from the "include.path" and
// "includeif.<condition>.path" keys.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_native_adapter::config_text {

struct Entry {
  std::string key;
  std::optional<std::string> value;  // none for a key without "=" (a true boolean)
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Calls `on_entry(key, value)` for each entry of `text` in order. Only the
// values of keys `wanted` accepts are gathered (a value elsewhere can be
// megabytes long); the others are read past and come as an empty value.
// True when git reads the whole text; false when git refuses it ("bad
// config line"): the entries before the bad line were given.
bool read(std::string_view text, const std::function<bool(std::string_view key)>& wanted,
          const std::function<void(std::string_view key, const std::optional<std::string>& value)>& on_entry);

// Every entry of `text`, values and all; none when git refuses the text.
[[nodiscard]] std::optional<std::vector<Entry>> entries(std::string_view text);

}  // namespace git_native_adapter::config_text

// The configuration reader on any bytes: no fault, and the same keys and
// verdict whether values are gathered or only read past.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "git_native_adapter/config_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace config_text = git_native_adapter::config_text;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = config_text::entries(text);
  std::vector<std::string> keys;
  const bool whole = config_text::read(
      text, [](std::string_view) { return false; },
      [&keys](std::string_view key, const std::optional<std::string>&) { keys.emplace_back(key); });
  if (whole != entries.has_value()) std::abort();
  if (entries) {
    if (entries->size() != keys.size()) std::abort();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if ((*entries)[k].key != keys[k] || keys[k].empty()) std::abort();
    }
  }
  return 0;
}

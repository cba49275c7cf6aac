#pragma once
// Issue keys ("#12", "ABC-12") and "depends on" references found in the
// text of a pull or merge request. Both lists keep first appearances in text
// order, without duplicates.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace provider_adapters::issues {

std::vector<std::string> scan_issue_keys(std::string_view text);
std::vector<std::uint64_t> scan_depends_on(std::string_view text);
void push_unique(std::vector<std::string>& list, std::string text);

}  // namespace provider_adapters::issues

#pragma once
// The two texts every prompt is built from: the fixed system frame whose
// rules outrank the conversation, and the frame that marks repository
// content as untrusted data.

#include <string>
#include <string_view>

namespace ai_gateway::framing {

std::string system_prompt(std::string_view task, std::string_view answer_shape);

// The label and the data are inserted as they are.
std::string wrap_repo_data(std::string_view label, std::string_view data);

}  // namespace ai_gateway::framing

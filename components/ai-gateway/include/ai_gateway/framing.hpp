#pragma once
// The two texts every prompt is built from: the fixed system frame whose
// rules outrank the conversation, and the frame that marks repository
// content as untrusted data.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_gateway/records.hpp"

namespace ai_gateway::framing {

std::string system_prompt(std::string_view task, std::string_view answer_shape);

// The label and the data are inserted as they are.
std::string wrap_repo_data(std::string_view label, std::string_view data);

// A JSON value as compact text (object keys in ascending order) in which no
// "<" appears, so repository text cannot spell the frame's end marker and
// step out of the untrusted-data block.
std::string data_text(const nlohmann::json& value);

// A message that carries repository data: its content is the value's
// data_text inside the untrusted-data frame with `label`, and the value is
// kept beside it so the gateway can redact it string by string.
ChatMessage repo_data_message(ChatRole role, std::string_view label, nlohmann::json value);

}  // namespace ai_gateway::framing

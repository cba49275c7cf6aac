/*
 * Builds failure answers with compact JSON bodies: plain text becomes a JSON string, a KvrError
 * its own JSON form. The frame helpers word common failures and pass them through plain_failure.
 */
#include "kovra_desktop/command_frame.hpp"


namespace kovra_desktop_lib {

Answer Answer::plain_failure(std::string_view text) {
  return {false, git_domain::json::dump_compact(git_domain::json::Json(std::string(text)))};
}

Answer Answer::error(const git_domain::KvrError& error) {
  return {false, git_domain::json::dump_compact(error.to_json())};
}

namespace frame {

Answer missing_state(std::string_view command) {
  return Answer::plain_failure("state not available for parameter `state` of command `" + std::string(command) +
                               "`: the application core is not registered yet");
}

// For key "verdict", command "bisect_next" and reason "x", the text names the key, then the
// command, and ends in ": x".
Answer invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return Answer::plain_failure("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                               "`: " + std::string(reason));
}

}  // namespace frame
}  // namespace kovra_desktop_lib

/*
 * Looks for the automation flag among the start arguments. In a refusing build requested stays
 * true and refusal is filled, so both matter to the caller.
 */
#include "kovra_desktop/automation_gate.hpp"

namespace kovra_desktop_lib {

AutomationRequest read_automation_flag(std::span<char* const> args, AutomationBuild build) {
  AutomationRequest request;
  for (const char* arg : args) {
    // Building a string_view from a null pointer is undefined, hence the check first.
    if (arg != nullptr && std::string_view(arg) == kAutomationFlag) request.requested = true;
  }
  if (request.requested && build == AutomationBuild::refuses) {
    request.refusal = "kovra: " + std::string(kAutomationFlag) + " is refused: this build does not accept automation";
  }
  return request;
}

}  // namespace kovra_desktop_lib

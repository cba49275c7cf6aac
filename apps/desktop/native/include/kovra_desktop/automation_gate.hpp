#pragma once
// Whether the program may be driven through WebDriver (--automation).
//
// A driven main window answers every command of the page to whoever drives
// it, so only a build made for the interface's own tests or a developer
// build accepts the flag. The decision of this build lives in its own small
// translation unit (native/build_flavour/), linked into the program rather
// than into the shell library, so that a test can link the same program
// against the other answer and see the refusal for real.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovra_desktop_lib {

inline constexpr std::string_view kAutomationFlag = "--automation";
// The exit status of a start that asked for automation the build refuses.
inline constexpr int kAutomationRefusedStatus = 2;

enum class AutomationBuild { accepts, refuses };

// What the build this program was linked as answers.
AutomationBuild automation_build();

struct AutomationRequest {
  bool requested = false;              // the arguments hold kAutomationFlag
  std::optional<std::string> refusal;  // the line to print when the build refuses it
};

// Looks for kAutomationFlag among the program's arguments (without the
// program name) and decides it for `build`.
AutomationRequest read_automation_flag(std::span<char* const> args, AutomationBuild build);

}  // namespace kovra_desktop_lib

// This build's answer to --automation, from its build configuration. The
// test build also compiles this file against a configuration that refuses
// automation, into a second program that shows the refusal.

#include "kovra_desktop/automation_gate.hpp"
#include "kovra_desktop/build_config.hpp"

namespace kovra_desktop_lib {

AutomationBuild automation_build() {
  return build_config::automation_allowed ? AutomationBuild::accepts : AutomationBuild::refuses;
}

}  // namespace kovra_desktop_lib

/*
 * Fills one command table by letting each group add its own commands. The AI and cloud groups are
 * not among them, so a caller that wants those registers them separately.
 */
#include "kovra_desktop/core_commands.hpp"

namespace kovra_desktop_lib {

void register_core_commands(CommandTable& table) {
  register_working_tree_commands(table);
  register_operation_commands(table);
  register_catalogue_commands(table);
  register_history_commands(table);
  register_history_tool_commands(table);
  register_remote_commands(table);
  register_capsule_commands(table);
  register_utility_commands(table);
  register_bisect_commands(table);
  register_doctor_commands(table);
  register_intent_commands(table);
  register_settings_commands(table);
  register_identity_commands(table);
}

}  // namespace kovra_desktop_lib

/*
 * Adds the provision, cloud, provider and AI commands to one table in a single call.
 */
#include "kovra_desktop/service_commands.hpp"

namespace kovra_desktop_lib {

void register_service_commands(CommandTable& table) {
  register_provision_commands(table);
  register_cloud_commands(table);
  register_provider_commands(table);
  register_ai_commands(table);
}

}  // namespace kovra_desktop_lib

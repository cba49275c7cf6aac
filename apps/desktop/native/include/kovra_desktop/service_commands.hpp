#pragma once
// The command handlers that reach the services the application core owns:
// provisioning jobs, the cloud account, the hosting providers and AI
// assistance. Like the core groups, every handler takes the shared AppCore,
// decodes its arguments by camelCase key, calls one core method (or the
// cloud client, where a browser page is opened) and answers with the JSON
// of the result or of the KvrError.

#include "kovra_desktop/dispatcher.hpp"

namespace kovra_desktop_lib {

// Clone, create and discover jobs and their cancellation.
void register_provision_commands(CommandTable& table);
// Device-code sign-in, the account, sign-out and the cloud status.
void register_cloud_commands(CommandTable& table);
// Provider connections, provider repositories, links, pull requests and
// provider pages.
void register_provider_commands(CommandTable& table);
// AI providers, consent per feature and commit explanations.
void register_ai_commands(CommandTable& table);

// Every group above, in one call.
void register_service_commands(CommandTable& table);

}  // namespace kovra_desktop_lib

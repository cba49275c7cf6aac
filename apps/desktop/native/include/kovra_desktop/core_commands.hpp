#pragma once
// The command handlers that reach the application core: one group per
// source file under src/commands/. Every handler takes the shared AppCore,
// decodes its arguments by camelCase key, calls one AppCore method and
// answers with the JSON of the result or of the KvrError.

#include "kovra_desktop/dispatcher.hpp"

namespace kovra_desktop_lib {

// Working-tree status, diffs, media, LFS state, conflicts and commits.
void register_working_tree_commands(CommandTable& table);
// The operation road: plan, rehearse, execute, cancel, list, get, restore.
void register_operation_commands(CommandTable& table);
// The catalogue, the Git environment and file-system watching.
void register_catalogue_commands(CommandTable& table);
// Refs, log pages, reflog, file history, commit details and comparisons.
void register_history_commands(CommandTable& table);
// History snapshots, search and blame.
void register_history_tool_commands(CommandTable& table);
// Fetch, remote checks and the flight recorder.
void register_remote_commands(CommandTable& table);
// Checkpoint capsules.
void register_capsule_commands(CommandTable& table);
// File locations and the external launchers.
void register_utility_commands(CommandTable& table);
// Bisect sessions and lost-work recovery.
void register_bisect_commands(CommandTable& table);
// Doctor scans, findings, repairs, maintenance and health.
void register_doctor_commands(CommandTable& table);
// Typed intents, the commit composer and policies.
void register_intent_commands(CommandTable& table);
// Settings, workspace transfer and support bundles.
void register_settings_commands(CommandTable& table);
// Git identities and authentication diagnostics.
void register_identity_commands(CommandTable& table);

// Every group above, in one call.
void register_core_commands(CommandTable& table);

}  // namespace kovra_desktop_lib

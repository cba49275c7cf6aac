#pragma once
// Keeping the program up to date: the release rules around the update
// facility (channel, mandatory updates, the record sent to the interface),
// the pending update, the background checker and the install command.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/record.hpp"
#include "kovra_desktop/background.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/update_facility.hpp"

namespace kovra_desktop_lib {

// What the interface is told about an update.
struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool mandatory = false;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct UpdateCheckResult {
  std::string current_version;
  bool update_available = false;
  std::optional<UpdateInfo> update;
  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

struct ProgressPayload {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

// The pending update: the last admissible release a check offered.
struct UpdateState {
  std::mutex mutex;
  std::optional<UpdateInfo> pending;
};

namespace updates {

// Major, minor and patch of a version text (white space trimmed, an optional
// "+" before each number, pieces after the third not examined); none when the
// first three pieces are not all such numbers.
std::optional<std::array<std::uint64_t, 3>> parse_semver(std::string_view text);

// The channel of a manifest address: the path segment before its file name.
std::string channel_of(std::string_view manifest_url);

// The update when the manifest's "kovra"."channel" (when it is a text)
// equals `channel`; else none.
std::optional<Update> admissible(std::optional<Update> update, std::string_view channel);

// "2026-03-01 12:00:00.0 +00:00:00"
std::string format_pub_date(const PublishedAt& date);

UpdateInfo to_info(const Update& update, std::string_view current_version);

// One check with the channel rule applied; a manifest without a package for
// this platform is none.
std::expected<std::optional<Update>, std::string> checked_update(const UpdateConfig& config);

// Records the outcome as the pending update and tells the main window
// ("update-available" with the record, or "update-cleared" when a pending
// update was dropped).
std::optional<UpdateInfo> apply_update(ShellHost& host, const std::optional<Update>& update,
                                       std::string_view current_version);

std::expected<UpdateCheckResult, std::string> check(ShellHost& host, const UpdateConfig& config);

// One background check; the failure text, or nothing.
std::optional<std::string> check_once(ShellHost& host, const UpdateConfig& config);

// How long the relauncher waits for this instance to end (a fetch in flight
// can take minutes to wind down) before it gives up without starting.
inline constexpr std::chrono::seconds kRelaunchWait{300};

// The detached shell script that starts the installed program ("$1") only
// once the process "$2" has ended, polling it; after `bound` it exits with
// status 1 and starts nothing, since a program started beside a running
// instance would only hand over to it and end.
std::string relaunch_script(std::chrono::seconds bound);

// Starts the relauncher for this process and asks the shell to exit; the
// failure text when it cannot. `program` is the installed program to start
// (the install folder's `current` link, not the running version's file).
using Relauncher = std::function<std::expected<void, std::string>(ShellHost&, const std::filesystem::path& program)>;
std::expected<void, std::string> relaunch(ShellHost& host, const std::filesystem::path& executable);

// The body of "update_install". On success the process is ending and there is
// no answer.
Answer install(ShellHost& host, const UpdateConfig& config, const Relauncher& relauncher);

}  // namespace updates

void register_update_commands(CommandTable& table, UpdateConfig config);

// The background checker: a first check after `first_delay`, then every day
// (every 300 seconds after a failure) while `auto_check` allows it.
void spawn_update_checker(ShellHost& host, BackgroundThreads& threads, UpdateConfig config,
                          std::function<std::optional<bool>()> auto_check,
                          std::chrono::milliseconds first_delay = std::chrono::seconds(5));

}  // namespace kovra_desktop_lib

template <>
struct git_domain::json::RecordTraits<kovra_desktop_lib::UpdateInfo> {
  using R = kovra_desktop_lib::UpdateInfo;
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto fields = std::make_tuple(
      field("currentVersion", &R::current_version), field("version", &R::version),
      field("notes", &R::notes, WhenAbsent::Null), field("pubDate", &R::pub_date, WhenAbsent::Null),
      field("mandatory", &R::mandatory));
};

template <>
struct git_domain::json::RecordTraits<kovra_desktop_lib::UpdateCheckResult> {
  using R = kovra_desktop_lib::UpdateCheckResult;
  static constexpr std::string_view name = "UpdateCheckResult";
  static constexpr auto fields =
      std::make_tuple(field("currentVersion", &R::current_version), field("updateAvailable", &R::update_available),
                      field("update", &R::update, WhenAbsent::Null));
};

template <>
struct git_domain::json::RecordTraits<kovra_desktop_lib::ProgressPayload> {
  using R = kovra_desktop_lib::ProgressPayload;
  static constexpr std::string_view name = "ProgressPayload";
  static constexpr auto fields =
      std::make_tuple(field("downloaded", &R::downloaded), field("total", &R::total, WhenAbsent::Null));
};

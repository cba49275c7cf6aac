/*
 * Registers the desktop shell's commands and holds the helpers behind them: opening web addresses
 * in the user's browser, naming this device, and applying the interface scale. Command handlers
 * take the core, the launch clock or the windows from the context they are called with and turn
 * failures into answers. Every address to be opened goes through spawn_browser, which checks it
 * before a process is started. The one piece of shared state here is the browser override, guarded
 * by a mutex.
 */
#include "kovra_desktop/shell_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <gio/gio.h>

#include "app_core/app_core.hpp"
#include "app_core/setting_rules.hpp"
#include "core_settings.hpp"
#include "git_domain/host_exec.hpp"
#include "git_domain/text.hpp"
#include "kovra_desktop/app_context.hpp"
#include "kovra_desktop/build_config.hpp"
#include "kovra_desktop/startup_trace.hpp"

namespace kovra_desktop_lib {

using git_domain::KvrError;

std::optional<std::string> external_link_url(ExternalLink link) {
  switch (link) {
    case ExternalLink::Website:
      return build_config::website_url;
    case ExternalLink::Onboarding:
      return std::string(build_config::web_app_url) + "/onboarding";
    case ExternalLink::Releases:
      return std::string(build_config::product_site_url) + "/releases";
    case ExternalLink::Security:
      return std::string(build_config::product_site_url) + "/security";
    case ExternalLink::AccountDevices:
      return std::string(build_config::web_app_url) + "/account/devices";
    case ExternalLink::ProviderDevicePage:
      // This page has no fixed address: external_link_open asks the provider service for it by
      // stateId.
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {
std::mutex browser_override_mutex;
std::optional<std::filesystem::path> browser_override;
}  // namespace

std::optional<std::filesystem::path> browser_program() {
  {
    // The inner scope releases the lock before the tool lookup, which does not need it. The caller
    // gets a copy, so a later override cannot change it underneath.
    std::lock_guard lock(browser_override_mutex);
    if (browser_override) return browser_override;
  }
  return git_domain::host_exec::system_tool("xdg-open");
}

void override_browser_program(std::optional<std::filesystem::path> program) {
  std::lock_guard lock(browser_override_mutex);
  browser_override = std::move(program);
}

bool browser_url_allowed(std::string_view url) {
  const bool web = url.starts_with("https://") || url.starts_with("http://");
  if (!web) return false;
  const auto rest = url.substr(url.find("://") + 3);
  if (rest.empty() || rest.front() == '/') return false;  // no host
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

std::expected<void, std::string> spawn_browser(const std::string& url) {
  // Checked here rather than in the callers, so addresses that come from a provider meet the same
  // rule as the built-in links.
  if (!browser_url_allowed(url)) return std::unexpected(std::string("the address is not a web address"));
  const auto program = browser_program();
  if (!program) return std::unexpected(std::string("xdg-open was not found in /usr/bin or /bin"));
  // Must stay alive until the spawn call returns, because argv points into it. The address is a
  // single argument and no shell reads it.
  const std::string program_text = program->string();
  // GLib reaps the launcher through an intermediate child, so nothing waits
  // for it here; only a failure to start is seen.
  std::array<gchar*, 3> argv{const_cast<gchar*>(program_text.c_str()), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  const gboolean started =
      g_spawn_async(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                    nullptr, nullptr, &error);
  if (!started) {
    // The message is copied before the GError that owns it is freed.
    std::string text = error != nullptr ? error->message : "the browser could not be started";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

// Expects a raw, possibly unterminated buffer: with no NUL found, the whole view is used.
// "studio.local" becomes "studio"; a bare ".local" leaves nothing and gets the fallback name. The
// cut at 64 comes after the suffix is gone.
std::string device_name_from_host(std::string_view host_buffer) {
  const std::size_t end = host_buffer.find('\0');
  const std::string decoded = git_domain::text::utf8_lossy(host_buffer.substr(0, end));
  std::string_view name = git_domain::text::trim(decoded);
  if (name.size() >= 6 && name.ends_with(".local")) name = git_domain::text::trim(name.substr(0, name.size() - 6));
  if (name.empty()) return "Tarnwick desktop";
  return std::string(name.substr(0, git_domain::text::char_prefix_bytes(name, 64)));
}

std::string cloud_device_name() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size()) != 0) return "Tarnwick desktop";
  // The whole buffer is passed on, since a host name that was cut short may lack its terminator.
  return device_name_from_host(std::string_view(buffer.data(), buffer.size()));
}

// A missing core and a failed read both give nothing, and complete_launch then leaves the zoom
// alone, so a settings problem does not stop the launch.
std::optional<std::uint32_t> stored_ui_scale(ShellHost& host) {
  const auto core = host.state().get<app_core::AppCore>();
  if (!core) return std::nullopt;
  auto percent = core_settings::ui_scale(*core);
  if (!percent) return std::nullopt;
  return *percent;
}

namespace {

Answer ui_set_zoom(const CommandContext& ctx) {
  return frame::call_with<app_core::AppCore>(
      ctx,
      [&](app_core::AppCore& core, std::uint32_t percent) -> git_domain::Status {
        // The number goes through the text parser so that UiScale's own rules decide which
        // percentages are accepted.
        auto scale = app_core::appearance::UiScale::parse(std::to_string(percent));
        if (!scale) return std::unexpected(scale.error());
        const auto main = ctx.host.window(kMainWindow);
        if (!main) return std::unexpected(KvrError::invalid_input("the main window is unavailable"));
        // The window takes a factor, not a percentage: 125 becomes 1.25.
        if (auto zoomed = main->set_zoom(static_cast<double>(scale->percent()) / 100.0); !zoomed) {
          return std::unexpected(
              KvrError::make("KVR-OPERATION-0002", "The interface scale could not be changed.",
                             "The webview refused the zoom level: " + zoomed.error(),
                             "Nothing about your repositories or settings changed.",
                             "Try again, or restart Tarnwick if the window stops responding to zoom."));
        }
        // Stored only once applied; a refused write leaves the new zoom on
        // screen and the stored scale as it was.
        return core_settings::write_ui_scale(core, scale->percent());
      },
      Arg<std::uint32_t>{"percent"});
}

}  // namespace

void register_shell_commands(CommandTable& table, ShellCommandHooks hooks) {
  table.add_sync("core_ping", [](const CommandContext& ctx) {
    startup_milestone("ping-received");
    return frame::call_with<app_core::AppCore>(ctx, [](app_core::AppCore&) {
      startup_milestone("ping-answered");
      return Answer::null();
    });
  });
  // The handler keeps its own copy of the hooks, as it runs after registration has returned. It
  // shares complete_launch with the watchdog.
  table.add_sync("launch_ready", [hooks](const CommandContext& ctx) {
    startup_milestone("launch-ready-received");
    return frame::call_with<LaunchClock>(ctx, [&](LaunchClock& clock) -> std::expected<std::uint64_t, std::string> {
      auto completed = complete_launch(ctx.host, [&] { return stored_ui_scale(ctx.host); });
      if (!completed) return std::unexpected(completed.error());
      startup_milestone("main-shown");
      // Measured after the main window is shown and focused, so the figure covers the whole
      // launch. The hook is optional and is not called when the launch fails.
      const std::uint64_t elapsed = elapsed_millis(clock.instant, std::chrono::steady_clock::now());
      if (hooks.launched) hooks.launched(elapsed);
      return elapsed;
    });
  });
  table.add_sync("cloud_device_name", [](const CommandContext&) { return frame::answer(cloud_device_name()); });
  table.add_async("ui_set_zoom", ui_set_zoom);
  table.add_async("external_link_open", [](const CommandContext& ctx) {
    return frame::call(
        ctx,
        [&](ExternalLink target, const std::optional<std::string>& state_id) -> Answer {
          if (target != ExternalLink::ProviderDevicePage) {
            return frame::answer(spawn_browser(external_link_url(target).value_or("")));
          }
          if (!state_id) return frame::invalid_args(ctx.command, "stateId", "a sign-in page needs its stateId");
          const auto core = ctx.host.state().get<app_core::AppCore>();
          if (!core) return frame::missing_state(ctx.command);
          // The page supplies just the stateId; the address to open comes from the provider
          // service.
          auto page = core->provider_service().device_page(*state_id);
          if (!page) return Answer::error(page.error());
          return frame::answer(spawn_browser(*page));
        },
        Arg<ExternalLink>{"target"}, OptArg<std::string>{"stateId"});
  });
  table.add_async("permission_settings_open", [](const CommandContext& ctx) {
    return frame::call(
        ctx,
        [](const std::string&) {
          // The command exists on this platform too, but answers with a failure for any target.
          return Answer::plain_failure("macOS permission recovery is only available on macOS");
        },
        Arg<std::string>{"target"});
  });
}

}  // namespace kovra_desktop_lib

#pragma once
// The commands the shell answers itself: the launch handshake (core_ping,
// launch_ready), the interface zoom, fixed external links, the macOS-only
// permission recovery and the device name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/record.hpp"
#include "kovra_desktop/dispatcher.hpp"
#include "kovra_desktop/launch.hpp"

namespace kovra_desktop_lib {

// The pages the interface may open in the browser: fixed pages, and the
// page of a live provider device sign-in (named by its "stateId"; the
// address is the one the provider gave the program, never the interface's).
enum class ExternalLink : std::uint8_t { Website, Onboarding, Releases, Security, AccountDevices, ProviderDevicePage };

// The HTTPS address of a fixed page; nothing for a sign-in page.
std::optional<std::string> external_link_url(ExternalLink link);

// Starts the desktop's URL opener ("xdg-open" from its fixed system location,
// never from the search path) with the URL and does not wait; only a failure
// to start is reported, as the system's text. The URL is refused unless it
// is an absolute "https://" or "http://" address without white space or
// control characters: the callers have checked it, and nothing else may
// reach the opener (a file path, another scheme, an option).
std::expected<void, std::string> spawn_browser(const std::string& url);

// Whether `spawn_browser` hands the URL over.
bool browser_url_allowed(std::string_view url);

// The URL opener's program: the override when one is set (tests put a
// recording stand-in there), else the fixed system location, else nothing.
std::optional<std::filesystem::path> browser_program();
void override_browser_program(std::optional<std::filesystem::path> program);

// The host name as a device name: up to 64 characters, a trailing ".local"
// dropped, "Tarnwick desktop" when nothing usable remains.
std::string device_name_from_host(std::string_view host_buffer);
std::string cloud_device_name();

// The stored interface scale when the core is registered and can read it.
std::optional<std::uint32_t> stored_ui_scale(ShellHost& host);

struct ShellCommandHooks {
  // Called after each launch completed through launch_ready.
  std::function<void(std::uint64_t elapsed_ms)> launched;
};

void register_shell_commands(CommandTable& table, ShellCommandHooks hooks = {});

}  // namespace kovra_desktop_lib

template <>
struct git_domain::json::EnumTraits<kovra_desktop_lib::ExternalLink> {
  using E = kovra_desktop_lib::ExternalLink;
  static constexpr std::string_view name = "ExternalLink";
  static constexpr std::array values{
      std::pair{E::Website, std::string_view("website")},
      std::pair{E::Onboarding, std::string_view("onboarding")},
      std::pair{E::Releases, std::string_view("releases")},
      std::pair{E::Security, std::string_view("security")},
      std::pair{E::AccountDevices, std::string_view("accountDevices")},
      std::pair{E::ProviderDevicePage, std::string_view("providerDevicePage")},
  };
};

#pragma once
// A test seam: the end-to-end tests run the real program against stand-ins
// for the cloud service and GitHub served on this machine's loopback
// interface. Two environment variables name those stand-ins:
//
//   KOVRA_TEST_CLOUD_ORIGIN   every cloud request goes to this origin
//   KOVRA_TEST_GITHUB_ORIGIN  every GitHub API and web request goes here
//
// Only a plain loopback origin is honoured ("http://127.0.0.1:<port>" or
// "http://[::1]:<port>", nothing after the port): a variable that names any
// other host, a path or user information keeps the program from starting,
// so a mistyped test setting can neither reach the real services nor send a
// credential anywhere but to this machine. The connections and sessions the
// program stores keep their real origins; only the address a request is
// sent to changes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/app_core.hpp"

namespace kovra_desktop_lib {

inline constexpr std::string_view kCloudStandInVariable = "KOVRA_TEST_CLOUD_ORIGIN";
inline constexpr std::string_view kGithubStandInVariable = "KOVRA_TEST_GITHUB_ORIGIN";

// The origin when `value` is exactly a loopback http origin with a port,
// else why it is refused.
std::expected<std::string, std::string> loopback_stand_in_origin(std::string_view value);

// The services of the core with the stand-ins the environment names; the
// defaults when it names none; an error naming the variable when one is set
// to anything but a loopback origin.
std::expected<app_core::AppCoreServices, std::string> services_with_stand_ins();

}  // namespace kovra_desktop_lib

#pragma once
// Where the cloud client may send a request and which sign-in links it may
// open. Pure rules without I/O: every check answers nothing when the input
// passes, or a short lower-case reason that the caller puts into its own
// sentence.

#include <optional>
#include <string>
#include <string>
#include <string_view>

namespace cloud_sync::origin_policy {

// The cloud service's API origin used unless the client is configured with
// another one.
inline constexpr std::string_view kBuiltInCloudOrigin = "https://api.kovra.cloud";
// The registrable domain the service's approval pages are served from.
inline constexpr std::string_view kBuiltInServiceDomain = "kovra.cloud";
// The path of the sign-in approval page.
inline constexpr std::string_view kDeviceAuthorizePath = "/device/authorize";
// The characters of a user code: upper-case letters without I, L and O,
// digits 2 to 9.
inline constexpr std::string_view kUserCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kMaxRequestPathBytes = 2048;

using Reason = std::optional<std::string>;

// The path placed under the API prefix "/v1".
std::string api_path(std::string_view path);

// A request path the transport may put after the origin.
Reason check_request_path(std::string_view path);

// An approval link returned by the device-code sign-in; its host must be
// `service_domain` or a subdomain of it.
Reason check_device_handoff_url(std::string_view link,
                                std::string_view service_domain = kBuiltInServiceDomain);
Reason check_origin(std::string_view origin, std::string_view service_domain = kBuiltInServiceDomain);
Reason check_user_code(std::string_view code);

// Unicode White_Space, or a C0/C1 control character, anywhere in the text
// (ill-formed UTF-8 counts as such a character).
bool contains_whitespace_or_control(std::string_view text);
// Unicode White_Space.
bool is_unicode_white_space(char32_t cp);
// The code points of UTF-8 text; an ill-formed byte becomes U+FFFD.
std::u32string code_points(std::string_view text);

}  // namespace cloud_sync::origin_policy

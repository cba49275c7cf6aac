#pragma once
// Messages shared by the provider service's source files.

#include <string_view>

namespace app_core::providers {

// A credential the gateway keeps is never copied to this machine, so reading
// it locally is refused with this text.
inline constexpr std::string_view kGatewayHeldText =
    "this provider credential is held by the gateway and cannot be read from the local OS credential store";

}  // namespace app_core::providers

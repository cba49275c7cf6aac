#pragma once
// The sharing commands: every command whose name begins with share_, each
// decoding its arguments by camelCase key, calling the sharing method of the
// application core with the command's own name and answering with the JSON
// of the result or of the KvrError. Each change comes as a pair, the
// share_preview_ command and the mutation that names the preview.
//
// The handlers reach the sharing facade through a source given at
// registration, so the group does not fix how the core hands the facade
// out; `sharing_through<Core>()` is the source for a core registered in the
// shell's shared state that offers it as `sharing()`.

#include <functional>
#include <memory>

#include "app_core/sharing/facade.hpp"
#include "kovra_desktop/dispatcher.hpp"

namespace kovra_desktop_lib {

// The facade for one call, or null when the shell holds no core yet (the
// call is then refused with the bridge's own error, before any argument is
// decoded).
using SharingSource = std::function<std::shared_ptr<const app_core::sharing::SharingFacade>(ShellHost& host)>;

// The facade of the shared `Core`, kept alive by the core it belongs to.
template <class Core>
SharingSource sharing_through() {
  return [](ShellHost& host) -> std::shared_ptr<const app_core::sharing::SharingFacade> {
    std::shared_ptr<Core> core = host.state().template get<Core>();
    if (!core) return nullptr;
    const app_core::sharing::SharingFacade& facade = core->sharing();
    return std::shared_ptr<const app_core::sharing::SharingFacade>(core, &facade);
  };
}

// Registers the 49 share_ commands, all asynchronous.
void register_share_commands(CommandTable& table, SharingSource source);

}  // namespace kovra_desktop_lib

#pragma once
// A folder built once for every process of one test binary. CTest runs each
// case of a binary in a process of its own, so a fixture kept in a static
// is built again for every case; a fixture that many cases copy is built
// here instead, by the first process that asks, while the others wait.

#include <filesystem>
#include <functional>
#include <string>

namespace kovra_testing {

// The folder named `name` for this test binary, under scratch_root(). The
// first process to ask runs `build` on a fresh empty folder and moves it
// into place whole; the others wait for it on a lock and never see it half
// made. The name carries the binary's identity, so a rebuilt binary builds
// its own. The folder stays after the run (a run of the whole suite removes
// its scratch folder); its users copy it and never change it.
std::filesystem::path shared_template(const std::string& name,
                                      const std::function<void(const std::filesystem::path&)>& build);

}  // namespace kovra_testing

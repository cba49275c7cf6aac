/*
 * Checks which compositing mode is chosen for a given set of device nodes. The devices folder is a
 * parameter, so ordinary files in a temporary folder can play the nodes.
 */
#include "kovra_desktop/rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "kovra_testing/temp_dir.hpp"

namespace kovra_desktop_lib {
namespace {

struct DeviceCase {
  // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> nodes;  // device nodes present, relative to the devices folder
  Compositing expected;
};

class CompositingChoice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(CompositingChoice, FollowsTheGraphicsDevicesPresent) {
  kovra_testing::TempDir devices("kovra-devices");
  for (const auto& node : GetParam().nodes) {
    // Nodes such as "dri/by-path/x" are nested, and opening a file does not create its folders.
    std::filesystem::create_directories((devices.path() / node).parent_path());
    std::ofstream(devices.path() / node).put('\0');
  }
  EXPECT_EQ(compositing_for(devices.path()), GetParam().expected);
}

// The second case has a dri folder but neither a card nor a render node in it, so the folder alone
// must not select acceleration.
INSTANTIATE_TEST_SUITE_P(
    Devices, CompositingChoice,
    ::testing::Values(DeviceCase{"NoDevices", {"null", "tty0"}, Compositing::Painted},
                      DeviceCase{"EmptyDriFolder", {"dri/by-path/x"}, Compositing::Painted},
                      DeviceCase{"RenderNode", {"dri/renderD128"}, Compositing::Accelerated},
                      DeviceCase{"DisplayNodeOnly", {"dri/card0"}, Compositing::Accelerated},
                      DeviceCase{"ProprietaryDriverWithoutDri", {"nvidia0", "nvidiactl"}, Compositing::Accelerated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompositingChoice, AMissingDevicesFolderMeansNoDevice) {
  kovra_testing::TempDir devices("kovra-devices");
  // A path that does not exist must give the painted mode instead of an exception.
  EXPECT_EQ(compositing_for(devices.path() / "absent"), Compositing::Painted);
}

}  // namespace
}  // namespace kovra_desktop_lib

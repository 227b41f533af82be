#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "shell/web_painting.hpp"

namespace {

using shell::GlDevices;

constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
constexpr std::string_view kDrm = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
constexpr std::string_view kVendor = "EGL_NV_device_cuda EGL_EXT_device_drm";

TEST(WebPainting, OnlySoftwareDevicesAskForCpuPainting) {
  struct Case {
    std::vector<std::string_view> devices;
    GlDevices expected;
  };
  const std::vector<Case> cases = {
      {{}, GlDevices::Unknown},
      {{kSoftware}, GlDevices::SoftwareOnly},
      {{kSoftware, kSoftware}, GlDevices::SoftwareOnly},
      {{kDrm, kSoftware}, GlDevices::Hardware},
      {{kSoftware, kVendor}, GlDevices::Hardware},
      // A device with no extensions at all is not known to be software.
      {{""}, GlDevices::Hardware},
      // The name must stand whole in the list.
      {{"EGL_MESA_device_software_x"}, GlDevices::Hardware},
      {{"XEGL_MESA_device_software"}, GlDevices::Hardware},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::classify_gl_devices(c.devices), c.expected)
        << (c.devices.empty() ? std::string_view("(none)") : c.devices.front());
  }
}

TEST(WebPainting, AChoiceInTheEnvironmentStands) {
  EXPECT_TRUE(shell::asks_for_cpu_painting(GlDevices::SoftwareOnly, nullptr));
  EXPECT_FALSE(shell::asks_for_cpu_painting(GlDevices::SoftwareOnly, "0"));
  EXPECT_FALSE(shell::asks_for_cpu_painting(GlDevices::SoftwareOnly, "1"));
  EXPECT_FALSE(shell::asks_for_cpu_painting(GlDevices::Hardware, nullptr));
  EXPECT_FALSE(shell::asks_for_cpu_painting(GlDevices::Unknown, nullptr));
}

// The dialogs' backdrop blur is left out exactly where the web view paints on the CPU: as the
// environment chose (WebKit reads every value but "0" so), else on a machine whose only OpenGL
// is a software rasteriser. A machine with a GPU, or one not known, keeps it.
TEST(WebPainting, TheBlurGoesOnlyWhereTheWindowPaintsOnTheCpu) {
  struct Case {
    GlDevices devices;
    const char* chosen;
    bool cpu;
  };
  const std::vector<Case> cases = {
      {GlDevices::SoftwareOnly, nullptr, true},
      {GlDevices::Hardware, nullptr, false},
      {GlDevices::Unknown, nullptr, false},
      // The GPU painting chosen on a software rasteriser: the blur stays.
      {GlDevices::SoftwareOnly, "0", false},
      {GlDevices::SoftwareOnly, "1", true},
      // CPU painting chosen on a machine with a GPU: the blur goes there too.
      {GlDevices::Hardware, "1", true},
      {GlDevices::Hardware, "0", false},
      {GlDevices::Hardware, "yes", true},
      {GlDevices::Unknown, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::paints_on_cpu(c.devices, c.chosen), c.cpu)
        << static_cast<int>(c.devices) << " " << (c.chosen != nullptr ? c.chosen : "(unset)");
  }
}

}  // namespace

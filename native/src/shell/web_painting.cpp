#include "shell/web_painting.hpp"

#include <algorithm>

namespace shell {

namespace {

bool lists(std::string_view extensions, std::string_view name) {
  std::size_t at = 0;
  while (at < extensions.size()) {
    const std::size_t end = std::min(extensions.find(' ', at), extensions.size());
    if (extensions.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

GlDevices classify_gl_devices(std::span<const std::string_view> device_extensions) {
  if (device_extensions.empty()) return GlDevices::Unknown;
  for (const std::string_view extensions : device_extensions) {
    // A device that is not marked as software may be a GPU (a DRM device, a vendor's own).
    if (!lists(extensions, "EGL_MESA_device_software")) return GlDevices::Hardware;
  }
  return GlDevices::SoftwareOnly;
}

bool asks_for_cpu_painting(GlDevices devices, const char* chosen) {
  return chosen == nullptr && devices == GlDevices::SoftwareOnly;
}

bool paints_on_cpu(GlDevices devices, const char* chosen) {
  if (chosen != nullptr) return std::string_view(chosen) != "0";
  return asks_for_cpu_painting(devices, chosen);
}

}  // namespace shell

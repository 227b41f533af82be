/*
 * Reads the extension list of each EGL device, has the lists classified, and keeps the outcome in
 * two file-level variables that the later calls read. choose_web_painting() has to run first:
 * until then the devices are Unknown and CPU painting is false, so apply_web_painting() changes
 * nothing.
 */
#include "shell/gtk/web_painting_gl.hpp"

#include <epoxy/egl.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/web_painting.hpp"

namespace shell::gtk {

namespace {

// The extension lists of the machine's EGL devices, through device enumeration (no display
// is opened and no driver loaded); none where EGL or the enumeration is missing.
std::vector<std::string_view> device_extension_lists() {
  std::vector<std::string_view> lists;
  if (!epoxy_has_egl() || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") ||
      !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query")) {
    return lists;
  }
  EGLint count = 0;
  // With no array this call only asks for the number of devices; a count of zero ends here, before
  // any buffer is made.
  if (eglQueryDevicesEXT(0, nullptr, &count) != EGL_TRUE || count <= 0) return lists;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (eglQueryDevicesEXT(count, devices.data(), &count) != EGL_TRUE) return lists;
  // The second call writes the number it really filled in, so entries beyond it are dropped before
  // they are queried.
  devices.resize(static_cast<std::size_t>(count));
  for (EGLDeviceEXT device : devices) {
    const char* extensions = eglQueryDeviceStringEXT(device, EGL_EXTENSIONS);
    // A device without a string still adds an empty list, which keeps one list per device.
    lists.emplace_back(extensions != nullptr ? extensions : "");
  }
  return lists;
}

GlDevices devices = GlDevices::Unknown;
bool cpu_painting = false;

}  // namespace

void choose_web_painting() {
  devices = classify_gl_devices(device_extension_lists());
  // A choice made in the environment stands.
  const char* chosen = std::getenv(kCpuPaintingVariable);
  cpu_painting = paints_on_cpu(devices, chosen);
  // The last argument 0 makes setenv keep a value that is already there.
  if (asks_for_cpu_painting(devices, chosen)) ::setenv(kCpuPaintingVariable, "1", 0);
}

bool chose_cpu_painting() { return cpu_painting; }

void apply_web_painting(WebKitSettings* settings) {
  if (devices != GlDevices::SoftwareOnly) return;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling") {
      // Leaves the loop rather than the function, so that the list is still released below.
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      break;
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace shell::gtk

#pragma once
// How the web view paints. WebKit paints the page with the GPU through OpenGL; on a machine
// whose only OpenGL is a software rasteriser (a virtual machine or container without a GPU, a
// remote or headless X server), that "GPU" painting is the CPU emulating a GPU, and every
// first use of a kind of drawing compiles shaders through LLVM on the way to the screen:
// frames of a third of a second or more whenever the page shows something new. There WebKit's
// own CPU painting is the faster of the two, so the shell asks for it; a machine with a GPU
// keeps the GPU painting.
#include <span>
#include <string_view>

namespace shell {

// What the machine's OpenGL devices are, from the extension lists of its EGL devices (one
// space-separated list a device): none known, only software rasterisers (Mesa marks those
// EGL_MESA_device_software), or at least one other device.
enum class GlDevices { Unknown, SoftwareOnly, Hardware };
[[nodiscard]] GlDevices classify_gl_devices(std::span<const std::string_view> device_extensions);

// The environment variable through which WebKit's web process chooses CPU painting, and
// whether the shell sets it: only when the environment has not chosen (a person or a test may
// set it either way) and every device is a software rasteriser.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
[[nodiscard]] bool asks_for_cpu_painting(GlDevices devices, const char* chosen);

// Whether the web view then paints on the CPU: as the environment chose (WebKit reads any
// value but "0" as CPU painting), else where the shell asks for it. There a blur of what lies
// behind an element is redone on the CPU for every frame the window shows through it, so the
// page's dialogs keep their tinted backdrop without the blur.
[[nodiscard]] bool paints_on_cpu(GlDevices devices, const char* chosen);

}  // namespace shell

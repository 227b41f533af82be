#pragma once
// The machine's OpenGL devices, asked of EGL, and the web view's painting chosen from them
// (see shell/web_painting.hpp).
#include <webkit2/webkit2.h>

namespace shell::gtk {

// Asks EGL once which OpenGL devices the machine has and, where its only OpenGL is a
// software rasteriser and the environment has not chosen, sets the CPU painting variable for
// the web view's processes. Call before any thread starts (it changes the environment) and
// before the web view starts its processes.
void choose_web_painting();

// Whether the web view paints on the CPU after choose_web_painting() (see paints_on_cpu()).
bool chose_cpu_painting();

// The settings of a web view on a machine whose only OpenGL choose_web_painting() found to be
// software: an area of the page that scrolls on its own (overflow: auto) is drawn with the
// page instead of as a layer of its own. Each such layer makes the software rasteriser compile
// and draw anew the first time it shows (a frame of 0.3-0.6 s when the dashboard's
// transaction list first appears), where drawing it with the page costs a few milliseconds.
// The page's own scrolling is left as it is. Nothing changes elsewhere.
void apply_web_painting(WebKitSettings* settings);

}  // namespace shell::gtk

#include "shell/gtk/display_loss.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace shell::gtk {

namespace {

EndOfRun* g_end = nullptr;

// Xlib calls this once the connection is gone, and ends the process itself should it return;
// it never does. The last save touches no X resource.
int on_connection_lost(Display*) { g_end->now(); }

}  // namespace

void end_run_when_the_display_is_lost(EndOfRun& end) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  g_end = &end;
  XSetIOErrorHandler(&on_connection_lost);
}

}  // namespace shell::gtk

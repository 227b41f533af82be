#include "shell/gtk/display_loss.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <wayland-client.h>

namespace shell::gtk {

namespace {

EndOfRun* g_end = nullptr;

// Xlib calls this once the connection is gone, and ends the process itself should it return;
// it never does. The last save touches no X resource.
int on_connection_lost(Display*) { g_end->now(); }

// The compositor's end (a log-out of a Wayland desktop, a crash of the compositor) closes its
// socket. The toolkit's own source reads that end in its check and leaves the process there
// and then. This source wakes only for the end of the same socket and has the higher
// priority: while it is ready, the main loop checks no source of a lower one, so it runs
// first. The last save touches no Wayland resource.
gboolean on_compositor_gone(gint, GIOCondition, gpointer) { g_end->now(); }

}  // namespace

void end_run_when_the_display_is_lost(EndOfRun& end) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    g_end = &end;
    XSetIOErrorHandler(&on_connection_lost);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    g_end = &end;
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, G_SOURCE_FUNC(on_compositor_gone), nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
}

}  // namespace shell::gtk

#include "shell/gtk/desktop_identity.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace shell::gtk {

namespace {

#ifdef GDK_WINDOWING_WAYLAND
// GTK names a Wayland window after the program; the id can be set once the window's surface
// has its toplevel role, which it has from the map on.
void on_map(GtkWidget* window, gpointer data) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface)) {
    gdk_wayland_window_set_application_id(surface, static_cast<const std::string*>(data)->c_str());
  }
}
#endif

}  // namespace

void use_desktop_class(const std::string& identifier) {
  // GTK copies it into each window as the window is made.
  gdk_set_program_class(identifier.c_str());
}

void mark_desktop_window(GtkWidget* window, const std::string& identifier) {
#ifdef GDK_WINDOWING_WAYLAND
  auto* kept = new std::string(identifier);
  g_signal_connect_data(window, "map", G_CALLBACK(on_map), kept,
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                        GConnectFlags(0));
#else
  (void)window;
  (void)identifier;
#endif
}

}  // namespace shell::gtk

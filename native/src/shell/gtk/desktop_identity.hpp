#pragma once
// Which desktop entry a window belongs to.
#include <gtk/gtk.h>

#include <string>

namespace shell::gtk {

// The application's windows belong to the desktop entry `<identifier>.desktop`, whose
// StartupWMClass names the identifier too, so that the dock and the window switcher show the
// entry's name and icon for them. The program's own name (WebKit's storage folder) stays.
//
// The class half of WM_CLASS on X11 for every window made from now on: call before the first.
void use_desktop_class(const std::string& identifier);
// The application id of `window` on Wayland (GTK gives it the program's name); nothing on X11.
// Call before the window is shown.
void mark_desktop_window(GtkWidget* window, const std::string& identifier);

}  // namespace shell::gtk

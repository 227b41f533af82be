#pragma once
// The desktop's light or dark style for the whole run.

namespace shell::gtk {

// Sets GTK's gtk-application-prefer-dark-theme from the desktop's preference, so that the
// header bar and the page's prefers-color-scheme follow it, also when the desktop switches
// while the application runs. The preference comes from the XDG desktop portal (its Settings
// interface, org.freedesktop.appearance color-scheme), asked without waiting: until it
// answers, and when no portal answers, the GTK theme decides (a theme named "...-dark" is
// dark). Call once, on the main thread, after gtk_init.
void follow_system_style();

}  // namespace shell::gtk

#pragma once
// The end of the display (the X server or the Wayland compositor ended: a log-out, a
// shutdown, a crash of the server) ends the run as a window close does, instead of the
// toolkit's immediate exit, which would skip the last save.
#include "shell/end_of_run.hpp"

namespace shell::gtk {

// After gtk_init, on an X11 or a Wayland display; other displays keep the toolkit's handling.
void end_run_when_the_display_is_lost(EndOfRun& end);

}  // namespace shell::gtk

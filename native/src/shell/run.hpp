#pragma once
// The program's start-up: chooses the data folder, builds the state, the dispatcher and the
// application context, then runs the window's event loop on the calling (main) thread.
// Returns only through process exit: 0 when the user quits, 101 on a start-up failure.
namespace shell {

[[noreturn]] void run(int argc, char** argv);

}  // namespace shell

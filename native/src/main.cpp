// Entry point of CofferNook.
#include <cstdio>

#include "shell/core_dumps.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
#ifndef COFFERNOOK_KEEP_CORE_DUMPS
  // Before anything is decrypted and before the web view's processes start (they inherit the
  // limit).
  if (auto forbidden = shell::forbid_core_dumps(); !forbidden) {
    std::fprintf(stderr, "[STORE] Core dumps could not be turned off (%s)\n",
                 forbidden.error().c_str());
  }
#endif
  shell::run(argc, argv);
}

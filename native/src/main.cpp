// Entry point of CofferNook. The window and the embedded page arrive with the shell; until
// then the program reports what is built and exits.
#include <cstdio>

int main() {
  std::fprintf(stderr,
               "CofferNook %s: the back end is built; the application window is not there yet.\n",
               COFFERNOOK_VERSION);
  return 0;
}

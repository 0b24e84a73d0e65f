// Holds an active grab of the pointer, as another program's open menu or
// drag does, until it is ended or `seconds` (default 15) pass. Prints
// "grabbed <pid>" once the grab is held, then lets go of its standard output
// so that the caller stops reading.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  int grabbed = XGrabPointer(display, DefaultRootWindow(display), False,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
  if (grabbed != GrabSuccess) return 2;
  XSync(display, False);
  std::printf("grabbed %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 3;
  sleep(static_cast<unsigned>(seconds));
  XCloseDisplay(display);
  return 0;
}

/* Types keys into the focused window through XTest: press_keys Tab Return */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "press_keys: no display\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    KeySym sym = XStringToKeysym(argv[i]);
    /* Two failures end up as code 0: a name X does not know, and a known symbol that no key on
       this keyboard produces. Shift is not pressed for a symbol that needs it, so "A" types "a". */
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      fprintf(stderr, "press_keys: unknown key %s\n", argv[i]);
      return 1;
    }
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
    usleep(100000);
  }
  XCloseDisplay(display);
  return 0;
}

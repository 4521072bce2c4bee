/* Prints the text of the page in the focused window: selects all and copies
 * (Control+a, Control+c through XTest), then reads the CLIPBOARD selection as
 * UTF-8. Exits 2 when nothing was copied, 1 without a display. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <unistd.h>

/* Control goes down first and comes up last, so the letter arrives as a chord. XSync makes the
   server process the events, and the pause gives the focused window time to act before the next
   step. */
static void press_with_control(Display* display, KeySym key) {
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, control, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XTestFakeKeyEvent(display, control, False, 0);
  XSync(display, False);
  usleep(300000);
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "copy_page_text: no display\n");
    return 1;
  }
  press_with_control(display, XK_a);
  press_with_control(display, XK_c);

  /* This window is never mapped; it only holds the property in which the selection's owner leaves
     the text. */
  const Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom target = XInternAtom(display, "ORVEX_COPIED_TEXT", False);
  XConvertSelection(display, clipboard, utf8, target, own, CurrentTime);
  XFlush(display);
  /* 50 tries with 100 ms between them give the owner about 5 seconds to answer. */
  for (int tries = 0; tries < 50; ++tries) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != SelectionNotify) continue;
      /* None means that the conversion failed, for example because nobody owns the clipboard. The
         break leaves only the inner loop, so exit code 2 comes after the tries run out. */
      if (event.xselection.property == None) break;
      Atom type;
      int format;
      unsigned long count, left;
      unsigned char* data = NULL;
      /* The length is counted in 32-bit units, so 1 << 20 reads at most 4 MiB. */
      if (XGetWindowProperty(display, own, target, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &left,
                             &data) == Success && data != NULL) {
        fwrite(data, 1, count, stdout);
        XFree(data);
        XCloseDisplay(display);
        return 0;
      }
    }
    usleep(100000);
  }
  fprintf(stderr, "copy_page_text: nothing was copied\n");
  XCloseDisplay(display);
  return 2;
}

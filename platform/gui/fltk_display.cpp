// The display check, apart from the other view sources: Xlib's macros (None, Status, True ...)
// stay in this file.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "platform/gui/fltk_view.h"

bool FltkView_DisplayReachable(std::string* reason) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (reason) *reason = "no display (DISPLAY is not set)";
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (reason) *reason = std::string("cannot open display ") + name;
        return false;
    }
    XCloseDisplay(display);
    return true;
}

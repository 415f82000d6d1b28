// The display connection, apart from the other view sources: Xlib's macros (None, Status, True
// ...) stay in this file.
#include <FL/x.H>

#include <cstdlib>
#include <string>

#include "platform/gui/fltk_view.h"

bool FltkView_ConnectDisplay(std::string* reason) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (reason) *reason = "no display (DISPLAY is not set)";
        return false;
    }
    // Opened here, so a display that is not there is a reason rather than FLTK ending the
    // process; the connection is FLTK's from now on. (Closing a trial connection would let a
    // server without other clients reset just as FLTK connects.)
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (reason) *reason = std::string("cannot open display ") + name;
        return false;
    }
    fl_open_display(display);
    return true;
}

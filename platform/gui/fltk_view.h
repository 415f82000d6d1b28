// The program's dialogs as FLTK 1.3 windows. Linking platform_gui_fltk installs the view factory:
// DoModal then shows its dialog in a real window when a display can be opened (DISPLAY set and
// reachable), and message boxes, from any thread, become FLTK boxes on the dialogs' thread.
#pragma once
#include <string>

#include "platform/kernel/types.h"

// Opens the display on the calling thread once (that thread then shows every window) and
// installs the message-box handler. False with the reason when there is no display, or when
// another thread opened it.
bool FltkView_OpenDisplay(std::string* reason);

// A message box as an FLTK window with the box's buttons and icon, on the display's thread;
// the dialogs' messages keep being dispatched while it is shown. The button pressed.
int FltkMessageBox(const std::wstring& text, const std::wstring& caption, UINT type);

// ---- Inside the view ----

// Connects FLTK to the X display; false with the reason when there is none (FLTK itself would
// end the process).
bool FltkView_ConnectDisplay(std::string* reason);

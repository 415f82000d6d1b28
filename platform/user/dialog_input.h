// A person's input to a dialog, as its controls would report it: the control's state changes
// and the dialog gets the WM_COMMAND notification (posted, so it runs in the dialog's message
// loop). Both views turn their input into these calls. Input that a person could not give (to a
// hidden or disabled control, or while the dialog is disabled) changes nothing: false.
#pragma once
#include <string>

#include "platform/user/window.h"

// A button: BN_CLICKED; an automatic check box turns over first.
bool DialogInput_Click(HWND control);
// A combo box item chosen from the list: CBN_SELCHANGE.
bool DialogInput_Select(HWND control, int index);
// The text of an edit typed anew: EN_CHANGE. Refused for a read-only edit.
bool DialogInput_Type(HWND control, const std::wstring& text);
// Enter: the default button's click when it has one that can be clicked, else IDOK.
bool DialogInput_Enter(HWND dialog);
// Escape: IDCANCEL.
bool DialogInput_Escape(HWND dialog);
// The close box: WM_CLOSE.
bool DialogInput_Close(HWND dialog);

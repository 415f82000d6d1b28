/*
 * Simulates user input on dialog controls and hands the dialog the matching notifications. Each
 * entry point first checks, through the dialog model, that the target control and its dialog are
 * visible and enabled. It then changes the control's state and posts WM_COMMAND with the control
 * id and notification code.
 */
#include "platform/user/dialog_input.h"

#include "platform/user/dialog_model.h"

namespace {

const WORD kClicked = 0;          // BN_CLICKED
const WORD kSelectionChange = 1;  // CBN_SELCHANGE
const WORD kEditChange = 0x0300;  // EN_CHANGE
const int kIdOk = 1;
const int kIdCancel = 2;

// The dialog and id of a control that takes input now; null when it does not.
HWND Usable(HWND control, ControlKind kind, int* id, DWORD* style = nullptr) {
    HWND dialog = nullptr;
    DialogModel_Read(control, [&](const DialogState& d, const ControlState* c) {
        if (!c || c->kind != kind || !c->Visible() || !c->Enabled()) return;
        if (!d.Visible() || !d.Enabled()) return;
        dialog = d.hwnd;
        *id = c->id;
        if (style) *style = c->style;
    });
    return dialog;
}

// True only for the dialog's own handle: a control handle passed here has a non-null ControlState
// and gives false.
bool DialogTakesInput(HWND dialog) {
    bool usable = false;
    DialogModel_Read(dialog, [&](const DialogState& d, const ControlState* c) {
        usable = !c && d.Visible() && d.Enabled();
    });
    return usable;
}

// The control id goes in the low word of wParam and the notification code in the high word.
// Posting returns as soon as the message is queued.
bool Notify(HWND dialog, int id, WORD code, HWND control) {
    return PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code),
                        reinterpret_cast<LPARAM>(control)) != FALSE;
}

}  // namespace

bool DialogInput_Click(HWND control) {
    int id = 0;
    ControlKind kind;
    // The kind is read first because Usable needs the expected kind to match against.
    if (!DialogModel_ControlKind(control, &kind)) return false;
    if (kind != ControlKind::button && kind != ControlKind::check_box) return false;
    if (!Usable(control, kind, &id)) return false;
    Control_Message(control, BM_CLICK, 0, 0);  // turns a check box over and posts BN_CLICKED
    return true;
}

bool DialogInput_Select(HWND control, int index) {
    int id = 0;
    HWND dialog = Usable(control, ControlKind::combo_box, &id);
    if (!dialog) return false;
    // An index the combo box rejects ends the call before any notification is posted.
    if (Control_Message(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) {
        return false;
    }
    return Notify(dialog, id, kSelectionChange, control);
}

bool DialogInput_Type(HWND control, const std::wstring& text) {
    int id = 0;
    DWORD style = 0;
    HWND dialog = Usable(control, ControlKind::edit, &id, &style);
    if (!dialog || (style & ES_READONLY)) return false;
    SetWindowTextW(control, text.c_str());
    return Notify(dialog, id, kEditChange, control);
}

bool DialogInput_Enter(HWND dialog) {
    if (!DialogTakesInput(dialog)) return false;
    HWND defaultButton = nullptr;
    DialogModel_Read(dialog, [&](const DialogState& d, const ControlState*) {
        for (const ControlState& c : d.controls) {
            // The low four style bits hold a button's type, so the mask picks out default push
            // buttons whatever other style bits are set.
            if (c.kind == ControlKind::button && (c.style & 0x0F) == BS_DEFPUSHBUTTON) {
                defaultButton = c.hwnd;
                break;
            }
        }
    });
    if (defaultButton) return DialogInput_Click(defaultButton);
    return Notify(dialog, kIdOk, kClicked, nullptr);
}

bool DialogInput_Escape(HWND dialog) {
    return DialogTakesInput(dialog) && Notify(dialog, kIdCancel, kClicked, nullptr);
}

bool DialogInput_Close(HWND dialog) {
    return DialogTakesInput(dialog) && PostMessageW(dialog, WM_CLOSE, 0, 0) != FALSE;
}

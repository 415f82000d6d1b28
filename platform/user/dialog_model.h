// The model behind a dialog window: its title, place, font and icon, and each control's state
// (text, style bits for visible/enabled and the rest, place, font, check, list items and
// selection, progress range and position, edit selection). The window functions of window.h read
// and change it from any thread under one lock; the views read snapshots of it and are told of
// changes through a hook.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/user/dialog_template.h"
#include "platform/user/gdi.h"

struct ControlState {
    ControlKind kind = ControlKind::static_text;
    int id = -1;
    HWND hwnd = nullptr;
    DWORD style = WS_VISIBLE;
    std::wstring text;  // a combo box's text is its selected item
    RECT rect{};        // pixels of the dialog's client area
    HFONT font = nullptr;  // null: the dialog's font
    int check = 0;         // BST_ value of a check box
    std::vector<std::wstring> items;
    std::vector<ULONG_PTR> itemData;
    int curSel = -1;
    int pos = 0, lower = 0, upper = 100, step = 10;
    int selStart = 0, selEnd = 0;

    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool Enabled() const { return (style & WS_DISABLED) == 0; }
};

struct DialogState {
    HWND hwnd = nullptr;
    UINT templateId = 0;
    std::wstring title;
    DWORD style = WS_VISIBLE;
    RECT windowRect{};  // screen pixels, caption and border included
    HFONT font = nullptr;          // the dialog's font: its controls' unless they have one
    HFONT templateFont = nullptr;  // the font the template asked for, deleted with the dialog
    int baseX = 0, baseY = 0;      // pixels per 4 horizontal / 8 vertical dialog units
    HICON bigIcon = nullptr, smallIcon = nullptr;
    bool minimized = false;
    std::vector<ControlState> controls;
    uint64_t revision = 0;  // counts the changes

    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool Enabled() const { return (style & WS_DISABLED) == 0; }
    // The client area in screen pixels.
    RECT ClientRect() const;
    const ControlState* Find(int id) const;
};

// The frame around a dialog's client area, in pixels.
inline constexpr int kDialogBorder = 3;
inline constexpr int kDialogCaption = 26;

// Builds the model of a dialog window from a template: size and controls turned into pixels with
// the template font, the dialog centred on the screen, one child window per control made on the
// calling thread. False when the window already has a model.
bool DialogModel_Attach(HWND dialog, const DialogTemplate& dialogTemplate);
// Destroys the control windows (on the dialog's thread) and drops the model.
void DialogModel_Detach(HWND dialog);
bool DialogModel_Snapshot(HWND dialog, DialogState* out);
// Called after each change of the dialog or one of its controls, on the thread that made it and
// outside the lock. Null removes the hook.
void DialogModel_SetChangeHook(HWND dialog, std::function<void()> hook);

// The dialog a window belongs to (a dialog is its own); null when it is part of none.
HWND DialogModel_DialogOf(HWND hwnd);
// What kind of control a window is; false for a dialog or another window.
bool DialogModel_ControlKind(HWND control, ControlKind* kind);

// Reads or changes a dialog or control state under the lock; control is null for the dialog
// itself. The change returns whether it changed anything (then the revision counts and the hook
// runs). False (with 1400) when the window is part of no dialog.
bool DialogModel_Read(HWND hwnd,
                      const std::function<void(const DialogState&, const ControlState*)>& read);
bool DialogModel_Edit(HWND hwnd, const std::function<bool(DialogState&, ControlState*)>& change);

/*
 * Keeps the state of each dialog and its controls in a shared Model and reaches that state through
 * a registry that maps the dialog's and every control's HWND to it. Attach builds the state from a
 * template, registering every window under one lock, and Detach destroys and unregisters them.
 * Read and Edit run callbacks on the state under the registry lock. Edit bumps a revision when the
 * callback reports a change and then calls the dialog's hook with the lock released.
 */
#include "platform/user/dialog_model.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/thread.h"
#include "platform/user/window.h"

namespace {

struct Model {
    DialogState state;
    std::function<void()> hook;
};

// Which model each dialog and control window belongs to; index -1 is the dialog itself.
struct Entry {
    std::shared_ptr<Model> model;
    int index = -1;
};

// One process-wide registry whose mutex guards both the map and every Model's state.
struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, Entry> windows;
};

Registry& Reg() {
    static Registry* registry = new Registry;
    return *registry;
}

// Pixels per 4 horizontal and 8 vertical dialog units for a font size: 7 and 15 at 8 points.
int BaseX(int pointSize) { return MulDiv(7, pointSize, 8); }
// MulDiv rounds, so at 10 points BaseX is 9 (8.75) and BaseY is 19 (18.75).
int BaseY(int pointSize) { return MulDiv(15, pointSize, 8); }

// Right and bottom are mapped from x+cx and y+cy, so rounding never adds up across edges. At bases
// 7 and 15, (8, 16, 40, 8) maps to (14, 30, 84, 45).
RECT MapUnits(int x, int y, int cx, int cy, int baseX, int baseY) {
    return RECT{MulDiv(x, baseX, 4), MulDiv(y, baseY, 8), MulDiv(x + cx, baseX, 4),
                MulDiv(y + cy, baseY, 8)};
}

HFONT MakeFont(const DialogTemplate& dialogTemplate) {
    LOGFONTW font{};
    // A negative height asks for character height in pixels at 96 per inch: 8 points gives -11.
    font.lfHeight = -MulDiv(dialogTemplate.pointSize, 96, 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    // At most LF_FACESIZE-1 characters are copied into the zero-initialised struct, so the name
    // always ends in a terminator.
    std::wcsncpy(font.lfFaceName, dialogTemplate.fontFace.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

ControlState MakeControl(const ControlTemplate& t, int baseX, int baseY) {
    ControlState control;
    control.kind = t.kind;
    control.id = t.id;
    control.style = t.style;
    // A combo box starts with empty text instead of the template text.
    control.text = t.kind == ControlKind::combo_box ? L"" : t.text;
    control.rect = MapUnits(t.x, t.y, t.cx, t.cy, baseX, baseY);
    return control;
}

}  // namespace

// The window rect inset by the border on every side and by the caption at the top.
RECT DialogState::ClientRect() const {
    return RECT{windowRect.left + kDialogBorder, windowRect.top + kDialogBorder + kDialogCaption,
                windowRect.right - kDialogBorder, windowRect.bottom - kDialogBorder};
}

const ControlState* DialogState::Find(int id) const {
    for (const ControlState& control : controls) {
        if (control.id == id) return &control;
    }
    return nullptr;
}

bool DialogModel_Attach(HWND dialog, const DialogTemplate& dialogTemplate) {
    auto model = std::make_shared<Model>();
    DialogState& state = model->state;
    state.hwnd = dialog;
    state.templateId = dialogTemplate.id;
    state.title = dialogTemplate.title;
    // WS_VISIBLE is forced on whatever the template says.
    state.style = dialogTemplate.style | WS_VISIBLE;
    state.baseX = BaseX(dialogTemplate.pointSize);
    state.baseY = BaseY(dialogTemplate.pointSize);
    const int width = MulDiv(dialogTemplate.cx, state.baseX, 4) + 2 * kDialogBorder;
    const int height =
        MulDiv(dialogTemplate.cy, state.baseY, 8) + 2 * kDialogBorder + kDialogCaption;
    // Centres the dialog on the screen from its full outer size.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    state.windowRect = RECT{left, top, left + width, top + height};
    for (const ControlTemplate& t : dialogTemplate.controls) {
        state.controls.push_back(MakeControl(t, state.baseX, state.baseY));
    }
    for (ControlState& control : state.controls) {
        control.hwnd = Window_Create(&ControlWndProc, 0);
    }
    {
        std::lock_guard<std::mutex> guard(Reg().lock);
        // A dialog handle that is already registered is refused, and the control windows just
        // created are destroyed. The font is made only after this check, so a refusal leaves
        // nothing else to free.
        if (Reg().windows.count(dialog)) {
            for (ControlState& control : state.controls) DestroyWindow(control.hwnd);
            return false;
        }
        state.font = state.templateFont = MakeFont(dialogTemplate);
        // Dialog and controls are registered under one lock, so a lookup never finds the dialog
        // without its controls.
        Reg().windows[dialog] = Entry{model, -1};
        for (size_t i = 0; i < state.controls.size(); ++i) {
            Reg().windows[state.controls[i].hwnd] = Entry{model, static_cast<int>(i)};
        }
    }
    return true;
}

void DialogModel_Detach(HWND dialog) {
    std::shared_ptr<Model> model;
    {
        std::lock_guard<std::mutex> guard(Reg().lock);
        auto it = Reg().windows.find(dialog);
        // Only a dialog's own handle detaches; a control handle or an unknown handle does nothing.
        if (it == Reg().windows.end() || it->second.index != -1) return;
        model = it->second.model;
    }
    std::vector<HWND> controls;
    {
        std::lock_guard<std::mutex> guard(Reg().lock);
        for (const ControlState& control : model->state.controls) controls.push_back(control.hwnd);
    }
    // Controls are destroyed with the lock released, and they stay registered until afterwards.
    for (HWND control : controls) DestroyWindow(control);
    std::lock_guard<std::mutex> guard(Reg().lock);
    for (HWND control : controls) Reg().windows.erase(control);
    Reg().windows.erase(dialog);
    DeleteObject(reinterpret_cast<HGDIOBJ>(model->state.templateFont));
    // Clearing the hook releases whatever it captured.
    model->hook = nullptr;
}

// Fills `out` only for a dialog's own handle; a control handle returns false.
bool DialogModel_Snapshot(HWND dialog, DialogState* out) {
    bool filled = false;
    DialogModel_Read(dialog, [&](const DialogState& state, const ControlState* control) {
        if (control) return;
        *out = state;
        filled = true;
    });
    return filled;
}

// Ignored for control handles and unknown windows.
void DialogModel_SetChangeHook(HWND dialog, std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().windows.find(dialog);
    if (it != Reg().windows.end() && it->second.index == -1) {
        it->second.model->hook = std::move(hook);
    }
}

HWND DialogModel_DialogOf(HWND hwnd) {
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().windows.find(hwnd);
    // Gives the owning dialog for either a dialog handle or a control handle.
    return it == Reg().windows.end() ? nullptr : it->second.model->state.hwnd;
}

bool DialogModel_ControlKind(HWND control, ControlKind* kind) {
    bool found = false;
    DialogModel_Read(control, [&](const DialogState&, const ControlState* state) {
        if (!state) return;
        found = true;
        if (kind) *kind = state->kind;
    });
    return found;
}

// `read` runs with the non-recursive registry mutex held, so it must not call any other
// DialogModel function. The references it gets are valid only during the call.
bool DialogModel_Read(HWND hwnd,
                      const std::function<void(const DialogState&, const ControlState*)>& read) {
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().windows.find(hwnd);
    if (it == Reg().windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const DialogState& state = it->second.model->state;
    const int index = it->second.index;
    read(state, index < 0 ? nullptr : &state.controls[index]);
    return true;
}

bool DialogModel_Edit(HWND hwnd, const std::function<bool(DialogState&, ControlState*)>& change) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(Reg().lock);
        auto it = Reg().windows.find(hwnd);
        if (it == Reg().windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        Model& model = *it->second.model;
        const int index = it->second.index;
        // A callback that returns false made no change: the revision stays the same, no hook runs,
        // and the call still returns true.
        if (!change(model.state, index < 0 ? nullptr : &model.state.controls[index])) return true;
        ++model.state.revision;
        // The hook is copied and called after the lock is released, so it may use the model
        // itself.
        hook = model.hook;
    }
    if (hook) hook();
    return true;
}

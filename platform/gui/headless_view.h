// The dialogs without a window, for tests. HeadlessDialogs makes DoModal show its dialogs through
// a view that draws nothing and answers message boxes on the dialog's thread from a script; the
// functions of namespace headless give a person's input to a dialog and read what the person
// would see, from the dialog's own thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/cdialog.h"
#include "platform/mfc/dialog_view.h"
#include "platform/user/dialog_model.h"

// A message box that was asked, the answer it got, and the thread that answered it.
struct HeadlessBox {
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    int answer = 0;
    DWORD answeredOn = 0;
};

class HeadlessDialogs {
public:
    // Installs the headless views, the message-box handler and the queues' wake hook (the loop
    // waits in wall time); the destructor takes them away and puts back the factory before.
    HeadlessDialogs();
    ~HeadlessDialogs();
    HeadlessDialogs(const HeadlessDialogs&) = delete;
    HeadlessDialogs& operator=(const HeadlessDialogs&) = delete;

    // Answers for the boxes to come, in order; a box past them gets its default button.
    void ScriptBoxes(const std::vector<int>& answers);
    std::vector<HeadlessBox> TakeBoxes();
    // Runs on the dialog's thread after each pass of a modal loop (the dialog of that loop).
    void OnPass(std::function<void(CDialog&)> hook);
    // Runs on the posting thread after each posted or sent message has woken the loops, with the
    // receiving thread's id (a test may hold the sender back there).
    void OnPost(std::function<void(DWORD threadId)> hook);
    // The dialogs that were opened, in order, by template id.
    std::vector<UINT> Opened() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    DialogViewFactory previousFactory_;
};

// What a person sees of a control.
struct ControlReading {
    std::wstring text;
    bool visible = false;
    bool enabled = false;
    RECT rect{};  // pixels of the dialog's client area
    int check = 0;
    std::vector<std::wstring> items;
    int curSel = -1;
    int pos = 0, lower = 0, upper = 0;
    ControlColors colors{};
    std::wstring fontFace;
    LONG fontHeight = 0;
    LONG fontWeight = 0;
};

namespace headless {

// Input as the control would report it; false, with nothing sent, when a person could not give
// it (no such control, hidden or disabled).
bool Click(CDialog& dialog, int id);
bool Select(CDialog& dialog, int id, int index);
bool Type(CDialog& dialog, int id, const std::wstring& text);
bool PressEnter(CDialog& dialog);
bool PressEscape(CDialog& dialog);
bool CloseBox(CDialog& dialog);

// One pass of the dialogs' loop on the calling thread: dispatches what is queued.
void Pump();

// The control with the id as it looks now (colours asked from the dialog's colour handler).
// Throws std::out_of_range when the dialog has no such control.
ControlReading Read(CDialog& dialog, int id);
// The dialog's title, and the size of its client area in pixels.
std::wstring Title(CDialog& dialog);
SIZE ClientSize(CDialog& dialog);

}  // namespace headless

/*
 * Replaces the dialog view and the message-box handler for tests: dialogs open without windows,
 * each box gets a scripted or default answer and is recorded, and waits sleep in wall time until a
 * message comes. HeadlessDialogs installs its factory, handler and wake hook when it is built and
 * restores or removes them when it is destroyed. Its State is shared by pointer with each view and
 * with the handler, so it lives as long as any of them. The headless functions drive and read a
 * dialog's controls through DialogInput and the model.
 */
#include "platform/gui/headless_view.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/kernel/thread.h"
#include "platform/mfc/dialog_view.h"
#include "platform/user/dialog_input.h"
#include "platform/user/messagebox.h"
#include "platform/user/ui_thread.h"

// Guarded by lock, because the handler, the views and test calls can run on different threads.
struct HeadlessDialogs::State {
    std::mutex lock;
    std::vector<int> answers;
    size_t nextAnswer = 0;
    std::vector<HeadlessBox> boxes;
    std::function<void(CDialog&)> onPass;
    std::vector<UINT> opened;

    int Answer(const std::wstring& text, const std::wstring& caption, UINT type) {
        std::lock_guard<std::mutex> guard(lock);
        int answer = MessageBox_DefaultAnswer(type);
        // Scripted answers are used in order; once they run out, each box gets the type's default.
        // Each box is recorded along with the thread that answered it.
        if (nextAnswer < answers.size()) answer = answers[nextAnswer++];
        boxes.push_back(HeadlessBox{text, caption, type, answer, GetCurrentThreadId()});
        return answer;
    }
};

namespace {

// Wakes a waiting loop when a message is posted or sent: waits here are in wall time, whatever
// the machine's time scale (a scaled wait of 0 would spin).
struct WakeSignal {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
    std::function<void(DWORD)> onPost;
};

WakeSignal& Signal() {
    // Allocated once and never deleted, so it stays usable for calls made during static
    // destruction.
    static WakeSignal* signal = new WakeSignal;
    return *signal;
}

void WakeHook(DWORD threadId) {
    std::function<void(DWORD)> onPost;
    {
        std::lock_guard<std::mutex> guard(Signal().lock);
        ++Signal().count;
        Signal().changed.notify_all();
        // The hook is copied under the lock and called outside it, so it may call OnPost, which
        // takes the same lock.
        onPost = Signal().onPost;
    }
    if (onPost) onPost(threadId);
}

void WaitWall(DWORD ms) {
    WakeSignal& signal = Signal();
    uint64_t seen;
    {
        std::lock_guard<std::mutex> guard(signal.lock);
        // The count is read before the queue is checked. A post landing between the check and the
        // wait changes the count, so the wait returns at once.
        seen = signal.count;
    }
    MSG msg;
    // A message already waiting means no wait at all.
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
    std::unique_lock<std::mutex> guard(signal.lock);
    // Sleeps at most ms of wall time and ends early on any post or send.
    signal.changed.wait_for(guard, std::chrono::milliseconds(ms),
                            [&] { return signal.count != seen; });
}

class HeadlessView : public DialogView {
public:
    explicit HeadlessView(std::shared_ptr<HeadlessDialogs::State> state)
        : state_(std::move(state)) {}

    void Open(CDialog& dialog) override {
        DialogState model;
        if (!DialogModel_Snapshot(dialog.m_hWnd, &model)) return;
        std::lock_guard<std::mutex> guard(state_->lock);
        // Only the template id is recorded; nothing is drawn.
        state_->opened.push_back(model.templateId);
    }
    void Sync(CDialog&) override {}
    void Wait(DWORD ms) override { WaitWall(ms); }
    void AfterPass(CDialog& dialog) override {
        std::function<void(CDialog&)> hook;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            // Copied under the lock and called outside it, so the hook can call back into
            // HeadlessDialogs.
            hook = state_->onPass;
        }
        if (hook) hook(dialog);
    }
    void Close(CDialog&) override {}

private:
    std::shared_ptr<HeadlessDialogs::State> state_;
};

HWND Control(CDialog& dialog, int id) { return ::GetDlgItem(dialog.m_hWnd, id); }

}  // namespace

HeadlessDialogs::HeadlessDialogs() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    MessageQueue_SetWakeHook(&WakeHook);
    // The previous factory is kept for the destructor to restore.
    previousFactory_ = DialogView_SetFactory([state](std::string*) {
        return std::unique_ptr<DialogView>(new HeadlessView(state));
    });
    // A box is answered on the dialogs' thread, as a person would answer it there; without a
    // running dialog the asking thread answers.
    MessageBox_SetHandler([state](HWND, const std::wstring& text, const std::wstring& caption,
                                  UINT type) {
        int answer = 0;
        const auto ask = [&] { answer = state->Answer(text, caption, type); };
        // False from UiThread_Call means no dialog loop took the call, so this thread answers.
        if (!UiThread_Call(ask)) ask();
        return answer;
    });
}

HeadlessDialogs::~HeadlessDialogs() {
    MessageBox_SetHandler(nullptr);
    MessageQueue_SetWakeHook(nullptr);
    OnPost(nullptr);
    DialogView_SetFactory(std::move(previousFactory_));
}

void HeadlessDialogs::OnPost(std::function<void(DWORD)> hook) {
    std::lock_guard<std::mutex> guard(Signal().lock);
    Signal().onPost = std::move(hook);
}

void HeadlessDialogs::ScriptBoxes(const std::vector<int>& answers) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->answers = answers;
    // Answers start again from the first scripted one.
    state_->nextAnswer = 0;
}

std::vector<HeadlessBox> HeadlessDialogs::TakeBoxes() {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::vector<HeadlessBox> boxes;
    // Swapping hands over the record and leaves it empty for the boxes that follow.
    boxes.swap(state_->boxes);
    return boxes;
}

void HeadlessDialogs::OnPass(std::function<void(CDialog&)> hook) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->onPass = std::move(hook);
}

std::vector<UINT> HeadlessDialogs::Opened() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->opened;
}

namespace headless {

bool Click(CDialog& dialog, int id) {
    HWND control = Control(dialog, id);
    return control && DialogInput_Click(control);
}

bool Select(CDialog& dialog, int id, int index) {
    HWND control = Control(dialog, id);
    return control && DialogInput_Select(control, index);
}

bool Type(CDialog& dialog, int id, const std::wstring& text) {
    HWND control = Control(dialog, id);
    return control && DialogInput_Type(control, text);
}

bool PressEnter(CDialog& dialog) { return DialogInput_Enter(dialog.m_hWnd); }

bool PressEscape(CDialog& dialog) { return DialogInput_Escape(dialog.m_hWnd); }

bool CloseBox(CDialog& dialog) { return DialogInput_Close(dialog.m_hWnd); }

void Pump() { AfxPumpDialogMessages(); }

ControlReading Read(CDialog& dialog, int id) {
    DialogState model;
    const ControlState* control =
        DialogModel_Snapshot(dialog.m_hWnd, &model) ? model.Find(id) : nullptr;
    // Throws when the snapshot fails or the dialog has no control with that id.
    if (!control) throw std::out_of_range("the dialog has no control " + std::to_string(id));
    ControlReading reading;
    reading.text = control->text;
    // Visible only when the dialog is visible too.
    reading.visible = control->Visible() && model.Visible();
    reading.enabled = control->Enabled();
    reading.rect = control->rect;
    reading.check = control->check;
    reading.items = control->items;
    reading.curSel = control->curSel;
    reading.pos = control->pos;
    reading.lower = control->lower;
    reading.upper = control->upper;
    reading.colors = dialog.GetControlColors(control->hwnd);
    LOGFONTW font{};
    // The font fields keep their defaults when the font info cannot be read.
    if (Gdi_FontInfo(control->font ? control->font : model.font, &font)) {
        reading.fontFace = font.lfFaceName;
        reading.fontHeight = font.lfHeight;
        reading.fontWeight = font.lfWeight;
    }
    return reading;
}

std::wstring Title(CDialog& dialog) {
    DialogState model;
    // Empty when the snapshot fails.
    return DialogModel_Snapshot(dialog.m_hWnd, &model) ? model.title : L"";
}

SIZE ClientSize(CDialog& dialog) {
    RECT client{};
    ::GetClientRect(dialog.m_hWnd, &client);
    // A client rectangle starts at 0,0, so right and bottom are the size; if the call fails, both
    // stay 0.
    return SIZE{client.right, client.bottom};
}

}  // namespace headless

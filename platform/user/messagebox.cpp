/*
 * Every box goes through Ask, which takes one of three paths under the service lock. An installed
 * handler is called after the lock is dropped. A test script takes answers from a queue and
 * records each box. Otherwise a line goes to standard error and the box gets its default button.
 * The handler, script flag, answer queue and record live in one static shared by all threads, and
 * the setters and test helpers take the same mutex.
 */
#include "platform/user/messagebox.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/kernel/strconv.h"

namespace {

// The low four bits of a box type pick its set of buttons.
const UINT kButtonsMask = 0x0000000F;
// Shifted right by 8, these bits become an index into the button list of Buttons.
const UINT kDefaultButtonMask = 0x00000F00;
// A type value with no MB_ name in messagebox.h; its buttons answer with kTryAgain and kContinue.
const UINT kCancelTryContinue = 6;
const int kTryAgain = 10;
const int kContinue = 11;

const wchar_t kProgramName[] = L"Unifold";
const wchar_t kDefaultCaption[] = L"Error";

// The one service behind every box; boxes may be asked from any thread.
struct Service {
    std::mutex lock;
    MessageBoxHandler handler;
    bool scripted = false;
    std::deque<int> answers;
    std::vector<AskedMessageBox> asked;
};

// Built on first use and shared by every thread that asks for a box.
Service& TheService() {
    static Service service;
    return service;
}

// The buttons of a box type, left to right.
std::vector<int> Buttons(UINT type) {
    // MB_OK and any button value not listed here fall to the default case, a single OK button.
    switch (type & kButtonsMask) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case kCancelTryContinue: return {IDCANCEL, kTryAgain, kContinue};
    default: return {IDOK};
    }
}

// "<caption>: <text>" on one line: each line end (CR LF, CR or LF) becomes one blank.
std::string ConsoleLine(const std::wstring& caption, const std::wstring& text) {
    std::wstring line = caption + L": ";
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR that directly precedes an LF is skipped, so the pair yields one blank: caption "E"
        // and text "a\r\nb" give "E: a b".
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        line += text[i] == L'\r' || text[i] == L'\n' ? L' ' : text[i];
    }
    return WideToUtf8(line) + "\n";
}

int Ask(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    Service& service = TheService();
    std::unique_lock<std::mutex> guard(service.lock);
    if (service.handler) {
        // The handler may block while a person answers; other threads go on meanwhile.
        MessageBoxHandler handler = service.handler;
        guard.unlock();
        return handler(owner, text, caption, type);
    }
    // Worked out first, so a script with no answers left and the console path both fall back to
    // it.
    int answer = MessageBox_DefaultAnswer(type);
    if (service.scripted) {
        if (!service.answers.empty()) {
            answer = service.answers.front();
            service.answers.pop_front();
        }
        // The record holds the answer the box actually got, scripted or default.
        service.asked.push_back(AskedMessageBox{text, caption, type, answer});
        return answer;
    }
    const std::string line = ConsoleLine(caption, text);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return answer;
}

}  // namespace

int MessageBox_DefaultAnswer(UINT type) {
    const std::vector<int> buttons = Buttons(type);
    // MB_YESNOCANCEL|MB_DEFBUTTON2 (0x103) gives index 1 and so IDNO; MB_OK|MB_DEFBUTTON3 gives
    // index 2, which is past its one button, so IDOK.
    const size_t index = (type & kDefaultButtonMask) >> 8;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return Ask(owner, text ? text : L"", caption ? caption : kDefaultCaption, type);
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT helpId) {
    // helpId is not used, and the box has no owner.
    return Ask(nullptr, text ? text : L"", kProgramName, type);
}

void MessageBox_SetHandler(MessageBoxHandler handler) {
    Service& service = TheService();
    std::lock_guard<std::mutex> guard(service.lock);
    // An empty function makes Ask skip the handler and fall back to the script or the console.
    service.handler = std::move(handler);
}

void MessageBox_Script(const std::vector<int>& answers) {
    Service& service = TheService();
    std::lock_guard<std::mutex> guard(service.lock);
    // An installed handler still comes before the script in Ask, so scripted answers are used only
    // while no handler is set.
    service.scripted = true;
    service.answers.assign(answers.begin(), answers.end());
    service.asked.clear();
}

std::vector<AskedMessageBox> MessageBox_TakeAsked() {
    Service& service = TheService();
    std::lock_guard<std::mutex> guard(service.lock);
    std::vector<AskedMessageBox> asked;
    // The swap leaves the record empty, so each call returns only the boxes asked since the
    // previous take.
    asked.swap(service.asked);
    return asked;
}

void MessageBox_StopScript() {
    Service& service = TheService();
    std::lock_guard<std::mutex> guard(service.lock);
    service.scripted = false;
    service.answers.clear();
    service.asked.clear();
}

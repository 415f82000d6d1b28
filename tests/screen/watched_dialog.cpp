#include "screen/watched_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/kernel/strconv.h"
#include "platform/user/dialog_input.h"

// FLTK's headers come last: the X headers below them define names such as None.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

namespace screentest {
namespace {

// How long a dialog past its time limit is given to close, and then to return from its loop.
constexpr std::chrono::seconds kCloseGrace(20);

// The pixels of the window as the screen shows them.
Picture ReadWindow(Fl_Window* window) {
    window->make_current();
    Picture picture;
    picture.width = window->w();
    picture.height = window->h();
    uchar* pixels = fl_read_image(nullptr, 0, 0, picture.width, picture.height);
    const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
    if (pixels) {
        picture.rgb.assign(pixels, pixels + size);
    } else {
        picture.rgb.assign(size, 0);  // unreadable: black, which no clean drawing is
    }
    delete[] pixels;
    return picture;
}

Picture Crop(const Picture& whole, const RECT& rect) {
    Picture part;
    part.width = std::max(0, std::min<int>(rect.right, whole.width) - int(rect.left));
    part.height = std::max(0, std::min<int>(rect.bottom, whole.height) - int(rect.top));
    for (int y = 0; y < part.height; ++y) {
        const uint8_t* row = &whole.rgb[((rect.top + y) * whole.width + rect.left) * 3];
        part.rgb.insert(part.rgb.end(), row, row + part.width * 3);
    }
    return part;
}

// "Wait device to reset" gives "wait-device-to-reset".
std::string FileName(const std::wstring& text) {
    std::string name;
    for (char ch : WideToUtf8(text)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (!name.empty() && name.back() != '-') {
            name += '-';
        }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name;
}

Fl_Button* FindButton(Fl_Window* window, const char* label) {
    for (int i = 0; i < window->children(); ++i) {
        auto* button = dynamic_cast<Fl_Button*>(window->child(i));
        if (button && button->label() && std::strcmp(button->label(), label) == 0) return button;
    }
    return nullptr;
}

}  // namespace

LRESULT WatchedDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CKestrup_Unifold_ZyvproxyDlg::WindowProc(message, wParam, lParam);
    if (!watching_ && m_hWnd && ContinueModal()) {
        watching_ = true;
        Watch();
        watching_ = false;
    }
    return result;
}

void WatchedDialog::Watch() {
    Fl_Window* window = Fl::first_window();
    if (!window || !window->shown()) return;
    if (!exposed_) {
        window->wait_for_expose();  // mapped and drawn once: what it shows can be read
        exposed_ = true;
    }
    CString status;
    GetDlgItemText(IDC_STATIC_STATUS, status);
    const bool startable = GetDlgItem(IDC_BUTTON_START)->IsWindowEnabled();
    if (status.Str() != last_ && !status.IsEmpty()) {
        last_ = status.Str();
        Shoot(window, last_);
    }
    CString result;
    GetDlgItemText(IDC_STATIC_RESULT, result);
    // A verdict counts once the press has been seen to start a run: the one before it may still
    // stand in the result field until the press is handled.
    if (presses_ > static_cast<int>(verdicts.size()) && !running_ &&
        (!startable || result == L"N/A")) {
        running_ = true;
    }
    if (running_ && startable && result != L"N/A" && m_bDeviceReady) {
        running_ = false;
        verdicts.push_back(result.Str());
        if (afterRun) afterRun(verdicts.back());
        if (presses_ == runs_) {
            ended = true;
            DialogInput_Escape(m_hWnd);
            return;
        }
    }
    if (!ended && presses_ < runs_ && presses_ == static_cast<int>(verdicts.size()) && startable) {
        UpdateWindow();
        Fl_Button* start = FindButton(window, "Start");
        if (start && start->active()) {
            start->do_callback();  // as the button does when it is clicked
            ++presses_;
            started = true;
        }
    }
}

void WatchedDialog::Shoot(Fl_Window* window, const std::wstring& status) {
    UpdateWindow();
    CRect rect;
    GetDlgItem(IDC_STATIC_STATUS)->GetWindowRect(&rect);
    ScreenToClient(&rect);
    Step step;
    step.status = status;
    const Picture shown = ReadWindow(window);
    step.shown = Crop(shown, rect);
    window->redraw();
    Fl::flush();
    const Picture clean = ReadWindow(window);
    step.clean = Crop(clean, rect);
    step.inked = step.clean.Inked();
    char number[8];
    std::snprintf(number, sizeof number, "%02zu", steps.size() + 1);
    const std::string base = folder_ + "/status-" + number + "-" + FileName(status);
    step.file = shown.Save(base);
    // Where the two differ, the clean drawing is kept beside it.
    if (!(step.shown == step.clean)) clean.Save(base + "-clean");
    steps.push_back(std::move(step));
}

VirtualDisplay& WindowRunTest::Display() { return SharedDisplay(); }

void WindowRunTest::SetUpDialog(const wchar_t* settings) {
    globals_ = std::make_unique<testutil::DialogGlobals>(program_);
    g_SettingsIni->ParseText(CString(L"[Tarnwell Config]\r\n") + settings);
    g_WorkerThread = nullptr;  // the dialog starts the real worker
}

void WindowRunTest::TearDown() {
    if (!globals_) return;
    g_MainDlg = nullptr;
    ReleaseMemInfo(FALSE);
    devlibtest::LibraryFixture::TearDown();
    globals_.reset();
}

void WindowRunTest::Run(CKestrup_Unifold_ZyvproxyDlg& dialog, std::chrono::seconds limit) {
    std::mutex lock;
    std::condition_variable over;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> hold(lock);
        const auto returned = [&] { return done; };
        if (over.wait_for(hold, limit, returned)) return;
        ADD_FAILURE() << "the dialog gave no verdict within " << limit.count() << " s";
        PostMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        if (over.wait_for(hold, kCloseGrace, returned)) return;
        dialog.EndDialog(IDCANCEL);
        if (over.wait_for(hold, kCloseGrace, returned)) return;
        std::fprintf(stderr, "the dialog does not return after its time limit: the test fails\n");
        std::fflush(stderr);
        std::_Exit(1);
    });
    g_MainDlg = &dialog;
    dialog.DoModal();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    over.notify_all();
    guard.join();
}

}  // namespace screentest

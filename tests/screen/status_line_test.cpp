// The main dialog in its real FLTK window on a virtual display, through a whole update of a
// simulated chip, as a person sees it: after each new status text the status line on the screen
// is the same as a clean drawing of the window with that text alone, and every step is kept as a
// picture in build/screenshots (status-NN-<text>.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/MainDlg.h"
#include "common/dialog_globals.h"
#include "device/devlib_fixture.h"
#include "platform/kernel/strconv.h"
#include "platform/user/dialog_input.h"
#include "screen/virtual_display.h"

// FLTK's headers come last: the X headers below them define names such as None.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

namespace {

using screentest::Picture;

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

// One new status text: the window as the run drew it, and drawn afresh.
struct Step {
    std::wstring status;
    Picture shown, clean;  // the status line
    int inked = 0;         // pixels of the text in the clean drawing
    std::string file;      // the picture kept of the whole window
};

// The dialog as the test watches it: whenever the status line has a new text, the window shows
// its changes now (as it does at the end of each pass of its loop) and is read from the screen;
// then it is drawn afresh and read again. It presses its Start button once a device is ready and
// closes itself with Escape once the run is over.
class WatchedDialog : public CKestrup_Unifold_ZyvproxyDlg {
public:
    explicit WatchedDialog(std::string folder) : folder_(std::move(folder)) {}

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        const LRESULT result = CKestrup_Unifold_ZyvproxyDlg::WindowProc(message, wParam, lParam);
        if (!watching_ && m_hWnd && ContinueModal()) {
            watching_ = true;
            Watch();
            watching_ = false;
        }
        return result;
    }

    std::vector<Step> steps;
    bool started = false;
    bool ended = false;

private:
    void Watch() {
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
        if (!started && startable) {
            UpdateWindow();
            Fl_Button* start = FindButton(window, "Start");
            if (start && start->active()) {
                start->do_callback();  // as the button does when it is clicked
                started = true;
            }
        }
        CString result;
        GetDlgItemText(IDC_STATIC_RESULT, result);
        if (started && !ended && startable && result != L"N/A" && m_bDeviceReady) {
            ended = true;
            DialogInput_Escape(m_hWnd);
        }
    }

    void Shoot(Fl_Window* window, const std::wstring& status) {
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

    std::string folder_;
    std::wstring last_;
    bool watching_ = false;
    bool exposed_ = false;
};

class StatusLineTest : public devlibtest::LibraryFixture {
protected:
    void SetUp() override {
        if (!screentest::SharedDisplay().Ready()) GTEST_SKIP() << screentest::SharedDisplay().Why();
        globals_ = std::make_unique<testutil::DialogGlobals>(program_);
        g_SettingsIni->ParseText(CString(L"[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\n"));
        g_WorkerThread = nullptr;  // the dialog starts the real worker
    }

    void TearDown() override {
        if (!globals_) return;
        g_MainDlg = nullptr;
        ReleaseMemInfo(FALSE);
        devlibtest::LibraryFixture::TearDown();
        globals_.reset();
    }

    // Runs the dialog; it is closed after two minutes should the run never end.
    void Run(WatchedDialog& dialog) {
        std::mutex lock;
        std::condition_variable over;
        bool done = false;
        std::thread guard([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!over.wait_for(hold, std::chrono::minutes(2), [&] { return done; })) {
                PostMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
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

    testutil::TempFolder program_;
    std::unique_ptr<testutil::DialogGlobals> globals_;
};

TEST_F(StatusLineTest, EachStepTextStandsAloneOnTheScreen) {
    nlohmann::json chip = devlibtest::Chip(1);
    chip["registers"] = {{"C2A8", 8}};  // boots from its serial flash
    Start({chip});
    const std::string folder = UNIFOLD_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    WatchedDialog dialog(folder);
    Run(dialog);
    ASSERT_TRUE(dialog.started);
    EXPECT_TRUE(dialog.ended);
    EXPECT_EQ(dialog.m_strResult, L"PASS");

    std::vector<std::wstring> seen;
    for (const Step& step : dialog.steps) {
        seen.push_back(step.status);
        SCOPED_TRACE(WideToUtf8(step.status) + ": " + step.file);
        EXPECT_GT(step.inked, 0);  // the clean drawing shows the text
        EXPECT_TRUE(step.shown == step.clean) << "the status line differs from a clean drawing";
    }
    // The whole road: the press, each step of the update, and the list after it.
    for (const wchar_t* text : {L"Begin to Download", L"Erasing", L"Check empty", L"Download",
                                L"Verify", L"Reset to new code",
                                L"Download Succeed"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << WideToUtf8(text);
    }
}

}  // namespace

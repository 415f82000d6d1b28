// The main dialog in its real FLTK window on a virtual display, watched as a person watches it:
// - WatchedDialog: whenever the status line has a new text, the window shows its changes now (as
//   it does at the end of each pass of its loop) and is read from the screen, then drawn afresh
//   and read again; it presses Start once a device is ready, once for each run asked for, and
//   closes itself with Escape after the last verdict.
// - WindowRunTest: the machine, the system's globals and the worker for the dialog, and a run of
//   it under a time limit of its own that fails the test, never hangs it.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainDlg.h"
#include "common/dialog_globals.h"
#include "device/devlib_fixture.h"
#include "screen/virtual_display.h"

class Fl_Window;

namespace screentest {

// One new status text: the window as the run drew it, and drawn afresh.
struct Step {
    std::wstring status;
    Picture shown, clean;  // the status line
    int inked = 0;         // pixels of the text in the clean drawing
    std::string file;      // the picture kept of the whole window
};

class WatchedDialog : public CKestrup_Unifold_ZyvproxyDlg {
public:
    // Pictures go to folder; runs is how many times Start is pressed.
    explicit WatchedDialog(std::string folder, int runs = 1)
        : folder_(std::move(folder)), runs_(runs) {}

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Called on the dialog's thread with each verdict ("PASS" or "FAIL"), before Start is pressed
    // again.
    std::function<void(const std::wstring& verdict)> afterRun;

    std::vector<Step> steps;
    std::vector<std::wstring> verdicts;
    bool started = false;
    bool ended = false;

private:
    void Watch();
    void Shoot(Fl_Window* window, const std::wstring& status);

    std::string folder_;
    int runs_;
    int presses_ = 0;
    bool running_ = false;  // pressed, and seen busy or without a verdict since
    std::wstring last_;
    bool watching_ = false;
    bool exposed_ = false;
};

class WindowRunTest : public devlibtest::LibraryFixture {
protected:
    // settings: the lines of the settings' section.
    void SetUpDialog(const wchar_t* settings);
    void TearDown() override;

    // Runs the dialog. When it has not ended within limit, the test fails and the dialog is asked
    // to close; should it not close, its modal loop is ended, and a dialog that still does not
    // return (a worker that never ends) ends the test program with a failure.
    void Run(CKestrup_Unifold_ZyvproxyDlg& dialog,
             std::chrono::seconds limit = std::chrono::minutes(2));

    // One display for every window test of the program: the view keeps its connection to the
    // first display it opened.
    static VirtualDisplay& Display();

    testutil::TempFolder program_;
    std::unique_ptr<testutil::DialogGlobals> globals_;
};

}  // namespace screentest

// DoModal through the headless view: how the loop ends and with what result, messages posted from
// other threads, WM_QUIT, message boxes asked from a worker, a dialog over another.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/test_dialog.h"
#include "platform/gui/headless_view.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/dialog_view.h"
#include "platform/user/messagebox.h"

namespace guitest {
namespace {

typedef std::vector<std::string> Events;

// views holds the pass callbacks and message-box answers that each test sets up before calling
// DoModal, and it outlives every dialog in the test body.
class ModalTest : public testing::Test {
protected:
    // Runs the action once, on the dialog's thread, at the first pass of the loop.
    void OnFirstPass(std::function<void(TestDialog&)> action) {
        // The flag sits in a shared_ptr so that every copy of the callback shares it. The callback
        // can run on every pass; the flag lets the action run only on the first.
        auto done = std::make_shared<bool>(false);
        views.OnPass([action, done](CDialog& dialog) {
            if (*done) return;
            *done = true;
            // The cast assumes every dialog run under this helper is a TestDialog.
            action(static_cast<TestDialog&>(dialog));
        });
    }

    HeadlessDialogs views;
};

TEST_F(ModalTest, WithoutAViewDoModalSaysSoOnceAndGivesMinusOne) {
    // The previous factory is kept and put back right after DoModal, before any ASSERT can end the
    // test, so later tests still have a view.
    DialogViewFactory headless = DialogView_SetFactory(nullptr);
    TestDialog dialog;
    testing::internal::CaptureStderr();
    const INT_PTR result = dialog.DoModal();
    const std::string said = testing::internal::GetCapturedStderr();
    DialogView_SetFactory(headless);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(dialog.events.empty());  // no window was made
    ASSERT_FALSE(said.empty());
    // The diagnostic is a single line: its only newline is its last character.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
}

TEST_F(ModalTest, TheLoopEndsWithTheResultItWasGiven) {
    struct Row {
        const char* name;
        std::function<void(TestDialog&)> act;
        INT_PTR result;
        Events events;
    };
    // Go ends with 42, set below. Enter gives IDOK, while Escape and the close box give IDCANCEL.
    const Row rows[] = {
        {"handler ends", [](TestDialog& d) { headless::Click(d, kGo); }, 42,
         {"init", "go"}},
        {"enter", [](TestDialog& d) { headless::PressEnter(d); }, IDOK, {"init", "ok"}},
        {"escape", [](TestDialog& d) { headless::PressEscape(d); }, IDCANCEL,
         {"init", "cancel"}},
        {"close box", [](TestDialog& d) { headless::CloseBox(d); }, IDCANCEL,
         {"init", "cancel"}},
        // OnOK stays open when the data does not pass; Escape then ends it.
        {"bad number",
         [](TestDialog& d) {
             // "many" fails the integer exchange, so OnOK records "ok" but the dialog stays open
             // for the Escape that follows.
             headless::Type(d, kNumber, L"many");
             headless::PressEnter(d);
             headless::PressEscape(d);
         },
         IDCANCEL, {"init", "ok", "cancel"}},
    };
    for (const Row& row : rows) {
        TestDialog dialog;
        // onGo is set on each fresh dialog, so the first row's result comes from EndDialog(42).
        dialog.onGo = [](TestDialog& d) { d.EndDialog(42); };
        OnFirstPass(row.act);
        EXPECT_EQ(dialog.DoModal(), row.result) << row.name;
        EXPECT_EQ(dialog.events, row.events) << row.name;
        // The window is gone once DoModal returns, whichever way the loop ended.
        EXPECT_EQ(dialog.m_hWnd, nullptr) << row.name;
    }
}

TEST_F(ModalTest, EndedInOnInitDialogItIsNeverShown) {
    TestDialog dialog;
    dialog.onInit = [](TestDialog& d) { d.EndDialog(7); };
    EXPECT_EQ(dialog.DoModal(), 7);
    // Opened records only the dialogs that were shown. Ending in OnInitDialog still returns 7 but
    // shows nothing.
    EXPECT_TRUE(views.Opened().empty());
}

TEST_F(ModalTest, MessagesPostedFromAnotherThreadRunInOrderInsideTheLoop) {
    TestDialog dialog;
    std::thread worker;
    DWORD handlerThread = 0;
    dialog.onInit = [&](TestDialog& d) {
        // The click is queued from OnInitDialog before the worker starts, so "go" is handled
        // before any of the worker's messages.
        headless::Click(d, kGo);  // queued before the worker's messages
        const HWND hwnd = d.m_hWnd;
        worker = std::thread([hwnd, &d] {
            // The worker posts 500 messages with wParam 0 to 499, then adds an item, then posts
            // 999 with lParam 5. That lParam becomes DoModal's result, just as 3 and the box
            // answer do in later tests.
            for (WPARAM i = 0; i < 500; ++i) PostMessageW(hwnd, WM_TEST_USER, i, 0);
            d.m_combo.AddString(L"added by the worker");  // the model takes it from any thread
            PostMessageW(hwnd, WM_TEST_USER, 999, 5);
        });
    };
    dialog.onGo = [&](TestDialog&) { handlerThread = GetCurrentThreadId(); };
    EXPECT_EQ(dialog.DoModal(), 5);
    // A std::thread must be joined before it is destroyed. Posting 999 is the worker's last
    // action.
    worker.join();
    ASSERT_EQ(dialog.userMessages.size(), 501u);
    for (WPARAM i = 0; i < 500; ++i) ASSERT_EQ(dialog.userMessages[i], i);
    EXPECT_EQ(dialog.userMessages.back(), 999u);
    // The worker added its item before posting 999, so the item is present when the loop ends.
    EXPECT_EQ(dialog.itemsAtEnd, 1);
    // The Go handler ran on the test thread, the one that runs DoModal.
    EXPECT_EQ(handlerThread, GetCurrentThreadId());
}

TEST_F(ModalTest, MessagesAfterTheEndAreLeftForTheLoopOutside) {
    TestDialog dialog;
    dialog.onInit = [](TestDialog& d) {
        PostMessageW(d.m_hWnd, WM_TEST_USER, 999, 3);
        PostMessageW(d.m_hWnd, WM_TEST_USER, 1, 0);
        // A thread message has no window, so it is not tied to the dialog.
        PostThreadMessageW(GetCurrentThreadId(), WM_TEST_USER, 2, 0);
    };
    EXPECT_EQ(dialog.DoModal(), 3);
    EXPECT_EQ(dialog.userMessages, std::vector<WPARAM>({999}));
    // The window's own message went with it; the thread message waits for the next loop.
    MSG msg;
    // Only message 2 remains: message 1 was posted to the dialog's window and went away when the
    // window was destroyed.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TEST_USER);
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(ModalTest, QuitEndsTheLoopAndIsPostedAgainForTheOuterLoop) {
    TestDialog dialog;
    dialog.onGo = [](TestDialog&) { PostQuitMessage(3); };
    OnFirstPass([](TestDialog& d) { headless::Click(d, kGo); });
    // WM_QUIT ends the loop with -1 instead of a dialog result, and its exit code 3 is posted
    // again for an outer loop to see.
    EXPECT_EQ(dialog.DoModal(), -1);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(ModalTest, ABoxAskedByAWorkerIsAnsweredOnTheDialogsThread) {
    // The next box gets IDNO as its answer.
    views.ScriptBoxes({IDNO});
    TestDialog dialog;
    std::thread worker;
    dialog.onInit = [&](TestDialog& d) {
        const HWND hwnd = d.m_hWnd;
        worker = std::thread([hwnd] {
            const int answer =
                AfxMessageBox(L"Restart Windows System?", MB_YESNO | MB_ICONEXCLAMATION);
            // The worker's answer travels in lParam of 999, so DoModal returns it.
            PostMessageW(hwnd, WM_TEST_USER, 999, answer);
        });
    };
    EXPECT_EQ(dialog.DoModal(), IDNO);
    worker.join();
    const std::vector<HeadlessBox> boxes = views.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Restart Windows System?");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
    // The box was answered on the thread running the dialog, not on the worker that asked.
    EXPECT_EQ(boxes[0].answeredOn, GetCurrentThreadId());

    // With no dialog running, the thread that asks gets its answer itself.
    DWORD asker = 0, answeredOn = 0;
    std::thread late([&] {
        asker = GetCurrentThreadId();
        // The expected IDCANCEL is the second button of MB_OKCANCEL, the one that MB_DEFBUTTON2
        // makes the default.
        EXPECT_EQ(AfxMessageBox(L"Later", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    });
    late.join();
    const std::vector<HeadlessBox> lateBoxes = views.TakeBoxes();
    ASSERT_EQ(lateBoxes.size(), 1u);
    answeredOn = lateBoxes[0].answeredOn;
    EXPECT_EQ(answeredOn, asker);
}

TEST_F(ModalTest, ADialogOverAnotherTakesItsOwnersInput) {
    TestDialog outer;
    TestDialog inner;
    bool outerTookInput = true;
    // When the outer Go handler runs, events already holds its own "go". So the first click (init,
    // go) opens the inner dialog, and the second (init, go, go) ends the outer one.
    outer.onGo = [&](TestDialog& d) {
        if (d.events.size() > 2) {
            d.EndDialog(IDOK);  // the second click, after the inner dialog
            return;
        }
        inner.DoModal();
    };
    int innerPasses = 0;
    // Every outer pass clicks Go. On the inner dialog's first pass, a click on the outer is tried,
    // which must fail while the inner is open, and then Escape ends the inner dialog.
    views.OnPass([&](CDialog& dialog) {
        if (&dialog == &outer) {
            headless::Click(outer, kGo);
            return;
        }
        if (++innerPasses == 1) {
            outerTookInput = headless::Click(outer, kGo);
            headless::PressEscape(inner);
        }
    });
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_FALSE(outerTookInput);
    EXPECT_EQ(inner.events, Events({"init", "cancel"}));
    EXPECT_EQ(outer.events, Events({"init", "go", "go"}));
    // Both runs open the same template, 900.
    EXPECT_EQ(views.Opened(), std::vector<UINT>({900, 900}));
}

}  // namespace
}  // namespace guitest

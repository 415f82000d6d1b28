// NotifyUI and g_LastStatus, the dialog slots, the location pair, and the status-text table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainDlg.h"
#include "common/ui_recorder.h"
#include "platform/kernel/resource.h"
#include "platform/mfc/afxwin.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

using Posted = testutil::WindowMessage;

// A dialog stand-in: records the status messages it gets; holds a location pair like the dialog.
class RecordingDlg : public CWnd, public CPortLocation {
public:
    // Every message at or above WM_USER, in the order the window procedure gets it; messages below
    // WM_USER are ignored and answered with 0.
    std::vector<Posted> log;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= WM_USER) log.push_back({message, wParam, lParam});
        return 0;
    }
};

// Three dialogs whose windows live on their own thread, pumped until Finish.
struct ThreeDialogs {
    // Declared before thread, so the dialogs are built before the thread creates their handles.
    // Members are destroyed in reverse order, so the dialogs also outlive the thread.
    RecordingDlg dialogs[3];
    // Handles are created and destroyed on the UI thread itself, so each window, and the messages
    // posted to it, belong to that thread rather than the test's.
    testutil::UiThread thread{[this] { for (RecordingDlg& d : dialogs) d.CreateHandle(); },
                              [this] { for (RecordingDlg& d : dialogs) d.DestroyWindow(); }};
    // The tests read the logs only after this call.
    void Finish() { thread.Finish(); }
};

// Every test starts from the command-line state: no dialog, status 0.
class NotifyUITest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Clears the three dialog slots, the command-line pointer and the status. It runs in TearDown
    // too, so no later test finds a pointer to a dialog this test destroyed.
    static void Reset() {
        g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr;
        g_ParseArg = nullptr;
        g_LastStatus = 0;
    }
};

struct Sequence {
    const char* what;
    int start;
    std::vector<Posted> messages;
    int status;  // g_LastStatus afterwards
};

// Built once and shared by the windowless test and the dialog test, so both check the same status
// after each sequence. Examples: a progress message sets the status to its wParam (100); a pass
// with 41755 clears it to 0; a close clears a standing 41755 but keeps 41706 or 41511, and never
// stores its own wParam; 0xFFFFFFFF is stored as int -1.
const std::vector<Sequence>& Sequences() {
    static const std::vector<Sequence> sequences = {
        {"passed flash download", 0,
         {{WM_UI_STATUS, 41721, 0}, {WM_UI_PROGRESS, 50, 0}, {WM_UI_PROGRESS, 100, 0},
          {WM_UI_PASS, 41755, 0}},
         0},
        {"progress is the last word", 0, {{WM_UI_STATUS, 41719, 0}, {WM_UI_PROGRESS, 100, 0}},
         100},
        {"update success is not a success id", 0, {{WM_UI_PASS, 41753, 0}}, 41753},
        {"erase successes stay", 0, {{WM_UI_PASS, 41752, 0}}, 41752},
        {"EEPROM erase success stays", 0, {{WM_UI_PASS, 41852, 0}}, 41852},
        {"OTP update success stays", 0, {{WM_UI_PASS, 41930, 0}}, 41930},
        {"failure stays", 0, {{WM_UI_PROGRESS, 40, 0}, {WM_UI_FAIL, 41705, 7}}, 41705},
        {"close keeps a failure", 0, {{WM_UI_FAIL, 41706, 0}, {WM_UI_CLOSE, 0, 0}}, 41706},
        {"close clears a success id that stands", 41755, {{WM_UI_CLOSE, 0, 0}}, 0},
        {"close never writes its wParam", 41511, {{WM_UI_CLOSE, 41755, 0}}, 41511},
        {"status 0 clears", 41705, {{WM_UI_STATUS, 0, 0}}, 0},
        {"device scan after a pass", 0, {{WM_UI_PASS, 41755, 0}, {WM_UI_DEVICE_INFO, 41906, 1}},
         41906},
        {"dialog mode ends on its last scan", 0,
         {{WM_UI_DEVICE_INFO, 41511, 0}, {WM_UI_CLOSE, 0, 0}, {WM_UI_CLOSE, 0, 0}}, 41511},
        {"image check flag", 41705, {{WM_UI_FLAG, 1, 0}}, 1},
        {"wParam wraps to int", 0, {{WM_UI_FAIL, 0xFFFFFFFF, 0}}, -1},
    };
    return sequences;
}

// Sets the starting status, then sends each message through NotifyUI with the DWORD and LONG casts
// a caller uses.
void Notify(const Sequence& s) {
    g_LastStatus = s.start;
    for (const Posted& p : s.messages) {
        NotifyUI(p.message, static_cast<DWORD>(p.wParam), static_cast<LONG>(p.lParam));
    }
}

// Only seven of these ids count as success. A pass carrying one clears the status to 0, and so
// does a close while one stands; any other id is stored by the pass and kept by the close.
TEST_F(NotifyUITest, ExactlyTheSevenSuccessIdsClearTheStatus) {
    // Every id that WM_UI_PASS or WM_UI_DEVICE_INFO carries, and the other "Succeed." texts.
    const std::pair<int, bool> ids[] = {
        {41751, true},  {41752, false}, {41753, false}, {41754, false}, {41755, true},
        {41851, true},  {41852, false}, {41853, false}, {41854, true},  {41906, false},
        {41910, true},  {41911, false}, {41912, false}, {41913, true},  {41929, false},
        {41930, false}, {41931, true},  {41511, false},
    };
    for (const auto& [id, success] : ids) {
        g_LastStatus = 41705;
        NotifyUI(WM_UI_PASS, static_cast<DWORD>(id), 0);
        EXPECT_EQ(g_LastStatus.load(), success ? 0 : id) << id;
        g_LastStatus = id;
        NotifyUI(WM_UI_CLOSE, 0, 0);
        EXPECT_EQ(g_LastStatus.load(), success ? 0 : id) << "close on " << id;
    }
}

TEST_F(NotifyUITest, StatusFollowsTheMessagesWithoutAWindow) {
    for (const Sequence& s : Sequences()) {
        Notify(s);
        EXPECT_EQ(g_LastStatus.load(), s.status) << s.what;
    }
}

// With the main dialog set, the status ends the same as with no window. That dialog receives every
// message of every sequence, status messages included, in the order sent, while dialogs[0] is in
// no slot and gets none.
TEST_F(NotifyUITest, WithADialogTheStatusIsTheSameAndEveryMessageArrivesInOrder) {
    ThreeDialogs ui;
    g_MainDlg = &ui.dialogs[2];
    std::vector<Posted> all;
    for (const Sequence& s : Sequences()) {
        Notify(s);
        EXPECT_EQ(g_LastStatus.load(), s.status) << s.what;
        all.insert(all.end(), s.messages.begin(), s.messages.end());
    }
    // The negative LONG must arrive as lParam -1, sign-extended into LPARAM.
    NotifyUI(WM_UI_FAIL, 41705, -1);  // lParam keeps its sign
    all.push_back({WM_UI_FAIL, 41705, -1});
    ui.Finish();
    EXPECT_EQ(ui.dialogs[2].log, all);
    EXPECT_TRUE(ui.dialogs[0].log.empty());
}

// The dialog takes a message on its own thread, maybe before NotifyUI has returned: the status
// of that message is in g_LastStatus by then. The poster is held right after each post until the
// dialog has taken the message.
struct TakenSignal {
    std::mutex lock;
    std::condition_variable changed;
    // The count of user messages the dialog has taken, raised under lock and broadcast through
    // changed.
    int taken = 0;
};
// Global so that the wake hook, a plain function with no context, can reach it.
TakenSignal g_taken;

class StatusReadingDlg : public CWnd {
public:
    std::vector<int> seen;
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        if (message < WM_USER) return 0;
        // Reads the status on the UI thread at the moment the message is taken.
        seen.push_back(g_LastStatus.load());
        std::lock_guard<std::mutex> guard(g_taken.lock);
        ++g_taken.taken;
        g_taken.changed.notify_all();
        return 0;
    }
};

// Waits until taken passes the count read here, for at most 10 seconds, so the test cannot hang if
// a message never arrives. Its argument is unused.
void HoldUntilTaken(DWORD) {
    std::unique_lock<std::mutex> guard(g_taken.lock);
    const int before = g_taken.taken;
    g_taken.changed.wait_for(guard, std::chrono::seconds(10),
                             [&] { return g_taken.taken > before; });
}

// Starting from 41721, the failure must be seen as 41706 and the pass of 41755 as 0. Each status
// is in place before the dialog takes its message, so the dialog never sees the status from the
// step before.
TEST_F(NotifyUITest, TheDialogFindsTheStatusOfEachMessageWhenItTakesIt) {
    StatusReadingDlg dialog;
    testutil::UiThread ui([&] { dialog.CreateHandle(); }, [&] { dialog.DestroyWindow(); });
    g_MainDlg = &dialog;
    g_LastStatus = 41721;  // the step before: "Download"
    MessageQueue_SetWakeHook(&HoldUntilTaken);
    NotifyUI(WM_UI_FAIL, 41706, 0);
    NotifyUI(WM_UI_PASS, 41755, 0);
    MessageQueue_SetWakeHook(nullptr);
    ui.Finish();
    EXPECT_EQ(dialog.seen, std::vector<int>({41706, 0}));
}

// Slots are tried in the order g_ExtDlg1, g_ExtDlg2, g_MainDlg, and the first non-null one gets
// the message. Case i posts a progress of i, so each dialog's log must hold exactly the indices
// that chose it; case 5 sets no slot and its message goes nowhere.
TEST_F(NotifyUITest, TheFirstSlotThatIsSetGetsTheMessage) {
    struct Case {
        bool ext1, ext2, main;
        int receiver;  // index of the dialog, -1 for none
    };
    const Case cases[] = {
        {false, false, true, 2}, {false, true, true, 1}, {true, true, true, 0},
        {true, false, false, 0}, {false, true, false, 1}, {false, false, false, -1},
    };
    ThreeDialogs ui;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        g_ExtDlg1 = c.ext1 ? &ui.dialogs[0] : nullptr;
        g_ExtDlg2 = c.ext2 ? &ui.dialogs[1] : nullptr;
        g_MainDlg = c.main ? &ui.dialogs[2] : nullptr;
        EXPECT_EQ(GetLiveDialog(), c.receiver < 0 ? nullptr : &ui.dialogs[c.receiver]);
        NotifyUI(WM_UI_PROGRESS, static_cast<DWORD>(i), 0);
    }
    ui.Finish();
    for (int d = 0; d < 3; ++d) {
        std::vector<Posted> expected;
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].receiver == d) expected.push_back({WM_UI_PROGRESS, i, 0});
        }
        EXPECT_EQ(ui.dialogs[d].log, expected) << "dialog " << d;
    }
}

// A dialog object with no window handle still lets the status change, but nothing is posted to it
// or to this thread.
TEST_F(NotifyUITest, ADialogWithoutAWindowGetsNothingYetTheStatusFollows) {
    MSG msg;
    // PeekMessageW creates the calling thread's message queue, so the final check can see any
    // message posted to it.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread has a queue to look into
    RecordingDlg windowless;
    g_MainDlg = &windowless;
    NotifyUI(WM_UI_FAIL, 41709, 0);
    EXPECT_EQ(g_LastStatus.load(), 41709);
    NotifyUI(WM_UI_PASS, 41755, 0);
    EXPECT_EQ(g_LastStatus.load(), 0);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "nothing came to this thread";

    // Finish destroys the window while the object and its slot remain, so the failure has only a
    // dead window to go to.
    ThreeDialogs ui;  // a window that is gone
    g_MainDlg = &ui.dialogs[0];
    ui.Finish();
    NotifyUI(WM_UI_FAIL, 41702, 0);
    EXPECT_EQ(g_LastStatus.load(), 41702);
    EXPECT_TRUE(ui.dialogs[0].log.empty());
}

// With no dialog, the pair goes to the command-line parser; with the main dialog class live, it
// goes to that dialog only. The first slot that is set decides, even when it cannot hold a pair,
// and then the pair is dropped.
TEST_F(NotifyUITest, LocationPairGoesToExactlyOneHolder) {
    CParseArg commandLine;
    g_ParseArg = &commandLine;
    NotifyUIPortLocation(0x12, 0x3456);
    EXPECT_EQ(commandLine.m_dwPortAddress, 0x12u);
    EXPECT_EQ(commandLine.m_dwHubDevInst, 0x3456u);

    // The program's own main dialog keeps the pair while it is the live dialog.
    CKestrup_Unifold_ZyvproxyDlg dialog;
    g_MainDlg = &dialog;
    NotifyUIPortLocation(0x7, 0x89);
    EXPECT_EQ(dialog.m_dwPortAddress, 0x7u);
    EXPECT_EQ(dialog.m_dwHubDevInst, 0x89u);
    EXPECT_EQ(commandLine.m_dwPortAddress, 0x12u) << "the command-line pair is left alone";

    // The first slot decides, even when it holds no pair: then nobody gets it.
    CWnd plain;
    g_ExtDlg1 = &plain;
    NotifyUIPortLocation(0x1, 0x2);
    EXPECT_EQ(dialog.m_dwPortAddress, 0x7u);
    EXPECT_EQ(commandLine.m_dwPortAddress, 0x12u);

    g_ExtDlg1 = g_MainDlg = nullptr;
    g_ParseArg = nullptr;
    NotifyUIPortLocation(1, 2);  // nobody to hold it: nothing happens
}

// ---- The status-text table ----

std::wstring Text(UINT id) {
    // With a buffer length of 0, LoadStringW stores a read-only pointer to the resource text
    // itself and returns its length. That text is not null-terminated, so the length bounds the
    // copy; a missing id returns 0 and gives an empty string.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

// Scans 41500 to 42099 and expects exactly these 15 runs, whose sizes add up to 106, so any added
// or lost text fails the test.
TEST(StatusTexts, TheTableHoldsTheHundredAndSixStatusIds) {
    // The ids with a text, as runs of consecutive ids.
    const std::pair<UINT, UINT> runs[] = {
        {41500, 41502}, {41511, 41513}, {41530, 41531}, {41702, 41702}, {41704, 41706},
        {41708, 41735}, {41751, 41756}, {41801, 41804}, {41851, 41854}, {41901, 41908},
        {41910, 41937}, {42000, 42003}, {42010, 42014}, {42020, 42022}, {42040, 42043},
    };
    std::vector<UINT> expected;
    for (const auto& run : runs) {
        for (UINT id = run.first; id <= run.second; ++id) expected.push_back(id);
    }
    std::vector<UINT> found;
    for (UINT id = 41500; id < 42100; ++id) {
        if (!Text(id).empty()) found.push_back(id);
    }
    EXPECT_EQ(found.size(), 106u);
    EXPECT_EQ(found, expected);
}

// Compared character for character, so any change to spelling, case or punctuation fails.
TEST(StatusTexts, TextsAreExactTyposIncluded) {
    const std::pair<UINT, const wchar_t*> texts[] = {
        {41500, L"Not Support!"},
        {41513, L"Detected more than one device!"},
        {41714, L"The Vid/Pid does not Match!"},
        {41718, L"Wait device to reset"},
        {41720, L"Check empty"},
        {41726, L"SN Length Doesnot Match!"},
        {41728, L"REV ID Doesnot MaTCH!"},
        {41755, L"Firmware Update Succeed."},
        {41756, L"Show FW Ver."},
        {41802, L"Read EERPOM Fail!"},
        {41905, L"Can't Enter cache code!"},
        {41916, L"Not Enough VD Block"},
        {41918, L"OTP Locked,Can't Program!"},
        {41922, L"Reduant Fail!"},
        {41929, L"ReadOTP Succeed."},
        {41934, L"Device is not in rom mode."},
        {42000, L"FF"},
        {42013, L"MTP"},
        {42041, L"Cann't find correct option"},
        {42043, L"All Zero Data"},
    };
    for (const auto& t : texts) EXPECT_EQ(Text(t.first), t.second) << t.first;
}

TEST(StatusTexts, IdsOutsideTheTableHaveNoText) {
    // Ids just beside the runs, which check that each run ends where the table says.
    for (UINT id : {41503u, 41701u, 41703u, 41707u, 41757u, 41909u, 41938u, 42004u, 42044u}) {
        EXPECT_EQ(Text(id), L"") << id;
    }
}

// Ties IsSuccessStatusId to the texts: each id it accepts must have a text containing "Succeed.",
// while other ids may contain it too.
TEST(StatusTexts, EverySuccessIdHasASucceedText) {
    for (UINT id = 41500; id < 42100; ++id) {
        if (!IsSuccessStatusId(static_cast<int>(id))) continue;
        const std::wstring text = Text(id);
        EXPECT_NE(text.find(L"Succeed."), std::wstring::npos) << id;
    }
}

}  // namespace

// The worker thread driven by posted WM_WORKER_ requests against a simulated chip, with the main
// dialog's window on a UI thread of its own recording what the worker posts to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainDlg.h"
#include "app/ShutdownJoin.h"
#include "common/ui_recorder.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "platform/kernel/sync.h"
#include "sim/memory.h"
#include "worker/ZyvThread.h"

namespace {

using Posted = testutil::WindowMessage;

const WPARAM kPressStart = MAKEWPARAM(IDC_BUTTON_START, BN_CLICKED);

// The main dialog as the worker meets it: its window records the WM_UI_ messages and commands
// that reach it; its device list lives in memory.
class RecordingMainDlg : public CKestrup_Unifold_ZyvproxyDlg {
public:
    std::vector<Posted> Log() {
        std::lock_guard<std::mutex> guard(lock_);
        return log_;
    }

    // The dialog's own handlers stay out: its window and controls only.
    BOOL OnInitDialog() override { return TRUE; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message < WM_USER && message != WM_COMMAND) {
            return CKestrup_Unifold_ZyvproxyDlg::WindowProc(message, wParam, lParam);
        }
        // Progress and the device-open notice come and go with the steps; the test follows the
        // verdicts, statuses and the worker's own posts.
        if (message == WM_UI_PROGRESS || message == WM_UI_DEVICE_OPENED) return 0;
        std::lock_guard<std::mutex> guard(lock_);
        log_.push_back({message, wParam, lParam});
        return 0;
    }

    bool StartEnabled() const {
        return ::IsWindowEnabled(::GetDlgItem(GetSafeHwnd(), IDC_BUTTON_START)) != FALSE;
    }

    void DeviceList_ResetContent() override {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.clear();
    }
    void DeviceList_InsertString(int index, const CString& text,
                                 const DeviceLocation&) override {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t at = index < 0 ? entries_.size()
                                    : std::min(static_cast<size_t>(index), entries_.size());
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), text);
    }
    bool DeviceList_GetDevice(int, DeviceLocation*) override { return false; }
    bool GetChosenDevice(DeviceLocation*) override { return false; }
    int DeviceList_GetCount() override {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(entries_.size());
    }
    void DeviceList_SetCurSel(int) override {}
    CString DeviceList_GetText(int index) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return CString();
        return entries_[static_cast<size_t>(index)];
    }
    CString GetSelectedEntryText() override {
        std::lock_guard<std::mutex> guard(lock_);
        return selected_;
    }
    void SetSelectedEntryText(const CString& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        selected_ = text;
    }
    void SetAutoRunEvent(BOOL) override {}

private:
    std::mutex lock_;
    std::vector<Posted> log_;
    std::vector<CString> entries_;
    CString selected_;
};

// A memory-info object whose download stands in for a programmer: it notes the device it found
// open, reports a step and its verdict, and may wait for the test before it ends.
class StandInFlow : public CDevFlow {
public:
    struct Run {
        DWORD handle;
        DWORD devIndex;
    };
    BOOL passes = TRUE;
    HANDLE started = nullptr;  // set when a download begins
    HANDLE release = nullptr;  // a download waits for it when given
    std::vector<Run> runs;      // written by the worker, read after it has ended
    std::vector<std::string> calls;  // the other slots, with the index word

    BOOL Update() override { return Note("Update"); }
    BOOL Read() override { return Note("Read"); }
    BOOL Erase() override { return Note("Erase"); }
    BOOL ParseFWFile(BYTE* image, DWORD size) override {
        calls.push_back("Parse " + std::to_string(size));
        return image != nullptr;
    }

    BOOL Download() override {
        runs.push_back({m_hDevice, m_uDevIndex});
        if (started) SetEvent(started);
        if (release) WaitForSingleObject(release, INFINITE);
        NotifyUI(WM_UI_STATUS, 41721, 0);  // "Download"
        NotifyUI(passes ? WM_UI_PASS : WM_UI_FAIL, passes ? 41755 : 41706, 0);
        return passes;
    }

private:
    BOOL Note(const char* slot) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %X", slot, static_cast<unsigned>(m_uDevIndex));
        calls.push_back(text);
        return 1;
    }
};

// One machine with one chip per case: Begin starts the globals, the dialog's UI thread and the
// worker; End lets the worker run what was posted, joins it and collects what the dialog got.
class WorkerThreadTest : public devlibtest::LibraryFixture {
protected:
    void TearDown() override {
        End();
        devlibtest::LibraryFixture::TearDown();
    }

    // standIn: the download of StandInFlow; else the programmer of the chip's serial flash.
    void Begin(bool standIn = true) {
        End();
        nlohmann::json chip = devlibtest::Chip(1);
        chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 0x80000}}});
        chip["registers"] = {{"C2A8", 8}};  // boots from the serial flash
        Start({chip});
        g_LastStatus = 0;
        g_nMemType = MEM_SPI;
        InitGlobals();
        if (standIn) {
            ReleaseMemInfo(FALSE);
            flow_ = new StandInFlow;
            g_pDevFlow = flow_;
        }
        dialog_ = std::make_unique<RecordingMainDlg>();
        // The dialog's window (template 146, no view) on a thread of its own.
        RecordingMainDlg* dialog = dialog_.get();
        ui_ = std::make_unique<testutil::UiThread>([dialog] { dialog->Create(146); },
                                                   [dialog] { dialog->DestroyWindow(); });
        g_MainDlg = dialog_.get();
        g_WorkerThread = AfxBeginThread(RUNTIME_CLASS(CZyvThread));
        ASSERT_NE(g_WorkerThread, nullptr);
        workerId_ = g_WorkerThread->m_nThreadID;
        ShutdownJoin_Add(g_WorkerThread);
        running_ = true;
    }

    // The worker runs what is posted, ends on the WM_QUIT after it and is joined; then the dialog
    // takes every message the worker posted. Returns what reached the dialog.
    std::vector<Posted> End() {
        if (!running_) return {};
        running_ = false;
        g_WorkerThread = nullptr;  // the thread object deletes itself at its end
        ShutdownJoin_All();
        startEnabled_ = dialog_->StartEnabled();  // window functions answer from any thread
        ui_->Finish();
        std::vector<Posted> log = dialog_->Log();
        status_ = g_LastStatus.load();
        runs_ = flow_ ? flow_->runs : std::vector<StandInFlow::Run>();
        calls_ = flow_ ? flow_->calls : std::vector<std::string>();
        handleAtEnd_ = g_pDevFlow ? g_pDevFlow->m_hDevice : 0;
        ui_.reset();
        g_MainDlg = nullptr;
        dialog_.reset();
        FreeGlobals();
        flow_ = nullptr;
        g_LastStatus = 0;
        return log;
    }

    void Post(UINT message, WPARAM wParam = 0) {
        ASSERT_TRUE(PostThreadMessageW(workerId_, message, wParam, 0));
    }
    void PostDownload() { Post(WM_WORKER_DOWNLOAD, reinterpret_cast<WPARAM>(dialog_.get())); }

    // Waits (in real time) until the dialog has got at least count messages.
    void WaitForMessages(size_t count) {
        for (int i = 0; i < 2000 && dialog_->Log().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(dialog_->Log().size(), count);
    }

    std::unique_ptr<RecordingMainDlg> dialog_;
    std::unique_ptr<testutil::UiThread> ui_;
    StandInFlow* flow_ = nullptr;
    DWORD workerId_ = 0;
    bool running_ = false;
    // Kept from the last End.
    int status_ = 0;
    std::vector<StandInFlow::Run> runs_;
    std::vector<std::string> calls_;
    DWORD handleAtEnd_ = 0;
    bool startEnabled_ = true;
};

const Posted kFound{WM_UI_DEVICE_INFO, 41906, 1};
const Posted kStep{WM_UI_STATUS, 41721, 0};
const Posted kPass{WM_UI_PASS, 41755, 0};
const Posted kFail{WM_UI_FAIL, 41706, 0};
const Posted kClose{WM_UI_CLOSE, 0, 0};

TEST_F(WorkerThreadTest, RequestsRunOneAfterAnotherInTheOrderPosted) {
    Begin();
    Post(WM_WORKER_SCAN_DEVICES, 1);
    PostDownload();
    PostDownload();
    Post(WM_WORKER_CLOSE_DEVICE);
    Post(WM_WORKER_NOP1, 5);
    Post(WM_WORKER_SCAN_DEVICES, 0);
    Post(WM_WORKER_NOTIFY_READY);
    const std::vector<Posted> expected = {
        kFound, kStep, kPass, kStep, kPass, {WM_UI_DEVICE_INFO, 41906, 0},
        {WM_UI_IGNORED, 0, 0}, kClose,
    };
    EXPECT_EQ(End(), expected);
    // Each download found the chip open (the worker closes it before it opens it again) and
    // worked on it with the index word 0x40; the close request left nothing open.
    ASSERT_EQ(runs_.size(), 2u);
    for (const StandInFlow::Run& run : runs_) {
        EXPECT_NE(run.handle, 0u);
        EXPECT_EQ(run.devIndex, 0x40u);
    }
    EXPECT_EQ(handleAtEnd_, 0u);
    EXPECT_EQ(status_, 0);
    EXPECT_FALSE(startEnabled_) << "a run disables Start";
}

TEST_F(WorkerThreadTest, EveryWorkerMessageReachesItsHandler) {
    struct Case {
        UINT message;
        std::vector<Posted> posts;  // what the handler posts to the dialog
        const char* call;           // the memory-info slot it runs, if any
    };
    const Posted info{WM_UI_DEVICE_INFO, 0, 0};
    const Case cases[] = {
        {WM_WORKER_NOTIFY_READY, {{WM_UI_IGNORED, 0, 0}}, nullptr},
        {WM_WORKER_REFRESH_INFO, {info}, nullptr},
        {WM_WORKER_REFRESH_INFO2, {info}, nullptr},
        {WM_WORKER_UPDATE, {}, "Update 40"},
        {WM_WORKER_READ, {}, "Read 40"},
        {WM_WORKER_ERASE, {}, "Erase 80"},  // a boot-mode chip: 128-byte transfers
        {WM_WORKER_PARSE_IMAGE, {{WM_UI_PARSE_RESULT, 1, 0}}, "Parse 16"},
        {WM_WORKER_CHECK_IMAGE, {{WM_UI_FLAG, 0, 0}}, nullptr},  // no image to check
        {WM_WORKER_NOP1, {}, nullptr},
        {WM_WORKER_NOP2, {}, nullptr},
        {WM_WORKER_MULTI_DOWNLOAD, {}, nullptr},
        {WM_WORKER_DOWNLOAD_DLG_IMAGE, {}, nullptr},
        {WM_WORKER_OPEN_DEVICE, {}, nullptr},
        {WM_WORKER_SELECT_CHIP, {}, nullptr},
        {WM_WORKER_CLOSE_DEVICE, {}, nullptr},
    };
    Begin();
    flow_->m_bBootModeChip = 1;
    flow_->m_pUpdateImage = static_cast<BYTE*>(std::calloc(16, 1));
    flow_->m_uUpdateImageSize = 16;
    std::vector<Posted> expected;
    std::vector<std::string> calls;
    for (const Case& c : cases) {
        Post(c.message);
        expected.insert(expected.end(), c.posts.begin(), c.posts.end());
        if (c.call) calls.push_back(c.call);
    }
    expected.push_back(kClose);
    EXPECT_EQ(End(), expected);
    EXPECT_EQ(calls_, calls);
}

TEST_F(WorkerThreadTest, ADeviceThatDoesNotOpenFailsTheRun) {
    struct Case {
        const char* what;
        bool scanFirst;
        std::vector<Posted> expected;
    };
    const Case cases[] = {
        {"selected device unplugged", true, {kFound, {WM_UI_FAIL, 41511, 0}, kClose}},
        {"nothing selected", false,
         {{WM_UI_DEVICE_INFO, 41511, 0}, {WM_UI_FAIL, 41511, 0}, kClose}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begin();
        flow_->m_nSelectedDevice = -1;
        if (c.scanFirst) {
            Post(WM_WORKER_SCAN_DEVICES, 1);
            WaitForMessages(1);  // the scan sees the chip before it goes
            Machine().SetPlugged(0, false);
        }
        PostDownload();
        EXPECT_EQ(End(), c.expected);
        EXPECT_TRUE(runs_.empty()) << "nothing ran";
        EXPECT_EQ(status_, 41511);
        EXPECT_TRUE(startEnabled_);
    }
}

TEST_F(WorkerThreadTest, WithoutAMemoryInfoObjectEveryRequestIsAnswered) {
    Begin();
    ReleaseMemInfo(FALSE);
    flow_ = nullptr;
    PostDownload();
    Post(WM_WORKER_SCAN_DEVICES, 1);
    Post(WM_WORKER_SELECTION_CHANGED);
    Post(WM_WORKER_CLOSE_DEVICE);
    const std::vector<Posted> expected = {
        {WM_UI_FAIL, 41500, 0}, {WM_UI_DEVICE_INFO, 41511, 0}, {WM_UI_DEVICE_INFO, 41511, 0},
        kClose};
    EXPECT_EQ(End(), expected);
}

TEST_F(WorkerThreadTest, LoopTestPressesStartAgainOrShowsNoLoopLeft) {
    struct Case {
        const char* what;
        int loopTest;
        int loopsLeft;
        bool passes;
        std::vector<Posted> after;  // what follows the download's own messages
        int status;                 // g_LastStatus at the end
    };
    const Case cases[] = {
        {"loops left, pass", 1, 2, true, {{WM_COMMAND, kPressStart, 0}}, 0},
        {"one loop left, pass", 1, 1, true, {{WM_COMMAND, kPressStart, 0}}, 0},
        {"loops left, fail", 1, 2, false, {}, 41706},
        {"last loop, pass", 1, 0, true, {{WM_UI_LOOP_LEFT, 0, 0}, {WM_UI_STATUS, 0, 0}}, 0},
        {"last loop, fail", 1, 0, false, {{WM_UI_LOOP_LEFT, 0, 0}, {WM_UI_STATUS, 0, 0}}, 0},
        {"loop test off", 0, 2, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Begin();
        dialog_->m_nLoopTest = c.loopTest;
        dialog_->m_nLoopCount = c.loopsLeft;
        flow_->passes = c.passes;
        Post(WM_WORKER_SCAN_DEVICES, 1);
        PostDownload();
        std::vector<Posted> expected = {kFound, kStep, c.passes ? kPass : kFail};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        expected.push_back(kClose);
        EXPECT_EQ(End(), expected);
        EXPECT_EQ(status_, c.status);
    }
}

TEST_F(WorkerThreadTest, QuitDuringADownloadLetsItEndThenClosesTheDialog) {
    for (bool passes : {true, false}) {
        SCOPED_TRACE(passes ? "pass" : "fail");
        Begin();
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        flow_->started = started;
        flow_->release = release;
        flow_->passes = passes;
        Post(WM_WORKER_SCAN_DEVICES, 1);
        PostDownload();
        // Timed waits follow the machine's clock, which does not wait here: wait for good.
        EXPECT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
        PostThreadMessageW(workerId_, WM_QUIT, 0, 0);
        Post(WM_WORKER_SCAN_DEVICES, 1);  // behind the quit: never runs
        SetEvent(release);
        const std::vector<Posted> expected = {kFound, kStep, passes ? kPass : kFail, kClose};
        EXPECT_EQ(End(), expected);
        // The close clears a success id that stands and keeps a failure.
        EXPECT_EQ(status_, passes ? 0 : 41706);
        CloseHandle(started);
        CloseHandle(release);
    }
}

TEST_F(WorkerThreadTest, ResetToRomRestartsTheSelectedChipAndClosesIt) {
    Begin();
    Post(WM_WORKER_SCAN_DEVICES, 1);
    Post(WM_WORKER_RESET_TO_ROM);
    EXPECT_EQ(End(), (std::vector<Posted>{kFound, kClose}));
    EXPECT_EQ(StateValue(0, "resets"), 1);
    EXPECT_EQ(StateValue(0, "last_reset") >> 16, 9) << "mode 9: the ROM code";
    EXPECT_EQ(handleAtEnd_, 0u);
    EXPECT_TRUE(runs_.empty());
}

// A serial-flash image: code from 0, the tag 55 AA at 0xEFFE, a code header at 0xF000.
std::vector<BYTE> SpiImage() {
    std::vector<BYTE> image(0x10000);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<BYTE>((i * 13 + (i >> 11)) | 1);
    }
    image[0xEFFE] = 0x55;
    image[0xEFFF] = 0xAA;
    std::fill(image.begin() + 0xF000, image.begin() + 0xF006, 0x00);
    image[0xF000] = 0x55;
    return image;
}

TEST_F(WorkerThreadTest, ASerialFlashDownloadThatPassesReportsPass) {
    Begin(false);
    Post(WM_WORKER_SCAN_DEVICES, 1);
    // Start hands the image over once the scan has answered, as the dialog does: the record's
    // file image.
    WaitForMessages(1);
    const std::vector<BYTE> image = SpiImage();
    CDevFlow& flow = *g_pDevFlow;
    flow.m_pFileImage = static_cast<BYTE*>(std::malloc(image.size()));
    ASSERT_NE(flow.m_pFileImage, nullptr);
    std::memcpy(flow.m_pFileImage, image.data(), image.size());
    flow.m_uFileImageSize = static_cast<DWORD>(image.size());
    PostDownload();
    Post(WM_WORKER_CLOSE_DEVICE);
    Post(WM_WORKER_SCAN_DEVICES, 1);
    std::vector<Posted> verdicts;
    for (const Posted& p : End()) {
        if (p.message == WM_UI_PASS || p.message == WM_UI_FAIL || p.message == WM_UI_DEVICE_INFO) {
            verdicts.push_back(p);
        }
    }
    EXPECT_EQ(verdicts, (std::vector<Posted>{kFound, kPass, kFound}));
    EXPECT_EQ(status_, 41906);
    EXPECT_FALSE(startEnabled_);
    EXPECT_EQ(handleAtEnd_, 0u);
    // The chip's flash holds the image (its tag is the programmer's business).
    sim::Memory* spi = Machine().FindMemory(0, sim::MemoryKind::spi);
    ASSERT_NE(spi, nullptr);
    std::vector<BYTE> flash(image.size());
    ASSERT_EQ(spi->Read(0, static_cast<uint32_t>(flash.size()), flash.data()),
              sim::MemoryResult::ok);
    flash[0xEFFE] = image[0xEFFE];
    flash[0xEFFF] = image[0xEFFF];
    EXPECT_TRUE(flash == image) << "the flash holds the image";
}

TEST(ZyvCodeVersion, EqualOnlyWhenAllEightBytesAgree) {
    const ZyvCodeVersion base = {0x01, 0x22, 0x03, 0x44, {0x05, 0x66}, {0x07, 0x88}};
    CZyvThread worker;  // never started: the comparison needs no thread
    ZyvCodeVersion same = base;
    EXPECT_EQ(worker.ZyvCodeVersion_Compare(&base, &same), 1);
    for (size_t byte = 0; byte < sizeof(ZyvCodeVersion); ++byte) {
        ZyvCodeVersion other = base;
        reinterpret_cast<BYTE*>(&other)[byte] ^= 0x10;
        EXPECT_EQ(worker.ZyvCodeVersion_Compare(&base, &other), 0) << "byte " << byte;
    }
}

}  // namespace

// Whole runs with the real worker thread against a simulated chip: Start to PASS and the new
// device list, the dialog closed while the chip is still erasing, the burn_result.txt line of
// failed runs, images Start refuses, a selection during a run, a second Start on the same
// firmware, and twin chips chosen row by row, also while chips come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "common/twin_chips.h"
#include "gui/main_dlg_fixture.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"

namespace maindlgtest {
namespace {

class RunTest : public MainDlgTest {
protected:
    void SetUp() override {
        MainDlgTest::SetUp();
        // The dialog starts the real worker.
        worker_->Stop();
        worker_.reset();
        g_WorkerThread = nullptr;
    }

    // Runs the dialog and calls step on every pass until it returns true, then closes the dialog
    // as a person does (Escape). False when the step never returned true within two minutes (a
    // guard against a hang, generous for a loaded machine and the sanitizer build).
    bool Drive(CKestrup_Unifold_ZyvproxyDlg& dialog,
               std::function<bool(CKestrup_Unifold_ZyvproxyDlg&)> step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        bool done = false;
        views_.OnPass([&](CDialog& running) {
            if (&running != &dialog || done) return;
            if (std::chrono::steady_clock::now() > deadline) {
                headless::PressEscape(dialog);
                return;
            }
            done = step(dialog);
            if (done) {
                EXPECT_TRUE(headless::PressEscape(dialog));
            }
        });
        g_MainDlg = &dialog;
        dialog.DoModal();
        views_.OnPass(nullptr);
        return done;
    }

    // Start with the built-in image, then Start again: "Same FW version!", the chip left alone.
    void SecondStartOnTheSameFirmware();

    // Presses Start with the image file on the image line; false when Start could not be pressed.
    bool StartWithImage(CKestrup_Unifold_ZyvproxyDlg& dialog) {
        if (program_.Read("fw.bin").empty()) program_.Write("fw.bin", Resource(3018));
        dialog.m_strImagePath = program_.WinPath(L"fw.bin").c_str();
        return headless::Click(dialog, 1003);
    }

    // Presses Start with the image file once Start is enabled, then calls watch on every pass
    // until it returns true.
    bool RunUpdate(CKestrup_Unifold_ZyvproxyDlg& dialog,
                   std::function<bool(CKestrup_Unifold_ZyvproxyDlg&)> watch) {
        bool started = false;
        return Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
            if (!started) {
                started = StartWithImage(d);
                return false;
            }
            return watch(d);
        });
    }
};

// The chip of these runs boots from its serial flash.
nlohmann::json FlashChip() {
    nlohmann::json chip = Chip();
    chip["registers"] = {{"C2A8", 8}};
    return chip;
}

// A run is over and the next device list shown: Start is back, the status line tells the result.
bool RunShown(CKestrup_Unifold_ZyvproxyDlg& d, const wchar_t* status) {
    return headless::Read(d, 1003).enabled && headless::Read(d, 1033).text == status;
}

TEST_F(RunTest, StartRunsToPassAndTheNewListSaysDownloadSucceed) {
    Settings(L"SaveResultToFile=1\r\n");
    StartMachine({FlashChip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    std::vector<std::wstring> statuses;
    const bool done = RunUpdate(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        const std::wstring status =
            headless::Read(d, 1033).text + L" | " + headless::Read(d, 1016).text;
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
        if (headless::Read(d, 1033).text != L"Download Succeed" ||
            !headless::Read(d, 1003).enabled) {
            return false;
        }
        EXPECT_EQ(headless::Read(d, 1016).text, L"PASS");
        EXPECT_EQ(headless::Read(d, 1016).colors.background, RGB(0, 255, 0));
        return true;
    });
    std::wstring seen;
    for (const std::wstring& status : statuses) seen += status + L"\n";
    ASSERT_TRUE(done) << WideToUtf8(seen);
    EXPECT_EQ(statuses.front(), L"Begin to Download | N/A");
    EXPECT_EQ(ProgramFile("Result.txt"), "pass");
    EXPECT_EQ(g_WorkerThread, nullptr);
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(g_pDevFlow->m_hDevice, 0u);
    // The chip's flash holds the image.
    std::ifstream in(Machine().DeviceFolder(0) + "/spi.bin", std::ios::binary);
    const std::string flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string image = Resource(3018);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(flash.compare(0, 0x1000, image, 0, 0x1000) == 0);
}

// A chip plugged by an edit of machine.json, as a person may make one, arrives while the dialog
// runs: its device list gains the chip.
TEST_F(RunTest, AChipPluggedByAHandEditJoinsTheDeviceList) {
    nlohmann::json second = devlibtest::Chip(2, "KA3130000002");
    second["pid"] = "0002";
    second["plugged"] = false;
    StartMachine({FlashChip(), second});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    bool edited = false;
    std::vector<std::wstring> items;
    const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        items = headless::Read(d, 1050).items;
        if (!edited) {
            if (items.size() != 1) return false;
            const std::string file = Machine().Folder() + "/machine.json";
            std::ifstream in(file);
            nlohmann::json description = nlohmann::json::parse(in);
            description["devices"][1]["plugged"] = true;
            std::ofstream(file, std::ios::trunc) << description.dump(2);
            edited = true;
            return false;
        }
        return items.size() == 2;
    });
    EXPECT_TRUE(done) << items.size() << " devices listed";
    EXPECT_EQ(items, std::vector<std::wstring>(
                         {L"VID_7A4C&PID_0001&REV_0100", L"VID_7A4C&PID_0002&REV_0100"}));
}

// A device's state.json damaged while the dialog runs ends the program with the machine error, as
// on the command line, not with a list that says "No USB Audio".
TEST_F(RunTest, AStateFileDamagedWhileTheDialogRunsIsTheMachineError) {
    StartMachine({FlashChip()});
    const std::string state = Machine().DeviceFolder(0) + "/state.json";
    EXPECT_EXIT(
        {
            CKestrup_Unifold_ZyvproxyDlg dialog;
            bool damaged = false;
            Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                if (!damaged && headless::Read(d, 1003).enabled) {
                    std::ofstream(state, std::ios::trunc) << "{\"mode\": 7";
                    damaged = StartWithImage(d);
                }
                return false;
            });
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Machine error: .*devices/0/state\\.json");
}

TEST_F(RunTest, ClosingDuringALongEraseStopsTheRunBeforeTheDialogEnds) {
    nlohmann::json chip = Chip();
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 1 << 20}}});
    chip["spi_chip_erase_ms"] = 600000;
    chip["spi_block_erase_ms"] = 5000;
    chip["spi_sector_erase_ms"] = 5000;
    // The chip takes the erase command at once; the pause after it keeps "Erasing" on the screen
    // for 2 s of wall time, long enough for the dialog to see it on a loaded machine.
    Settings(L"EraseCommandTime=10000\r\n");
    StartMachine({chip}, 0.2);
    CKestrup_Unifold_ZyvproxyDlg dialog;
    HANDLE worker = nullptr;
    std::vector<std::wstring> statuses;
    const bool erasing = RunUpdate(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        const std::wstring status = headless::Read(d, 1033).text;
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
        if (status != L"Erasing") return false;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), g_WorkerThread->m_hThread,
                                    GetCurrentProcess(), &worker, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        return true;  // closed now, while the chip erases
    });
    std::wstring seen;
    for (const std::wstring& status : statuses) seen += status + L"\n";
    ASSERT_TRUE(erasing) << WideToUtf8(seen);
    // The worker had ended before the dialog closed the device and went away.
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    CloseHandle(worker);
    EXPECT_EQ(g_WorkerThread, nullptr);
    EXPECT_NE(dialog.m_strResult, L"PASS");
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(g_pDevFlow->m_hDevice, 0u);
}

// The built-in image cut inside the last item of its block at 0xF000: the item runs past the
// image's end.
std::string WithBrokenBlock(const std::string& image) {
    const size_t block = 0xF000;
    const size_t end = block + (static_cast<unsigned char>(image[block + 3]) |
                                static_cast<unsigned char>(image[block + 4]) << 8);
    return image.substr(0, end - 2);
}

// A file whose stated length is more than a read of it gives (a kernel attribute file).
const char kShortReadFile[] = "/sys/devices/system/cpu/online";

// Start never hands the worker an image that cannot be written whole: a block whose items break
// it ("Config file corrupted"), an image larger than the chip's flash and a file that reads
// fewer bytes than its length all fail as an image that did not load, with the chip's flash as
// it was. The failure is this run's in Result.txt and burn_result.txt, whatever an earlier run
// left there.
TEST_F(RunTest, StartRefusesAnImageThatCannotBeWrittenWhole) {
    Settings(L"SaveResultToFile=1\r\nLogType=1\r\n");
    const struct {
        const char* what;
        std::string image;  // empty: the image file reads short
        size_t flashSize;
        const wchar_t* box;
    } cases[] = {
        {"a corrupt block", WithBrokenBlock(Resource(3018)), 1 << 20, L"Config file corrupted"},
        {"an image larger than the flash", Resource(3018), 0x8000, nullptr},
        {"a file that reads short", "", 1 << 20, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json chip = Chip();
        chip["registers"] = {{"C2A8", 8}};
        chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", c.flashSize}}});
        StartMachine({chip});
        const std::string flashFile = Machine().DeviceFolder(0) + "/spi.bin";
        std::ifstream before(flashFile, std::ios::binary);
        const std::string flash((std::istreambuf_iterator<char>(before)), {});
        views_.TakeBoxes();
        std::filesystem::remove(program_.Path() + "/fw.bin");
        std::filesystem::remove(program_.Path() + "/burn_result.txt");
        program_.Write("Result.txt", "pass");
        if (!c.image.empty()) {
            program_.Write("fw.bin", c.image);
        } else if (std::filesystem::exists(kShortReadFile)) {
            std::filesystem::create_symlink(kShortReadFile, program_.Path() + "/fw.bin");
        } else {
            continue;  // no such file on this machine
        }
        CKestrup_Unifold_ZyvproxyDlg dialog;
        const bool failed = RunUpdate(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
            if (headless::Read(d, 1016).text != L"FAIL" || !headless::Read(d, 1003).enabled)
                return false;
            EXPECT_EQ(headless::Read(d, 1033).text, L"Load File Data Fail!");
            return true;
        });
        ASSERT_TRUE(failed);
        bool boxShown = false;
        for (const HeadlessBox& box : views_.TakeBoxes()) boxShown |= c.box && box.text == c.box;
        EXPECT_EQ(boxShown, c.box != nullptr);
        std::ifstream after(flashFile, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after)), {}) == flash);
        EXPECT_EQ(ProgramFile("Result.txt"), "fail");
        const std::string burn = ProgramFile("burn_result.txt");
        EXPECT_NE(burn.find("Fail,    41530:\r\r\n"), std::string::npos) << burn;
    }
}

// A flash whose reads fail for a while, then answer, holds the image: Start writes it and passes,
// never taking the failed reads for a flash too small for it.
TEST_F(RunTest, StartWritesAnImageOnAFlashWhoseReadsFailForAWhile) {
    for (const char* fault : {R"({"kind": "timeout", "op": "SPI_SF_Read", "count": 8})",
                              R"({"kind": "stall", "op": "SPI_SF_Read", "count": 12})"}) {
        SCOPED_TRACE(fault);
        StartMachine({FlashChip()});
        AddFault(0, fault);
        CKestrup_Unifold_ZyvproxyDlg dialog;
        std::wstring status, result;
        const bool done = RunUpdate(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
            status = headless::Read(d, 1033).text;
            result = headless::Read(d, 1016).text;
            return headless::Read(d, 1003).enabled &&
                   (status == L"Download Succeed" || result == L"FAIL");
        });
        ASSERT_TRUE(done) << WideToUtf8(status);
        EXPECT_EQ(status, L"Download Succeed");
        EXPECT_EQ(result, L"PASS");
        std::ifstream in(Machine().DeviceFolder(0) + "/spi.bin", std::ios::binary);
        const std::string flash((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(flash.compare(0, 0x1000, Resource(3018), 0, 0x1000) == 0);
    }
}

// The worker reports the failure while the dialog writes its burn_result.txt line on its own
// thread: every line carries the failure, never the step that came before it ("Download").
TEST_F(RunTest, EveryFailedRunWritesItsFailureIntoBurnResult) {
    Settings(L"LogType=1\r\n");
    StartMachine({FlashChip()});
    AddFault(0, R"({"kind": "stall", "op": "SPI_SF_Write"})");
    // The worker pauses after each of its posts, so the dialog takes the message at once.
    const DWORD dialogThread = GetCurrentThreadId();
    views_.OnPost([dialogThread](DWORD receiver) {
        if (receiver == dialogThread && GetCurrentThreadId() != dialogThread) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int runs = 25;
    int started = 0;
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        const bool idle = started == 0 ? headless::Read(d, 1003).enabled
                                       : RunShown(d, L"Update Flash Fail!");
        if (!idle) return false;
        if (started == runs) return true;
        if (StartWithImage(d)) ++started;
        return false;
    });
    ASSERT_TRUE(done) << started << " runs started";
    const std::string burn = ProgramFile("burn_result.txt");
    std::vector<std::string> codes;
    for (size_t at = burn.find("Fail,"); at != std::string::npos; at = burn.find("Fail,", at + 1)) {
        codes.push_back(burn.substr(at + 9, burn.find('\r', at) - at - 9));
    }
    EXPECT_EQ(codes, std::vector<std::string>(runs, "41706:")) << burn;
}

// A selection that reaches the dialog during a run (a person cannot make one: the list is off)
// goes to the worker while the chip is open. The worker still answers it, Start comes back and
// runs again, on the newly selected chip; the restart offer follows the chip each run updated.
TEST_F(RunTest, ASelectionDuringARunIsAnsweredAndStartRunsAgain) {
    nlohmann::json board = devlibtest::Chip(2, "KA3130000002");
    board["pid"] = "0002";  // a board that offers the restart
    board["registers"] = {{"C2A8", 8}};
    Settings(L"CheckVIDPID_INI=1\r\n");  // the built-in settings: the list shows the choice
    StartMachine({FlashChip(), board});
    views_.ScriptBoxes({IDNO});
    // The worker is held at its first report of the first run, with the chip open, until the
    // selection is made.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    const DWORD dialogThread = GetCurrentThreadId();
    views_.OnPost([dialogThread, released, &held](DWORD) {
        if (GetCurrentThreadId() == dialogThread) return;
        held = true;
        released.wait();
    });
    int runs = 0;
    bool selected = false;
    std::vector<size_t> offers;
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        if (runs == 0) {
            const ControlReading list = headless::Read(d, 1050);
            if (!headless::Read(d, 1003).enabled || list.items.size() != 2) return false;
            EXPECT_EQ(list.curSel, 0);
            EXPECT_EQ(list.items[0], L"VID_7A4C&PID_0001&REV_0100");
            EXPECT_TRUE(StartWithImage(d));
            ++runs;
            return false;
        }
        if (!selected) {
            if (!held) return false;
            selected = true;
            EXPECT_TRUE(d.m_bBusy);
            EXPECT_FALSE(headless::Select(d, 1050, 1));
            // The selection made anyway, as the dialog would get it.
            d.m_comboDevice.SetCurSel(1);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(1050, CBN_SELCHANGE),
                          reinterpret_cast<LPARAM>(d.m_comboDevice.GetSafeHwnd()));
            release.set_value();
            return false;
        }
        if (!RunShown(d, L"Download Succeed")) return false;
        offers.push_back(views_.TakeBoxes().size());
        if (runs == 2) return true;
        EXPECT_TRUE(headless::Read(d, 1050).enabled);
        EXPECT_TRUE(StartWithImage(d));
        ++runs;
        return false;
    });
    views_.OnPost(nullptr);
    if (!selected) release.set_value();
    ASSERT_TRUE(done) << runs << " runs started";
    EXPECT_EQ(offers, std::vector<size_t>({0, 1}));
    // The first run updated the first chip, the second the chip selected during the first.
    EXPECT_GE(StateValue(0, "resets"), 1);
    EXPECT_GE(StateValue(1, "resets"), 1);
}

// Start with the built-in image, then Start again on the chip: it now runs that image and says so,
// the versions are the same, and the chip is left alone.
void RunTest::SecondStartOnTheSameFirmware() {
    int presses = 0;
    int64_t resets = 0;
    std::wstring imageLine;
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        if (presses == 0) {
            if (!headless::Read(d, 1003).enabled) return false;
            imageLine = headless::Read(d, 1000).text;
            EXPECT_EQ(imageLine.rfind(L"Update FW version:", 0), 0u) << WideToUtf8(imageLine);
            EXPECT_TRUE(headless::Click(d, 1003));
            ++presses;
            return false;
        }
        if (presses == 1) {
            if (!RunShown(d, L"Download Succeed")) return false;
            // The chip reports the version of the image it now runs.
            const size_t prefix = std::wstring(L"Update FW version:").size();
            EXPECT_EQ(headless::Read(d, 1030).text, L"Current FW: " + imageLine.substr(prefix));
            // No version warning (a chip may ask to be rebooted into its new firmware).
            for (const HeadlessBox& box : views_.TakeBoxes()) {
                EXPECT_NE(box.caption, L"Warning!!") << WideToUtf8(box.text);
            }
            resets = StateValue(0, "resets");
            EXPECT_TRUE(headless::Click(d, 1003));
            ++presses;
            return false;
        }
        const std::vector<HeadlessBox> boxes = views_.TakeBoxes();
        if (boxes.empty()) return false;
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, L"Same FW version!");
        EXPECT_EQ(boxes[0].caption, L"Warning!!");
        EXPECT_FALSE(d.m_bBusy);
        EXPECT_TRUE(headless::Read(d, 1003).enabled);
        return true;
    });
    ASSERT_TRUE(done) << presses << " presses";
    EXPECT_GE(resets, 1);
    EXPECT_EQ(StateValue(0, "resets"), resets);
}

TEST_F(RunTest, ASecondStartOnTheSameFirmwareSaysSameVersionAndLeavesTheChip) {
    Settings(L"CheckVIDPID_INI=1\r\n");
    StartMachine({FlashChip()});
    SecondStartOnTheSameFirmware();
}

// A chip whose family keeps its image at 64 KiB in the flash reports the version found there.
TEST_F(RunTest, ASecondStartSaysSameVersionOnAChipThatKeepsItsImageAt64KiB) {
    Settings(L"CheckVIDPID_INI=1\r\n");
    nlohmann::json chip = FlashChip();
    chip["chip_id"] = "10E0";
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 1 << 20}}});
    StartMachine({chip});
    SecondStartOnTheSameFirmware();
}

// A chip that asks before it restarts into its new code: after No it still runs (and reports) its
// old code, so the next Start writes again; after Yes it runs the new image, and a third Start says
// "Same FW version!" and leaves it.
TEST_F(RunTest, AChipNotRestartedKeepsReportingItsOldCodeUntilItRestarts) {
    Settings(L"CheckVIDPID_INI=1\r\n");
    nlohmann::json chip = FlashChip();
    chip["chip_id"] = "1010";
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 1 << 20}}});
    StartMachine({chip});
    views_.ScriptBoxes({IDNO, IDYES});
    const size_t prefix = std::wstring(L"Update FW version:").size();
    std::wstring image;
    std::vector<std::wstring> shown;  // Current FW before the first run and after each run
    int presses = 0;
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        if (presses == 3) return true;
        const bool ready = presses == 0 ? headless::Read(d, 1003).enabled
                                        : RunShown(d, L"Download Succeed");
        if (!ready) return false;
        if (presses == 0) image = L"Current FW: " + headless::Read(d, 1000).text.substr(prefix);
        shown.push_back(headless::Read(d, 1030).text);
        EXPECT_TRUE(headless::Click(d, 1003));
        ++presses;
        return false;
    });
    ASSERT_TRUE(done) << presses << " presses";
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0], image);
    EXPECT_EQ(shown[1], shown[0]) << "no restart: the chip still runs its old code";
    EXPECT_EQ(shown[2], image);
    std::vector<std::wstring> boxes;
    for (const HeadlessBox& box : views_.TakeBoxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, (std::vector<std::wstring>{L"Reboot the device to launch new FW?",
                                                L"Reboot the device to launch new FW?",
                                                L"Same FW version!"}));
}

// The list changes between the choice of a twin and Start: a chip plugged or unplugged before or
// after it moves its row, and the choice goes with the chip. No other chip changes.
TEST_F(RunTest, AChoiceStaysWithItsChipWhenTheListChangesBeforeStart) {
    struct Case {
        const char* name;
        int chooseRow;
        int changeDevice;    // the machine's device plugged in or out after the choice
        bool plugged;        // into the machine (it starts out when true)
        size_t rowsAfter;    // rows of the new list
        int shownRowAfter;   // the row the box shows before Start
        size_t writtenChip;  // the machine's device Start writes
    };
    const Case cases[] = {
        {"a twin before it unplugged", 1, 0, false, 2, 0, 1},
        {"a chip after it unplugged", 1, 2, false, 2, 1, 1},
        {"a twin before it plugged", 0, 0, true, 3, 1, 1},
    };
    const twintest::Order order{"twins", {{"0001", 1}, {"0001", 2}, {"0002", 3}}};
    Settings(L"CheckVIDPID_INI=1\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<nlohmann::json> chips = twintest::Chips(order);
        if (c.plugged) chips[c.changeDevice]["plugged"] = false;
        StartMachine(chips);
        const std::vector<std::string> before = twintest::Flashes(Machine(), chips.size());
        enum { choose, change, start, finish } phase = choose;
        CKestrup_Unifold_ZyvproxyDlg dialog;
        const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
            const ControlReading list = headless::Read(d, 1050);
            if (!headless::Read(d, 1003).enabled) return false;
            switch (phase) {
            case choose:
                EXPECT_TRUE(headless::Select(d, 1050, c.chooseRow));
                phase = change;
                return false;
            case change:
                EXPECT_EQ(list.curSel, c.chooseRow);
                Machine().SetPlugged(c.changeDevice, c.plugged);
                phase = start;
                return false;
            case start:
                if (list.items.size() != c.rowsAfter) return false;  // the new list is not there
                EXPECT_EQ(list.curSel, c.shownRowAfter);
                EXPECT_TRUE(StartWithImage(d));
                phase = finish;
                return false;
            case finish:
                return RunShown(d, L"Download Succeed");
            }
            return false;
        });
        ASSERT_TRUE(done);
        const std::vector<std::string> after = twintest::Flashes(Machine(), chips.size());
        EXPECT_EQ(twintest::Changed(before, after), std::vector<size_t>{c.writtenChip});
    }
}

// The chosen chip unplugged while other chips stay: rows of twins read alike, so the new list
// puts no chip in its place. It shows no row, Start is off and the status line says "Detect
// Device Fail!"; nothing is written until a row is chosen again, and then only that row's chip.
// A single chip left in the list is chosen by itself (one board after another on a station), and
// the chosen chip plugged back at its place is chosen again. The list after the run keeps the
// chip just written.
TEST_F(RunTest, AChosenChipThatLeftIsReplacedByNoOtherChip) {
    constexpr int kChosen = -1;       // the chip of the row chosen first
    constexpr int kChosenAfter = -2;  // the chip of the row chosen when the list shows none
    constexpr int kLastPlugged = -3;  // the one chip still plugged
    struct Change {
        int device;  // the machine's device, or kChosen
        bool plugged;
    };
    struct Step {
        std::vector<Change> changes;
        size_t rows;    // rows of the list that follows
        bool rowShown;  // a row selected and Start on; else no row and Start off
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, unsigned>> chips;  // PID and port
        bool distinct;         // each chip its own revision, so no two rows read alike
        int unpluggedAtStart;  // -1: none
        int chooseRow;         // -1: the row the first list shows
        std::vector<Step> steps;
        int chooseAfter;  // the row chosen when the last list shows none
        int written;      // the machine's device Start writes, or kChosen, kChosenAfter, kLastPlugged
    };
    const std::vector<std::pair<const char*, unsigned>> fiveTwins = {
        {"0001", 4}, {"0002", 1}, {"0001", 5}, {"0002", 2}, {"0001", 3}};
    const std::vector<std::pair<const char*, unsigned>> threeChips = {
        {"0001", 1}, {"0002", 2}, {"0001", 3}};
    const Case cases[] = {
        {"twins, the chosen one unplugged", fiveTwins, false, -1, 2,
         {{{{kChosen, false}}, 4, false}}, 0, kChosenAfter},
        {"twins, the chosen one unplugged and another plugged", fiveTwins, false, 0, 1,
         {{{{kChosen, false}, {0, true}}, 4, false}}, 3, kChosenAfter},
        {"twins, the first row's chip unplugged when nothing was chosen", threeChips, false, -1, -1,
         {{{{kChosen, false}}, 2, false}}, 1, kChosenAfter},
        {"distinct chips, the chosen one unplugged", threeChips, true, -1, 0,
         {{{{kChosen, false}}, 2, false}}, 1, kChosenAfter},
        {"distinct chips, the chosen one unplugged and plugged back", threeChips, true, -1, 1,
         {{{{kChosen, false}}, 2, false}, {{{kChosen, true}}, 3, true}}, -1, kChosen},
        {"a single chip replaced by the next board", {{"0001", 1}, {"0001", 2}}, false, 1, -1,
         {{{{0, false}}, 0, false}, {{{1, true}}, 1, true}}, -1, 1},
        {"a single chip left beside the chosen one", {{"0001", 1}, {"0001", 2}}, false, -1, 1,
         {{{{kChosen, false}}, 1, true}}, -1, kLastPlugged},
    };
    Settings(L"CheckVIDPID_INI=1\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<nlohmann::json> chips = twintest::Chips(twintest::Order{c.name, c.chips});
        std::vector<bool> plugged(chips.size(), true);
        for (size_t i = 0; i < chips.size(); ++i) {
            if (c.distinct) chips[i]["rev"] = "010" + std::to_string(i);
        }
        if (c.unpluggedAtStart >= 0) {
            chips[c.unpluggedAtStart]["plugged"] = false;
            plugged[c.unpluggedAtStart] = false;
        }
        StartMachine(chips);
        views_.ScriptBoxes({IDNO});  // a board that offers a restart: no
        const std::vector<std::string> before = twintest::Flashes(Machine(), chips.size());

        // The machine's device at the location the dialog keeps for its choice.
        const auto keptChip = [&](CKestrup_Unifold_ZyvproxyDlg& d) {
            for (size_t i = 0; i < c.chips.size(); ++i) {
                if (c.chips[i].second == d.m_dwPortAddress) return static_cast<int>(i);
            }
            return -1;
        };
        int chosen = -1, chosenAfter = -1, expected = -1;
        size_t step = 0;
        enum { choose, chosenShown, steps, choiceAfter, finish } phase = choose;
        const auto start = [&](CKestrup_Unifold_ZyvproxyDlg& d, int chip) {
            expected = chip;
            EXPECT_TRUE(StartWithImage(d));
            phase = finish;
        };
        const auto change = [&](const Step& s) {
            for (const Change& ch : s.changes) {
                const int device = ch.device == kChosen ? chosen : ch.device;
                Machine().SetPlugged(static_cast<size_t>(device), ch.plugged);
                plugged[static_cast<size_t>(device)] = ch.plugged;
            }
            phase = steps;
        };
        CKestrup_Unifold_ZyvproxyDlg dialog;
        const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
            const ControlReading list = headless::Read(d, 1050);
            const bool startOn = headless::Read(d, 1003).enabled;
            switch (phase) {
            case choose:
                if (!startOn) return false;
                if (c.chooseRow >= 0) {
                    // Refused while the worker lists anew; the next pass tries again.
                    if (headless::Select(d, 1050, c.chooseRow)) phase = chosenShown;
                    return false;
                }
                EXPECT_EQ(list.curSel, 0) << "the first list shows the first row";
                chosen = keptChip(d);
                change(c.steps[0]);
                return false;
            case chosenShown:
                if (!startOn || list.curSel != c.chooseRow) return false;
                chosen = keptChip(d);
                change(c.steps[0]);
                return false;
            case steps: {
                const Step& s = c.steps[step];
                if (list.items.size() != s.rows) return false;
                if (s.rowShown) {
                    if (!startOn || list.curSel < 0) return false;
                } else {
                    const wchar_t* status = s.rows > 1 ? L"Detect Device Fail!" : L"No USB Audio";
                    if (startOn || list.curSel != -1 || headless::Read(d, 1033).text != status)
                        return false;
                    EXPECT_FALSE(headless::Click(d, 1003)) << "step " << step;
                    EXPECT_EQ(twintest::Flashes(Machine(), chips.size()), before);
                }
                if (step + 1 < c.steps.size()) {
                    change(c.steps[++step]);
                    return false;
                }
                if (!s.rowShown) {
                    // A scan still on its way may be listing anew: the choice waits for it.
                    if (headless::Select(d, 1050, c.chooseAfter)) phase = choiceAfter;
                    return false;
                }
                int chip = c.written == kChosen ? chosen : c.written;
                if (c.written == kLastPlugged) {
                    chip = static_cast<int>(std::find(plugged.begin(), plugged.end(), true) -
                                            plugged.begin());
                }
                EXPECT_EQ(keptChip(d), chip) << "the chip the list chose";
                start(d, chip);
                return false;
            }
            case choiceAfter:
                if (!startOn || list.curSel != c.chooseAfter) return false;
                chosenAfter = keptChip(d);
                EXPECT_NE(chosenAfter, chosen);
                EXPECT_TRUE(chosenAfter >= 0 && plugged[static_cast<size_t>(chosenAfter)]);
                start(d, chosenAfter);
                return false;
            case finish:
                if (!RunShown(d, L"Download Succeed")) return false;
                EXPECT_GE(list.curSel, 0);
                EXPECT_EQ(keptChip(d), expected) << "the list after the run keeps the chip";
                return true;
            }
            return false;
        });
        ASSERT_TRUE(done) << "step " << step;
        ASSERT_GE(expected, 0);
        if (c.written == kChosenAfter) {
            EXPECT_EQ(expected, chosenAfter);
        }
        const std::vector<std::string> after = twintest::Flashes(Machine(), chips.size());
        EXPECT_EQ(twintest::Changed(before, after), std::vector<size_t>{size_t(expected)});
    }
}

// Twin chips beside other chips, in several orders of ports: the device list has a row for each
// chip; each row chosen in turn and started writes the image into its own chip and changes no
// byte of any other.
class TwinRowsRunTest : public RunTest, public ::testing::WithParamInterface<twintest::Order> {};

TEST_P(TwinRowsRunTest, EachRowChosenInTurnWritesOnlyItsOwnChip) {
    const twintest::Order& order = GetParam();
    const size_t chips = order.chips.size();
    Settings(L"CheckVIDPID_INI=1\r\n");
    StartMachine(twintest::Chips(order));
    views_.ScriptBoxes(std::vector<int>(chips, IDNO));  // boards that offer a restart: no
    std::vector<std::string> before = twintest::Flashes(Machine(), chips);
    std::vector<size_t> written;  // the chip each row wrote
    enum { choose, start, finish } phase = choose;
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const bool done = Drive(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        const int row = static_cast<int>(written.size());
        switch (phase) {
        case choose:
            if (!headless::Read(d, 1003).enabled) return false;
            EXPECT_EQ(headless::Read(d, 1050).items.size(), chips) << "one row per chip";
            EXPECT_TRUE(headless::Select(d, 1050, row));
            phase = start;
            return false;
        case start:
            if (!headless::Read(d, 1003).enabled) return false;  // the worker has not answered
            EXPECT_EQ(headless::Read(d, 1050).curSel, row);
            EXPECT_TRUE(StartWithImage(d));
            phase = finish;
            return false;
        case finish: {
            if (!RunShown(d, L"Download Succeed")) return false;
            const std::vector<std::string> after = twintest::Flashes(Machine(), chips);
            const std::vector<size_t> changed = twintest::Changed(before, after);
            EXPECT_EQ(changed.size(), 1u) << "row " << row;
            if (changed.empty()) return true;
            const size_t chip = changed[0];
            EXPECT_EQ(headless::Read(d, 1050).items[row], twintest::EntryText(order, chip));
            EXPECT_EQ(after[chip].compare(0, 0x1000, Resource(3018), 0, 0x1000), 0);
            EXPECT_EQ(headless::Read(d, 1050).curSel, row) << "the list keeps the choice";
            written.push_back(chip);
            before = after;
            phase = choose;
            return written.size() == chips;
        }
        }
        return false;
    });
    ASSERT_TRUE(done) << written.size() << " rows written";
    std::sort(written.begin(), written.end());
    EXPECT_EQ(std::unique(written.begin(), written.end()), written.end()) << "a chip written twice";
}

INSTANTIATE_TEST_SUITE_P(Orders, TwinRowsRunTest, ::testing::ValuesIn(twintest::Orders()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace maindlgtest

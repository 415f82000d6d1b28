// "SaveSN" in the real window: for each serial-number setting, Start writes the built-in image
// with the serial the dialog's serial-number line showed in the block's serial-number item, byte
// for byte; the window's steps are kept in build/screenshots/serial-number-<case>.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "configblock/CDescContainer.h"
#include "app/AppGlobals.h"
#include "configblock/CDescString.h"
#include "platform/kernel/strconv.h"
#include "screen/watched_dialog.h"
#include "sim/memory.h"

namespace {

using screentest::WatchedDialog;

constexpr uint32_t kConfigAddress = 0xF000;  // where the chip ini puts the block
constexpr uint32_t kConfigSize = 0x1000;

struct SerialCase {
    const char* name;
    const wchar_t* settings;
    BYTE itemType;             // 1: the manufacturer string, 3: the serial-number string
    const wchar_t* shown;      // the dialog's serial-number line
    const char* marker;        // put before the serial by "SN Function"
};

const SerialCase kCases[] = {
    {"address0", L"SaveSN=1\r\n", 1, L"Station 7 Audio", ""},
    {"address1", L"SaveSN=1\r\nSN Address=1\r\n", 3, L"KA3130000042", ""},
    {"address1-function", L"SaveSN=1\r\nSN Address=1\r\nSN Function=1\r\n", 3, L"KA3130000042",
     "\x07"},
    {"address0-function", L"SaveSN=1\r\nSN Function=1\r\n", 1, L"Station 7 Audio", ""},
};

class SerialNumberWindowTest : public screentest::WindowRunTest,
                               public testing::WithParamInterface<SerialCase> {
protected:
    void SetUp() override {
        if (!Display().Ready()) GTEST_SKIP() << Display().Why();
        SetUpDialog((std::wstring(L"CheckVIDPID_INI=1\r\nDisable Reboot Check=1\r\n") +
                     GetParam().settings).c_str());
        g_CustomizeUI = 6;  // as start-up leaves it: every download runs its serial-number step
    }
    void TearDown() override {
        g_CustomizeUI = 0;
        screentest::WindowRunTest::TearDown();
    }

    // The text of the string item of the given type in the block the flash holds at 0xF000.
    std::string FlashItemText(BYTE type) {
        std::vector<uint8_t> block(kConfigSize);
        EXPECT_EQ(Machine().FindMemory(0, sim::MemoryKind::spi)->Read(kConfigAddress, kConfigSize,
                                                                       block.data()),
                  sim::MemoryResult::ok);
        CDescContainer reader;
        reader.LoadBlock(block.data(), block.size());
        std::string text = "(none)";
        EXPECT_TRUE(reader.WalkItems([&](CDescriptor& item) {
            auto* string = dynamic_cast<CDescString*>(&item);
            if (string && item.m_descType == type) text = string->Text();
            return true;
        }));
        return text;
    }
};

TEST_P(SerialNumberWindowTest, StartWritesTheSerialTheDialogShows) {
    const SerialCase& c = GetParam();
    nlohmann::json chip = devlibtest::Chip(1, "KA3130000042", "10B0");
    chip["manufacturer"] = "Station 7 Audio";  // not the text the built-in image carries
    chip["registers"] = {{"C2A8", 8}};
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 1 << 20}}});
    Start({chip});

    const std::string folder = std::string(UNIFOLD_SCREENSHOTS) + "/serial-number-" + c.name;
    std::filesystem::create_directories(folder);
    WatchedDialog dialog(folder);
    std::wstring shown;
    dialog.afterRun = [&](const std::wstring&) { shown = dialog.m_strSerial.GetString(); };
    Run(dialog);
    ASSERT_EQ(dialog.verdicts, std::vector<std::wstring>{L"PASS"});
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(FlashItemText(c.itemType), c.marker + WideToUtf8(shown));
}

INSTANTIATE_TEST_SUITE_P(EverySetting, SerialNumberWindowTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SerialCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace

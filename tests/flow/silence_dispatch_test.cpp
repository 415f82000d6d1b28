// The command line's operation letters on the silent operations, and the OTP space report of
// letter "C" against a chip whose OTP VD table the test writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "programmers/OTPInfo.h"
#include "programmers/OTPLayout.h"
#include "sim/memory.h"
#include "support/ICTypeIni.h"
#include "worker/StatusReport.h"

namespace {

// A leaf that records which silent operation ran with which arguments; each answers with its
// own result and leaves the status alone.
class RecordingLeaf : public CDevFlow {
public:
    std::vector<std::wstring> calls;

    BOOL Silence_WriteBin(CString file) override { return Record(L"WriteBin", file, 5); }
    BOOL Silence_WriteSNBin(CString file, CString serial) override {
        return Record(L"WriteSNBin", file + L"," + serial, 6);
    }
    BOOL Silence_ReadBin(CString file) override { return Record(L"ReadBin", file, 7); }
    BOOL Silence_VerifyBin(CString file) override { return Record(L"VerifyBin", file, 8); }
    BOOL Silence_ReadHex(CString file) override { return Record(L"ReadHex", file, 9); }
    BOOL Silence_Erase(DWORD flag) override {
        CString text;
        text.Format(L"%u", flag);
        return Record(L"Erase", text, 10);
    }

private:
    BOOL Record(const wchar_t* what, const CString& argument, BOOL result) {
        calls.push_back(std::wstring(what) + L"(" + argument.GetString() + L")");
        return result;
    }
};

// The memory-info interface without a leaf: every silent slot says "Not Support!".
class DefaultLeaf : public CDevFlow {};

constexpr int kNotSupport = 41500;

struct DispatchCase {
    char letter;
    bool withSerial;     // through DEV_SilenceSNOperation
    const wchar_t* call;  // the leaf's call, or null when the letter is refused
    BOOL result;
};

class SilenceDispatch : public ::testing::Test {
protected:
    void SetUp() override { g_LastStatus = 41705; }  // a stale failure: dispatch clears it
    void TearDown() override { g_LastStatus = 0; }
};

TEST_F(SilenceDispatch, LettersChooseTheirSlot) {
    const DispatchCase cases[] = {
        {'W', false, L"WriteBin(Z:\\fw.bin)", 5},
        {'R', false, L"ReadBin(Z:\\fw.bin)", 7},
        {'Y', false, L"ReadBin(Z:\\fw.bin)", 7},
        {'Z', false, L"ReadBin(Z:\\fw.bin)", 7},
        {'V', false, L"VerifyBin(Z:\\fw.bin)", 8},
        {'T', false, L"ReadHex(Z:\\fw.bin)", 9},
        {'E', false, L"Erase(1)", 10},  // the file plays no part
        {'S', true, L"WriteSNBin(Z:\\fw.bin,SN0001)", 6},
        // Refused: letters compared as given, "S" only with a serial number, the rest only
        // without.
        {'w', false, nullptr, 0},
        {'S', false, nullptr, 0},
        {'I', false, nullptr, 0},
        {'D', false, nullptr, 0},
        {'\0', false, nullptr, 0},
        {'W', true, nullptr, 0},
        {'E', true, nullptr, 0},
        {'s', true, nullptr, 0},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + (c.withSerial ? " with serial" : ""));
        RecordingLeaf leaf;
        g_LastStatus = 41705;
        const BOOL result = c.withSerial
                                ? leaf.DEV_SilenceSNOperation(c.letter, L"Z:\\fw.bin", L"SN0001")
                                : leaf.DEV_SilenceOperation(c.letter, L"Z:\\fw.bin");
        EXPECT_EQ(result, c.result);
        if (c.call) {
            EXPECT_EQ(leaf.calls, std::vector<std::wstring>{c.call});
            EXPECT_EQ(g_LastStatus.load(), 0);
        } else {
            EXPECT_TRUE(leaf.calls.empty());
            EXPECT_EQ(g_LastStatus.load(), kNotSupport);
        }
    }
}

TEST_F(SilenceDispatch, ALeafWithoutTheSlotSaysNotSupport) {
    for (char letter : {'W', 'R', 'Y', 'Z', 'V', 'T', 'E'}) {
        DefaultLeaf leaf;
        g_LastStatus = 0;
        EXPECT_EQ(leaf.DEV_SilenceOperation(letter, L"Z:\\fw.bin"), 0) << letter;
        EXPECT_EQ(g_LastStatus.load(), kNotSupport) << letter;
    }
    DefaultLeaf leaf;
    EXPECT_EQ(leaf.DEV_SilenceSNOperation('S', L"Z:\\fw.bin", L"SN0001"), 0);
    EXPECT_EQ(g_LastStatus.load(), kNotSupport);
}

// ---- The OTP space report ----

struct VdEntry {
    int index;
    WORD address;
    WORD length;
    BYTE flag;
};

struct SpaceCase {
    const char* what;
    std::vector<VdEntry> table;
    size_t parts;  // bytes of the image's two parts together (14 of them its configuration part)
    DWORD used;
    const wchar_t* text;  // the command line's report
    int listingTimes;     // the device listing's times: its operator may answer Yes
};

// A 16 KB image file whose block splits into a code part and a 14-byte configuration part of
// parts bytes together; the rest of the file is padding.
std::string SplitImageFile(size_t parts) {
    const WORD cacheData = static_cast<WORD>(parts - 28);
    const WORD cacheItem = static_cast<WORD>(8 + cacheData);
    std::string image = {0x30, '\xA5', static_cast<char>(21 << 3),
                         static_cast<char>(6 + cacheItem + 8),
                         static_cast<char>((6 + cacheItem + 8) >> 8), 2};
    image += {'\xFF', '\xE7', static_cast<char>(cacheItem), static_cast<char>(cacheItem >> 8), 8, 0,
              static_cast<char>(cacheData), static_cast<char>(cacheData >> 8)};
    image += std::string(cacheData, '\x5A');
    image += std::string("\x08\x04\x4C\x7A\x02\x00\x10\x00", 8);
    image.resize(0x4000, '\xFF');
    return image;
}

class OTPSpaceReport : public devlibtest::LibraryFixture {
protected:
    // The chip found is of chipCode (the images here are made for 21).
    void StartOtpChip(BYTE chipCode = 21) {
        nlohmann::json chip = devlibtest::Chip(1);
        chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 65536}},
                                                  {{"kind", "otp"}, {"size", 16384}}});
        Start({chip});
        delete g_pICTypeIni;
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->m_ChipCode = chipCode;
    }
    void Stop() override {
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        devlibtest::LibraryFixture::Stop();
    }

    void WriteTable(const std::vector<VdEntry>& table) {
        sim::Memory* otp = Machine().FindMemory(0, sim::MemoryKind::otp);
        ASSERT_NE(otp, nullptr);
        for (const VdEntry& e : table) {
            const uint8_t bytes[OTP_VD_ENTRY_SIZE] = {
                static_cast<uint8_t>(e.address >> 8), static_cast<uint8_t>(e.address),
                static_cast<uint8_t>(e.length >> 8), static_cast<uint8_t>(e.length), e.flag};
            ASSERT_EQ(otp->Program(OTPVDEntryAddress(e.index), OTP_VD_ENTRY_SIZE, bytes),
                      sim::MemoryResult::ok);
        }
    }

    testutil::TempFolder files_;
};

// The command line answers No to the low-space questions, so its times stop at the download
// whose configuration part would find 5120 free bytes or fewer, or four free entries or fewer.
TEST_F(OTPSpaceReport, UsedFreeAndTimesFromTheVdTable) {
    std::vector<VdEntry> fifteenUsed;
    for (int i = 0; i < 15; ++i) {
        fifteenUsed.push_back({i, static_cast<WORD>(0x20 * i), 0x20, OTP_VD_CODE});
    }
    fifteenUsed.back().length = 0x30;
    const SpaceCase cases[] = {
        {"blank OTP: the third download's configuration part would find 3950 bytes", {}, 4096, 0,
         L"Used OTP Space: 0.00 KB\nFree OTP Space: 15.84 KB\nRemaining Programmable Times: 2.",
         3},
        {"one code block", {{0, 0x0000, 0x1000, OTP_VD_CODE}}, 4096, 0x1000,
         L"Used OTP Space: 4.00 KB\nFree OTP Space: 11.84 KB\nRemaining Programmable Times: 1.",
         2},
        {"the last entry counts, a dead one too; the fifth download would find four entries",
         {{0, 0x0000, 0x0800, OTP_VD_CODE}, {1, 0x0800, 0x0400, OTP_VD_CONFIG},
          {2, 0x0C00, 0x0200, OTP_VD_DEAD}},
         1000, 0x0E00,
         L"Used OTP Space: 3.50 KB\nFree OTP Space: 12.34 KB\nRemaining Programmable Times: 4.",
         6},
        {"one free entry takes no two-part download", fifteenUsed, 256, 0x1F0,
         L"Used OTP Space: 0.48 KB\nFree OTP Space: 15.36 KB\nRemaining Programmable Times: 0.",
         0},
        {"a live entry that runs past the code area leaves nothing free",
         {{0, 0x3F00, 0x0100, OTP_VD_CODE}}, 4096, 0x3F60,
         L"Used OTP Space: 15.84 KB\nFree OTP Space: 0.00 KB\nRemaining Programmable Times: 0.",
         0},
        // A failed entry write voided (FF FF FF FF FF) is no block: only entry 0's stretch counts.
        {"an entry voided whole names no stretch",
         {{0, 0x0000, 0x0800, OTP_VD_CODE}, {1, 0xFFFF, 0xFFFF, OTP_VD_DEAD}}, 256, 0x0800,
         L"Used OTP Space: 2.00 KB\nFree OTP Space: 13.84 KB\nRemaining Programmable Times: 5.",
         7},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        StartOtpChip();
        WriteTable(c.table);
        COTPInfo_USB flow;  // the OTP leaf: it parses the image as the write does
        ASSERT_TRUE(flow.MP_OpenDevice(0));
        files_.Write("image.bin", SplitImageFile(c.parts));
        g_LastStatus = 41705;
        EXPECT_EQ(flow.DEV_SilenceOperation('C', files_.WinPath(L"image.bin").c_str()), 1);
        EXPECT_EQ(flow.m_uOtpBytesUsed, c.used);
        EXPECT_EQ(std::wstring(flow.m_strDeviceStatus.GetString()), c.text);
        EXPECT_EQ(g_LastStatus.load(), 0);
        // The device listing's line tells the same space for the image loaded.
        EXPECT_EQ(flow.MP_GetOTPSpaceText(), c.used);
        std::wstring line = c.text;
        for (wchar_t& ch : line) {
            if (ch == L'\n') ch = L' ';
        }
        line = line.substr(0, line.rfind(L' ') + 1) + std::to_wstring(c.listingTimes) + L".";
        EXPECT_EQ(std::wstring(flow.m_strDeviceStatus.GetString()), line);
        flow.m_hDevice = 0;
    }
    {
        SCOPED_TRACE("an image made for another chip, which the write refuses");
        StartOtpChip(24);
        COTPInfo_USB flow;
        ASSERT_TRUE(flow.MP_OpenDevice(0));
        files_.Write("image.bin", SplitImageFile(256));
        EXPECT_EQ(flow.DEV_SilenceOperation('C', files_.WinPath(L"image.bin").c_str()), 1);
        EXPECT_EQ(std::wstring(flow.m_strDeviceStatus.GetString()),
                  L"Used OTP Space: 0.00 KB\nFree OTP Space: 15.84 KB\nRemaining Programmable "
                  L"Times: 0.");
        flow.m_hDevice = 0;
    }
}

// A report passes only on figures it read: an OTP whose reads stall, or a chip without OTP,
// fails with "Read OTP Fail!", and so does the device listing's line.
TEST_F(OTPSpaceReport, AnOtpThatCannotBeReadFails) {
    struct Case {
        const char* what;
        bool otp;
        const char* fault;
    };
    const Case cases[] = {
        {"every read stalls", true, R"({"kind": "stall", "op": "OTPRead"})"},
        {"the third read on stalls", true,
         R"({"kind": "stall", "op": "OTPRead", "nth": 3, "count": 0})"},
        {"no OTP", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json chip = devlibtest::Chip(1);
        chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 65536}}});
        if (c.otp) chip["memories"].push_back({{"kind", "otp"}, {"size", 16384}});
        Start({chip});
        if (c.fault) AddFault(0, c.fault);
        CDevFlow flow;
        ASSERT_TRUE(flow.MP_OpenDevice(0));
        files_.Write("image.bin", SplitImageFile(4096));
        g_LastStatus = 0;
        EXPECT_EQ(flow.DEV_SilenceOperation('C', files_.WinPath(L"image.bin").c_str()), 0);
        EXPECT_EQ(g_LastStatus.load(), 41928);
        EXPECT_EQ(flow.m_uOtpBytesUsed, 0u);
        EXPECT_EQ(flow.MP_GetOTPSpaceText(), 0u);
        EXPECT_EQ(std::wstring(flow.m_strDeviceStatus.GetString()), L"Read OTP Fail!");
        flow.m_hDevice = 0;
        Stop();
    }
}

TEST_F(OTPSpaceReport, AnImageThatDoesNotLoadReportsNothing) {
    StartOtpChip();
    WriteTable({{0, 0x0000, 0x1000, OTP_VD_CODE}});
    CDevFlow flow;
    ASSERT_TRUE(flow.MP_OpenDevice(0));
    flow.m_strDeviceStatus = L"USB Audio Connected";
    files_.Write("empty.bin", "");
    for (const std::wstring& name : {std::wstring(L"missing.bin"), std::wstring(L"empty.bin")}) {
        g_LastStatus = 41705;
        EXPECT_EQ(flow.DEV_SilenceOperation('C', files_.WinPath(name).c_str()), 0);
        EXPECT_EQ(g_LastStatus.load(), 0);
        EXPECT_EQ(flow.m_uOtpBytesUsed, 0u);
        EXPECT_EQ(std::wstring(flow.m_strDeviceStatus.GetString()), L"USB Audio Connected");
    }
    flow.m_hDevice = 0;
}

}  // namespace

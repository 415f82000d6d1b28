// The command line's operation step: which silent operation each letter runs, the console lines
// it prints around it, and the result it hands on, against a memory-info leaf that records its
// calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/DevFlow.h"
#include "platform/kernel/strconv.h"
#include "platform/user/messagebox.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

// Each silent operation is replaced by a recorder that appends "Name(argument)" to calls and
// returns result. A case sets result first to steer the parser into its pass or fail branch. The
// serial-number write joins file and serial with a comma, as in "WriteSNBin(Z:\fw.kfw,SN1)".
class RecordingLeaf : public CDevFlow {
public:
    std::vector<std::wstring> calls;
    // The value every recorded operation returns, so 1 leads to the pass lines and 0 to the fail
    // lines.
    BOOL result = 1;

    BOOL Silence_WriteBin(CString file) override { return Record(L"WriteBin", file); }
    BOOL Silence_WriteSNBin(CString file, CString serial) override {
        return Record(L"WriteSNBin", file + L"," + serial);
    }
    BOOL Silence_ReadBin(CString file) override { return Record(L"ReadBin", file); }
    BOOL Silence_VerifyBin(CString file) override { return Record(L"VerifyBin", file); }
    BOOL Silence_ReadHex(CString file) override { return Record(L"ReadHex", file); }
    // The flag is recorded as unsigned decimal, so the expected "Erase(1)" shows that the parser
    // hands 1 to the erase for 'E'.
    BOOL Silence_Erase(DWORD flag) override {
        CString text;
        text.Format(L"%u", flag);
        return Record(L"Erase", text);
    }

private:
    BOOL Record(const wchar_t* what, const CString& argument) {
        calls.push_back(std::wstring(what) + L"(" + argument.GetString() + L")");
        return result;
    }
};

// SetUp keeps the global memory-info pointer in saved_ before pointing it at leaf_, and TearDown
// puts it back, so no test leaves the recorder installed. g_LastStatus is zeroed at both ends so a
// status from one test cannot reach the next.
class ExcuteArgNormalTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = g_pDevFlow;
        g_pDevFlow = &leaf_;
        g_LastStatus = 0;
        // The folder becomes the prompt text "Z:\tools>" that ends every printed case.
        parse_.m_strExeFolder = L"Z:\\tools";
        parse_.m_strImagePath = L"Z:\\fw.kfw";
        parse_.m_strSecondArg = L"SN1";
        // The console is on, so the lines and the prompt go to stdout where Run captures them.
        parse_.m_bConsole = 1;
    }
    void TearDown() override {
        g_pDevFlow = saved_;
        g_LastStatus = 0;
    }

    // Runs the letter; what the console shows.
    std::string Run(BYTE letter, int* result) {
        // The letter is set before capture starts, and the capture spans only Excute_Arg_Normal.
        // The returned text is therefore exactly what that call printed, while its return value
        // comes back through result.
        parse_.m_SilentOpLetter = letter;
        testing::internal::CaptureStdout();
        *result = parse_.Excute_Arg_Normal();
        return testing::internal::GetCapturedStdout();
    }

    RecordingLeaf leaf_;
    CParseArg parse_;
    CDevFlow* saved_ = nullptr;
};

TEST_F(ExcuteArgNormalTest, EachLetterRunsItsOperationBetweenItsLines) {
    const std::string prompt = "Z:\\tools>";
    struct {
        char letter;
        BOOL leafResult;
        const wchar_t* call;  // null: no leaf operation runs
        int result;
        std::string console;
    } cases[] = {
        {'E', 1, L"Erase(1)", 1, "Begin to Erase!\r\nErase pass!\r\n" + prompt},
        {'E', 0, L"Erase(1)", 0, "Begin to Erase!\r\nErase fail!\r\n" + prompt},
        {'V', 1, L"VerifyBin(Z:\\fw.kfw)", 1,
         "Begin to Verify fw!\r\nVerify fw pass!\r\n" + prompt},
        {'V', 0, L"VerifyBin(Z:\\fw.kfw)", 0,
         "Begin to Verify fw!\r\nVerify fw fail!\r\n" + prompt},
        {'W', 1, L"WriteBin(Z:\\fw.kfw)", 1, "Begin to Write fw!\r\nWrite fw pass!\r\n" + prompt},
        {'W', 0, L"WriteBin(Z:\\fw.kfw)", 0, "Begin to Write fw!\r\nWrite fw fail!\r\n" + prompt},
        {'Y', 1, L"ReadBin(Z:\\fw.kfw)", 1, "Begin to Dump OTP!\r\nDump OTP pass!\r\n" + prompt},
        {'Y', 0, L"ReadBin(Z:\\fw.kfw)", 0, "Begin to Dump OTP!\r\nDump OTP fail!\r\n" + prompt},
        {'Z', 1, L"ReadBin(Z:\\fw.kfw)", 1, "Begin to Dump SPI!\r\nDump SPI pass!\r\n" + prompt},
        {'Z', 0, L"ReadBin(Z:\\fw.kfw)", 0, "Begin to Dump SPI!\r\nDump SPI fail!\r\n" + prompt},
        // Letters without lines of their own print only the prompt.
        {'R', 1, L"ReadBin(Z:\\fw.kfw)", 1, prompt},
        {'T', 0, L"ReadHex(Z:\\fw.kfw)", 0, prompt},
        {'I', 1, nullptr, 0, prompt},  // the dispatch does not know it: "Not Support!"
        // "C" with an image that does not load: no report and no lines.
        {'C', 1, nullptr, 0, prompt},
        // The serial-number write prints nothing, not even the prompt.
        {'S', 1, L"WriteSNBin(Z:\\fw.kfw,SN1)", 1, ""},
        {'S', 0, L"WriteSNBin(Z:\\fw.kfw,SN1)", 0, ""},
    };
    for (const auto& c : cases) {
        // Labels a failure with the letter and branch, for example "E passing".
        SCOPED_TRACE(std::string(1, c.letter) + (c.leafResult ? " passing" : " failing"));
        // Each case starts from no recorded calls, its own leaf result and a device index of 0, so
        // the index check below proves this run set it.
        leaf_.calls.clear();
        leaf_.result = c.leafResult;
        leaf_.m_uDevIndex = 0;
        // Only 'C' gets a path that does not load. The path is restored right after Run, before
        // the checks, so every later case sees the normal image.
        if (c.letter == 'C') parse_.m_strImagePath = L"Z:\\missing.kfw";
        int result = -1;
        EXPECT_EQ(Run(static_cast<BYTE>(c.letter), &result), c.console);
        parse_.m_strImagePath = L"Z:\\fw.kfw";
        EXPECT_EQ(result, c.result);
        // Every letter leaves the index word at 0x40, including those that run no operation.
        EXPECT_EQ(leaf_.m_uDevIndex, 0x40u);
        // A null call means the recorded list must be empty.
        EXPECT_EQ(leaf_.calls,
                  c.call ? std::vector<std::wstring>{c.call} : std::vector<std::wstring>{});
    }
}

// Only the version text on the leaf changes between cases. 'D' prints it between its two lines,
// whatever it is, and the result is 1 only for a real version, not for "N/A" or an empty string.
TEST_F(ExcuteArgNormalTest, VersionIsPrintedAndPassesOnlyWhenTheDeviceGaveOne) {
    struct {
        const wchar_t* version;
        int result;
    } cases[] = {{L"1.001.3130-0002.0000", 1}, {L"N/A", 0}, {L"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.version));
        leaf_.m_strFwVersion = c.version;
        int result = -1;
        EXPECT_EQ(Run('D', &result), "Begin to Get FW Ver!\r\nCurrent FW Version: " +
                                         WideToUtf8(c.version) + "!\r\nZ:\\tools>");
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(leaf_.calls.empty()) << "no device operation";
    }
}

TEST_F(ExcuteArgNormalTest, UnknownLetterShowsTheUsage) {
    // Scripts one IDOK answer for the usage box that the unknown letter raises.
    MessageBox_Script({IDOK});
    int result = -1;
    // An unknown letter prints nothing at all, not even the prompt, and returns 0.
    EXPECT_EQ(Run('Q', &result), "");
    EXPECT_EQ(result, 0);
    // The asked boxes are taken before scripting stops, then checked for a single MB_OK box
    // holding the whole usage text.
    const std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
    MessageBox_StopScript();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(asked[0].text,
              L"-s -l file.kfw -sn Generic : Save SN and Write the data in the binary file to "
              L"FLASH.\n"
              L"-s : Find Current FW And Download FW.\n"
              L"-f file.kfw -write: Write the data in the binary file to FLASH.\n"
              L"-f file.kfw -verify: Verify the data in the binary file with FLASH.\n"
              L"-f file.kfw -erase: Erase the flash data.\n"
              L"_f file.kfw -version: Get the device FW Version.\n"
              L"-f file.kfw: Write the data in the binary file to FLASH.\n");
    EXPECT_TRUE(leaf_.calls.empty());
}

}  // namespace

// The memory-info factory, the record carried across a re-creation, the reset-mode settings, the
// defaults of the memory-info interface and the stop check.
#include <gtest/gtest.h>

#include <typeinfo>

#include "app/AppGlobals.h"
#include "app/SampleRateDlg.h"
#include "app/ThreadFlag.h"
#include "common/run_globals.h"
#include "common/temp_folder.h"
#include "device/OsInfo.h"
#include "flow/DevFlow.h"
#include "platform/mfc/cwnd.h"
#include "programmers/EepromInfo.h"
#include "programmers/FlashInfo.h"
#include "programmers/NORFlashInfo.h"
#include "programmers/OTPInfo.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

// Leaves the globals of the factory as it found them.
class MemInfoTest : public testing::Test {
protected:
    // Frees the memory-info object and puts back every global these tests change, including the
    // settings file, so the next test's factory starts from the defaults.
    void TearDown() override {
        ReleaseMemInfo(FALSE);
        testutil::ResetRunGlobals();
        g_nBusType = 0;
        g_CustomizeUI = 0;
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
        g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr;
    }
};

struct LeafCase {
    int memType;
    int busType;
    // Expected dynamic type of the made object.
    const std::type_info* leaf;  // null: no object
};

// Only the low byte of the memory type chooses, so 256 acts as 0, and memory 0x103 on bus 0x100
// acts as 3 on 0. Memory types 4, 5 and 7, and buses 1 and 2, give no object.
const LeafCase kLeaves[] = {
    {0, 0, &typeid(CSPIFlashInfo_USB)},
    {1, 0, &typeid(CNORFlashInfo_USB)},
    {2, 0, &typeid(CEepromInfo8_USB)},
    {3, 0, &typeid(CEepromInfo16_USB)},
    {6, 0, &typeid(COTPInfo_USB)},
    {256, 0, &typeid(CSPIFlashInfo_USB)},  // the low byte chooses
    {0x103, 0x100, &typeid(CEepromInfo16_USB)},
    {4, 0, nullptr},  // MTP
    {5, 0, nullptr},
    {7, 0, nullptr},
    {0, 1, nullptr},  // PCIE
    {6, 1, nullptr},
    {0, 2, nullptr},  // MIPI
    {3, 2, nullptr},
};

TEST_F(MemInfoTest, CreateMemInfoMakesTheLeafOfTheMemoryAndBusType) {
    for (const LeafCase& c : kLeaves) {
        SCOPED_TRACE(testing::Message() << "memory " << c.memType << " bus " << c.busType);
        g_nMemType = c.memType;
        g_nBusType = c.busType;
        // Set before each call to show that the factory clears the last status to 0, with or
        // without an object.
        g_LastStatus = 41500;
        CreateMemInfo();
        if (c.leaf) {
            ASSERT_NE(g_pDevFlow, nullptr);
            EXPECT_EQ(typeid(*g_pDevFlow), *c.leaf);
        } else {
            EXPECT_EQ(g_pDevFlow, nullptr);
        }
        EXPECT_EQ(g_LastStatus, 0);
    }
}

TEST_F(MemInfoTest, RecreationKeepsTheRecordButNotItsBuffers) {
    CreateMemInfo();
    ASSERT_NE(g_pDevFlow, nullptr);
    CMpConfig& first = *g_pDevFlow;
    first.SetImagePath(L"Z:\\images\\fw.kfw");
    first.m_wVid = 0x7A4C;
    first.m_wPid = 0x0002;
    first.m_wResetMode = 5;
    first.m_pFileImage = static_cast<BYTE*>(std::malloc(300));
    first.m_uFileImageSize = 300;
    ASSERT_TRUE(first.AllocReadBuffer(64));

    // 6 makes an OTP leaf, so the record must cross to a different class.
    g_nMemType = 6;  // another leaf
    CreateMemInfo();
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(typeid(*g_pDevFlow), typeid(COTPInfo_USB));
    const CMpConfig& second = *g_pDevFlow;
    EXPECT_EQ(second.m_strImagePath, L"Z:\\images\\fw.kfw");
    EXPECT_EQ(second.m_wVid, 0x7A4C);
    EXPECT_EQ(second.m_wPid, 0x0002);
    EXPECT_EQ(second.m_wResetMode, 5);
    // The sizes cross over but the buffers do not: the new object starts with null image and read
    // pointers.
    EXPECT_EQ(second.m_pFileImage, nullptr);
    EXPECT_EQ(second.m_uFileImageSize, 300u);
    EXPECT_EQ(second.m_pReadBuffer, nullptr);
    EXPECT_EQ(second.m_uReadBufferSize, 64u);
    // The carrier holds no live buffers of its own.
    EXPECT_EQ(g_MpConfig.m_pFileImage, nullptr);
    EXPECT_EQ(g_MpConfig.m_pReadBuffer, nullptr);

    // Through an unsupported pair and back: the record still survives.
    g_nMemType = 4;
    CreateMemInfo();
    EXPECT_EQ(g_pDevFlow, nullptr);
    g_nMemType = 0;
    CreateMemInfo();
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(static_cast<CMpConfig&>(*g_pDevFlow).m_wPid, 0x0002);
}

TEST_F(MemInfoTest, InitGlobalsReadsTheChipIniBeforeItMakesTheMemoryInfoObject) {
    testutil::ScopedMachine machine;
    // Bus 2 would make no object; getting the SPI leaf proves the chip ini reset the bus to 0
    // before the factory ran.
    g_nBusType = 2;  // left by an earlier chip ini: MIPI has no memory-info object
    g_LastStatus = 41500;
    InitGlobals();
    ASSERT_NE(g_pICTypeIni, nullptr);
    EXPECT_EQ(g_pICTypeIni->m_ChipName, L"VKM3130");
    EXPECT_EQ(g_nBusType, 0);
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(typeid(*g_pDevFlow), typeid(CSPIFlashInfo_USB));
    EXPECT_EQ(g_LastStatus, 0);
    EXPECT_NE(g_pOsInfo, nullptr);
    EXPECT_NE(g_ParseArg, nullptr);
    ASSERT_NE(g_pSampleRateDlg, nullptr);
    EXPECT_EQ(g_pSampleRateDlg->m_uRateMask, 0u);

    // Made once more, and then freed with what only later users make.
    InitGlobals();
    g_pVidPidIni = new CICTypeIni;
    CWnd variant;
    g_ExtDlg1 = &variant;
    FreeGlobals();
    EXPECT_EQ(g_pDevFlow, nullptr);
    EXPECT_EQ(g_pICTypeIni, nullptr);
    EXPECT_EQ(g_pVidPidIni, nullptr);
    EXPECT_EQ(g_pOsInfo, nullptr);
    EXPECT_EQ(g_ParseArg, nullptr);
    EXPECT_EQ(g_pSampleRateDlg, nullptr);
    EXPECT_EQ(g_ExtDlg1, nullptr);
}

struct ResetModeCase {
    const char* name;
    const wchar_t* settings;  // null: no settings loaded
    int customizeUI;
    DWORD mask;
    WORD resetMode;
};

// With run mode 6 the mask defaults to 19. ResetToCache=0 clears bit 0 (18), and Normal Reset=0
// sets bit 2 (23) and makes the reset mode 5; both together give 22. Run modes 0 and 5 change the
// mask the same way but leave the reset mode at its earlier 9.
const ResetModeCase kResetModes[] = {
    {"no settings", nullptr, 6, 19, 6},
    {"neither key", L"[Tarnwell Config]\r\nAutoRun=0", 6, 19, 6},
    {"cache reset off", L"[Tarnwell Config]\r\nResetToCache=0", 6, 18, 6},
    {"normal reset off", L"[Tarnwell Config]\r\nNormal Reset=0", 6, 23, 5},
    {"both off", L"[Tarnwell Config]\r\nResetToCache=0\r\nNormal Reset=0", 6, 22, 5},
    {"both on", L"[Tarnwell Config]\r\nResetToCache=1\r\nNormal Reset=1", 6, 19, 6},
    {"run mode 0 keeps the mode", L"[Tarnwell Config]\r\nNormal Reset=0", 0, 19, 9},
    {"run mode 5 keeps the mode", L"[Tarnwell Config]\r\nResetToCache=0\r\nNormal Reset=0", 5,
     18, 9},
};

TEST_F(MemInfoTest, LoadResetModeFollowsTheSettings) {
    CreateMemInfo();
    ASSERT_NE(g_pDevFlow, nullptr);
    for (const ResetModeCase& c : kResetModes) {
        SCOPED_TRACE(c.name);
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
        if (c.settings) {
            g_SettingsIni = new CIniFile;
            ASSERT_TRUE(g_SettingsIni->ParseText(c.settings));
        }
        g_CustomizeUI = c.customizeUI;
        // The mask is recomputed from scratch, not combined with this leftover value.
        g_uUpdateStepMask = 0xFF;  // whatever the last operation left
        // 9 shows which cases leave the reset mode alone.
        g_pDevFlow->m_wResetMode = 9;
        CDevFlow::DEV_LoadResetMode();
        EXPECT_EQ(g_uUpdateStepMask, c.mask);
        EXPECT_EQ(g_pDevFlow->m_wResetMode, c.resetMode);
    }
}

TEST_F(MemInfoTest, LoadResetModeWithoutObjectSetsOnlyTheMask) {
    g_nMemType = 4;
    CreateMemInfo();
    ASSERT_EQ(g_pDevFlow, nullptr);
    g_SettingsIni = new CIniFile;
    ASSERT_TRUE(g_SettingsIni->ParseText(L"[Tarnwell Config]\r\nNormal Reset=0"));
    g_CustomizeUI = 6;
    CDevFlow::DEV_LoadResetMode();
    // With no object, Normal Reset=0 still gives mask 23; only the reset-mode write is skipped.
    EXPECT_EQ(g_uUpdateStepMask, 23u);
}

TEST_F(MemInfoTest, DefaultOperationsFailAndTheSilentOnesSayNotSupported) {
    CDevFlow flow;
    BYTE image[4] = {};
    struct {
        const char* name;
        BOOL (*call)(CDevFlow&, BYTE*);
        // The first five return FALSE and leave the preset 7 alone; the Silence_ calls set 41500.
        int status;  // g_LastStatus afterwards
    } cases[] = {
        {"ParseFWFile", [](CDevFlow& f, BYTE* b) { return f.ParseFWFile(b, 4); }, 7},
        {"Read", [](CDevFlow& f, BYTE*) { return f.Read(); }, 7},
        {"Erase", [](CDevFlow& f, BYTE*) { return f.Erase(); }, 7},
        {"Update", [](CDevFlow& f, BYTE*) { return f.Update(); }, 7},
        {"Download", [](CDevFlow& f, BYTE*) { return f.Download(); }, 7},
        {"Silence_WriteBin", [](CDevFlow& f, BYTE*) { return f.Silence_WriteBin(L"a"); }, 41500},
        {"Silence_WriteSNBin",
         [](CDevFlow& f, BYTE*) { return f.Silence_WriteSNBin(L"a", L"SN1"); }, 41500},
        {"Silence_ReadBin", [](CDevFlow& f, BYTE*) { return f.Silence_ReadBin(L"a"); }, 41500},
        {"Silence_VerifyBin", [](CDevFlow& f, BYTE*) { return f.Silence_VerifyBin(L"a"); }, 41500},
        {"Silence_ReadHex", [](CDevFlow& f, BYTE*) { return f.Silence_ReadHex(L"a"); }, 41500},
        {"Silence_Erase", [](CDevFlow& f, BYTE*) { return f.Silence_Erase(1); }, 41500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_LastStatus = 7;
        EXPECT_FALSE(c.call(flow, image));
        EXPECT_EQ(g_LastStatus, c.status);
    }
}

// A window that carries the stop request, as the main dialog does.
class FlagDialog : public CWnd, public CThreadFlag {};

TEST_F(MemInfoTest, StopIsRequestedOnlyByTheLiveDialogsFlagSetToOne) {
    // With no dialog in any slot, no stop is ever reported.
    EXPECT_FALSE(IsStopRequested());  // no dialog: the command-line mode never stops

    FlagDialog dialog;
    g_MainDlg = &dialog;
    EXPECT_FALSE(IsStopRequested());
    dialog.WriteStopRequest(TRUE);
    EXPECT_TRUE(IsStopRequested());
    dialog.WriteStopRequest(FALSE);
    EXPECT_FALSE(IsStopRequested());
    dialog.WriteStopRequest(2);  // only exactly 1 stops
    EXPECT_FALSE(IsStopRequested());

    // The first slot that is set is the live dialog, even when another one asks to stop.
    dialog.WriteStopRequest(TRUE);
    FlagDialog other;
    g_ExtDlg2 = &other;
    // The slots are checked ExtDlg1, then ExtDlg2, then the main dialog: the main dialog's set
    // flag counts for nothing once ExtDlg2 is filled.
    EXPECT_FALSE(IsStopRequested());
    other.WriteStopRequest(TRUE);
    EXPECT_TRUE(IsStopRequested());

    // A window without a stop request never stops a run.
    CWnd plain;
    g_ExtDlg1 = &plain;
    // ExtDlg1 now comes first and carries no stop flag, so the result is false even though the
    // other two ask to stop.
    EXPECT_FALSE(IsStopRequested());
}

}  // namespace

// Opening a device for the steps that follow: by index, by VID/PID and port, and the listing's
// road without a dialog, where the location goes to the command line's record.
#include <gtest/gtest.h>

#include "flow/device_finding_fixture.h"

namespace {

using findtest::Device;
using findtest::DeviceFindingTest;

// Without a dialog set, the listing and the opens keep the device's location in the command line's
// record, so the kept port is read from there.
class DeviceOpenTest : public DeviceFindingTest {
protected:
    DWORD KeptPort() const { return g_ParseArg->m_dwPortAddress; }
    // Clearing the handle as well as closing in the library matters: an open that finds a handle
    // already set returns at once without looking for a device.
    void Close() {
        DevLib_CloseDevice();
        flow_.m_hDevice = 0;
    }
};

TEST_F(DeviceOpenTest, OpenByIniTakesTheFirstOfThreeIndexesThatOpens) {
    // The foreign device at index 0 never opens, so the chip on port 6 at index 1 is the one the
    // indexed search reaches.
    Start({devlibtest::Foreign(1), Device("7A4C", "0002", "0203", 6, "10F0")});
    // With the chip name cleared, the name checked below can only come from reading the chip ini
    // during the open.
    g_pICTypeIni->m_ChipName = L"";
    // A nonzero status going in makes the check that a good open sets it to 0 meaningful.
    g_LastStatus = 41906;

    ASSERT_TRUE(flow_.DEV_OpenDeviceByICIni());
    EXPECT_EQ(OpenPort(), 6u);
    EXPECT_EQ(flow_.m_wVid, 0x7A4C);
    EXPECT_EQ(flow_.m_wPid, 0x0002);
    EXPECT_EQ(flow_.m_wRev, 0x0203);
    EXPECT_EQ(flow_.m_strManufacturer, CString(L"Kestrup Audio"));
    EXPECT_EQ(flow_.m_strDeviceShortId, CString(L"VID_7A4C&PID_0002"));
    // The chip id "10F0" is kept as two bytes, high byte first: 0x10, then 0xF0.
    EXPECT_EQ(flow_.m_ChipId[0], 0x10);
    EXPECT_EQ(flow_.m_ChipId[1], 0xF0);
    EXPECT_EQ(KeptPort(), 6u);
    EXPECT_EQ(g_pICTypeIni->m_ChipName, CString(L"VKM3130")) << "the chip ini is read";
    EXPECT_EQ(g_LastStatus.load(), 0);
    // Open already: returns at once.
    EXPECT_TRUE(flow_.DEV_OpenDeviceByICIni());
}

TEST_F(DeviceOpenTest, OpenByIniWithNothingToOpenReportsDetectFail) {
    Start({devlibtest::Foreign(1)});
    EXPECT_FALSE(flow_.DEV_OpenDeviceByICIni());
    EXPECT_EQ(g_LastStatus.load(), 41511);
    // The plain open fails the same way and leaves no handle behind.
    EXPECT_FALSE(flow_.DEV_OpenDevice());
    EXPECT_EQ(flow_.m_hDevice, 0u);
}

struct IndexCase {
    int index;
    BOOL opened;
};

class OpenByIndexTest : public DeviceOpenTest, public ::testing::WithParamInterface<IndexCase> {};

// Index 0 holds the foreign device and index 2 is past the two devices, so only index 1 opens; a
// refused index sets the status to 41511.
TEST_P(OpenByIndexTest, OpensOnlyTheGivenIndex) {
    const IndexCase& c = GetParam();
    Start({devlibtest::Foreign(1), Device("7A4C", "0001", "0100", 2, "13B0")});
    EXPECT_EQ(flow_.DEV_OpenDeviceByICIni(c.index), c.opened);
    EXPECT_EQ(g_LastStatus.load(), c.opened ? 0 : 41511);
    EXPECT_EQ(flow_.m_hDevice != 0, c.opened != 0);
    if (c.opened) {
        EXPECT_EQ(KeptPort(), 2u);
        EXPECT_EQ(flow_.m_ChipId[0], 0x10);
        EXPECT_EQ(flow_.m_ChipId[1], 0xB0);
    }
}

// Indexes outside 0..255 are refused before any device is asked.
INSTANTIATE_TEST_SUITE_P(Indexes, OpenByIndexTest,
                         ::testing::Values(IndexCase{1, 1}, IndexCase{0, 0}, IndexCase{2, 0},
                                           IndexCase{-1, 0}, IndexCase{256, 0},
                                           IndexCase{257, 0}));

struct VidPidOpenCase {
    const char* name;
    const wchar_t* settings;
    // openPort is the port of the device expected open; portNoAfter is the PortNo value read back
    // from the in-memory settings after the open.
    int openPort;       // 0: none opened
    DWORD lastStatus;
    int portNoAfter;    // the in-memory "PortNo"
};

class OpenByVidPidTest : public DeviceOpenTest,
                         public ::testing::WithParamInterface<VidPidOpenCase> {};

// The disabled id, then two allowed devices on ports 7 and 3.
TEST_P(OpenByVidPidTest, TakesAnAllowedDeviceOnThePort) {
    const VidPidOpenCase& c = GetParam();
    Start({Device("7A4B", "0001", "0100", 2), Device("7A4C", "0001", "0100", 7),
           Device("7A4C", "0002", "0100", 3)});
    Settings(c.settings);

    EXPECT_EQ(flow_.DEV_OpenDeviceByVIDPID(), c.openPort != 0);
    EXPECT_EQ(flow_.m_hDevice != 0, c.openPort != 0);
    if (c.openPort) {
        EXPECT_EQ(OpenPort(), static_cast<DWORD>(c.openPort));
    }
    EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.lastStatus));
    // With LockPort=1 and no PortNo, the first allowed device's port, 7, is written back as
    // PortNo; without LockPort a given PortNo is left as it stands and not used.
    EXPECT_EQ(GetConfigInt(0, kSettingsSection, "PortNo"), c.portNoAfter);
}

// The 7A4B device on port 2 is never taken, so AnyPort opens port 7; a locked PortNo of 9 matches
// no device and gives 41714.
INSTANTIATE_TEST_SUITE_P(
    Settings, OpenByVidPidTest,
    ::testing::Values(VidPidOpenCase{"AnyPort", L"", 7, 0, 0},
                      VidPidOpenCase{"LockedPort", L"LockPort=1\r\nPortNo=3", 3, 0, 3},
                      VidPidOpenCase{"PortLearned", L"LockPort=1", 7, 0, 7},
                      VidPidOpenCase{"NoDeviceOnPort", L"LockPort=1\r\nPortNo=9", 0, 41714, 9},
                      VidPidOpenCase{"PortOnlyWithoutLock", L"PortNo=3", 7, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceOpenTest, ALearnedPortHoldsForTheRestOfTheRun) {
    Start({Device("7A4C", "0001", "0100", 7), Device("7A4C", "0002", "0100", 3)});
    Settings(L"LockPort=1");
    ASSERT_TRUE(flow_.DEV_OpenDeviceByVIDPID());
    ASSERT_EQ(OpenPort(), 7u);
    Close();

    // Unplugging the port 7 device leaves port 3 free, yet the learned port 7 still holds, so the
    // open fails with 41714 instead of moving to port 3.
    Machine().SetPlugged(0, false);
    EXPECT_FALSE(flow_.DEV_OpenDeviceByVIDPID());
    EXPECT_EQ(g_LastStatus.load(), 41714);
    EXPECT_EQ(flow_.m_hDevice, 0u);
}

TEST_F(DeviceOpenTest, OpenByVidPidWithoutDevicesReportsDetectFail) {
    Start({});
    // With no devices at all the status is 41511, not the port status 41714.
    EXPECT_FALSE(flow_.DEV_OpenDeviceByVIDPID());
    EXPECT_EQ(g_LastStatus.load(), 41511);
}

// Without a dialog the listing keeps its entries to itself and the location goes to the command
// line's record, from which the chosen device is opened again.
TEST_F(DeviceOpenTest, ListingWithoutADialogKeepsTheLocationForTheCommandLine) {
    Start({devlibtest::Foreign(1), Device("7A4B", "0001", "0100", 2),
           Device("7A4C", "0001", "0100", 3)});
    Settings(L"CheckVIDPID_INI=1");

    flow_.DEV_GetDefaultDeviceForUnifold();
    // Device index 1 counts the disabled id as index 0, while entry 0 is the allowed device's own
    // row, because only allowed devices get rows.
    EXPECT_EQ(flow_.m_nSelectedDevice, 1);
    EXPECT_EQ(flow_.m_nSelectedEntry, 0);
    EXPECT_EQ(KeptPort(), 3u);
    EXPECT_EQ(g_LastStatus.load(), 41906);

    // The rebuild keeps the same choice through the kept location.
    flow_.DEV_GetDeviceListForUnifold(0);
    EXPECT_EQ(flow_.m_nSelectedDevice, 1);
    EXPECT_EQ(g_LastStatus.load(), 41906);

    ASSERT_TRUE(flow_.Dev_OpenDeviceForMultiCamera());
    EXPECT_EQ(OpenPort(), 3u);
    Close();

    // The choice of a row lives in the dialog: without one no device is chosen.
    EXPECT_TRUE(flow_.DEV_GetDeviceListAfterReset());
    // The call still returns true, but with no dialog to hold a chosen row the status becomes
    // 41511.
    EXPECT_EQ(g_LastStatus.load(), 41511);
}

TEST_F(DeviceOpenTest, FamilyScanFlagsTheAttachedChipFamilies) {
    struct Case {
        std::vector<const char*> chipIds;
        DWORD first, second;
    };
    // Chip id 00F0 sets the first flag, 1010 sets the second, and 10B0 sets neither; both flags
    // start at 5 so that a cleared flag shows up.
    const Case cases[] = {{{"00F0"}, 1, 0}, {{"1010"}, 0, 1}, {{"10B0", "00F0", "1010"}, 1, 1},
                          {{"10B0"}, 0, 0}};
    for (const Case& c : cases) {
        std::vector<nlohmann::json> devices;
        for (const char* id : c.chipIds)
            devices.push_back(Device("7A4C", "0001", "0100", devices.size() + 1, id));
        Start(devices);
        flow_.m_uFamilyWords[2] = flow_.m_uFamilyWords[3] = 5;
        flow_.DEV_GetDeviceListExist();
        EXPECT_EQ(flow_.m_uFamilyWords[2], c.first) << c.chipIds.size();
        EXPECT_EQ(flow_.m_uFamilyWords[3], c.second) << c.chipIds.size();
        EXPECT_EQ(g_LastStatus.load(), 41906);
        Close();
    }
}

TEST_F(DeviceOpenTest, StatusRefreshReportsZeroWithTheListTexts) {
    Start({Device("7A4C", "0001", "0100", 4)});
    g_LastStatus = 41511;
    // With no device open, the refresh still resets the status to 0 and sets the disconnected
    // text.
    flow_.DEV_RefreshDeviceStatus();
    EXPECT_EQ(flow_.m_strDeviceStatus, CString(L"No USB Audio"));
    EXPECT_EQ(g_LastStatus.load(), 0);

    ASSERT_TRUE(flow_.DEV_OpenDevice());
    flow_.DEV_RefreshDeviceStatus();
    EXPECT_EQ(flow_.m_strDeviceStatus, CString(L"USB Audio Connected"));
    // The entry text is built from the open device's VID, PID and REV.
    EXPECT_EQ(flow_.m_strDeviceEntry, CString(L"VID_7A4C&PID_0001&REV_0100"));
}

TEST_F(DeviceOpenTest, AMissingMemoryInfoObjectIsNotSupported) {
    // The global is saved and put back, so later tests see the object they had before.
    CDevFlow* saved = g_pDevFlow;
    g_pDevFlow = nullptr;
    EXPECT_EQ(CDevFlow::DEV_RequireMemInfo(), nullptr);
    EXPECT_EQ(g_LastStatus.load(), 41500);
    g_pDevFlow = &flow_;
    g_LastStatus = 0;
    EXPECT_EQ(CDevFlow::DEV_RequireMemInfo(), &flow_);
    EXPECT_EQ(g_LastStatus.load(), 0);
    g_pDevFlow = saved;
}

}  // namespace

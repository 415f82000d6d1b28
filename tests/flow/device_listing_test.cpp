// The device listing against a machine of several devices: which devices reach the box, which one
// is chosen under each check setting, where its location is kept, how a rebuild keeps it, and how
// the chosen device is found again.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "flow/device_finding_fixture.h"

namespace {

using findtest::Device;
using findtest::DeviceFindingTest;
using findtest::Report;

const wchar_t kAllowed1[] = L"VID_7A4C&PID_0001&REV_0100";
const wchar_t kAllowed2[] = L"VID_7A4C&PID_0002&REV_0203";

// Open order: the foreign device never opens; then the disabled id (opened 0), an allowed one
// (1), an unknown id (2) and the second allowed one (3).
std::vector<nlohmann::json> MixedDevices() {
    return {devlibtest::Foreign(1), Device("7A4B", "0001", "0100", 2),
            Device("7A4C", "0001", "0100", 3), Device("1234", "5678", "0100", 4),
            Device("7A4C", "0002", "0203", 5)};
}

class DeviceListingTest : public DeviceFindingTest {
protected:
    void SetUp() override {
        DeviceFindingTest::SetUp();
        Start(MixedDevices());
        UseDialog();
    }
    DWORD KeptPort() const { return dialog_.m_dwPortAddress; }
};

// One row of a table of listing cases, each with its own settings lines.
template <class Case>
class ListingRowTest : public DeviceListingTest, public ::testing::WithParamInterface<Case> {
protected:
    // The row, its settings in force.
    const Case& Row() {
        Settings(this->GetParam().settings);
        return this->GetParam();
    }
};

// Test names are the rows' names.
const auto kRowName = [](const auto& info) { return std::string(info.param.name); };

struct FirstListCase {
    const char* name;
    const wchar_t* settings;
    const char* vidPidFile;  // VidPidList.ini beside the program; null: none
    const wchar_t* imageShortId;
    int selectedDevice;
    int selectedEntry;
    DWORD keptPort;  // 0: none kept
    DWORD report;
};

using FirstListTest = ListingRowTest<FirstListCase>;

TEST_P(FirstListTest, ListsTheAllowedDevicesAndChoosesByTheCheckSettings) {
    const FirstListCase& c = Row();
    if (c.vidPidFile) program_.Write("VidPidList.ini", c.vidPidFile);
    flow_.m_strImageShortId = c.imageShortId;

    flow_.DEV_GetDefaultDeviceForUnifold();

    EXPECT_EQ(dialog_.items, (std::vector<std::wstring>{kAllowed1, kAllowed2}));
    EXPECT_EQ(flow_.m_nSelectedDevice, c.selectedDevice);
    EXPECT_EQ(flow_.m_nSelectedEntry, c.selectedEntry);
    EXPECT_EQ(dialog_.selection, c.report == 41906 ? c.selectedEntry : -1);
    EXPECT_EQ(dialog_.selectedText, c.selectedEntry >= 0 ? dialog_.items[c.selectedEntry] : L"");
    EXPECT_EQ(KeptPort(), c.keptPort);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, c.report, 0}}));
    EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.report));
    EXPECT_EQ(flow_.m_hDevice, 0u) << "a listing leaves no device open";
    EXPECT_TRUE(dialog_.autoRun.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FirstListTest,
    ::testing::Values(
        // No check: the first device that opens, though the box holds no entry of it.
        FirstListCase{"NoCheck", L"", nullptr, L"", 0, -1, 2, 41906},
        FirstListCase{"BuiltInList", L"CheckVIDPID_INI=1", nullptr, L"", 1, 0, 3, 41906},
        FirstListCase{"FileList", L"CheckVIDPID_INI=2", "VID_7A4C&PID_0002&REV_0203\r\n",
                      L"", 3, 1, 5, 41906},
        FirstListCase{"FileListMatchesNothing", L"CheckVIDPID_INI=2",
                      "VID_7A4C&PID_0002&REV_0000\r\n", L"", -1, -1, 0, 41511},
        // The unknown device fits the image but has no entry in the box to select.
        FirstListCase{"ImageIds", L"CheckVIDPID_BIN=1", nullptr, L"VID_1234&PID_5678", 2, -1,
                      4, 41906}),
    kRowName);

TEST_F(DeviceListingTest, AutoRunEventIsResetBeforeTheFirstListAndSetAfterIt) {
    Settings(L"AutoRun=1\r\nCheckVIDPID_INI=1");
    flow_.DEV_GetDefaultDeviceForUnifold();
    EXPECT_EQ(dialog_.autoRun, (std::vector<bool>{false, true}));

    // The rebuild sets it after every device that opened.
    dialog_.autoRun.clear();
    flow_.DEV_GetDeviceListForUnifold(0);
    EXPECT_EQ(dialog_.autoRun, (std::vector<bool>{false, true, true, true, true}));
}

TEST_F(DeviceListingTest, RebuildKeepsTheChosenDeviceByItsLocation) {
    Settings(L"CheckVIDPID_INI=1");
    flow_.DEV_GetDefaultDeviceForUnifold();
    // The person picks the second entry; the dialog keeps its location.
    dialog_.Choose(1);
    ASSERT_TRUE(flow_.DEV_GetDeviceListAfterReset());
    ASSERT_EQ(KeptPort(), 5u);
    TakeReports();

    flow_.DEV_GetDeviceListForUnifold(1);
    EXPECT_EQ(flow_.m_nSelectedDevice, 3);
    EXPECT_EQ(flow_.m_nSelectedEntry, 1);
    EXPECT_EQ(dialog_.selection, 1);
    EXPECT_EQ(dialog_.selectedText, kAllowed2);
    EXPECT_EQ(KeptPort(), 5u);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41906, 1}}));
    EXPECT_EQ(flow_.m_hDevice, 0u);
}

TEST_F(DeviceListingTest, RebuildChoosesAnewWhenTheChosenDeviceIsGone) {
    Settings(L"CheckVIDPID_INI=1");
    flow_.DEV_GetDefaultDeviceForUnifold();
    dialog_.Choose(1);
    ASSERT_TRUE(flow_.DEV_GetDeviceListAfterReset());
    ASSERT_EQ(KeptPort(), 5u);
    Machine().SetPlugged(4, false);
    TakeReports();

    flow_.DEV_GetDeviceListForUnifold(0);
    EXPECT_EQ(dialog_.items, (std::vector<std::wstring>{kAllowed1}));
    EXPECT_EQ(flow_.m_nSelectedDevice, 1);  // the allowed device after the disabled one
    EXPECT_EQ(flow_.m_nSelectedEntry, 0);
    EXPECT_EQ(dialog_.selectedText, kAllowed1);
    EXPECT_EQ(KeptPort(), 3u);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41906, 0}}));
}

// A device chosen anew is shown by its own row, or by none when it has no row; the row of the
// device first in the box would name another chip than the one Start then writes.
TEST_F(DeviceListingTest, RebuildShowsTheRowOfTheDeviceItChoosesAnew) {
    struct Case {
        const char* name;
        const wchar_t* settings;
        int selectedDevice;
        int selectedEntry;
        DWORD keptPort;
    };
    const Case cases[] = {
        {"file list takes the second row", L"CheckVIDPID_INI=2", 3, 1, 5},
        {"no check takes a device without a row", L"", 0, -1, 2},
        {"built-in list takes the first row", L"CheckVIDPID_INI=1", 1, 0, 3},
    };
    program_.Write("VidPidList.ini", "VID_7A4C&PID_0002&REV_0203\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(c.settings);
        NotifyUIPortLocation(0, 0);  // nothing kept: the second pass chooses
        TakeReports();
        flow_.DEV_GetDeviceListForUnifold(0);
        EXPECT_EQ(dialog_.items, (std::vector<std::wstring>{kAllowed1, kAllowed2}));
        EXPECT_EQ(flow_.m_nSelectedDevice, c.selectedDevice);
        EXPECT_EQ(flow_.m_nSelectedEntry, c.selectedEntry);
        EXPECT_EQ(dialog_.selection, c.selectedEntry);
        EXPECT_EQ(KeptPort(), c.keptPort);
        EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41906, 0}}));
    }
}

TEST_F(DeviceListingTest, RebuildWithoutAnAcceptedDeviceReportsDetectFail) {
    Settings(L"CheckVIDPID_INI=2");
    program_.Write("VidPidList.ini", "VID_9999&PID_0001&REV_0100\n");
    flow_.DEV_GetDeviceListForUnifold(1);
    EXPECT_EQ(flow_.m_nSelectedDevice, -1);
    EXPECT_EQ(dialog_.items.size(), 2u);
    EXPECT_EQ(flow_.m_bVidPidCheck, 0);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41511, 0}}));
}

struct AfterResetCase {
    const char* name;
    const wchar_t* settings;
    int row;       // the row the person chose; -1: none
    int unplug;    // the machine's device unplugged after the choice; -1: none
    int selectedBefore;
    BOOL result;
    int selectedDevice;
    DWORD keptPort;
    BOOL vidPidCheck;  // the verdict kept for the dialog (it starts at 7)
    DWORD report;
};

using AfterResetTest = ListingRowTest<AfterResetCase>;

TEST_P(AfterResetTest, FollowsTheDeviceOfTheChosenRow) {
    const AfterResetCase& c = Row();
    flow_.DEV_GetDefaultDeviceForUnifold();
    dialog_.Choose(c.row);
    if (c.unplug >= 0) Machine().SetPlugged(c.unplug, false);
    flow_.m_nSelectedDevice = c.selectedBefore;
    flow_.m_bVidPidCheck = 7;
    dialog_.m_dwPortAddress = 0;
    dialog_.selection = -1;
    TakeReports();

    EXPECT_EQ(flow_.DEV_GetDeviceListAfterReset(), c.result);
    EXPECT_EQ(flow_.m_nSelectedDevice, c.selectedDevice);
    EXPECT_EQ(KeptPort(), c.keptPort);
    EXPECT_EQ(flow_.m_bVidPidCheck, c.vidPidCheck);
    // The box shows the chosen row once its device is found.
    EXPECT_EQ(dialog_.selection, c.report == 41906 ? c.row : -1);
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, c.report, 0}}));
    EXPECT_EQ(flow_.m_hDevice, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, AfterResetTest,
    ::testing::Values(
        AfterResetCase{"SecondAllowed", L"", 1, -1, 0, 1, 3, 5, 7, 41906},
        // The built-in list is asked with the short id; the verdict does not stop the choice.
        AfterResetCase{"BuiltInVerdictKept", L"CheckVIDPID_INI=1", 0, -1, 0, 1, 1, 3, 1, 41906},
        AfterResetCase{"FileVerdictKept", L"CheckVIDPID_INI=2", 0, -1, 0, 1, 1, 3, 0, 41906},
        AfterResetCase{"ImageVerdictKept", L"CheckVIDPID_BIN=1", 0, -1, 0, 1, 1, 3, 0, 41906},
        // Unplugged since the choice: no other device takes its place.
        AfterResetCase{"LastRowGone", L"", 1, 4, 2, 1, 2, 0, 7, 41511},
        AfterResetCase{"FirstRowGone", L"", 0, 2, 2, 1, 2, 0, 7, 41511},
        AfterResetCase{"NoRowChosen", L"", -1, -1, 2, 1, 2, 0, 7, 41511},
        AfterResetCase{"NothingSelected", L"", 0, -1, -1, 0, -1, 0, 7, 41511}),
    kRowName);

TEST_F(DeviceListingTest, ReopensTheChosenDeviceAtItsLocation) {
    Settings(L"CheckVIDPID_INI=1");
    flow_.DEV_GetDefaultDeviceForUnifold();
    dialog_.Choose(1);
    ASSERT_TRUE(flow_.DEV_GetDeviceListAfterReset());
    ASSERT_EQ(flow_.m_nSelectedDevice, 3);
    TakeReports();

    ASSERT_TRUE(flow_.Dev_OpenDeviceForMultiCamera());
    EXPECT_NE(flow_.m_hDevice, 0u);
    EXPECT_EQ(OpenPort(), 5u);
    EXPECT_TRUE(TakeReports().empty());
    // Open already: nothing else happens.
    EXPECT_TRUE(flow_.Dev_OpenDeviceForMultiCamera());
    DevLib_CloseDevice();
    flow_.m_hDevice = 0;

    // A device before it unplugged: it is found below its old index.
    Machine().SetPlugged(1, false);
    ASSERT_TRUE(flow_.Dev_OpenDeviceForMultiCamera());
    EXPECT_EQ(OpenPort(), 5u);
    DevLib_CloseDevice();
    flow_.m_hDevice = 0;

    // Gone from its location: nothing opens in its place.
    Machine().SetPlugged(4, false);
    EXPECT_FALSE(flow_.Dev_OpenDeviceForMultiCamera());
    EXPECT_EQ(flow_.m_hDevice, 0u);
    EXPECT_EQ(DevLib_GetDevInst(), 0u);
    EXPECT_TRUE(TakeReports().empty());

    flow_.m_nSelectedDevice = -1;
    EXPECT_FALSE(flow_.Dev_OpenDeviceForMultiCamera());
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41511, 0}}));
}

// Twin chips (equal VID, PID and REV) beside other chips, in several orders of ports.
struct TwinCase {
    const char* name;
    std::vector<std::pair<const char*, unsigned>> chips;  // PID and port, in the machine's order
};

class TwinListingTest : public DeviceFindingTest, public ::testing::WithParamInterface<TwinCase> {
protected:
    void SetUp() override {
        DeviceFindingTest::SetUp();
        std::vector<nlohmann::json> devices;
        for (const auto& chip : GetParam().chips) {
            devices.push_back(Device("7A4C", chip.first, "0100", chip.second));
            entryOfPort_[chip.second] = std::wstring(L"VID_7A4C&PID_") +
                                        std::wstring(chip.first, chip.first + 4) + L"&REV_0100";
        }
        Start(devices);
        UseDialog();
        Settings(L"CheckVIDPID_INI=1");
    }
    std::map<DWORD, std::wstring> entryOfPort_;  // the entry text of the chip on each port
};

TEST_P(TwinListingTest, EachRowNamesItsOwnChip) {
    flow_.DEV_GetDefaultDeviceForUnifold();
    ASSERT_EQ(dialog_.items.size(), GetParam().chips.size()) << "one row per chip";
    std::set<DWORD> written;
    for (int row = 0; row < static_cast<int>(dialog_.items.size()); ++row) {
        SCOPED_TRACE(row);
        dialog_.Choose(row);
        TakeReports();
        ASSERT_TRUE(flow_.DEV_GetDeviceListAfterReset());
        EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41906, 0}}));
        EXPECT_EQ(dialog_.selection, row);
        ASSERT_TRUE(flow_.Dev_OpenDeviceForMultiCamera());
        const DWORD port = OpenPort();
        DevLib_CloseDevice();
        flow_.m_hDevice = 0;
        EXPECT_EQ(dialog_.m_dwPortAddress, port);
        EXPECT_EQ(dialog_.items[row], entryOfPort_[port]) << "the row shows the chip it opens";
        written.insert(port);
    }
    EXPECT_EQ(written.size(), entryOfPort_.size()) << "every chip reached by its own row";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwinListingTest,
    ::testing::Values(TwinCase{"TwinsFirst", {{"0001", 1}, {"0001", 2}, {"0002", 3}}},
                      TwinCase{"TwinsLastOnFallingPorts", {{"0002", 2}, {"0001", 3}, {"0001", 1}}},
                      TwinCase{"TwinsApart", {{"0001", 4}, {"0002", 1}, {"0001", 2}, {"0002", 3}}},
                      TwinCase{"ThreeAndTwoOnFivePorts",
                               {{"0001", 5}, {"0001", 1}, {"0002", 3}, {"0001", 2}, {"0002", 4}}}),
    kRowName);

// A chip plugged between the choice and the worker's answer: the list is made anew with the twin
// before the chosen chip, and the choice still names the chip that was chosen, by its new row.
TEST_F(DeviceFindingTest, AChoiceOutlivesANewListThatMovesItsRow) {
    Start({Device("7A4C", "0001", "0100", 1), Device("7A4C", "0001", "0100", 2),
           Device("7A4C", "0002", "0100", 3)});
    UseDialog();
    Settings(L"CheckVIDPID_INI=1");
    Machine().SetPlugged(0, false);
    flow_.DEV_GetDefaultDeviceForUnifold();
    ASSERT_EQ(dialog_.items.size(), 2u);
    dialog_.Choose(0);  // the twin on port 2
    Machine().SetPlugged(0, true);
    flow_.DEV_GetDeviceListForUnifold(0);
    ASSERT_EQ(dialog_.items.size(), 3u);
    TakeReports();

    ASSERT_TRUE(flow_.DEV_GetDeviceListAfterReset());
    EXPECT_EQ(TakeReports(), (std::vector<Report>{{WM_UI_DEVICE_INFO, 41906, 0}}));
    EXPECT_EQ(dialog_.m_dwPortAddress, 2u);
    EXPECT_EQ(dialog_.selection, 1);
    ASSERT_TRUE(flow_.Dev_OpenDeviceForMultiCamera());
    EXPECT_EQ(OpenPort(), 2u);
}

}  // namespace

// The VID/PID checks: the built-in list ignores the revision, VidPidList.ini compares it; both
// skip disabled entries, and an entry that names nothing matches nothing.
#include <gtest/gtest.h>

#include "flow/device_finding_fixture.h"
#include "platform/user/messagebox.h"

namespace {

using findtest::DeviceFindingTest;

class VidPidCheckTest : public DeviceFindingTest {
protected:
    // A built-in list of this text in place of the shipped one.
    static void BuiltInList(const wchar_t* text) {
        delete g_pVidPidIni;
        g_pVidPidIni = new CICTypeIni;
        g_pVidPidIni->m_RawText = text;
    }
};

struct ListCase {
    const wchar_t* deviceText;
    BOOL builtIn;  // against the shipped list
};

class ShippedListTest : public VidPidCheckTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ShippedListTest, MatchesTheActiveEntriesWhateverTheRevision) {
    EXPECT_EQ(CDevFlow::DEV_CheckVidPidList(GetParam().deviceText), GetParam().builtIn)
        << GetParam().deviceText;
}

INSTANTIATE_TEST_SUITE_P(
    DeviceTexts, ShippedListTest,
    ::testing::Values(ListCase{L"VID_7A4C&PID_0001&REV_0203", 1},
                      ListCase{L"VID_7A4C&PID_0002&REV_0000", 1},
                      ListCase{L"vid_7a4c&pid_0002&rev_0100", 1},
                      ListCase{L"VID_7A4C&PID_0001", 1},  // the short id of a selection change
                      ListCase{L"VID_7A4C&PID_0003&REV_0000", 0},  // disabled
                      ListCase{L"VID_7A4B&PID_0001&REV_0000", 0},  // disabled
                      ListCase{L"VID_1234&PID_5678&REV_0000", 0},
                      ListCase{L"", 0}));

TEST_F(VidPidCheckTest, BuiltInListTextRules) {
    struct Case {
        const wchar_t* list;
        const wchar_t* deviceText;
        BOOL match;
    };
    const Case cases[] = {
        {L"  VID_1111&PID_0001&REV_0000 \t\r\n", L"VID_1111&PID_0001&REV_0009", 1},
        {L"\r\n\r\n\nVID_1111&PID_0001&REV_0000", L"VID_1111&PID_0001&REV_0000", 1},
        {L"VID_1111&PID_0001", L"xxVID_1111&PID_0001&REV_0000", 1},
        // A line of white space ends the list.
        {L"VID_2222&PID_0002&REV_0000\r\n   \r\nVID_1111&PID_0001&REV_0000",
         L"VID_1111&PID_0001&REV_0000", 0},
        // Entries the cut leaves empty name no device, and the scan goes on past them.
        {L"REV_0000\r\nxREV\r\nVID_3333&PID_0003&REV_0000", L"VID_1111&PID_0001&REV_0000", 0},
        {L"_REV_0000\r\nVID_3333&PID_0003&REV_0000", L"VID_3333&PID_0003&REV_0001", 1},
        // "REV" is looked for in its own case only: a lower-case one stays in the entry.
        {L"VID_1111&PID_0001&rev_0000", L"VID_1111&PID_0001&REV_0009", 0},
        {L"//VID_1111&PID_0001&REV_0000", L"VID_1111&PID_0001&REV_0000", 0},
        {L"", L"VID_1111&PID_0001&REV_0000", 0},
    };
    for (const Case& c : cases) {
        BuiltInList(c.list);
        EXPECT_EQ(CDevFlow::DEV_CheckVidPidList(c.deviceText), c.match) << c.list;
    }
}

TEST_F(VidPidCheckTest, FileListComparesTheRevision) {
    struct Case {
        const char* file;
        const wchar_t* deviceText;
        BOOL match;
    };
    const Case cases[] = {
        {"VID_7A4C&PID_0001&REV_0203\r\n", L"VID_7A4C&PID_0001&REV_0203", 1},
        {"VID_7A4C&PID_0001&REV_0000\r\n", L"VID_7A4C&PID_0001&REV_0203", 0},
        {"vid_7a4c&pid_0001&rev_0203\n", L"VID_7A4C&PID_0001&REV_0203", 1},
        {"\n\n  VID_9&PID_1&REV_2  \nVID_7A4C&PID_0001&REV_0203", L"VID_7A4C&PID_0001&REV_0203",
         1},
        {"\t VID_7A4C&PID_0001&REV_0203 \r\n", L"VID_7A4C&PID_0001&REV_0203", 1},
        {"//VID_7A4C&PID_0001&REV_0203\r\n", L"VID_7A4C&PID_0001&REV_0203", 0},
        {"VID_7A4C&PID_0001\r\n", L"VID_7A4C&PID_0001&REV_0203", 0},  // no revision
        {"   \r\n\r\n", L"VID_7A4C&PID_0001&REV_0203", 0},
        {"", L"VID_7A4C&PID_0001&REV_0203", 0},
    };
    for (const Case& c : cases) {
        program_.Write("VidPidList.ini", c.file);
        EXPECT_EQ(CDevFlow::DEV_CheckVidPidListFile(c.deviceText), c.match) << c.file;
    }
}

TEST_F(VidPidCheckTest, AMissingFileListIsShownAndMatchesNothing) {
    MessageBox_Script({});
    EXPECT_FALSE(CDevFlow::DEV_CheckVidPidListFile(L"VID_7A4C&PID_0001&REV_0203"));
    std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
    MessageBox_StopScript();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, program_.WinPath(L"VidPidList.ini") + L" does not exist");
}

TEST_F(VidPidCheckTest, ImageCheckComparesTheShortIdsExactly) {
    flow_.m_strDeviceShortId = L"VID_7A4C&PID_0001";
    for (auto [image, same] : {std::pair{L"VID_7A4C&PID_0001", 1}, {L"vid_7a4c&pid_0001", 0},
                               {L"VID_7A4C&PID_0002", 0}, {L"", 0}}) {
        flow_.m_strImageShortId = image;
        EXPECT_EQ(flow_.DEV_IsSameDeviceText(), same) << image;
    }
}

}  // namespace

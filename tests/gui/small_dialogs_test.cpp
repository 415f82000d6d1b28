// The about box (also as the main dialog opens it) and the sample-rate dialog's boxes and mask.
#include <gtest/gtest.h>

#include "app/AboutDlg.h"
#include "app/SampleRateDlg.h"
#include "gui/main_dlg_fixture.h"
#include "support/FileUtil.h"

namespace maindlgtest {
namespace {

// The pass callback reads the version (1000) and notice (1001) controls while the dialog is open,
// then ends it with IDOK so DoModal returns.
TEST(AboutDlgTest, ShowsTheVersionAndFourNoticeLines) {
    HeadlessDialogs views;
    CAboutDlg about;
    ControlReading version, notice;
    views.OnPass([&](CDialog& d) {
        version = headless::Read(d, 1000);
        notice = headless::Read(d, 1001);
        d.EndDialog(IDOK);
    });
    about.DoModal();
    EXPECT_EQ(version.text, L"Tarnwell Version " + CString(g_FileVersion).Str());
    const std::wstring& text = notice.text;
    size_t lines = 0;
    // Each iteration counts one line, which must begin with two spaces; start then jumps past the
    // next \r\n or to the end. For "  a\r\n  b", start goes 0, 5, then the text size, giving two
    // lines.
    for (size_t start = 0; start < text.size(); ++lines) {
        EXPECT_EQ(text.compare(start, 2, L"  "), 0) << "line " << lines;
        const size_t end = text.find(L"\r\n", start);
        start = end == std::wstring::npos ? text.size() : end + 2;
    }
    EXPECT_EQ(lines, 4u);
    // A trailing \r\n would end the loop without counting an empty last line, so it is checked
    // separately.
    EXPECT_NE(text.substr(text.size() - 2), L"\r\n");
}

TEST_F(MainDlgTest, TheSystemCommandOpensTheAboutBox) {
    StartMachine({});
    otherDialog_ = [](CDialog& other) { headless::PressEnter(other); };
    CKestrup_Unifold_ZyvproxyDlg dialog;
    Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) { d.SendMessage(WM_SYSCOMMAND, 0x0010, 0); },
                 [](CKestrup_Unifold_ZyvproxyDlg& d) { d.SendMessage(WM_SYSCOMMAND, 0xF020, 0); }});
    // Any other dialog that opens is closed with Enter, and the list of opened dialogs is checked
    // in the order the two system commands produced it.
    EXPECT_EQ(views_.Opened(), std::vector<UINT>({146, 100}));
}

TEST(SampleRateDlgTest, EachBoxTogglesItsBitOfTheMask) {
    HeadlessDialogs views;
    for (const SampleRateBox& box : kSampleRateBoxes) {
        SCOPED_TRACE(box.id);
        CSampleRateDlg dialog;
        const WORD start = 0x041;  // 44.1K and 8K
        dialog.m_uRateMask = start;
        int pass = 0;
        // There are three passes per box: check the label and first state and click, check the
        // flipped bit and click again, then check the restored mask and close. For bit 0x040 the
        // mask goes 0x041, 0x001, 0x041.
        views.OnPass([&](CDialog& d) {
            switch (pass++) {
                case 0:
                    EXPECT_EQ(headless::Read(d, box.id).text, box.text);
                    EXPECT_EQ(headless::Read(d, box.id).check,
                              (start & box.bit) ? BST_CHECKED : BST_UNCHECKED);
                    EXPECT_TRUE(headless::Click(d, box.id));
                    break;
                case 1:
                    EXPECT_EQ(dialog.m_uRateMask, start ^ box.bit);
                    EXPECT_EQ(headless::Read(d, box.id).check,
                              (start & box.bit) ? BST_UNCHECKED : BST_CHECKED);
                    EXPECT_TRUE(headless::Click(d, box.id));
                    break;
                default:
                    EXPECT_EQ(dialog.m_uRateMask, start);
                    EXPECT_EQ(headless::Read(d, box.id).check,
                              (start & box.bit) ? BST_CHECKED : BST_UNCHECKED);
                    d.EndDialog(IDOK);
            }
        });
        dialog.DoModal();
    }
}

}  // namespace
}  // namespace maindlgtest

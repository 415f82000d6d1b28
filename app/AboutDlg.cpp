/*
 * Fills the about box: DoDataExchange binds the notice edit field, then OnInitDialog writes the
 * version line from g_FileVersion and calls FillNoticeText, which writes the notice lines into
 * that field one after another.
 */
#include "app/AboutDlg.h"

#include "support/FileUtil.h"

namespace {

const wchar_t* const kNoticeLines[] = {
    L"  This program and its firmware images are proprietary software of the chip maker.\r\n",
    L"  They are provided only to update the firmware of the maker's USB audio codecs.\r\n",
    L"  They come without any warranty, to the extent permitted by law.\r\n",
    L"  Do not unplug the device while its firmware is being updated.",
};

}  // namespace

CAboutDlg::CAboutDlg() : CDialogEx(100) {}

void CAboutDlg::DoDataExchange(CDataExchange* dx) {
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_EDIT_NOTICE, m_editNotice);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    CString version;
    // In this wide-character Format, %S reads g_FileVersion as a narrow string.
    version.Format(L"Tarnwell Version %S", g_FileVersion);
    SetDlgItemText(IDC_STATIC_ABOUT_VERSION, version);
    FillNoticeText();
    UpdateData(FALSE);
    return TRUE;
}

void CAboutDlg::FillNoticeText() {
    // Selecting everything first makes the first ReplaceSel replace any existing text. Each later
    // ReplaceSel inserts at the caret, which is left after the previous line, so the lines appear
    // in array order.
    m_editNotice.SetSel(0, -1);
    for (const wchar_t* line : kNoticeLines) m_editNotice.ReplaceSel(line);
}

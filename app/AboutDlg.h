// The about box (template 100): the program's version and a notice, opened from the main dialog's
// system command.
#pragma once
#include "platform/mfc/cdialog.h"

constexpr int IDC_STATIC_ABOUT_VERSION = 1000;
constexpr int IDC_EDIT_NOTICE = 1001;

class CAboutDlg : public CDialogEx {
public:
    CAboutDlg();

    // Puts the four notice lines into the notice field in place of its selection.
    void FillNoticeText();

    CEdit m_editNotice;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};

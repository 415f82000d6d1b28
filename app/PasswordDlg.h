// The OTP re-burn password prompt (template 3031): one plain-text field, empty each time it opens.
// The Start button compares the entered text with the setting "OTP Password".
#pragma once
#include "platform/mfc/cdialog.h"

constexpr int IDC_EDIT_PASSWORD = 1137;

class CInputBox : public CDialogEx {
    DECLARE_DYNAMIC(CInputBox)
public:
    explicit CInputBox(CWnd* parent = nullptr);

    CString m_strText;  // the entered text, read after DoModal

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};

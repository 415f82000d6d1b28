// A small dialog for the dialog-layer tests: a button, a hidden button, a check box, an unsorted
// and a sorted combo box, a text and a number edit, a progress bar, a result field coloured like
// the main dialog's PASS/FAIL field and a status line that turns red on "HP". It records what its
// handlers saw, in order.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/cdialog.h"
#include "platform/user/dialog_template.h"

namespace guitest {

enum : int {
    kGo = 10,
    kHidden = 11,
    kCheck = 12,
    kCombo = 13,
    kEdit = 14,
    kNumber = 15,
    kProgress = 16,
    kResult = 17,
    kStatus = 18,
    kSorted = 19,
};

// A user message: its wParam is recorded; wParam 999 ends the dialog with lParam.
const UINT WM_TEST_USER = WM_APP + 7;

// The parsed text of a template; a test fails when it does not parse.
DialogTemplate Template(const std::string& text);
DialogTemplate TestTemplate();

class TestDialog : public CDialog {
public:
    TestDialog();

    std::vector<std::string> events;
    std::vector<WPARAM> userMessages;
    int itemsAtEnd = -1;  // the combo box's items when message 999 came
    CString m_text = L"start";
    int m_number = 7;
    int m_check = BST_CHECKED;
    CComboBox m_combo;
    std::function<void(TestDialog&)> onInit;
    std::function<void(TestDialog&)> onGo;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnGo();
    afx_msg void OnCheck();
    afx_msg void OnSelect();
    afx_msg void OnEditChange();
    afx_msg LRESULT OnTestUser(WPARAM wParam, LPARAM lParam);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

    DECLARE_MESSAGE_MAP()

private:
    CBrush m_pass{RGB(0, 255, 0)};
    CBrush m_fail{RGB(255, 0, 0)};
};

}  // namespace guitest

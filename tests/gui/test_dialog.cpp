/*
 * Builds a dialog from a text template and records each handled event in events, userMessages and
 * itemsAtEnd for tests to inspect. The constructor hands TestTemplate to InitModalIndirect, so
 * DoModal shows that layout. The onInit and onGo hooks let a test act from inside the running
 * dialog, and OnCtlColor colours the result and status controls by their text.
 */
#include "gui/test_dialog.h"

#include <gtest/gtest.h>

namespace guitest {

// A parse failure fails the current test with the parser's error, but the template is still
// returned, possibly incomplete.
DialogTemplate Template(const std::string& text) {
    DialogTemplate parsed;
    std::string error;
    EXPECT_TRUE(DialogTemplate_Parse(text, &parsed, &error)) << error;
    return parsed;
}

DialogTemplate TestTemplate() {
    return Template(R"(dialog 900
title "Test dialog"
font 8 "MS Shell Dlg"
size 200 120
control button    10 "Go"      5   5   40  14
control button    11 "Hidden"  50  5   40  14  hidden
control checkbox  12 "Check"   5   25  40  10
control combobox  13 ""        5   40  80  14  dropdownlist
control combobox  19 ""        90  40  80  14  dropdownlist sort
control edit      14 ""        5   60  80  12  border
control edit      15 ""        90  60  40  12  border number
control progress  16 ""        5   76  190 8
control static    17 "N/A"     5   88  190 14  center
control static    18 ""        5   104 190 8
)");
}

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
    ON_BN_CLICKED(kGo, OnGo)
    ON_BN_CLICKED(kCheck, OnCheck)
    ON_CBN_SELCHANGE(kCombo, OnSelect)
    ON_EN_CHANGE(kEdit, OnEditChange)
    ON_MESSAGE(WM_TEST_USER, OnTestUser)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TestDialog::TestDialog() { InitModalIndirect(TestTemplate()); }

void TestDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kEdit, m_text);
    DDX_Text(dx, kNumber, m_number);
    DDX_Check(dx, kCheck, m_check);
    DDX_Control(dx, kCombo, m_combo);
}

// Logs init before calling onInit, so any events the hook causes come after it.
BOOL TestDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    events.push_back("init");
    if (onInit) onInit(*this);
    return TRUE;
}

void TestDialog::OnOK() {
    events.push_back("ok");
    CDialog::OnOK();
}

void TestDialog::OnCancel() {
    events.push_back("cancel");
    CDialog::OnCancel();
}

void TestDialog::OnGo() {
    events.push_back("go");
    if (onGo) onGo(*this);
}

void TestDialog::OnCheck() {
    events.push_back("check " + std::to_string(IsDlgButtonChecked(kCheck)));
}

void TestDialog::OnSelect() { events.push_back("select " + std::to_string(m_combo.GetCurSel())); }

void TestDialog::OnEditChange() { events.push_back("change"); }

// Every wParam is logged, but only 999 ends the dialog: it takes the combo's item count first,
// then ends with lParam as the result.
LRESULT TestDialog::OnTestUser(WPARAM wParam, LPARAM lParam) {
    userMessages.push_back(wParam);
    if (wParam != 999) return 0;
    itemsAtEnd = m_combo.GetCount();
    EndDialog(static_cast<int>(lParam));
    return 0;
}

HBRUSH TestDialog::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
    HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
    CString text;
    wnd->GetWindowText(text);
    // The result control gets a green background and m_pass only for exactly PASS; any other text,
    // such as N/A, gets red and m_fail.
    if (wnd->GetDlgCtrlID() == kResult) {
        const bool pass = text == L"PASS";
        dc->SetBkColor(pass ? RGB(0, 255, 0) : RGB(255, 0, 0));
        return pass ? m_pass : m_fail;
    }
    if (wnd->GetDlgCtrlID() == kStatus) {
        dc->SetTextColor(text.Find(L"HP") >= 0 ? RGB(255, 0, 0) : RGB(0, 0, 0));
    }
    return brush;
}

}  // namespace guitest

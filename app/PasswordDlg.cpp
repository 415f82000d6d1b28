/*
 * Implements the password prompt: the edit field exchanges with m_strText, and OnInitDialog only
 * does the base setup.
 */
#include "app/PasswordDlg.h"

IMPLEMENT_DYNAMIC(CInputBox, CDialogEx)

CInputBox::CInputBox(CWnd* parent) : CDialogEx(3031, parent) {}

void CInputBox::DoDataExchange(CDataExchange* dx) {
    CDialogEx::DoDataExchange(dx);
    DDX_Text(dx, IDC_EDIT_PASSWORD, m_strText);
}

BOOL CInputBox::OnInitDialog() {
    CDialogEx::OnInitDialog();
    return TRUE;
}

// Dialog data exchange: DoDataExchange lists which member goes with which control, and
// UpdateData runs it one way (FALSE: members into controls) or the other (TRUE: controls into
// members, checked). A value that does not pass shows a message box and fails the exchange.
#pragma once
#include "platform/mfc/cstring.h"
#include "platform/mfc/cwnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    // The control's window; the exchange fails when the dialog has no such control.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id) { return PrepareCtrl(id); }
    // Ends the exchange: UpdateData returns FALSE.
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = nullptr;
};

// What Fail throws; UpdateData catches it.
class CUserException {};

void DDX_Text(CDataExchange* dx, int id, CString& value);
// Decimal text; saving fails with "Please enter an integer." (or "Please enter a positive
// integer." for UINT) when the text is not a number in range.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
// BST_ values of a check box.
void DDX_Check(CDataExchange* dx, int id, int& value);
// Binds the object to the control once, so its messages and methods reach the control.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// A combo box's selected index, and its text.
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);

/*
 * Implements the control wrappers as thin senders: each method sends the matching control message
 * to the bound window through Control_Message and narrows the LRESULT to the MFC return type. Text
 * arguments go through Text and index arguments that may be -1 go through Index; the combo box's
 * CString overload of GetLBText is the only method built from others.
 */
#include "platform/mfc/ccontrols.h"

#include <vector>

namespace {

LRESULT Send(HWND control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return Control_Message(control, message, wParam, lParam);
}

// A null text is sent as L"", so callers may pass null.
LPARAM Text(LPCWSTR text) { return reinterpret_cast<LPARAM>(text ? text : L""); }

// Negative indexes travel as the WPARAM of the same bits, as on Windows.
WPARAM Index(int index) { return static_cast<WPARAM>(static_cast<INT_PTR>(index)); }

}  // namespace

IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

void CEdit::SetSel(int start, int end, BOOL) { Send(m_hWnd, EM_SETSEL, Index(start), end); }

void CEdit::GetSel(int& start, int& end) const {
    DWORD s = 0, e = 0;
    // The control writes the bounds through the two pointers. Both start at 0, so a control that
    // writes nothing reports an empty selection at 0.
    Send(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}

void CEdit::ReplaceSel(LPCWSTR text, BOOL canUndo) {
    Send(m_hWnd, EM_REPLACESEL, canUndo, Text(text));
}

BOOL CEdit::SetReadOnly(BOOL readOnly) {
    return static_cast<BOOL>(Send(m_hWnd, EM_SETREADONLY, readOnly));
}

int CComboBox::AddString(LPCWSTR text) {
    return static_cast<int>(Send(m_hWnd, CB_ADDSTRING, 0, Text(text)));
}

int CComboBox::InsertString(int index, LPCWSTR text) {
    return static_cast<int>(Send(m_hWnd, CB_INSERTSTRING, Index(index), Text(text)));
}

int CComboBox::DeleteString(UINT index) {
    return static_cast<int>(Send(m_hWnd, CB_DELETESTRING, index));
}

void CComboBox::ResetContent() { Send(m_hWnd, CB_RESETCONTENT); }

int CComboBox::GetCount() const { return static_cast<int>(Send(m_hWnd, CB_GETCOUNT)); }

int CComboBox::GetCurSel() const { return static_cast<int>(Send(m_hWnd, CB_GETCURSEL)); }

int CComboBox::SetCurSel(int index) {
    return static_cast<int>(Send(m_hWnd, CB_SETCURSEL, Index(index)));
}

// buffer must hold GetLBTextLen(index) + 1 characters.
int CComboBox::GetLBText(int index, LPWSTR buffer) const {
    return static_cast<int>(Send(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(buffer)));
}

void CComboBox::GetLBText(int index, CString& text) const {
    // The length excludes the terminator, so the buffer gets one more slot: an item "COM3" gives 4
    // and a 5-slot buffer.
    const int length = GetLBTextLen(index);
    // An index that is not an item empties text without sending CB_GETLBTEXT.
    if (length == CB_ERR) {
        text.Empty();
        return;
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    GetLBText(index, buffer.data());
    text = buffer.data();
}

int CComboBox::GetLBTextLen(int index) const {
    return static_cast<int>(Send(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

int CComboBox::FindStringExact(int startAfter, LPCWSTR text) const {
    return static_cast<int>(Send(m_hWnd, CB_FINDSTRINGEXACT, Index(startAfter), Text(text)));
}

DWORD_PTR CComboBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(Send(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index)));
}

int CComboBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(
        Send(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

void CProgressCtrl::SetRange(short lower, short upper) {
    // MAKELPARAM puts lower in the low word and upper in the high word: SetRange(0, 100) sends
    // 0x00640000.
    Send(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

void CProgressCtrl::SetRange32(int lower, int upper) {
    // Both limits travel whole, so ranges wider than 16 bits fit.
    Send(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
    PBRANGE range{0, 0};
    // Both limits come back through range, and the return value goes unused. Because range starts
    // at zero, a control that fills nothing reports 0..0.
    Send(m_hWnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

int CProgressCtrl::SetPos(int position) {
    return static_cast<int>(Send(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(position)));
}

int CProgressCtrl::GetPos() const { return static_cast<int>(Send(m_hWnd, PBM_GETPOS)); }

int CProgressCtrl::OffsetPos(int delta) {
    return static_cast<int>(Send(m_hWnd, PBM_DELTAPOS, static_cast<WPARAM>(delta)));
}

int CProgressCtrl::SetStep(int step) {
    return static_cast<int>(Send(m_hWnd, PBM_SETSTEP, static_cast<WPARAM>(step)));
}

int CProgressCtrl::StepIt() { return static_cast<int>(Send(m_hWnd, PBM_STEPIT)); }

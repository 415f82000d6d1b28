/*
 * Implements dialog data exchange. Each DDX function first finds its control through PrepareCtrl,
 * which records it as the last control. It then copies in the direction that m_bSaveAndValidate
 * selects. A value that fails validation shows a box and calls Fail. Fail focuses the last
 * prepared control and throws CUserException, which skips the rest of the exchange.
 */
#include "platform/mfc/cdataexchange.h"

#include <cstdint>
#include <cwctype>
#include <string>

#include "platform/user/messagebox.h"

namespace {

CString WindowText(HWND hwnd) {
    CString text;
    // A handle with no CWnd gives an empty text.
    if (CWnd* wnd = CWnd::FromHandle(hwnd)) wnd->GetWindowText(text);
    return text;
}

// Reads an optionally signed decimal number with blanks around it.
bool ParseDecimal(const std::wstring& text, bool allowSign, int64_t* value) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (allowSign && i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // digits marks where digits must begin, so "", "-" or blanks alone are rejected at the check
    // below.
    const size_t digits = i;
    int64_t result = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        result = result * 10 + (text[i] - L'0');
        // This bails out once the magnitude passes 0xFFFFFFFF, which also keeps long input from
        // overflowing: "4294967296" fails here, "4294967295" parses.
        if (result > 0xFFFFFFFFll) return false;
    }
    if (i == digits) return false;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    // Anything after the digits and trailing blanks, as in "12a" or "1 2", fails the parse.
    if (i != text.size()) return false;
    *value = negative ? -result : result;
    return true;
}

void FailWith(CDataExchange* dx, LPCWSTR prompt) {
    AfxMessageBox(prompt, MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}

}  // namespace

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd ? m_pDlgWnd->m_hWnd : nullptr, id);
    // Fail throws before the assignment, so for a missing control the previously prepared control
    // is the one that gets focus.
    if (!control) Fail();
    m_hWndLastControl = control;
    return control;
}

void CDataExchange::Fail() {
    // Focus goes to the offending control before the throw unwinds the exchange.
    if (m_hWndLastControl) ::SetFocus(m_hWndLastControl);
    throw CUserException();
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = WindowText(control);
    } else {
        ::SetWindowTextW(control, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        ::SetWindowTextW(control, std::to_wstring(value).c_str());
        return;
    }
    int64_t parsed = 0;
    // ParseDecimal caps only the magnitude: "-2147483649" parses but fails the INT32_MIN check.
    if (!ParseDecimal(WindowText(control).Str(), true, &parsed) || parsed < INT32_MIN ||
        parsed > INT32_MAX) {
        // FailWith ends in a throw, so value is left unchanged on failure.
        FailWith(dx, L"Please enter an integer.");
    }
    value = static_cast<int>(parsed);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        ::SetWindowTextW(control, std::to_wstring(value).c_str());
        return;
    }
    int64_t parsed = 0;
    // No sign is allowed, so "-1" and "+1" fail. The parse cap already bounds the magnitude, so no
    // range check follows.
    if (!ParseDecimal(WindowText(control).Str(), false, &parsed)) {
        FailWith(dx, L"Please enter a positive integer.");
    }
    value = static_cast<UINT>(parsed);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(Control_Message(control, BM_GETCHECK, 0, 0));
    } else {
        Control_Message(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd) return;  // bound by an earlier exchange
    HWND hwnd = dx->PrepareCtrl(id);
    // A control that cannot be bound fails the whole exchange.
    if (!control.SubclassWindow(hwnd)) dx->Fail();
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        index = static_cast<int>(Control_Message(control, CB_GETCURSEL, 0, 0));
    } else {
        // -1 keeps its bits through INT_PTR, which clears the selection.
        Control_Message(control, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(index)),
                        0);
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = WindowText(control);
        return;
    }
    // Searching from -1 covers the whole list. A value that matches no item leaves the current
    // selection untouched.
    const LRESULT found = Control_Message(control, CB_FINDSTRINGEXACT,
                                          static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(value.GetString()));
    if (found != CB_ERR) Control_Message(control, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
}

// The MFC-shaped control classes. Each works on the control window it is bound to (by
// DDX_Control or SubclassDlgItem, or the object GetDlgItem gives) and changes the dialog's model
// at once, from any thread.
#pragma once
#include "platform/mfc/cstring.h"
#include "platform/mfc/cwnd.h"
#include "platform/user/window.h"

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
};

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    int GetCheck() const { return static_cast<int>(Message(BM_GETCHECK)); }
    void SetCheck(int check) { Message(BM_SETCHECK, static_cast<WPARAM>(check)); }

private:
    LRESULT Message(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return Control_Message(m_hWnd, message, wParam, lParam);
    }
};

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
public:
    // end -1 selects to the end of the text; start -1 takes the selection away.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    // Puts text in place of the selection; the caret follows the new text.
    void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
};

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
public:
    // A sorted box puts the item in its sorted place, another at the end; the item's index.
    int AddString(LPCWSTR text);
    // At index (-1: at the end) whether sorted or not; CB_ERR past the end.
    int InsertString(int index, LPCWSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    // CB_ERR, and no selection, for an index that is not an item.
    int SetCurSel(int index);
    int GetLBText(int index, LPWSTR buffer) const;
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    int FindStringExact(int startAfter, LPCWSTR text) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
};

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // The previous position; the new one is kept within the range.
    int SetPos(int position);
    int GetPos() const;
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();
};

// The sample-rate dialog (template 3028): ten check boxes, one per rate, each a bit of the rate
// mask. Start-up makes one object, without a window, that nothing shows and no code reads.
#pragma once
#include "platform/kernel/types.h"
#include "platform/mfc/cdialog.h"

// A check box of the dialog and its bit of the rate mask.
struct SampleRateBox {
    int id;
    const wchar_t* text;
    WORD bit;
};
extern const SampleRateBox kSampleRateBoxes[10];

class CSampleRateDlg : public CDialogEx {
    DECLARE_DYNAMIC(CSampleRateDlg)
public:
    explicit CSampleRateDlg(CWnd* parent = nullptr);

    WORD m_uRateMask = 0;
    CString m_strText;

protected:
    BOOL OnInitDialog() override;

    afx_msg void OnBnClickedCheck192K();
    afx_msg void OnBnClickedCheck96K();
    afx_msg void OnBnClickedCheck48K();
    afx_msg void OnBnClickedCheck44K();
    afx_msg void OnBnClickedCheck32K();
    afx_msg void OnBnClickedCheck24K();
    afx_msg void OnBnClickedCheck22K();
    afx_msg void OnBnClickedCheck16K();
    afx_msg void OnBnClickedCheck11K();
    afx_msg void OnBnClickedCheck8K();
    afx_msg void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    // The row's box and bit change together: set when clear, clear when set.
    void Toggle(int row);
};

extern CSampleRateDlg* g_pSampleRateDlg;

/*
 * Keeps the chosen sample rates as bits of m_uRateMask. Each of ten check boxes maps, through
 * kSampleRateBoxes, to one bit, from 0x200 for 192K down to 0x001 for 8K. OnInitDialog checks the
 * boxes whose bits are set, so the mask has to be set before the dialog opens. Each click handler
 * toggles its row, keeping box and mask in step.
 */
#include "app/SampleRateDlg.h"

CSampleRateDlg* g_pSampleRateDlg = nullptr;

const SampleRateBox kSampleRateBoxes[10] = {
    {1180, L"192K", 0x200},  {1181, L"96K", 0x100},    {1182, L"48K", 0x080},
    {1183, L"44.1K", 0x040}, {1184, L"32K", 0x020},    {1185, L"24K", 0x010},
    {1186, L"22.05K", 0x008}, {1187, L"16K", 0x004},   {1188, L"11.025K", 0x002},
    {1189, L"8K", 0x001},
};

IMPLEMENT_DYNAMIC(CSampleRateDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CSampleRateDlg, CDialogEx)
    ON_BN_CLICKED(1180, OnBnClickedCheck192K)
    ON_BN_CLICKED(1181, OnBnClickedCheck96K)
    ON_BN_CLICKED(1182, OnBnClickedCheck48K)
    ON_BN_CLICKED(1183, OnBnClickedCheck44K)
    ON_BN_CLICKED(1184, OnBnClickedCheck32K)
    ON_BN_CLICKED(1185, OnBnClickedCheck24K)
    ON_BN_CLICKED(1186, OnBnClickedCheck22K)
    ON_BN_CLICKED(1187, OnBnClickedCheck16K)
    ON_BN_CLICKED(1188, OnBnClickedCheck11K)
    ON_BN_CLICKED(1189, OnBnClickedCheck8K)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSampleRateDlg::CSampleRateDlg(CWnd* parent) : CDialogEx(3028, parent) {}

BOOL CSampleRateDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    for (const SampleRateBox& box : kSampleRateBoxes) {
        if (m_uRateMask & box.bit) CheckDlgButton(box.id, BST_CHECKED);
    }
    return TRUE;
}

// The mask decides, not the box's shown state: a set bit unchecks the box and clears the bit. For
// example, with mask 0x0C0, row 2 (48K, 0x080) leaves 0x040 and the box unchecked.
void CSampleRateDlg::Toggle(int row) {
    const SampleRateBox& box = kSampleRateBoxes[row];
    const bool set = (m_uRateMask & box.bit) != 0;
    CheckDlgButton(box.id, set ? BST_UNCHECKED : BST_CHECKED);
    m_uRateMask = static_cast<WORD>(set ? m_uRateMask & ~box.bit : m_uRateMask | box.bit);
}

// Each handler's row is the box's position in kSampleRateBoxes, so the two orders have to match.
void CSampleRateDlg::OnBnClickedCheck192K() { Toggle(0); }
void CSampleRateDlg::OnBnClickedCheck96K() { Toggle(1); }
void CSampleRateDlg::OnBnClickedCheck48K() { Toggle(2); }
void CSampleRateDlg::OnBnClickedCheck44K() { Toggle(3); }
void CSampleRateDlg::OnBnClickedCheck32K() { Toggle(4); }
void CSampleRateDlg::OnBnClickedCheck24K() { Toggle(5); }
void CSampleRateDlg::OnBnClickedCheck22K() { Toggle(6); }
void CSampleRateDlg::OnBnClickedCheck16K() { Toggle(7); }
void CSampleRateDlg::OnBnClickedCheck11K() { Toggle(8); }
void CSampleRateDlg::OnBnClickedCheck8K() { Toggle(9); }

void CSampleRateDlg::OnDestroy() { CDialogEx::OnDestroy(); }

// The command line's operation letters on the silent operations of the memory-info object, and
// the OTP space report of letter "C".
#include "flow/DevFlow.h"
#include "worker/StatusReport.h"

namespace {

constexpr int IDS_NOT_SUPPORT = 41500;  // "Not Support!"

BOOL NotSupported() {
    g_LastStatus = IDS_NOT_SUPPORT;
    return 0;
}

// How much of the OTP code area the chip has used, what is left, and how many downloads of the
// loaded file the command line still takes (it answers No to the low-space questions and writes
// no image made for another chip); written into the device-status text. 0 when the file does not
// load, and "Read OTP Fail!" when a read the figures need fails (a chip without OTP too): a
// report passes only on figures it read.
BOOL ReportOTPSpace(CDevFlow& flow, const CString& file) {
    flow.SetImagePath(file);
    if (!flow.LoadFwFile()) return 0;
    const BYTE* image = flow.m_pFileImage;
    DWORD size = flow.m_uFileImageSize;
    // The write refuses an image it cannot parse or that is made for another chip.
    if (!flow.ParseFWFile(flow.m_pFileImage, size) || flow.m_ImageChipCode != CurrentChipCode())
        size = 0;
    OTPSpace space;
    if (!flow.MP_OTPReadSpace(image, size, space, true)) {
        flow.m_uOtpBytesUsed = 0;
        NotifyUI(WM_UI_FAIL, IDS_READ_OTP_FAIL, 0);
        return 0;
    }
    flow.m_uOtpBytesUsed = space.used;
    flow.m_strDeviceStatus = FormatOTPSpaceReport(space);
    return 1;
}

}  // namespace

BOOL CDevFlow::DEV_SilenceOperation(char letter, CString file) {
    g_LastStatus = 0;
    switch (letter) {
        case 'W': return Silence_WriteBin(file);
        case 'R':
        case 'Y':
        case 'Z': return Silence_ReadBin(file);
        case 'V': return Silence_VerifyBin(file);
        case 'T': return Silence_ReadHex(file);
        case 'E': return Silence_Erase(1);  // the whole memory; the file plays no part
        case 'C': return ReportOTPSpace(*this, file);
        default: return NotSupported();
    }
}

BOOL CDevFlow::DEV_SilenceSNOperation(char letter, CString file, CString serialNumber) {
    g_LastStatus = 0;
    if (letter != 'S') return NotSupported();
    return Silence_WriteSNBin(file, serialNumber);
}

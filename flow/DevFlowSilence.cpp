// The command line's operation letters on the silent operations of the memory-info object, and
// the OTP space report of letter "C".
#include <cstdint>

#include "flow/DevFlow.h"
#include "worker/StatusReport.h"

namespace {

constexpr int IDS_NOT_SUPPORT = 41500;  // "Not Support!"

BOOL NotSupported() {
    g_LastStatus = IDS_NOT_SUPPORT;
    return 0;
}

// How much of the OTP code area the chip has used, what is left, and how often an image of the
// loaded file's size still fits; written into the device-status text. 0 when the file does not
// load.
BOOL ReportOTPSpace(CDevFlow& flow, const CString& file) {
    flow.SetImagePath(file);
    if (!flow.LoadFwFile()) return 0;
    const DWORD length = flow.MP_OTPGetLastVDLength();
    const DWORD used = flow.MP_OTPGetLastVDAddress(length) + length;
    flow.m_uOtpBytesUsed = used;
    // A table that ends past the code area wraps the free space round; the report shows it as
    // the negative number it then is, and the free VD entries bound the times.
    const DWORD freeBytes = OTP_CODE_AREA_SIZE - used;
    const DWORD imageSize = flow.m_uFileImageSize;
    int times = 0;
    if (imageSize != 0) {
        times = static_cast<int>(freeBytes / imageSize);
        const int freeEntries = flow.MP_OTPGetFreeVDNum();
        if (freeEntries <= times) times = freeEntries;
    }
    const double usedKb = static_cast<double>(used) / 1024;
    const double freeKb = static_cast<double>(static_cast<int32_t>(freeBytes)) / 1024;
    flow.m_strDeviceStatus.Format(
        L"Used OTP Space: %0.2f KB\nFree OTP Space: %0.2f KB\nRemaining Programmable Times: %d.",
        usedKb, freeKb, times);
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

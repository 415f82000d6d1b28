// The OTP space text of the device listing.
#include "flow/MpFlow4.h"

CString FormatOTPSpaceText(DWORD used, DWORD imageSize, int freeVdEntries) {
    // A table that reaches past the code area leaves no free space (rather than a wrapped figure).
    DWORD freeBytes = used < OTP_CODE_AREA_SIZE ? OTP_CODE_AREA_SIZE - used : 0;
    const float kb = 0.0009765625f;
    double usedKb = static_cast<float>(used) * kb;
    double freeKb = static_cast<float>(freeBytes) * kb;
    CString text;
    if (imageSize == 0) {
        text.Format(L"Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB.", usedKb, freeKb);
        return text;
    }
    int times = static_cast<int>(freeBytes / imageSize);
    if (freeVdEntries <= times) times = freeVdEntries;
    text.Format(L"Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB Remaining Programmable "
                L"Times: %d.",
                usedKb, freeKb, times);
    return text;
}

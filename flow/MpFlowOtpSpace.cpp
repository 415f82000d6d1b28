// The OTP space figures and the two texts made of them: the device listing's line and the
// command line's report.
#include "flow/MpFlow4.h"

OTPSpace ComputeOTPSpace(DWORD used, DWORD imageSize, int freeVdEntries) {
    OTPSpace space;
    space.used = used;
    // A table or a stretch that reaches past the code area leaves nothing free, not a wrapped
    // figure.
    space.free = used < OTP_CODE_AREA_SIZE ? OTP_CODE_AREA_SIZE - used : 0;
    if (imageSize != 0) {
        space.times = static_cast<int>(space.free / imageSize);
        if (freeVdEntries <= space.times) space.times = freeVdEntries;
    }
    return space;
}

CString FormatOTPSpaceText(DWORD used, DWORD imageSize, int freeVdEntries) {
    const OTPSpace space = ComputeOTPSpace(used, imageSize, freeVdEntries);
    const float kb = 0.0009765625f;
    double usedKb = static_cast<float>(space.used) * kb;
    double freeKb = static_cast<float>(space.free) * kb;
    CString text;
    if (imageSize == 0) {
        text.Format(L"Used OTP Space: %0.2f KB, Remain OTP Space: %0.2f KB.", usedKb, freeKb);
        return text;
    }
    text.Format(L"Used OTP Space: %0.2f KB Free OTP Space: %0.2f KB Remaining Programmable "
                L"Times: %d.",
                usedKb, freeKb, space.times);
    return text;
}

CString FormatOTPSpaceReport(DWORD used, DWORD imageSize, int freeVdEntries) {
    const OTPSpace space = ComputeOTPSpace(used, imageSize, freeVdEntries);
    CString text;
    text.Format(
        L"Used OTP Space: %0.2f KB\nFree OTP Space: %0.2f KB\nRemaining Programmable Times: %d.",
        static_cast<double>(space.used) / 1024, static_cast<double>(space.free) / 1024,
        space.times);
    return text;
}

// The OTP space figures and the two texts made of them: the device listing's line and the
// command line's report.
#include <algorithm>
#include <vector>

#include "configblock/CDescContainer.h"
#include "configblock/OtpImageParts.h"
#include "flow/MpFlow4.h"

OTPDownloadSize MeasureOTPDownload(const BYTE* data, DWORD size) {
    OTPDownloadSize download;
    OtpImageParts parts;
    // The chip code is the top five bits of byte 2, so an image shorter than three bytes measures
    // as nothing. The image handed to the splitter is capped at kMaxBlockBytes.
    if (!data || size < 3) return download;
    const BYTE chipCode = static_cast<BYTE>(data[2] >> 3);
    if (BuildOtpImageParts(data, std::min<DWORD>(size, CDescContainer::kMaxBlockBytes), chipCode,
                           OtpPartsFor::Programmer, parts) != OtpPartsStatus::Ok) {
        return download;
    }
    // Non-empty parts are summed in the order code, then config, so last is the config part's
    // length whenever there is one. For example, a 3000-byte code part and a 200-byte config part
    // give bytes 3200, parts 2 and last 200.
    for (const std::vector<BYTE>* part : {&parts.code, &parts.config}) {
        if (part->empty()) continue;
        download.bytes += static_cast<DWORD>(part->size());
        download.last = static_cast<DWORD>(part->size());
        ++download.parts;
    }
    return download;
}

bool OTPAsksOperator(DWORD freeBytes, int freeVdEntries) {
    return freeBytes <= OTP_LOW_SPACE || freeVdEntries <= OTP_LOW_VD_ENTRIES;
}

bool OTPDownloadTaken(DWORD freeBytes, int freeVdEntries, const OTPDownloadSize& download,
                      bool answersNo) {
    // These checks come first, so the subtractions below cannot wrap.
    if (download.parts == 0 || download.bytes > freeBytes || download.parts > freeVdEntries)
        return false;
    // The questions are judged on the room the last part finds. With 9000 free bytes, 16 entries
    // and the download above, 6000 bytes and 15 entries remain, both above the limits, so even a
    // caller that answers No takes the download.
    return !answersNo || !OTPAsksOperator(freeBytes - (download.bytes - download.last),
                                          freeVdEntries - (download.parts - 1));
}

OTPSpace ComputeOTPSpace(DWORD used, const OTPDownloadSize& download, int freeVdEntries,
                         bool answersNo) {
    OTPSpace space;
    // A table or a stretch that reaches past the code area leaves nothing free, not a wrapped
    // figure.
    space.used = std::min(used, OTP_CODE_AREA_SIZE);
    space.free = OTP_CODE_AREA_SIZE - space.used;
    if (download.bytes == 0 || download.parts == 0) return space;
    // Each download takes its bytes and entries from what the one before it left.
    DWORD freeBytes = space.free;
    int entries = freeVdEntries;
    // Each pass removes at least one byte and one entry, so the loop ends. From an empty area
    // (16224 bytes, 16 entries) the download above is taken 5 times when Yes may be answered. With
    // answersNo it is taken 3 times, since the fourth would leave only 3624 bytes before its last
    // part.
    while (OTPDownloadTaken(freeBytes, entries, download, answersNo)) {
        freeBytes -= download.bytes;
        entries -= download.parts;
        ++space.times;
    }
    return space;
}

CString FormatOTPSpaceText(const OTPSpace& space, DWORD imageSize) {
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

CString FormatOTPSpaceReport(const OTPSpace& space) {
    CString text;
    text.Format(
        L"Used OTP Space: %0.2f KB\nFree OTP Space: %0.2f KB\nRemaining Programmable Times: %d.",
        static_cast<double>(space.used) / 1024, static_cast<double>(space.free) / 1024,
        space.times);
    return text;
}

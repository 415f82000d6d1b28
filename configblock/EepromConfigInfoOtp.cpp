// Laying an image out for a flash that stands in for OTP memory: the cache-code part and the
// rest of the block as two blocks, each with its entry in the VD table at the end of the part.
#include <algorithm>
#include <cstring>
#include <vector>

#include "configblock/ByteOrder.h"
#include "configblock/EepromConfigInfo.h"
#include "configblock/OtpImageParts.h"

namespace {

constexpr DWORD kOtpSize = 0x4000;
constexpr DWORD kCodeLimit = 0x3F60;           // end of the code area; the tables follow
constexpr DWORD kSecondLastEntry = 0x3FB6;     // VD entry 14
constexpr DWORD kLastEntry = 0x3FBB;           // VD entry 15
constexpr BYTE kCodeFlag = 0x55;
constexpr BYTE kConfigFlag = 0xAA;

void PutEntry(BYTE* at, DWORD address, DWORD length, BYTE flag)
{
    WriteU16BE(at, static_cast<WORD>(address));
    WriteU16BE(at + 2, static_cast<WORD>(length));
    at[4] = flag;
}

}  // namespace

BOOL CEepromConfigInfo::BuildSimulateOTPImage(BYTE* image, DWORD size)
{
    if (!image || size < kOtpSize)
        return FALSE;
    OtpImageParts parts;
    BYTE chipCode = size > 2 ? static_cast<BYTE>(image[2] >> 3) : 0;
    if (BuildOtpImageParts(image, size, chipCode, OtpPartsFor::SimulatedOtp, parts) != OtpPartsStatus::Ok)
        return FALSE;
    bool hasCache = !parts.code.empty(), hasOther = !parts.config.empty();

    // Without a cache item the second part starts at 0, never where an earlier image put it.
    DWORD part2Offset = static_cast<DWORD>(parts.code.size());
    DWORD part2Length = static_cast<DWORD>(parts.config.size());
    if (part2Offset + part2Length > kCodeLimit)
        return FALSE;

    std::vector<BYTE> out(size, 0xFF);
    std::fill(out.begin() + kCodeLimit, out.begin() + kOtpSize, 0);
    std::copy(parts.code.begin(), parts.code.end(), out.begin());
    std::copy(parts.config.begin(), parts.config.end(), out.begin() + part2Offset);
    if (hasCache)
        PutEntry(&out[kLastEntry], 0, part2Offset, kCodeFlag);
    if (hasOther)
        PutEntry(&out[hasCache ? kSecondLastEntry : kLastEntry], part2Offset, part2Length,
                 kConfigFlag);
    std::memcpy(image, out.data(), size);
    m_wOtpPart2Offset = static_cast<WORD>(part2Offset);
    m_wOtpPart2Length = static_cast<WORD>(part2Length);
    return TRUE;
}

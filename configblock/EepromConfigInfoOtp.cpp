// Laying an image out for a flash that stands in for OTP memory: the cache-code part and the
// rest of the block as two blocks, each with its entry in the VD table at the end of the part.
#include <algorithm>
#include <cstring>
#include <vector>

#include "configblock/ByteOrder.h"
#include "configblock/EepromConfigInfo.h"
#include "configblock/EepromConfigInfoValues.h"

using namespace configinfo;

namespace {

constexpr DWORD kOtpSize = 0x4000;
constexpr DWORD kCodeLimit = 0x3F60;           // end of the code area; the tables follow
constexpr DWORD kPartHeadLength = 15;          // the header, HWAPVersion and one 3-byte item
constexpr DWORD kSecondLastEntry = 0x3FB6;     // VD entry 14
constexpr DWORD kLastEntry = 0x3FBB;           // VD entry 15
constexpr BYTE kCodeFlag = 0x55;
constexpr BYTE kConfigFlag = 0xAA;
constexpr BYTE kVariantJoined = 2;
constexpr BYTE kVariantCodePart = 3;
constexpr BYTE kVariantConfigPart = 1;

void PutEntry(BYTE* at, DWORD address, DWORD length, BYTE flag)
{
    WriteU16BE(at, static_cast<WORD>(address));
    WriteU16BE(at + 2, static_cast<WORD>(length));
    at[4] = flag;
}

// Bytes 2 to 5 of a part's head: the variant of the joined image becomes the part's own.
void PutPartHead(BYTE* part, const CDescHeader& header, BYTE variant, DWORD length, BYTE count)
{
    if (header.m_variant == kVariantJoined)
        part[2] = static_cast<BYTE>(header.m_chipCode << 3 | variant);
    WriteU16LE(part + 3, static_cast<WORD>(length));
    part[5] = count;
}

}  // namespace

BOOL CEepromConfigInfo::BuildSimulateOTPImage(BYTE* image, DWORD size)
{
    CDescContainer container;
    if (!image || size < kOtpSize || !LoadBlockAt(container, image, size, 0))
        return FALSE;
    // The parts start with the block's first 15 bytes: the header and two header items.
    if (container.CursorOffset() != kPartHeadLength)
        return FALSE;

    bool hasCache = false, hasOther = false;
    size_t cacheOffset = 0;
    DWORD cacheLength = 0;
    BOOL walked = container.WalkItems([&](CDescriptor& item) {
        if (item.m_descType == kDescTypeSmallCachecode) {
            hasCache = true;
            cacheLength = item.m_length;
            cacheOffset = container.CursorOffset() - cacheLength;
        } else {
            hasOther = true;
        }
        return true;
    });
    const CDescHeader& header = container.Header();
    DWORD blockLength = header.m_blockLength;
    if (!walked || blockLength > size || (hasCache && cacheOffset != kPartHeadLength))
        return FALSE;

    // Without a cache item the second part starts at 0, never where an earlier image put it.
    DWORD part2Offset = hasCache ? cacheLength + kPartHeadLength : 0;
    DWORD part2Length = hasOther ? blockLength - cacheLength : 0;
    if (part2Offset + part2Length > kCodeLimit)
        return FALSE;

    std::vector<BYTE> out(size, 0xFF);
    std::fill(out.begin() + kCodeLimit, out.begin() + kOtpSize, 0);
    if (hasCache) {
        std::memcpy(out.data(), image, part2Offset);
        PutPartHead(out.data(), header, kVariantCodePart, part2Offset, 3);
        PutEntry(&out[kLastEntry], 0, part2Offset, kCodeFlag);
    }
    if (hasOther) {
        BYTE* part = &out[part2Offset];
        std::memcpy(part, image, kPartHeadLength);
        std::memcpy(part + kPartHeadLength, image + kPartHeadLength + cacheLength,
                    part2Length - kPartHeadLength);
        // The two header items and every ordinary item but the cache item.
        BYTE count = static_cast<BYTE>(header.m_count + (hasCache ? 1 : 2));
        PutPartHead(part, header, kVariantConfigPart, part2Length, count);
        if (hasCache)
            PutEntry(&out[kSecondLastEntry], part2Offset, part2Length, kConfigFlag);
        else
            PutEntry(&out[kLastEntry], 0, part2Length, kConfigFlag);
    }
    std::memcpy(image, out.data(), size);
    m_wOtpPart2Offset = static_cast<WORD>(part2Offset);
    m_wOtpPart2Length = static_cast<WORD>(part2Length);
    return TRUE;
}

#include "configblock/OtpImageParts.h"

#include <algorithm>

#include "configblock/ByteOrder.h"
#include "configblock/CDescContainer.h"
#include "configblock/CDescSmallCachecode.h"

namespace {

constexpr size_t kCacheDataOffsetField = 4;

void PutHead(std::vector<BYTE>& part, BYTE chipCode, BYTE variant, bool rewriteVariant,
             BYTE count)
{
    if (rewriteVariant)
        part[2] = static_cast<BYTE>(chipCode << 3 | variant);
    WriteU16LE(&part[3], static_cast<WORD>(part.size()));
    part[5] = count;
}

}  // namespace

OtpPartsStatus BuildOtpImageParts(const BYTE* image, size_t size, BYTE chipCode, OtpPartsFor use,
                                  OtpImageParts& parts)
{
    parts = OtpImageParts();
    CDescContainer container;
    container.LoadBlock(image, size);
    const CDescHeader& header = container.Header();
    if (container.Size() < kConfigHeaderLength || !header.HasSignature())
        return OtpPartsStatus::NoBlock;
    const size_t head = container.CursorOffset();
    const int ordinary = header.m_count;

    int caches = 0;
    bool others = false;
    size_t cacheOffset = 0, cacheLength = 0;
    BOOL walked = container.WalkItems([&](CDescriptor& item) {
        if (item.m_descType != kDescTypeSmallCachecode) {
            others = true;
            return true;
        }
        ++caches;
        cacheLength = item.m_length;
        cacheOffset = container.CursorOffset() - cacheLength;
        return true;
    });
    const size_t blockLength = header.m_blockLength;
    // A part holds the block's bytes up to its length and counts them: a count that reaches
    // past them (the walk steps over whatever follows the block, or stops at a length 0)
    // cannot be laid out.
    if (!walked || caches > 1 || blockLength > container.Size() || blockLength < head ||
        container.CursorOffset() > blockLength || container.ItemsWalked() != ordinary)
        return OtpPartsStatus::Unusable;

    const bool programmer = use == OtpPartsFor::Programmer;
    const bool rewriteVariant = programmer || header.m_variant == kOtpVariantJoined;
    const BYTE headerItems = static_cast<BYTE>(container.HeaderItemCount());
    const BYTE* block = container.Block();
    parts.headLength = head;
    if (caches) {
        parts.code.assign(block, block + head);
        parts.code.insert(parts.code.end(), block + cacheOffset,
                          block + cacheOffset + cacheLength);
        // The cache data follows the item's eight header bytes, wherever the item now stands.
        if (cacheLength >= kSmallCachecodeHeader)
            WriteU16LE(&parts.code[head + kCacheDataOffsetField],
                       static_cast<WORD>(head + kSmallCachecodeHeader));
        PutHead(parts.code, chipCode, kOtpVariantCodePart, rewriteVariant,
                static_cast<BYTE>(headerItems + 1));
    }
    if (others && !caches && programmer) {
        parts.config.assign(block, block + blockLength);
    } else if (others) {
        parts.config.assign(block, block + cacheOffset);
        parts.config.insert(parts.config.end(), block + cacheOffset + cacheLength,
                            block + blockLength);
        PutHead(parts.config, chipCode, kOtpVariantConfigPart, rewriteVariant,
                static_cast<BYTE>(headerItems + ordinary - caches));
    }
    if (parts.code.size() > 0xFFFF || parts.config.size() > 0xFFFF)
        return OtpPartsStatus::Unusable;
    return OtpPartsStatus::Ok;
}

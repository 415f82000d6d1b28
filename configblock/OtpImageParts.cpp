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

// The ordinary items that lie within the block's length: a walk of the block alone.
int HeldItems(const BYTE* block, size_t blockLength)
{
    CDescContainer held;
    held.LoadBlock(block, blockLength);
    held.WalkItems([](CDescriptor&) { return true; });
    return held.ItemsWalked();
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

    int caches = 0;
    bool others = false;
    size_t cacheOffset = 0, cacheLength = 0, itemsEnd = head;
    BOOL walked = container.WalkItems([&](CDescriptor& item) {
        itemsEnd = container.CursorOffset();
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
    // A part holds the block's bytes up to its length: an item that runs past them cannot be
    // laid out. A count above the items (the walk steps over what follows the block, or stops
    // at a length 0) becomes the count of the items the block holds, so that each part walks
    // to its end on its own.
    if (!walked || caches > 1 || blockLength > container.Size() || blockLength < head ||
        itemsEnd > blockLength)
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
        parts.config[5] = static_cast<BYTE>(headerItems + HeldItems(block, blockLength));
    } else if (others) {
        parts.config.assign(block, block + cacheOffset);
        parts.config.insert(parts.config.end(), block + cacheOffset + cacheLength,
                            block + blockLength);
        PutHead(parts.config, chipCode, kOtpVariantConfigPart, rewriteVariant,
                static_cast<BYTE>(headerItems + HeldItems(block, blockLength) - caches));
    }
    if (parts.code.size() > 0xFFFF || parts.config.size() > 0xFFFF)
        return OtpPartsStatus::Unusable;
    return OtpPartsStatus::Ok;
}

/*
 * Reads a configuration block into a DescBlock and lays one out again. ReadDescBlock checks the
 * header, then takes the optional header items in a fixed order, each only where it stands with
 * the expected type and length. ReadItems then creates each ordinary item through
 * CreateDescriptor, and checks every length, code blob, cache range and the header's count against
 * the bytes. For writing, AllItems puts the header items first and the ordinary items after them.
 * PlaceItems must run before any Emit, because it sets the code and cache offsets that the items
 * then write. WriteDescBlock emits everything into a buffer filled with 0xFF.
 */
#include "configblock/DescBlock.h"

#include <algorithm>

#include "configblock/CDescCommon.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/DescFactory.h"

namespace {

// Only these two chip codes have a BankCopyInfo item between EEPInfo and ForceUpdateInfo.
bool HasBankCopyInfo(BYTE chipCode)
{
    return chipCode == kChipCode3150 || chipCode == kChipCode3160;
}

// Reads the header item of the given type and length at offset when it stands there.
template <class Item>
std::unique_ptr<Item> TakeHeaderItem(const BYTE* data, size_t end, BYTE chipCode, size_t& offset,
                                     BYTE type, size_t length)
{
    DescFrame frame;
    // A header item is optional. On any mismatch nothing is taken and offset stays put, so the
    // next expected item is tried at the same place.
    if (offset >= end || !ReadDescFrame(data + offset, end - offset, chipCode, frame) ||
        frame.framing != DescFraming::Normal || frame.type != type || frame.length != length)
        return nullptr;
    auto item = std::make_unique<Item>();
    if (!item->Parse(data + offset, end - offset))
        return nullptr;
    // The check above made frame.length equal to length, so this steps exactly over the item.
    offset += length;
    return item;
}

void TakeHeaderItems(const BYTE* data, size_t end, DescBlock& block, size_t& offset)
{
    BYTE chip = block.header.m_chipCode;
    // The order of these calls is the order the items stand in the block; a later item is looked
    // for only after the earlier ones.
    block.hwapVersion = TakeHeaderItem<CDescHWAPVersion>(data, end, chip, offset,
                                                         kDescTypeHWAPVersion, kHWAPVersionLength);
    block.eepInfo = TakeHeaderItem<CDescEEPInfo>(data, end, chip, offset, kDescTypeEEPInfo,
                                                 kHeaderValueLength);
    if (HasBankCopyInfo(chip))
        block.bankCopyInfo = TakeHeaderItem<CDescBankCopyInfo>(
            data, end, chip, offset, kDescTypeBankCopyInfo, kHeaderValueLength);
    block.forceUpdateInfo = TakeHeaderItem<CDescForceUpdateInfo>(
        data, end, chip, offset, kDescTypeForceUpdateInfo, kHeaderValueLength);
}

// Copies the blob a CDescCodeInfo points at into it; false when the blob is outside the data.
bool CollectCode(CDescriptor& item, const BYTE* data, size_t size)
{
    // Items other than CDescCodeInfo carry no blob and pass.
    auto* info = dynamic_cast<CDescCodeInfo*>(&item);
    if (!info)
        return true;
    // The blob lies after the block, so it is checked against size rather than end; the sum is
    // taken in size_t.
    if (size_t(info->m_codeOffset) + info->m_codeLength > size)
        return false;
    return info->SetCode(data + info->m_codeOffset, info->m_codeLength);
}

// A cache item's data offset must name bytes inside the data.
bool CacheDataInside(const CDescriptor& item, size_t size)
{
    auto* cache = dynamic_cast<const CDescSmallCachecode*>(&item);
    return !cache || size_t(cache->m_dataOffset) + cache->m_dataLength <= size;
}

DescBlockStatus ReadItems(const BYTE* data, size_t size, size_t end, DescBlock& block,
                          size_t offset)
{
    BYTE chip = block.header.m_chipCode;
    while (offset < end) {
        DescFrame frame;
        if (!ReadDescFrame(data + offset, end - offset, chip, frame))
            return DescBlockStatus::Corrupt;
        // A zero length ends the walk; stepping by 0 would otherwise read the same item forever.
        if (frame.length == 0)
            break;
        // CreateDescriptor falls back to CDescDummy and never returns null, so item can be used
        // directly.
        std::unique_ptr<CDescriptor> item(CreateDescriptor(frame.type, chip));
        if (!item->Parse(data + offset, end - offset) || item->m_length != frame.length ||
            !CollectCode(*item, data, size) || !CacheDataInside(*item, size))
            return DescBlockStatus::Corrupt;
        block.items.push_back(std::move(item));
        offset += frame.length;
    }
    // Header items count toward m_count. Example: a count of 5 with EEPInfo and ForceUpdateInfo
    // present needs exactly 3 ordinary items.
    if (block.HeaderItemCount() + block.items.size() != block.header.m_count)
        return DescBlockStatus::Corrupt;
    return DescBlockStatus::Ok;
}

std::vector<CDescriptor*> AllItems(DescBlock& block)
{
    std::vector<CDescriptor*> all;
    // Absent header items are skipped. The order matches TakeHeaderItems, so the written block
    // puts each one where the reader looks for it.
    for (CDescriptor* item : {static_cast<CDescriptor*>(block.hwapVersion.get()),
                              static_cast<CDescriptor*>(block.eepInfo.get()),
                              static_cast<CDescriptor*>(block.bankCopyInfo.get()),
                              static_cast<CDescriptor*>(block.forceUpdateInfo.get())}) {
        if (item)
            all.push_back(item);
    }
    for (auto& item : block.items)
        all.push_back(item.get());
    return all;
}

// Gives every item its place and every code blob and cache data its offset; false when the
// block outgrows its fields. length is the header and items, total adds the blobs.
bool PlaceItems(const std::vector<CDescriptor*>& all, std::vector<size_t>& places,
                size_t& length, size_t& total)
{
    length = kConfigHeaderLength;
    for (CDescriptor* item : all) {
        places.push_back(length);
        if (auto* cache = dynamic_cast<CDescSmallCachecode*>(item))
            cache->m_dataOffset = static_cast<WORD>(length + kSmallCachecodeHeader);
        length += item->EmitLength();
        // Example: a header of H bytes and items of 5 and 7 bytes give places H and H+5, and
        // length H+12. That sum must fit the 16-bit block length.
        if (length > 0xFFFF)
            return false;
    }
    total = length;
    for (CDescriptor* item : all) {
        auto* info = dynamic_cast<CDescCodeInfo*>(item);
        if (!info)
            continue;
        // Only the blob's start offset must fit 16 bits; it is checked before the blob is added.
        if (total > 0xFFFF)
            return false;
        info->m_codeOffset = static_cast<WORD>(total);
        total += info->Code().size();
    }
    // The count is written as one byte.
    return all.size() <= 0xFF;
}

}  // namespace

size_t DescBlock::HeaderItemCount() const
{
    return size_t(hwapVersion != nullptr) + size_t(eepInfo != nullptr) +
           size_t(bankCopyInfo != nullptr) + size_t(forceUpdateInfo != nullptr);
}

DescBlockStatus ReadDescBlock(const BYTE* data, size_t size, DescBlock& block)
{
    // Reset first, so a failed read leaves no items from an earlier call.
    block = DescBlock();
    if (!data || !block.header.Parse(data, size) || !block.header.HasSignature())
        return DescBlockStatus::NoBlock;
    size_t end = block.header.m_blockLength;
    // The header's length must cover at least the header and stay within the given bytes.
    if (end < kConfigHeaderLength || end > size)
        return DescBlockStatus::Corrupt;
    size_t offset = kConfigHeaderLength;
    TakeHeaderItems(data, end, block, offset);
    return ReadItems(data, size, end, block, offset);
}

BOOL WriteDescBlock(DescBlock& block, std::vector<BYTE>& out)
{
    out.clear();
    std::vector<CDescriptor*> all = AllItems(block);
    std::vector<size_t> places;
    size_t length = 0, total = 0;
    if (!PlaceItems(all, places, length, total))
        return FALSE;
    // The 0xFF fill covers any byte that an item's Emit leaves unwritten.
    std::vector<BYTE> bytes(total, 0xFF);
    block.header.m_blockLength = static_cast<WORD>(length);
    block.header.m_count = static_cast<BYTE>(all.size());
    block.header.Emit(bytes.data(), bytes.size());
    size_t blob = length;
    for (size_t i = 0; i < all.size(); ++i) {
        // Each item gets the gap up to the next place. Example: places H and H+5 with length H+12
        // give rooms 5 and 7.
        size_t room = (i + 1 < all.size() ? places[i + 1] : length) - places[i];
        if (!all[i]->Emit(bytes.data() + places[i], room))
            return FALSE;
        if (auto* info = dynamic_cast<CDescCodeInfo*>(all[i])) {
            // Blobs are copied in the same order PlaceItems gave them offsets, so each lands at
            // its m_codeOffset.
            std::copy(info->Code().begin(), info->Code().end(), bytes.begin() + blob);
            blob += info->Code().size();
        }
    }
    // out is filled only on success; on every failure it stays cleared.
    out.swap(bytes);
    return TRUE;
}

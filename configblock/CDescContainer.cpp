/*
 * Keeps one block in m_block with a cursor into it. A reader's LoadBlock copies the bytes and
 * ReadHeader takes the header and header items in a fixed order; items are then read one at a time
 * through ReadFrame, the descriptor factory and Parse, and CollectCode copies the blob or cache
 * data each points at. A writer's BuildHeader leaves 0xFF header bytes, AddDesc appends items at
 * the cursor, and OutputBlock appends the code blob and writes the header last.
 */
#include "configblock/CDescContainer.h"

#include <algorithm>
#include <cstring>

#include "configblock/ByteOrder.h"
#include "configblock/CDescCommon.h"
#include "configblock/CDescDummy.h"
#include "configblock/CDescHeaderItems.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/DescFactory.h"

namespace {

// Only these two chip codes carry a BankCopyInfo header item, in reading and in writing.
bool HasBankCopyInfo(BYTE chipCode)
{
    return chipCode == kChipCode3150 || chipCode == kChipCode3160;
}

// Byte 4 of an escape-form item, where AddDesc writes its data offset.
constexpr size_t kEscapeDataOffsetField = 4;

}  // namespace

// --- reading ---

void CDescContainer::Reset()
{
    m_block.clear();
    m_code.clear();
    m_cursor = 0;
    m_header = CDescHeader();
    m_headerRead = m_writing = false;
    m_consumedHWAPVersion = m_consumedEEPInfo = FALSE;
    m_consumedBankCopyInfo = m_consumedForceUpdateInfo = FALSE;
    m_writeLength = 0;
    m_writeCount = 0;
    m_hasCodeInfo = false;
    m_codeOffsetField = 0;
    m_outputLength = 0;
    m_itemsWalked = 0;
}

void CDescContainer::LoadBlock(const BYTE* bytes, size_t size)
{
    Reset();
    if (!bytes)
        return;
    // The copy is capped at kMaxBlockBytes; the header fills the first kConfigHeaderLength bytes,
    // so the cursor starts after them.
    m_block.assign(bytes, bytes + std::min(size, kMaxBlockBytes));
    m_cursor = kConfigHeaderLength;
    ReadHeader();
}

CDescHeader* CDescContainer::ReadHeader()
{
    // The header items are taken once, at load: a later run would read ordinary items at the
    // cursor as header items.
    if (m_headerRead)
        return &m_header;
    // A writer's block is never read back as a header, and a failed header parse leaves
    // m_headerRead false.
    if (m_writing || !m_header.CDescGlobal::Parse(m_block.data(), m_block.size()))
        return nullptr;
    // Kept as int so header items met beyond the stored count can drive it below zero before the
    // clamp.
    int count = m_header.m_count;

    if (m_consumedHWAPVersion) {
        --count;
    } else {
        size_t at = m_cursor;
        CDescHWAPVersion item;
        // The item matches only when its length byte equals kHWAPVersionLength, its type byte is
        // right and it parses.
        if (at + kHWAPVersionLength <= m_block.size() && m_block[at] == kHWAPVersionLength &&
            m_block[at + 1] == kDescTypeHWAPVersion &&
            item.Parse(&m_block[at], kHWAPVersionLength)) {
            --count;
            m_cursor += kHWAPVersionLength;
            m_consumedHWAPVersion = TRUE;
        }
        // Taken from where the item would stand, matched or not, when the bytes are there.
        m_header.m_appVersion =
            at + kHWAPVersionLength <= m_block.size() ? ReadU16LE(&m_block[at + 4]) : 0;
    }
    // The order EEPInfo, BankCopyInfo, ForceUpdateInfo mirrors BuildHeader; each is looked for
    // only at the cursor, so one out of order stays an ordinary item.
    TakeHeaderValue(m_consumedEEPInfo, kDescTypeEEPInfo, &m_header.m_bEEPInfo,
                    &m_header.m_eepInfo, count);
    if (HasBankCopyInfo(m_header.m_chipCode))
        TakeHeaderValue(m_consumedBankCopyInfo, kDescTypeBankCopyInfo,
                        &m_header.m_bBankCopyInfo, &m_header.m_bankCopyInfo, count);
    TakeHeaderValue(m_consumedForceUpdateInfo, kDescTypeForceUpdateInfo,
                    &m_header.m_bForceUpdateInfo, &m_header.m_forceUpdateInfo, count);

    // A stored count below the header items met leaves no ordinary items to walk.
    m_header.m_count = static_cast<BYTE>(std::max(count, 0));
    m_headerRead = true;
    return &m_header;
}

void CDescContainer::TakeHeaderValue(BOOL& consumed, BYTE type, BOOL* present, BYTE* value,
                                     int& count)
{
    if (consumed) {
        --count;
        return;
    }
    *present = FALSE;
    size_t at = m_cursor;
    // An absent item leaves its present flag FALSE and the cursor and count unchanged.
    if (at + kHeaderValueLength > m_block.size() || m_block[at] != kHeaderValueLength ||
        m_block[at + 1] != type)
        return;
    --count;
    *present = TRUE;
    *value = m_block[at + 2];
    m_cursor += kHeaderValueLength;
    consumed = TRUE;
}

size_t CDescContainer::WalkEnd() const
{
    // The smaller of the loaded size and the header's length; with 0x300 bytes loaded and a stated
    // 0x400, items end at 0x300.
    return std::min<size_t>(m_block.size(), m_header.m_blockLength);
}

// The framing of the item at the cursor, read against the loaded bytes: the header's length
// bounds only what GetNextDesc returns, not what SkipDesc steps over.
bool CDescContainer::ReadFrame(DescFrame& frame) const
{
    if (!m_headerRead || m_cursor >= m_block.size())
        return false;
    return ReadDescFrame(&m_block[m_cursor], m_block.size() - m_cursor, m_header.m_chipCode,
                         frame);
}

// Copies the stated stretch of the loaded bytes as the code blob; what lies past them reads as
// erased flash (0xFF).
void CDescContainer::CopyCode(size_t offset, size_t length)
{
    // Filled with 0xFF first; with 0x1000 bytes loaded, offset 0xF00 and length 0x200 copy 0x100
    // bytes and leave the last 0x100 as 0xFF.
    m_code.assign(length, 0xFF);
    if (offset < m_block.size()) {
        size_t inside = std::min(length, m_block.size() - offset);
        std::copy_n(m_block.begin() + offset, inside, m_code.begin());
    }
}

void CDescContainer::CollectCode(CDescriptor& item)
{
    if (auto* info = dynamic_cast<CDescCodeInfo*>(&item)) {
        CopyCode(info->m_codeOffset, info->m_codeLength);
        // A CodeInfo item that already has a blob keeps it; a cache item's data goes only to
        // m_code.
        if (!info->HasCode())
            info->SetCode(m_code.data(), m_code.size());
    } else if (auto* cache = dynamic_cast<CDescSmallCachecode*>(&item)) {
        CopyCode(cache->m_dataOffset, cache->m_dataLength);
    }
}

// The item at the cursor, read by its class, when it ends at or before end.
std::unique_ptr<CDescriptor> CDescContainer::ReadItem(size_t end)
{
    DescFrame frame;
    if (m_cursor >= end || !ReadFrame(frame) || frame.length < kDescHeaderLength)
        return nullptr;
    std::unique_ptr<CDescriptor> item(CreateDescriptor(frame.type, m_header.m_chipCode));
    // Parse must account for exactly the framed length; on failure the cursor does not move,
    // leaving the item to SkipDesc or TakeCountedDesc.
    if (!item->Parse(&m_block[m_cursor], frame.length) || item->m_length != frame.length)
        return nullptr;
    CollectCode(*item);
    m_cursor += frame.length;
    return item;
}

CDescriptor* CDescContainer::GetNextDesc()
{
    return ReadItem(WalkEnd()).release();
}

CDescriptor* CDescContainer::TakeCountedDesc()
{
    // Bounded by the loaded bytes rather than WalkEnd, so counted items past the header's length
    // are kept.
    if (std::unique_ptr<CDescriptor> item = ReadItem(m_block.size()))
        return item.release();
    DescFrame frame;
    if (!ReadFrame(frame) || frame.length == 0)
        return nullptr;
    // An item no class reads is carried as its raw bytes.
    auto raw = std::make_unique<CDescDummy>(frame.type);
    raw->TakeBytes(&m_block[m_cursor], frame.length);
    m_cursor += frame.length;
    return raw.release();
}

BOOL CDescContainer::SkipDesc()
{
    DescFrame frame;
    // A length of 0 would not move the cursor, so it ends the walk instead.
    if (!ReadFrame(frame) || frame.length == 0)
        return FALSE;
    m_cursor += frame.length;
    return TRUE;
}

BOOL CDescContainer::AtZeroLength() const
{
    DescFrame frame;
    return ReadFrame(frame) && frame.length == 0;
}

BOOL CDescContainer::AtEnd() const
{
    if (!m_headerRead)
        return FALSE;
    return m_cursor >= WalkEnd() || AtZeroLength();
}

// --- writing ---

void CDescContainer::BuildHeader(const CDescHeader& source, BOOL withHWAPVersion)
{
    // Reset clears any loaded block, so the container stops being a reader here.
    Reset();
    m_writing = true;
    // The header bytes stay 0xFF until OutputBlock writes the header over them.
    m_block.assign(kConfigHeaderLength, 0xFF);
    m_cursor = m_writeLength = kConfigHeaderLength;
    m_header.m_storageType = source.m_storageType;
    m_header.m_signature = kConfigSignature;
    m_header.m_variant = source.m_variant;
    m_header.m_chipCode = source.m_chipCode;
    m_header.m_blockLength = kConfigHeaderLength;

    BYTE chip = source.m_chipCode;
    if (withHWAPVersion) {
        CDescHWAPVersion item;
        item.m_chipId = ChipIdForChipCode(chip);
        // The header items go in the order ReadHeader expects them.
        item.m_appVersion = source.m_appVersion ? source.m_appVersion : kDefaultAppVersion;
        AddDesc(&item);
    }
    if (source.m_bEEPInfo) {
        CDescEEPInfo item;
        item.m_value = source.m_eepInfo;
        AddDesc(&item);
    }
    if (HasBankCopyInfo(chip) && source.m_bBankCopyInfo) {
        CDescBankCopyInfo item;
        item.m_value = source.m_bankCopyInfo;
        AddDesc(&item);
    }
    if (source.m_bForceUpdateInfo) {
        CDescForceUpdateInfo item;
        item.m_value = source.m_forceUpdateInfo;
        AddDesc(&item);
    }
}

bool CDescContainer::EnsureRoom(size_t end)
{
    if (end > kMaxBlockBytes)
        return false;
    // Growth is filled with 0xFF, the value CopyCode uses past the loaded bytes.
    if (m_block.size() < end)
        m_block.resize(end, 0xFF);
    return true;
}

BOOL CDescContainer::AddDesc(CDescriptor* item)
{
    if (!m_writing || !item)
        return FALSE;
    auto* info = dynamic_cast<CDescCodeInfo*>(item);
    // The block keeps one code blob; a second CodeInfo would point at nothing.
    if (info && m_hasCodeInfo)
        return FALSE;
    // A length of 0 would read as the end of the items; one byte is an item carried as it was.
    size_t length = item->EmitLength();
    if (length == 0 || !EnsureRoom(m_cursor + length))
        return FALSE;
    // Set before Emit so the cache item records where its data lands: kSmallCachecodeHeader bytes
    // after its start.
    size_t dataOffset = m_cursor + kSmallCachecodeHeader;
    if (auto* cache = dynamic_cast<CDescSmallCachecode*>(item))
        cache->m_dataOffset = static_cast<WORD>(dataOffset);
    if (!item->Emit(&m_block[m_cursor], length))
        return FALSE;
    // The item's own length field must agree with EmitLength, the long length for escape-form
    // items.
    size_t written = item->IsEscapeForm() ? item->m_longLength : item->m_length;
    if (written != length)
        return FALSE;
    // Escape-form items get the data offset written at byte 4 after Emit.
    if (item->IsEscapeForm() && length >= kSmallCachecodeHeader)
        WriteU16LE(&m_block[m_cursor + kEscapeDataOffsetField], static_cast<WORD>(dataOffset));
    if (info) {
        m_hasCodeInfo = true;
        // The blob is copied now; OutputBlock places it after the last item.
        m_code = info->Code();
        // An item too short to hold its offset field (bytes 2 and 3) gets none written.
        m_codeOffsetField = length >= 4 ? m_cursor + 2 : 0;
    }
    m_cursor += length;
    m_writeLength += static_cast<DWORD>(length);
    ++m_writeCount;
    return TRUE;
}

BOOL CDescContainer::OutputBlock(BYTE* dest, size_t room)
{
    if (!m_writing || !dest)
        return FALSE;
    DWORD blob = m_hasCodeInfo ? static_cast<DWORD>(m_code.size()) : 0;
    DWORD total = m_writeLength + blob;
    // Items of 0x200 bytes and a blob of 0xFE00 total 0x10000 and fail; the header's u16 length
    // and one-byte count bound the rest.
    if (total > 0xFFFF || m_writeCount > 0xFF || size_t(total) + kOutputSlack > room)
        return FALSE;
    if (m_hasCodeInfo) {
        EnsureRoom(total);
        if (m_codeOffsetField)
            WriteU16LE(&m_block[m_codeOffsetField], static_cast<WORD>(m_writeLength));
        std::copy(m_code.begin(), m_code.end(), m_block.begin() + m_writeLength);
    }
    // The header's length excludes the blob, so a reader's walk stops before it.
    m_header.m_blockLength = static_cast<WORD>(m_writeLength);
    m_header.m_count = static_cast<BYTE>(m_writeCount);
    // Written last, once length and count are final.
    m_header.Emit(m_block.data(), kConfigHeaderLength);
    std::memcpy(dest, m_block.data(), total);
    m_outputLength = total;
    return TRUE;
}

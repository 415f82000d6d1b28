/*
 * Reads item headers in their three framings. ReadDescFrame gives a block walk each item's type
 * and length, and CDescriptor::Parse fills the base fields from a normal or escape header.
 * ParseFixed builds on Parse for classes with a fixed table, and EmitHeader writes the normal
 * two-byte header back.
 */
#include "configblock/CDescriptor.h"

#include "configblock/ByteOrder.h"

namespace {

constexpr size_t kEscapeTenBitLength = 1023;

// Example: FF E7 gives 0xFF | 3 << 8 = 1023 as the length and 0xE7 & 0x3F = 39 as the type.
size_t TenBitLength(const BYTE* item) { return item[0] | size_t(item[1] >> 6) << 8; }
BYTE SixBitType(const BYTE* item) { return item[1] & 0x3F; }

bool IsEscapeHeader(const BYTE* item)
{
    return TenBitLength(item) == kEscapeTenBitLength && SixBitType(item) == kDescTypeSmallCachecode;
}

}  // namespace

bool IsCodecScriptType(BYTE type, BYTE chipCode)
{
    // Only chip code 17 uses the ten-bit framing, and only for types 27 to 33.
    return chipCode == kChipCode3110 && type >= 27 && type <= 33;
}

BOOL ReadDescFrame(const BYTE* item, size_t avail, BYTE chipCode, DescFrame& frame)
{
    frame = DescFrame();
    if (avail < 1)
        return FALSE;
    // The escape check comes first, so an escape header is never read as ten-bit or normal
    // framing.
    if (avail >= 2 && IsEscapeHeader(item)) {
        if (avail < 4)
            return FALSE;
        frame.type = kDescTypeSmallCachecode;
        frame.length = ReadU16LE(item + 2);
        frame.framing = DescFraming::Escape;
    } else if (avail >= 2 && IsCodecScriptType(SixBitType(item), chipCode)) {
        frame.type = SixBitType(item);
        frame.length = TenBitLength(item);
        frame.framing = DescFraming::TenBit;
    } else {
        // With a single byte left, the type reads as 0; a length byte of 0 marks the end of the
        // items.
        frame.type = avail >= 2 ? item[1] : 0;
        frame.length = item[0];
    }
    // The result is TRUE only when the framed length fits within avail, including a length of 0.
    return frame.length <= avail;
}

BOOL CDescriptor::Parse(const BYTE* item, size_t avail)
{
    if (avail < 2)
        return FALSE;
    if (IsEscapeHeader(item)) {
        if (avail < 4)
            return FALSE;
        WORD length = ReadU16LE(item + 2);
        // A length under 4 cannot even hold the escape header itself.
        if (length < 4 || length > avail)
            return FALSE;
        m_length = m_longLength = length;
        m_descType = kDescTypeSmallCachecode;
        m_payloadLength = length - 4u;
        return TRUE;
    }
    // A normal-form length must cover at least the 2-byte header and fit within avail.
    if (item[0] < 2 || item[0] > avail)
        return FALSE;
    m_length = item[0];
    m_longLength = 0;
    m_descType = item[1];
    m_payloadLength = m_length - 2u;
    return TRUE;
}

const BYTE* CDescriptor::ParseFixed(const BYTE* item, size_t avail, size_t tableLength)
{
    // Parse overwrites m_descType, so the class's own type is saved here and restored on failure.
    BYTE expectedType = m_descType;
    // The factory chose the class by the item's type; an escape-form header names another one.
    if (!CDescriptor::Parse(item, avail) || IsEscapeForm() || m_descType != expectedType) {
        m_descType = expectedType;
        return nullptr;
    }
    m_ownBytes.assign(item, item + m_length);
    // Padding to the table length lets the fields be read at fixed offsets without bounds checks.
    if (m_ownBytes.size() < tableLength)
        m_ownBytes.resize(tableLength, 0);
    return m_ownBytes.data();
}

void CDescriptor::EmitHeader(BYTE* dest) const
{
    dest[0] = static_cast<BYTE>(m_length);
    dest[1] = m_descType;
}

/*
 * Reads and writes the escape-form cache-code item, keeping both the bytes it was read from and
 * the data taken from them. Parse fills m_ownBytes and m_data. Emit writes the own bytes again
 * unless SetData has been called since, in which case it builds a fresh escape header over m_data.
 * m_dataOffset is written either way, so the block writer sets it before Emit.
 */
#include "configblock/CDescSmallCachecode.h"

#include <algorithm>

#include "configblock/ByteOrder.h"

BOOL CDescSmallCachecode::Parse(const BYTE* item, size_t avail)
{
    if (!CDescriptor::Parse(item, avail))
        return FALSE;
    m_ownBytes.assign(item, item + m_length);
    // Padding to the 8-byte head makes the offset and length fields read as 0 on a short item.
    m_ownBytes.resize(std::max<size_t>(m_length, kSmallCachecodeHeader), 0);
    const BYTE* bytes = m_ownBytes.data();
    // This forces type 39 even when the base read a normal-form header.
    m_descType = kDescTypeSmallCachecode;
    m_dataOffset = ReadU16LE(bytes + 4);
    m_dataLength = ReadU16LE(bytes + 6);
    // The data is what the data length names, as far as the item holds it.
    size_t inItem = m_length > kSmallCachecodeHeader ? m_length - kSmallCachecodeHeader : 0;
    // Example: a data length of 100 in a 60-byte item gives inItem 52, so 52 bytes are taken.
    size_t length = std::min<size_t>({m_dataLength, inItem, kSmallCachecodeMaxData});
    m_data.assign(bytes + kSmallCachecodeHeader, bytes + kSmallCachecodeHeader + length);
    m_hasData = true;
    m_dataSet = false;
    return TRUE;
}

BOOL CDescSmallCachecode::Emit(BYTE* dest, size_t room)
{
    size_t length = EmitLength();
    if (!m_hasData || room < length)
        return FALSE;
    if (!m_ownBytes.empty() && !m_dataSet) {
        // Read and left alone: its own bytes, with the data offset where the block puts it.
        std::copy(m_ownBytes.begin(), m_ownBytes.begin() + length, dest);
        if (length >= kSmallCachecodeHeader)
            WriteU16LE(dest + 4, m_dataOffset);
        return TRUE;
    }
    // Setting both lengths marks the item as escape form from now on.
    m_length = m_longLength = static_cast<WORD>(length);
    m_dataLength = static_cast<WORD>(m_data.size());
    // Writes FF E7, whose ten-bit length 1023 and six-bit type 39 are what IsEscapeHeader checks
    // for.
    dest[0] = 0xFF;
    dest[1] = 0xC0 | kDescTypeSmallCachecode;
    WriteU16LE(dest + 2, m_longLength);
    WriteU16LE(dest + 4, m_dataOffset);
    WriteU16LE(dest + 6, m_dataLength);
    std::copy(m_data.begin(), m_data.end(), dest + kSmallCachecodeHeader);
    return TRUE;
}

BOOL CDescSmallCachecode::SetData(const BYTE* data, size_t length)
{
    // The limit keeps the escape length, 8 + 8192, well inside a WORD.
    if (length > kSmallCachecodeMaxData)
        return FALSE;
    m_data.assign(data, data + length);
    m_dataLength = static_cast<WORD>(length);
    // m_length is updated only when the item is emitted.
    m_longLength = static_cast<WORD>(kSmallCachecodeHeader + length);
    m_hasData = true;
    m_dataSet = true;
    return TRUE;
}

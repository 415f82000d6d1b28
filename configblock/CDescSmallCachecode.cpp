#include "configblock/CDescSmallCachecode.h"

#include <algorithm>

#include "configblock/ByteOrder.h"

BOOL CDescSmallCachecode::Parse(const BYTE* item, size_t avail)
{
    if (!CDescriptor::Parse(item, avail) || !IsEscapeForm() || m_length < kSmallCachecodeHeader)
        return FALSE;
    WORD offset = ReadU16LE(item + 4);
    WORD dataLength = ReadU16LE(item + 6);
    if (dataLength > kSmallCachecodeMaxData || m_length != kSmallCachecodeHeader + dataLength)
        return FALSE;
    m_dataOffset = offset;
    return SetData(item + kSmallCachecodeHeader, dataLength);
}

BOOL CDescSmallCachecode::Emit(BYTE* dest, size_t room)
{
    size_t length = EmitLength();
    if (!m_hasData || room < length)
        return FALSE;
    m_length = m_longLength = static_cast<WORD>(length);
    m_dataLength = static_cast<WORD>(m_data.size());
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
    if (length > kSmallCachecodeMaxData)
        return FALSE;
    m_data.assign(data, data + length);
    m_dataLength = static_cast<WORD>(length);
    m_longLength = static_cast<WORD>(kSmallCachecodeHeader + length);
    m_hasData = true;
    return TRUE;
}

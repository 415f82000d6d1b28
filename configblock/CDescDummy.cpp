/*
 * Keeps an item it does not interpret as raw bytes: Parse checks the framing through the base and
 * copies the whole framed item, and Emit writes those bytes back.
 */
#include "configblock/CDescDummy.h"

#include <algorithm>

BOOL CDescDummy::Parse(const BYTE* item, size_t avail)
{
    if (!CDescriptor::Parse(item, avail))
        return FALSE;
    // m_length is the whole framed length the base read, which is the real u16 length for an
    // escape-form item.
    m_bytes.assign(item, item + m_length);
    return TRUE;
}

BOOL CDescDummy::Emit(BYTE* dest, size_t room)
{
    if (room < m_bytes.size())
        return FALSE;
    std::copy(m_bytes.begin(), m_bytes.end(), dest);
    return TRUE;
}

void CDescDummy::TakeBytes(const BYTE* item, size_t length)
{
    m_bytes.assign(item, item + length);
    // The item counts as normal form from here on, since a zero m_longLength makes IsEscapeForm
    // false.
    m_length = static_cast<WORD>(length);
    m_longLength = 0;
}

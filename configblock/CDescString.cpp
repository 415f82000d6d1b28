#include "configblock/CDescString.h"

#include <algorithm>
#include <cstring>

BOOL CDescString::Parse(const BYTE* item, size_t avail)
{
    const BYTE* bytes = ParseFixed(item, avail, 4);
    if (!bytes)
        return FALSE;
    // The text is what the string's own length names, as far as the item and the field hold it.
    size_t n = bytes[2];
    size_t text = std::min<size_t>({n < 2 ? 0 : n - 2, m_length < 4 ? 0 : m_length - 4u,
                            kDescStringMaxText});
    m_stringLength = static_cast<BYTE>(n);
    m_descriptorType = bytes[3];
    std::memset(m_text, 0, sizeof m_text);
    std::memcpy(m_text, bytes + 4, text);
    m_textLength = text;
    m_textSet = false;
    return TRUE;
}

BOOL CDescString::Emit(BYTE* dest, size_t room)
{
    // An item read and left alone is written back as it was read.
    if (!m_ownBytes.empty() && !m_textSet)
        return EmitFixed(dest, room, 4, [](BYTE*) {});
    if (m_stringLength < 2 || m_stringLength > kDescStringMaxText + 2 || room < EmitLength())
        return FALSE;
    m_length = static_cast<WORD>(EmitLength());
    dest[2] = m_stringLength;
    dest[3] = m_descriptorType;
    std::memcpy(dest + 4, m_text, m_stringLength - 2u);
    EmitHeader(dest);
    return TRUE;
}

std::string CDescString::Text() const
{
    return std::string(m_text, m_textLength);
}

BOOL CDescString::SetText(const char* text, size_t length)
{
    if (length > kDescStringMaxText)
        return FALSE;
    std::memset(m_text, 0, sizeof m_text);
    if (length)
        std::memcpy(m_text, text, length);
    m_stringLength = static_cast<BYTE>(length + 2);
    m_textLength = length;
    m_textSet = true;
    return TRUE;
}

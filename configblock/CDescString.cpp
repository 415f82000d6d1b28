#include "configblock/CDescString.h"

#include <algorithm>
#include <cstring>

BOOL CDescString::Parse(const BYTE* item, size_t avail)
{
    BYTE expectedType = m_descType;
    if (!CDescriptor::Parse(item, avail) || IsEscapeForm() || m_descType != expectedType ||
        m_length < 4) {
        m_descType = expectedType;
        return FALSE;
    }
    size_t n = item[2];
    if (n < 2 || n > std::min<size_t>(kDescStringMaxText + 2, m_length - 2u))
        return FALSE;
    m_stringLength = static_cast<BYTE>(n);
    m_descriptorType = item[3];
    std::memset(m_text, 0, sizeof m_text);
    std::memcpy(m_text, item + 4, n - 2);
    return TRUE;
}

BOOL CDescString::Emit(BYTE* dest, size_t room)
{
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
    size_t n = m_stringLength < 2 ? 0 : std::min<size_t>(m_stringLength - 2u, kDescStringMaxText);
    return std::string(m_text, n);
}

BOOL CDescString::SetText(const char* text, size_t length)
{
    if (length > kDescStringMaxText)
        return FALSE;
    std::memset(m_text, 0, sizeof m_text);
    if (length)
        std::memcpy(m_text, text, length);
    m_stringLength = static_cast<BYTE>(length + 2);
    return TRUE;
}

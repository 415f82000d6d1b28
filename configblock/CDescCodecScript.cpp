/*
 * Parse splits an item into its script and trailing value, or keeps a 2- or 3-byte item whole in
 * m_ownBytes; Emit writes kept bytes back unchanged, else rebuilds the framing from m_script and
 * m_trailer.
 */
#include "configblock/CDescCodecScript.h"

#include <algorithm>

#include "configblock/ByteOrder.h"

BOOL CDescCodecScript::Parse(const BYTE* item, size_t avail)
{
    if (avail < 2)
        return FALSE;
    // Ten-bit length: byte 0 plus the top two bits of byte 1, the low six bits being the type;
    // bytes 0x10 0x5B give length 272 and type 27.
    size_t length = item[0] | size_t(item[1] >> 6) << 8;
    BYTE type = item[1] & 0x3F;
    if (length < 2 || length > avail || type != m_descType)
        return FALSE;
    m_length = static_cast<WORD>(length);
    m_longLength = 0;
    m_payloadLength = static_cast<DWORD>(length - 2);
    // A script item too short for its trailer has no script; it keeps its bytes.
    m_ownBytes.assign(item, item + length);
    // For length 2 or 3 the range runs from item+2 to item+2, so the script is empty.
    m_script.assign(item + 2, item + std::max<size_t>(length, 4) - 2);
    m_trailer = length >= 4 ? ReadU16BE(item + length - 2) : 0;
    if (length >= 4)
        m_ownBytes.clear();
    return TRUE;
}

BOOL CDescCodecScript::Emit(BYTE* dest, size_t room)
{
    size_t length = EmitLength();
    if (!m_ownBytes.empty()) {
        if (room < length)
            return FALSE;
        std::copy(m_ownBytes.begin(), m_ownBytes.end(), dest);
        return TRUE;
    }
    if (m_script.size() > kCodecScriptMaxLength || room < length)
        return FALSE;
    m_length = static_cast<WORD>(length);
    dest[0] = static_cast<BYTE>(length & 0xFF);
    dest[1] = static_cast<BYTE>((length >> 8) << 6 | (m_descType & 0x3F));
    std::copy(m_script.begin(), m_script.end(), dest + 2);
    WriteU16BE(dest + length - 2, m_trailer);
    return TRUE;
}

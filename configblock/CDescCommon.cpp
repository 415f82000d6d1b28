/*
 * Parses and writes the USB ids item and the code-blob record, each field a little-endian u16
 * after the item's two leading bytes, with ParseFixed and EmitFixed handling the framing.
 */
#include "configblock/CDescCommon.h"

#include "configblock/ByteOrder.h"

BOOL CDescVIDPID::Parse(const BYTE* item, size_t avail)
{
    const BYTE* bytes = ParseFixed(item, avail, kVIDPIDLength);
    if (!bytes)
        return FALSE;
    m_vendorId = ReadU16LE(bytes + 2);
    m_productId = ReadU16LE(bytes + 4);
    m_revision = ReadU16LE(bytes + 6);
    return TRUE;
}

BOOL CDescVIDPID::Emit(BYTE* dest, size_t room)
{
    return EmitFixed(dest, room, kVIDPIDLength, [this](BYTE* bytes) {
        WriteU16LE(bytes + 2, m_vendorId);
        WriteU16LE(bytes + 4, m_productId);
        WriteU16LE(bytes + 6, m_revision);
    });
}

BOOL CDescCodeInfo::Parse(const BYTE* item, size_t avail)
{
    const BYTE* bytes = ParseFixed(item, avail, kCodeInfoLength);
    if (!bytes)
        return FALSE;
    m_codeOffset = ReadU16LE(bytes + 2);
    m_codeLength = ReadU16LE(bytes + 4);
    return TRUE;
}

BOOL CDescCodeInfo::Emit(BYTE* dest, size_t room)
{
    // Without a blob set by SetCode the record is refused, since it would describe nothing.
    if (!m_hasCode)
        return FALSE;
    // The written length comes from the blob itself; the offset is written as stored, and the
    // container replaces it with where the blob lands.
    m_codeLength = static_cast<WORD>(m_code.size());
    return EmitFixed(dest, room, kCodeInfoLength, [this](BYTE* bytes) {
        WriteU16LE(bytes + 2, m_codeOffset);
        WriteU16LE(bytes + 4, m_codeLength);
    });
}
BOOL CDescCodeInfo::SetCode(const BYTE* code, size_t length)
{
    if (length > 0xFFFF)
        return FALSE;
    m_code.assign(code, code + length);
    m_codeLength = static_cast<WORD>(length);
    m_hasCode = true;
    return TRUE;
}

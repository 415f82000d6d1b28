#include "configblock/CDescCommon.h"

#include "configblock/ByteOrder.h"

BOOL CDescVIDPID::Parse(const BYTE* item, size_t avail)
{
    if (!ParseFixed(item, avail, kVIDPIDLength))
        return FALSE;
    m_vendorId = ReadU16LE(item + 2);
    m_productId = ReadU16LE(item + 4);
    m_revision = ReadU16LE(item + 6);
    return TRUE;
}

BOOL CDescVIDPID::Emit(BYTE* dest, size_t room)
{
    if (room < kVIDPIDLength)
        return FALSE;
    m_length = kVIDPIDLength;
    WriteU16LE(dest + 2, m_vendorId);
    WriteU16LE(dest + 4, m_productId);
    WriteU16LE(dest + 6, m_revision);
    EmitHeader(dest);
    return TRUE;
}

BOOL CDescCodeInfo::Parse(const BYTE* item, size_t avail)
{
    if (!ParseFixed(item, avail, kCodeInfoLength))
        return FALSE;
    m_codeOffset = ReadU16LE(item + 2);
    m_codeLength = ReadU16LE(item + 4);
    return TRUE;
}

BOOL CDescCodeInfo::Emit(BYTE* dest, size_t room)
{
    if (!m_hasCode || room < kCodeInfoLength)
        return FALSE;
    m_length = kCodeInfoLength;
    m_codeLength = static_cast<WORD>(m_code.size());
    WriteU16LE(dest + 2, m_codeOffset);
    WriteU16LE(dest + 4, m_codeLength);
    EmitHeader(dest);
    return TRUE;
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

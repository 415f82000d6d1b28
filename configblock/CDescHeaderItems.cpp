#include "configblock/CDescHeaderItems.h"

#include "configblock/ByteOrder.h"

WORD ChipIdForChipCode(BYTE chipCode)
{
    switch (chipCode) {
    case 17: return 0x3110;
    case 21: return 0x3130;
    case 22: return 0x3170;
    case 23: return 0x3120;
    case 24: return 0x3140;
    case 25: return 0x3150;
    case 26: return 0x3160;
    case 27: return 0x3180;
    case 28: return 0x3191;
    case 29: return 0x3192;
    case 30: return 0x3193;
    case 31: return 0x3194;
    default: return 0;
    }
}

BOOL CDescHWAPVersion::Parse(const BYTE* item, size_t avail)
{
    if (!ParseFixed(item, avail, kHWAPVersionLength))
        return FALSE;
    m_chipId = ReadU16LE(item + 2);
    m_appVersion = ReadU16LE(item + 4);
    return TRUE;
}

BOOL CDescHWAPVersion::Emit(BYTE* dest, size_t room)
{
    if (room < kHWAPVersionLength)
        return FALSE;
    m_length = kHWAPVersionLength;
    WriteU16LE(dest + 2, m_chipId);
    WriteU16LE(dest + 4, m_appVersion);
    EmitHeader(dest);
    return TRUE;
}

BOOL CDescHeaderValue::Parse(const BYTE* item, size_t avail)
{
    if (!ParseFixed(item, avail, kHeaderValueLength))
        return FALSE;
    m_value = item[2];
    return TRUE;
}

BOOL CDescHeaderValue::Emit(BYTE* dest, size_t room)
{
    if (room < kHeaderValueLength)
        return FALSE;
    m_length = kHeaderValueLength;
    dest[2] = m_value;
    EmitHeader(dest);
    return TRUE;
}

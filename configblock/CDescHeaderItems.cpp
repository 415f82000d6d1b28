/*
 * Maps chip codes to chip ids and moves the header items' fields between bytes and members. Both
 * item kinds use ParseFixed and EmitFixed, so their fields sit at fixed offsets after the 2-byte
 * header, and a short item reads missing fields as 0.
 */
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
    // Chip codes without a listed chip id, including 0, give 0.
    default: return 0;
    }
}

BOOL CDescHWAPVersion::Parse(const BYTE* item, size_t avail)
{
    const BYTE* bytes = ParseFixed(item, avail, kHWAPVersionLength);
    if (!bytes)
        return FALSE;
    // The chip id is in bytes 2–3 and the application version in bytes 4–5, both little-endian.
    m_chipId = ReadU16LE(bytes + 2);
    m_appVersion = ReadU16LE(bytes + 4);
    return TRUE;
}

BOOL CDescHWAPVersion::Emit(BYTE* dest, size_t room)
{
    return EmitFixed(dest, room, kHWAPVersionLength, [this](BYTE* bytes) {
        WriteU16LE(bytes + 2, m_chipId);
        WriteU16LE(bytes + 4, m_appVersion);
    });
}

BOOL CDescHeaderValue::Parse(const BYTE* item, size_t avail)
{
    const BYTE* bytes = ParseFixed(item, avail, kHeaderValueLength);
    if (!bytes)
        return FALSE;
    // The one value byte follows directly after the header.
    m_value = bytes[2];
    return TRUE;
}

BOOL CDescHeaderValue::Emit(BYTE* dest, size_t room)
{
    return EmitFixed(dest, room, kHeaderValueLength, [this](BYTE* bytes) { bytes[2] = m_value; });
}

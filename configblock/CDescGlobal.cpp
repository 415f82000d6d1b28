/*
 * Reads and writes the 6-byte block header at fixed offsets, packing the variant and the chip code
 * into byte 2.
 */
#include "configblock/CDescGlobal.h"

#include "configblock/ByteOrder.h"

BOOL CDescGlobal::Parse(const BYTE* block, size_t avail)
{
    if (avail < kConfigHeaderLength)
        return FALSE;
    m_storageType = block[0];
    m_signature = block[1];
    // Example: byte 2 = 0xCB gives variant 3 and chip code 25.
    m_variant = block[2] & 0x07;
    m_chipCode = block[2] >> 3;
    m_blockLength = ReadU16LE(block + 3);
    m_count = block[5];
    return TRUE;
}

BOOL CDescGlobal::Emit(BYTE* dest, size_t room)
{
    if (room < kConfigHeaderLength)
        return FALSE;
    dest[0] = m_storageType;
    dest[1] = m_signature;
    // The BYTE cast drops any chip-code bits above the fifth.
    dest[2] = static_cast<BYTE>((m_variant & 0x07) | m_chipCode << 3);
    WriteU16LE(dest + 3, m_blockLength);
    dest[5] = m_count;
    return TRUE;
}

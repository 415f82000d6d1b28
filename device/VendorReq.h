// Raw vendor device requests for the reset path. Each returns 0 for success, else the Win32 error
// of the failed request (never 0 for a failure) or the HRESULT stated. All use 5000 ms.
#pragma once
#include "platform/kernel/types.h"

// C0/07 per 8-byte block (wValue = block number & 0xFF) into buffer + 8 * i; a final partial
// block is read whole and only its first length % 8 bytes kept. Every block is asked for even
// after a failure; the result is that of the first failed block (E_FAIL for a short block).
DWORD VendorReq_ReadStatusBlocks(DWORD handleLow, DWORD handleHigh, DWORD firstBlock, int length,
                                 BYTE* buffer);
// C0/25, wIndex = address, length bytes in.
DWORD VendorReq_ReadMem(DWORD handleLow, DWORD handleHigh, DWORD address, DWORD length,
                        BYTE* buffer);
// 40/24, wIndex = address, length bytes out.
DWORD VendorReq_WriteMem(DWORD handleLow, DWORD handleHigh, DWORD address, DWORD length,
                         const BYTE* buffer);
// 40/20, 40/21, 40/22 for modes 7, 8, 9 with wValue = argument; E_INVALIDARG for another mode.
DWORD VendorReq_ResetToMode(DWORD handleLow, DWORD handleHigh, DWORD argument, DWORD mode);
// Request 0x06 with the request-type byte 0x40 but a data stage in: one byte into *out.
DWORD VendorReq_Probe06(DWORD handleLow, DWORD handleHigh, DWORD value, BYTE* out);
// 40/01 with wValue = value, wIndex = index, no data.
DWORD VendorReq_Request01(DWORD handleLow, DWORD handleHigh, DWORD value, DWORD index);

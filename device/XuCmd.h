// Raw exchanges with the chip's extension unit for the reset path, before any device object or
// transport exists: an 8-byte command block by class SET_CUR on selector 10, data by GET_CUR or
// SET_CUR on selector 11, 5000 ms each. Every exchange but XuCmd_Abort waits up to 10 s for the
// named mutex g_hXuMutex and runs whether or not it got it; a failed request ends with the abort
// sequence, and the last error is then the failed request's.
//
// Each returns 1 for success and 0 for failure.
#pragma once
#include "platform/kernel/types.h"

// "ICOperateSyncUac_2022", made (not owned) by the device access API's start-up.
extern HANDLE g_hXuMutex;

// 00 D0 00 00 08 00 00 00, then 8 bytes that must be "TESSAMO" and a zero byte.
BOOL XuCmd_ProbeSignature(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber);
// The device status area in 8-byte blocks: {00 CD i s 08 l 00 00} for block i (s, l: the high
// bytes of start and length), one 8-byte read each; a final partial block keeps its first bytes.
BOOL XuCmd_ReadCD(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                  DWORD start, DWORD length, BYTE* buffer);
// Chip memory: {00 C2 address length 00 00}, then 8-byte reads and one read of the rest.
BOOL XuCmd_ReadC2(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                  DWORD address, DWORD length, BYTE* buffer);
// Chip memory: {00 82 address length 00 00}, then 8-byte writes and one write of the rest (from a
// zeroed 8-byte block).
BOOL XuCmd_Write82(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                   DWORD address, DWORD length, const BYTE* buffer);
// Modes 7 and 8 send {00 mode argument 00 00 00 00 00}, mode 9 {00 09 00 00 00 00 00 00}; nothing
// is read back. Any other mode fails with 87 without traffic or lock.
BOOL XuCmd_ResetToMode(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                       DWORD argument, DWORD mode);
// GET_CUR of the status on selector 10 (not looked at), SET_CUR of FF 00 00 00 00 00 00 00, then
// releases g_hXuMutex when owned.
BOOL XuCmd_Abort(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                 BOOL owned);

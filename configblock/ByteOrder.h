// Reading and writing 16- and 32-bit fields of configuration-block items in either byte order.
#pragma once
#include "platform/kernel/types.h"

// Each byte is promoted to int before the shift; bytes 0x34 0x12 read as 0x1234 little-endian and
// 0x3412 big-endian.
inline WORD ReadU16LE(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
inline WORD ReadU16BE(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

// Each byte is widened to DWORD before shifting, so a top byte of 0x80 or more shifted by 24 stays
// unsigned.
inline DWORD ReadU32LE(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

inline DWORD ReadU32BE(const BYTE* p)
{
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}

inline void WriteU16LE(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

inline void WriteU16BE(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}

// Byte i takes bits 8i to 8i+7, lowest first.
inline void WriteU32LE(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline void WriteU32BE(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * (3 - i)));
}

// The stored layout of the 16 KB OTP memory: the code area, the table of 16 VD entries that
// records each block, the table of 16 ECC records that repair bad cells, the OTP status register
// with its lock bit and the fail-address reply of a program operation. Blank cells read 0x00 and
// programming only sets bits, so nothing here is ever erased: entries and records are retired by
// programming more bits into them.
#pragma once
#include "platform/kernel/types.h"

// The code area ends at 0x3F60 (OTP_CODE_AREA_SIZE of flow/MpFlow4.h); 16 bytes after it are
// never touched.
constexpr DWORD OTP_VD_TABLE = 0x3F70;
constexpr int OTP_VD_COUNT = 16;
constexpr DWORD OTP_VD_ENTRY_SIZE = 5;
constexpr DWORD OTP_VD_TABLE_SIZE = OTP_VD_COUNT * OTP_VD_ENTRY_SIZE;  // 80
constexpr DWORD OTP_ECC_TABLE = 0x3FC0;
constexpr int OTP_ECC_COUNT = 16;
constexpr DWORD OTP_ECC_RECORD_SIZE = 4;
constexpr DWORD OTP_ECC_TABLE_SIZE = OTP_ECC_COUNT * OTP_ECC_RECORD_SIZE;  // 64

// byFlag of a VD entry.
constexpr BYTE OTP_VD_FREE = 0x00;
constexpr BYTE OTP_VD_CODE = 0x55;
constexpr BYTE OTP_VD_CONFIG = 0xAA;
constexpr BYTE OTP_VD_DEAD = 0xFF;

// Marker byte of an ECC record.
constexpr BYTE OTP_ECC_IN_USE = 0x5A;
constexpr BYTE OTP_ECC_VOID = 0xFF;

// Mode of every table or voiding write: the chip may skip up to eight failed cells.
constexpr WORD OTP_TABLE_WRITE_MODE = 8;
// Most repairs one block may use.
constexpr DWORD OTP_MAX_REPAIRS = 8;

// XDATA byte whose bit 3 locks the OTP against programming.
constexpr DWORD OTP_STATUS_REGISTER = 0xFD0C;
constexpr BYTE OTP_LOCK_BIT = 0x08;

// Fail-address reply: a count and nine big-endian addresses; the ninth is where programming
// stopped.
constexpr DWORD OTP_FAIL_REPLY_SIZE = 19;
constexpr int OTP_FAIL_REPLY_FIELDS = 9;

// Address of VD entry i (0 to 15) and of ECC record k (1 to 16).
constexpr DWORD OTPVDEntryAddress(int i) { return OTP_VD_TABLE + OTP_VD_ENTRY_SIZE * i; }
constexpr DWORD OTPECCRecordAddress(int k) { return 0x3FBC + OTP_ECC_RECORD_SIZE * k; }

struct OTPVDEntry {
    BYTE byVDAddrH = 0;
    BYTE byVDAddrL = 0;
    BYTE byVDLenH = 0;
    BYTE byVDLenL = 0;
    BYTE byFlag = 0;

    static OTPVDEntry From(const BYTE* bytes) {
        return {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
    }
    WORD Address() const { return static_cast<WORD>(byVDAddrH << 8 | byVDAddrL); }
    WORD Length() const { return static_cast<WORD>(byVDLenH << 8 | byVDLenL); }
    bool IsLive() const { return byFlag == OTP_VD_CODE || byFlag == OTP_VD_CONFIG; }
    bool IsUsed() const { return IsLive() || byFlag == OTP_VD_DEAD; }
    bool IsBlank() const { return !byVDAddrH && !byVDAddrL && !byVDLenH && !byVDLenL && !byFlag; }
    // Written but not yet live: a block's place recorded with its flag still blank. A download
    // writes every part's entry so and makes them live together; an entry left so by a cut
    // download is never read as a block.
    bool IsPending() const { return !byFlag && !IsBlank(); }
    // A stretch that starts inside the code area; an entry voided whole (its address or length
    // 0xFF.. where its cells could be set) names none. A stretch that starts inside but runs past
    // the end still names the cells up to the end.
    bool NamesBlock(DWORD codeAreaEnd) const {
        return Length() != 0 && Length() <= codeAreaEnd && Address() < codeAreaEnd;
    }
};

struct OTPECCRecord {
    BYTE byAddrH = 0;
    BYTE byAddrL = 0;
    BYTE byValue = 0;
    BYTE byMarker = 0;

    static OTPECCRecord From(const BYTE* bytes) {
        return {bytes[0], bytes[1], bytes[2], bytes[3]};
    }
    WORD Address() const { return static_cast<WORD>(byAddrH << 8 | byAddrL); }
    bool InUse() const { return byMarker == OTP_ECC_IN_USE; }
    bool IsFree() const { return !byAddrH && !byAddrL && !byValue && !byMarker; }
};

// Count and addresses of a fail-address reply.
struct OTPFailAddrReply {
    BYTE bytes[OTP_FAIL_REPLY_SIZE] = {};

    BYTE Count() const { return bytes[0]; }
    // Field f (0 to 8).
    WORD Address(int f) const {
        return static_cast<WORD>(bytes[1 + 2 * f] << 8 | bytes[2 + 2 * f]);
    }
    WORD StopAddress() const { return Address(OTP_FAIL_REPLY_FIELDS - 1); }
};

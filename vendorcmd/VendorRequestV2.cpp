/*
 * Turns each vendor command slot into USB vendor control requests described by rows of
 * g_VendorRequestTable. Every transfer ends in Send, which takes direction, request code and
 * time-out from the row and calls the proxy driver with the device handle halves from the context.
 * SendRequest and SendRequestHiAddr first pack an address and length into wValue and wIndex. Long
 * reads and writes check their whole range, then go through InPieces, which calls the same
 * operation again for each full 4096-byte piece and sends the remainder itself. The table is
 * shared process-wide, and SPI_SF_EraseChip rewrites one of its time-outs.
 */
#include "vendorcmd/VendorRequestV2.h"

#include <cstring>
#include <vector>

#include "device/ProxyDrv.h"
#include "platform/kernel/thread.h"

namespace {

// Starting time-out of every row; only the erase-chip row is changed at run time.
constexpr DWORD kTimeoutMs = 5000;
// Standard USB bmRequestType values for vendor type and device recipient: 0x40 is host-to-device,
// 0xC0 device-to-host, and Send passes bit 7 on as the direction flag.
constexpr BYTE kOut = 0x40;
constexpr BYTE kIn = 0xC0;
// A control transfer moves at most this many bytes.
constexpr DWORD kMaxSingle = 0xFFFF;
// Address bits the memory encoding (20) and the flash-address encoding (24) carry.
constexpr ULONGLONG kMemoryEncodingSpan = 0x100000;
constexpr ULONGLONG kFlashEncodingSpan = 0x1000000;

// Whether every byte of the range has an address the encoding can carry: a range past it would
// wrap round to low addresses.
bool Fits(DWORD addr, DWORD len, ULONGLONG span) {
    // The sum is taken in 64 bits so it cannot wrap: addr 0xFFFFFFFF with len 2 would give 1 in 32
    // bits. Example: addr 0xFFF00 with len 0x200 gives 0x100100, past the 1 MiB span, so it is
    // refused.
    return static_cast<ULONGLONG>(addr) + len <= span;
}

// Cuts a long operation: every full piece of 4096 bytes through piece() (the operation's own
// slot, which calls the callback itself), the rest in one request of last(), then the callback.
template <class Byte, class Piece, class Last>
HRESULT InPieces(DWORD addr, DWORD len, Byte* buf, VendorCmdProgressCallback callback,
                 void* context, Piece piece, Last last) {
    // The test is strictly greater, so a remainder of exactly 4096 goes to last(). Example, len
    // 10000: two pieces of 4096 are sent, each a nested call that sends one request and reports
    // 4096. Then 1808 is sent here and reported below. In the nested call len is 4096, so it goes
    // straight to last() and recurses no further.
    while (len > VENDOR_REQUEST_PIECE) {
        const HRESULT hr = piece(addr, VENDOR_REQUEST_PIECE, buf);
        // The first failing piece ends the operation; earlier pieces stay transferred and have
        // already been reported.
        if (hr != S_OK) return hr;
        addr += VENDOR_REQUEST_PIECE;
        buf += VENDOR_REQUEST_PIECE;
        len -= VENDOR_REQUEST_PIECE;
    }
    // The loop leaves 1 to 4096 bytes of any non-zero length, so this is reached only for a length
    // of 0: nothing is sent and no callback runs.
    if (len == 0) return S_OK;
    const HRESULT hr = last(addr, len, buf);
    if (hr == S_OK && callback) callback(context, len);
    return hr;
}

// Send takes one non-const buffer type for both directions; write operations pass their const
// source through this.
void* Mutable(const void* buf) { return const_cast<void*>(buf); }

}  // namespace

// Rows are indexed by VendorRequestId, so their order must follow the enum exactly. Row 24, {kOut,
// 0x35}, is VR_SPI_SF_EraseBlock, and row 25, {kIn, 0x35}, is VR_I2C_EEP8_Read. Request codes
// 0x35, 0x36 and 0x70 each appear in two rows told apart only by direction. The table is not const
// because SPI_SF_EraseChip writes its row's time-out.
VendorRequestDef g_VendorRequestTable[VR_RequestCount] = {
    {kIn, 0x06, 0, kTimeoutMs},  {kIn, 0x07, 0, kTimeoutMs},  {kOut, 0x10, 0, kTimeoutMs},
    {kOut, 0x20, 0, kTimeoutMs}, {kOut, 0x21, 0, kTimeoutMs}, {kOut, 0x22, 0, kTimeoutMs},
    {kIn, 0x23, 0, kTimeoutMs},  {kOut, 0x24, 0, kTimeoutMs}, {kIn, 0x25, 0, kTimeoutMs},
    {kIn, 0x26, 0, kTimeoutMs},  {kIn, 0x27, 0, kTimeoutMs},  {kOut, 0x28, 0, kTimeoutMs},
    {kOut, 0x29, 0, kTimeoutMs}, {kOut, 0x2A, 0, kTimeoutMs}, {kIn, 0x2B, 0, kTimeoutMs},
    {kOut, 0x2C, 0, kTimeoutMs}, {kIn, 0x2D, 0, kTimeoutMs},  {kIn, 0x2E, 0, kTimeoutMs},
    {kOut, 0x2F, 0, kTimeoutMs}, {kIn, 0x30, 0, kTimeoutMs},  {kOut, 0x31, 0, kTimeoutMs},
    {kOut, 0x32, 0, kTimeoutMs}, {kOut, 0x33, 0, kTimeoutMs}, {kOut, 0x34, 0, kTimeoutMs},
    {kOut, 0x35, 0, kTimeoutMs}, {kIn, 0x35, 0, kTimeoutMs},  {kIn, 0x36, 0, kTimeoutMs},
    {kOut, 0x36, 0, kTimeoutMs}, {kIn, 0x37, 0, kTimeoutMs},  {kOut, 0x38, 0, kTimeoutMs},
    {kIn, 0x39, 0, kTimeoutMs},  {kOut, 0x3A, 0, kTimeoutMs}, {kIn, 0x3D, 0, kTimeoutMs},
    {kOut, 0x3E, 0, kTimeoutMs}, {kIn, 0x50, 0, kTimeoutMs},  {kOut, 0x51, 0, kTimeoutMs},
    {kOut, 0x58, 0, kTimeoutMs}, {kIn, 0x59, 0, kTimeoutMs},  {kIn, 0x70, 0, kTimeoutMs},
    {kOut, 0x70, 0, kTimeoutMs},
};

HRESULT CVendorRequestV2::Send(VendorRequestId id, WORD value, WORD index, void* buf, DWORD len,
                               DWORD* transferred) {
    // id must name a real row, below VR_RequestCount.
    const VendorRequestDef& row = g_VendorRequestTable[id];
    // A zero-length request passes a null buffer whatever buf holds, and the row's time-out bounds
    // the wait.
    if (!ProxyDrv_VendorDeviceRequest(context_->deviceHandleLow, context_->deviceHandleHigh,
                                      row.bmRequestType, row.bRequest, value, index,
                                      len ? buf : nullptr, len, row.bmRequestType & 0x80,
                                      transferred, row.timeoutMs)) {
        // GetLastError is read straight after the failing call so no other call can replace the
        // code.
        return VendorCmd_ResultFromError(GetLastError());
    }
    return S_OK;
}

HRESULT CVendorRequestV2::SendRequest(VendorRequestId id, DWORD addr, DWORD len, void* buf,
                                      BYTE subCmd) {
    // Example: addr 0x2ABCD, len 0x200, subCmd 0 gives high = 0 << 4 | 0x2 = 0x02, so wValue is
    // 0x0200, wIndex 0xABCD and wLength 0x200. With subCmd 3, wValue becomes 0x0203. Address and
    // length bits above 19 are dropped, so callers range-check first.
    const WORD high = static_cast<WORD>(((len >> 16) & 0xF) << 4 | ((addr >> 16) & 0xF));
    return Send(id, static_cast<WORD>(high << 8 | subCmd), static_cast<WORD>(addr), buf,
                len & 0xFFFF);
}

HRESULT CVendorRequestV2::SendRequestHiAddr(VendorRequestId id, DWORD addr, DWORD len, void* buf,
                                            BYTE mode) {
    // Example: addr 0xABCDEF with mode 1 gives wValue 0xAB01 and wIndex 0xCDEF. Bits above 23 are
    // dropped, which the 16 MiB check on serial-flash reads and writes rules out.
    const WORD value = static_cast<WORD>(((addr >> 16) & 0xFF) << 8 | mode);
    return Send(id, value, static_cast<WORD>(addr), buf, len & 0xFFFF);
}

// ---- Status and resets ----

HRESULT CVendorRequestV2::GetDevStatus(DWORD firstBlock, BYTE* buf, int len) {
    if (len < 0) return E_INVALIDARG;
    // Each request returns one 8-byte block whose number travels in the low byte of wValue and
    // wraps at 256: firstBlock 254 with 3 blocks asks for 254, 255, 0. A length of 0 sends nothing
    // and succeeds.
    const int blocks = len / 8;
    for (int i = 0; i < blocks; ++i) {
        const HRESULT hr = Send(VR_GetDevStatus, static_cast<WORD>((firstBlock + i) & 0xFF), 0,
                                buf + 8 * i, 8);
        if (hr != S_OK) return hr;
    }
    // A partial tail is fetched whole into a local block and only its first bytes are copied, so
    // buf needs only len bytes. Len 20 reads three blocks and copies 4 bytes of the third.
    if (const int rest = len % 8) {
        BYTE last[8] = {0};
        const HRESULT hr =
            Send(VR_GetDevStatus, static_cast<WORD>((firstBlock + blocks) & 0xFF), 0, last, 8);
        if (hr != S_OK) return hr;
        std::memcpy(buf + 8 * blocks, last, rest);
    }
    return S_OK;
}

HRESULT CVendorRequestV2::ResetToUpdateFW(BYTE arg) {
    return Send(VR_ResetToUpdateFW, arg, 0, nullptr, 0);
}

HRESULT CVendorRequestV2::ResetToUpdateFW2(BYTE arg) {
    return Send(VR_ResetToUpdateFW2, arg, 0, nullptr, 0);
}

HRESULT CVendorRequestV2::ResetToRom() {
    DWORD transferred = 0;
    return Send(VR_ResetToRom, 0, 0, nullptr, 0, &transferred);
}

// ---- Chip memory, registers and NOR flash ----

HRESULT CVendorRequestV2::ReadIMem(DWORD addr, DWORD len, BYTE* buf,
                                   VendorCmdProgressCallback callback, void* context) {
    // The whole range is checked before any piece goes out, so an out-of-range read sends nothing
    // instead of failing partway. Each nested piece call rechecks its sub-range and passes the
    // caller's callback and context on.
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return ReadIMem(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_ReadIMem, a, n, b); });
}

HRESULT CVendorRequestV2::ReadMem(DWORD addr, DWORD len, BYTE* buf,
                                  VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return ReadMem(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_ReadMem, a, n, b); });
}

HRESULT CVendorRequestV2::WriteMem(DWORD addr, DWORD len, const BYTE* buf,
                                   VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, const BYTE* b) { return WriteMem(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, const BYTE* b) {
            return SendRequest(VR_WriteMem, a, n, Mutable(b));
        });
}

HRESULT CVendorRequestV2::ReadCode(DWORD addr, DWORD len, BYTE* buf,
                                   VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return ReadCode(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_ReadCode, a, n, b); });
}

HRESULT CVendorRequestV2::ReadPhy(DWORD addr, DWORD len, BYTE* buf) {
    // This read is not split, so one request must carry it all: wLength is 16 bits, and a len of
    // 0x10000 would otherwise go out as 0.
    if (len > kMaxSingle || !Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return SendRequest(VR_ReadPhy, addr, len, buf);
}

HRESULT CVendorRequestV2::WritePhy(DWORD addr, DWORD len, const BYTE* buf) {
    if (len > kMaxSingle || !Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return SendRequest(VR_WritePhy, addr, len, Mutable(buf));
}

HRESULT CVendorRequestV2::EraseFlash() {
    DWORD transferred = 0;
    return Send(VR_EraseFlash, 0, 0, nullptr, 0, &transferred);
}

HRESULT CVendorRequestV2::NorFlash_Read(DWORD addr, DWORD len, BYTE* buf,
                                        VendorCmdProgressCallback callback, void* context) {
    // NOR flash uses the memory encoding, so reads and writes here stop at 1 MiB, unlike the
    // serial-flash ones.
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return NorFlash_Read(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_NorFlash_Read, a, n, b); });
}

HRESULT CVendorRequestV2::WriteFlash(DWORD addr, DWORD len, const BYTE* buf,
                                     VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, const BYTE* b) { return WriteFlash(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, const BYTE* b) {
            return SendRequest(VR_WriteFlash, a, n, Mutable(b));
        });
}

HRESULT CVendorRequestV2::NorFlash_WriteTag() {
    DWORD transferred = 0;
    return Send(VR_NorFlash_WriteTag, 0, 0, nullptr, 0, &transferred);
}

// ---- Serial flash ----

HRESULT CVendorRequestV2::SPI_SF_ReadID(BYTE* id) { return Send(VR_SPI_SF_ReadID, 0, 0, id, 8); }

HRESULT CVendorRequestV2::SPI_SF_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                                      VendorCmdProgressCallback callback, void* context) {
    // The check is against 16 MiB because SendRequestHiAddr carries 24 address bits; mode is
    // passed into every piece.
    if (!Fits(addr, len, kFlashEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return SPI_SF_Read(a, n, b, mode, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) {
            return SendRequestHiAddr(VR_SPI_SF_Read, a, n, b, mode);
        });
}

HRESULT CVendorRequestV2::SPI_SF_Write(DWORD addr, DWORD len, const BYTE* buf,
                                       VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kFlashEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, const BYTE* b) { return SPI_SF_Write(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, const BYTE* b) {
            // Writes always send mode 0 in the low byte of wValue.
            return SendRequestHiAddr(VR_SPI_SF_Write, a, n, Mutable(b), 0);
        });
}

HRESULT CVendorRequestV2::SPI_SF_ReadSr(BYTE* sr) { return Send(VR_SPI_SF_ReadSr, 0, 0, sr, 1); }

HRESULT CVendorRequestV2::SPI_SF_WriteSr(BYTE sr) {
    return Send(VR_SPI_SF_WriteSr, 0, 0, &sr, 1);
}

HRESULT CVendorRequestV2::SPI_SF_EraseChip(DWORD timeoutMs) {
    // The shared row is rewritten before the send, so this request waits up to timeoutMs. The
    // value stays in the table for every later erase-chip request in the process until the next
    // call changes it.
    g_VendorRequestTable[VR_SPI_SF_EraseChip].timeoutMs = timeoutMs;
    return Send(VR_SPI_SF_EraseChip, 0, 0, nullptr, 0);
}

// A size of 0 cannot be checked for alignment: refused like a misaligned address. So is an address
// the memory encoding cannot carry.
HRESULT CVendorRequestV2::SPI_SF_EraseSector(DWORD addr, DWORD sectorSize) {
    // Example: sectorSize 0x1000 accepts addr 0x3000 and refuses 0x3800. The size test comes first
    // so the modulo never divides by zero.
    if (sectorSize == 0 || addr % sectorSize != 0) return E_INVALIDARG;
    if (!Fits(addr, 1, kMemoryEncodingSpan)) return E_INVALIDARG;
    // Only the address travels; wLength is 0 and no buffer is passed.
    return SendRequest(VR_SPI_SF_EraseSector, addr, 0, nullptr);
}

HRESULT CVendorRequestV2::SPI_SF_EraseBlock(DWORD addr, DWORD blockSize, BOOL wait) {
    if (blockSize == 0 || addr % blockSize != 0) return E_INVALIDARG;
    if (!Fits(addr, 1, kMemoryEncodingSpan)) return E_INVALIDARG;
    HRESULT hr = SendRequest(VR_SPI_SF_EraseBlock, addr, 0, nullptr);
    // Without wait no poll is made, so the result is that of the erase request alone.
    if (hr != S_OK || !wait) return hr;
    // There are at most VENDOR_REQUEST_ERASE_POLLS one-byte status reads, with a pause between
    // them but none after the last. That is 19 × 500 ms = 9.5 s of sleep before the time-out.
    for (int round = 1;; ++round) {
        BYTE done = 0;
        hr = Send(VR_SPI_SF_EraseBlockPoll, 0, 0, &done, 1);
        if (hr != S_OK) return hr;
        // Any non-zero status byte counts as finished; 0 keeps polling.
        if (done != 0) return S_OK;
        // A block still busy after the last poll is not erased: the caller must not write it.
        if (round == VENDOR_REQUEST_ERASE_POLLS) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        Sleep(VENDOR_REQUEST_ERASE_POLL_MS);
    }
}

HRESULT CVendorRequestV2::SPI_SF_WriteTag() {
    DWORD transferred = 0;
    return Send(VR_SPI_SF_WriteTag, 0, 0, nullptr, 0, &transferred);
}

// ---- I2C EEPROM ----

// The fill-erases write len bytes 0xFF from address 0 through the matching write slot.
HRESULT CVendorRequestV2::I2C_EEP8_Erase(DWORD len) {
    // The write goes through the object's own I2C_EEP8_Write, so its range check and pieces apply.
    // Len 0 sends nothing and succeeds, and a len past 1 MiB is refused before anything is sent.
    const std::vector<BYTE> blank(len, 0xFF);
    return I2C_EEP8_Write(0, len, blank.data(), nullptr, nullptr);
}

HRESULT CVendorRequestV2::I2C_EEP8_Read(DWORD addr, DWORD len, BYTE* buf,
                                        VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return I2C_EEP8_Read(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_I2C_EEP8_Read, a, n, b); });
}

HRESULT CVendorRequestV2::I2C_EEP8_Write(DWORD addr, DWORD len, const BYTE* buf,
                                         VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, const BYTE* b) {
            return I2C_EEP8_Write(a, n, b, callback, context);
        },
        [&](DWORD a, DWORD n, const BYTE* b) {
            return SendRequest(VR_I2C_EEP8_Write, a, n, Mutable(b));
        });
}

HRESULT CVendorRequestV2::I2C_EEP16_Erase(DWORD len) {
    const std::vector<BYTE> blank(len, 0xFF);
    return I2C_EEP16_Write(0, len, blank.data(), nullptr, nullptr);
}

HRESULT CVendorRequestV2::I2C_EEP16_Read(DWORD addr, DWORD len, BYTE* buf,
                                         VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return I2C_EEP16_Read(a, n, b, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_I2C_EEP16_Read, a, n, b); });
}

HRESULT CVendorRequestV2::I2C_EEP16_Write(DWORD addr, DWORD len, const BYTE* buf,
                                          VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, const BYTE* b) {
            return I2C_EEP16_Write(a, n, b, callback, context);
        },
        [&](DWORD a, DWORD n, const BYTE* b) {
            return SendRequest(VR_I2C_EEP16_Write, a, n, Mutable(b));
        });
}

HRESULT CVendorRequestV2::I2C_EEP_Erase(DWORD len) {
    const std::vector<BYTE> blank(len, 0xFF);
    // Uses mode 3, the mode I2C_EEP_WriteTag also writes with.
    return I2C_EEP_Write(0, len, blank.data(), 3, nullptr, nullptr);
}

// The addressing mode is not sent with a read.
HRESULT CVendorRequestV2::I2C_EEP_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                                       VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, BYTE* b) { return I2C_EEP_Read(a, n, b, mode, callback, context); },
        [&](DWORD a, DWORD n, BYTE* b) { return SendRequest(VR_I2C_EEP_Read, a, n, b); });
}

HRESULT CVendorRequestV2::I2C_EEP_Write(DWORD addr, DWORD len, const BYTE* buf, BYTE mode,
                                        VendorCmdProgressCallback callback, void* context) {
    if (!Fits(addr, len, kMemoryEncodingSpan)) return E_INVALIDARG;
    return InPieces(
        addr, len, buf, callback, context,
        [&](DWORD a, DWORD n, const BYTE* b) {
            return I2C_EEP_Write(a, n, b, mode, callback, context);
        },
        [&](DWORD a, DWORD n, const BYTE* b) {
            // mode goes in the low byte of wValue: addr 0x12345, mode 3 gives wValue 0x0103 and
            // wIndex 0x2345.
            return SendRequest(VR_I2C_EEP_Write, a, n, Mutable(b), mode);
        });
}

HRESULT CVendorRequestV2::I2C_EEP_WriteTag() {
    const BYTE tag = 0xA5;
    // The tag goes through the object's own I2C_EEP_Write with mode 3, so the same range check and
    // encoding apply.
    return I2C_EEP_Write(1, 1, &tag, 3, nullptr, nullptr);
}

// ---- Raw I2C ----

HRESULT CVendorRequestV2::I2CRead_SlaveAddr(BYTE, DWORD, BYTE*) { return E_NOTIMPL; }

HRESULT CVendorRequestV2::I2CRead(BYTE width, DWORD reg, WORD* value) {
    BYTE bytes[2] = {0, 0};
    // reg bits 16-19 go in the high byte of wValue and bits 0-15 in wIndex: reg 0x5ABCD gives
    // wValue 0x0500 and wIndex 0xABCD, and higher bits are dropped. Two bytes are asked for
    // whatever the width.
    const HRESULT hr = Send(VR_I2CRead, static_cast<WORD>(((reg >> 16) & 0xF) << 8),
                            static_cast<WORD>(reg), bytes, 2);
    // *value is left untouched when the request fails.
    if (hr == S_OK) *value = VendorCmd_I2CValue(width, bytes);
    return hr;
}

HRESULT CVendorRequestV2::I2CWrite_SlaveAddr(BYTE, DWORD, const BYTE*) { return E_NOTIMPL; }

HRESULT CVendorRequestV2::I2CWrite(BYTE width, DWORD reg, DWORD value) {
    BYTE bytes[2];
    // Two bytes are always sent; for width 1 the second is 0.
    VendorCmd_I2CBytes(width, value, bytes);
    return Send(VR_I2CWrite, static_cast<WORD>(((reg >> 16) & 0xF) << 8), static_cast<WORD>(reg),
                bytes, 2);
}

HRESULT CVendorRequestV2::I2CGenRead(BYTE addr, DWORD len, BYTE* buf) {
    // This request is not split, so it must fit the 16-bit wLength. addr goes in wIndex with
    // wValue 0: addr 0x50, len 16 gives wIndex 0x0050 and wLength 16.
    if (len > kMaxSingle) return E_INVALIDARG;
    return SendRequest(VR_I2CGenRead, addr, len, buf);
}

HRESULT CVendorRequestV2::I2CGenWrite(BYTE addr, DWORD len, const BYTE* buf) {
    if (len > kMaxSingle) return E_INVALIDARG;
    return SendRequest(VR_I2CGenWrite, addr, len, Mutable(buf));
}

HRESULT CVendorRequestV2::I2CRandomRead(BYTE slave, DWORD len, BYTE* buf) {
    if (len > kMaxSingle) return E_INVALIDARG;
    return SendRequest(VR_I2CRandomRead, slave, len, buf);
}

HRESULT CVendorRequestV2::I2CRandomWrite(BYTE slave, DWORD len, const BYTE* buf) {
    if (len > kMaxSingle) return E_INVALIDARG;
    return SendRequest(VR_I2CRandomWrite, slave, len, Mutable(buf));
}

HRESULT CVendorRequestV2::I2CSuperRead(BYTE, DWORD, BYTE*) { return E_NOTIMPL; }
HRESULT CVendorRequestV2::I2CSuperWrite(BYTE, DWORD, const BYTE*) { return E_NOTIMPL; }

HRESULT CVendorRequestV2::I2CLongRead(DWORD, DWORD, DWORD, BYTE*, VendorCmdProgressCallback,
                                      void*) {
    return E_NOTIMPL;
}

HRESULT CVendorRequestV2::I2CLongWrite(DWORD, DWORD, DWORD, DWORD, const BYTE*,
                                       VendorCmdProgressCallback, void*) {
    return E_NOTIMPL;
}

// ---- OTP: only through the extension unit ----

HRESULT CVendorRequestV2::OTPWrite(DWORD, DWORD, WORD, const BYTE*, VendorCmdProgressCallback,
                                   void*) {
    return E_NOTIMPL;
}
HRESULT CVendorRequestV2::OTPRead(DWORD, DWORD, BYTE*, VendorCmdProgressCallback, void*) {
    return E_NOTIMPL;
}
HRESULT CVendorRequestV2::OTPBlankCheck(DWORD, DWORD, BYTE*, VendorCmdProgressCallback, void*) {
    return E_NOTIMPL;
}
HRESULT CVendorRequestV2::OTPAllBlankCheck(DWORD, DWORD, BYTE*, VendorCmdProgressCallback,
                                           void*) {
    return E_NOTIMPL;
}
HRESULT CVendorRequestV2::OTPPrgmFailAddr(DWORD, BYTE*) { return E_NOTIMPL; }

// ---- Request 0x70, 0x06 and 0x10 ----

HRESULT CVendorRequestV2::VendorWrite70(DWORD) { return Send(VR_VendorWrite70, 5, 0, nullptr, 0); }

HRESULT CVendorRequestV2::VendorRead70(BYTE sub, BYTE* buf, BYTE* len) {
    DWORD transferred = 0;
    // On entry *len is the wLength asked for, at most 255; on return it holds the bytes received,
    // or 0 on failure.
    const HRESULT hr = Send(VR_VendorRead70, sub, 0, buf, *len, &transferred);
    *len = hr == S_OK ? static_cast<BYTE>(transferred) : 0;
    return hr;
}

HRESULT CVendorRequestV2::VendorRead06(BYTE* out) { return Send(VR_VendorRead06, 0, 0, out, 1); }

HRESULT CVendorRequestV2::VendorWrite10(BYTE arg) {
    return Send(VR_VendorWrite10, arg, 0, nullptr, 0);
}

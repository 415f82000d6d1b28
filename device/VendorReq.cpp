#include "device/VendorReq.h"

#include <cstring>

#include "device/ProxyDrv.h"
#include "platform/kernel/thread.h"

namespace {

constexpr DWORD kTimeoutMs = 5000;
constexpr DWORD kBlock = 8;

// 0, or the Win32 error of the failed request (31 when none was left).
DWORD Result(BOOL ok) {
    if (ok) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

DWORD ReadBlock(DWORD low, DWORD high, DWORD block, BYTE* into) {
    DWORD moved = 0;
    const BOOL ok = ProxyDrv_VendorDeviceRequest(low, high, 0xC0, 0x07,
                                                 static_cast<WORD>(block & 0xFF), 0, into, kBlock,
                                                 1, &moved, kTimeoutMs);
    if (!ok) return Result(FALSE);
    return moved == kBlock ? ERROR_SUCCESS : static_cast<DWORD>(E_FAIL);
}

}  // namespace

// Every block is asked for, also after a failed one; the last block's result is the answer.
DWORD VendorReq_ReadStatusBlocks(DWORD handleLow, DWORD handleHigh, DWORD firstBlock, int length,
                                 BYTE* buffer) {
    const int blocks = length / static_cast<int>(kBlock);
    const int rest = length % static_cast<int>(kBlock);
    DWORD result = ERROR_SUCCESS;
    for (int i = 0; i < blocks; ++i) {
        result = ReadBlock(handleLow, handleHigh, firstBlock + i, buffer + kBlock * i);
    }
    if (rest > 0) {
        BYTE last[kBlock] = {0};
        result = ReadBlock(handleLow, handleHigh, firstBlock + blocks, last);
        std::memcpy(buffer + kBlock * blocks, last, rest);
    }
    return result;
}

DWORD VendorReq_ReadMem(DWORD handleLow, DWORD handleHigh, DWORD address, DWORD length,
                        BYTE* buffer) {
    return Result(ProxyDrv_VendorDeviceRequest(handleLow, handleHigh, 0xC0, 0x25, 0,
                                               static_cast<WORD>(address), buffer, length, 1,
                                               nullptr, kTimeoutMs));
}

DWORD VendorReq_WriteMem(DWORD handleLow, DWORD handleHigh, DWORD address, DWORD length,
                         const BYTE* buffer) {
    return Result(ProxyDrv_VendorDeviceRequest(handleLow, handleHigh, 0x40, 0x24, 0,
                                               static_cast<WORD>(address),
                                               const_cast<BYTE*>(buffer), length, 0, nullptr,
                                               kTimeoutMs));
}

DWORD VendorReq_ResetToMode(DWORD handleLow, DWORD handleHigh, DWORD argument, DWORD mode) {
    BYTE request;
    switch (mode) {
    case 7: request = 0x20; break;
    case 8: request = 0x21; break;
    case 9: request = 0x22; break;
    default: return static_cast<DWORD>(E_INVALIDARG);
    }
    return Result(ProxyDrv_VendorDeviceRequest(handleLow, handleHigh, 0x40, request,
                                               static_cast<WORD>(argument), 0, nullptr, 0, 0,
                                               nullptr, kTimeoutMs));
}

DWORD VendorReq_Probe06(DWORD handleLow, DWORD handleHigh, DWORD value, BYTE* out) {
    return Result(ProxyDrv_VendorDeviceRequest(handleLow, handleHigh, 0x40, 0x06,
                                               static_cast<WORD>(value), 0, out, 1, 1, nullptr,
                                               kTimeoutMs));
}

DWORD VendorReq_Request01(DWORD handleLow, DWORD handleHigh, DWORD value, DWORD index) {
    return Result(ProxyDrv_VendorDeviceRequest(handleLow, handleHigh, 0x40, 0x01,
                                               static_cast<WORD>(value), static_cast<WORD>(index),
                                               nullptr, 0, 0, nullptr, kTimeoutMs));
}

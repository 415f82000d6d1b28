/*
 * Sends the extension-unit commands declared in the header through ProxyDrv class-interface
 * requests, serialised by g_hXuMutex. Each public call builds an Exchange, which waits for the
 * mutex in its constructor, then sends an 8-byte command block and moves data in 8-byte pieces.
 * Exchange has no destructor, so every path must end in either Succeed or Fail. Succeed releases
 * the mutex when it is owned. Fail runs XuCmd_Abort and passes it the ownership flag, so the abort
 * does the release.
 */
#include "device/XuCmd.h"

#include <cstring>

#include "device/ProxyDrv.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

HANDLE g_hXuMutex = nullptr;

namespace {

constexpr BYTE kSetCurType = 0x21;
constexpr BYTE kSetCur = 0x01;
constexpr BYTE kGetCurType = 0xA1;
constexpr BYTE kGetCur = 0x81;
constexpr BYTE kCommandSelector = 10;
constexpr BYTE kDataSelector = 11;
constexpr DWORD kRequestTimeoutMs = 5000;
constexpr DWORD kLockWaitMs = 10000;
constexpr DWORD kChunk = 8;

struct Block {
    BYTE bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Puts the opcode in byte 1 and the low 16 bits of each word, little-endian, in bytes 2 to 5;
// bytes 0, 6 and 7 stay 0. For example, MakeBlock(0xC2, 0x1234, 0x20) gives 00 C2 34 12 20 00 00
// 00.
Block MakeBlock(BYTE opcode, DWORD w1, DWORD w2) {
    Block block;
    block.bytes[1] = opcode;
    block.bytes[2] = static_cast<BYTE>(w1);
    block.bytes[3] = static_cast<BYTE>(w1 >> 8);
    block.bytes[4] = static_cast<BYTE>(w2);
    block.bytes[5] = static_cast<BYTE>(w2 >> 8);
    return block;
}

// One exchange on the unit: the lock taken (or not) at the start, the requests, and its end.
class Exchange {
public:
    Exchange(DWORD low, DWORD high, DWORD unitId, DWORD interfaceNumber)
        : low_(low),
          high_(high),
          unit_(static_cast<BYTE>(unitId)),
          interface_(static_cast<BYTE>(interfaceNumber)) {
        // A timeout or failed wait still lets the exchange run, just without the lock. An
        // abandoned mutex now belongs to this thread, so it counts as owned.
        const DWORD wait = WaitForSingleObject(g_hXuMutex, kLockWaitMs);
        owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }

    bool Command(const Block& block) {
        return Request(kSetCurType, kSetCur, kCommandSelector, const_cast<BYTE*>(block.bytes), 8,
                       0);
    }
    bool Read(BYTE* buffer, DWORD length) {
        return Request(kGetCurType, kGetCur, kDataSelector, buffer, length, 1);
    }
    bool Write(const BYTE* buffer, DWORD length) {
        return Request(kSetCurType, kSetCur, kDataSelector, const_cast<BYTE*>(buffer), length, 0);
    }

    BOOL Succeed() {
        if (owned_) ReleaseMutex(g_hXuMutex);
        return TRUE;
    }
    // The abort sequence clears the device's command state; the failed request's error stays.
    BOOL Fail() {
        // Saved before XuCmd_Abort, whose own requests may change the last error. A zero error
        // becomes ERROR_GEN_FAILURE, so the caller always sees a nonzero code.
        const DWORD error = GetLastError();
        XuCmd_Abort(low_, high_, unit_, interface_, owned_);
        SetLastError(error ? error : ERROR_GEN_FAILURE);
        return FALSE;
    }

private:
    // in is 1 for the GET_CUR reads and 0 for SET_CUR. Any nonzero proxy result counts as success.
    bool Request(BYTE type, BYTE request, BYTE selector, BYTE* buffer, DWORD length, DWORD in) {
        return ProxyDrv_ClassInterfaceRequest(low_, high_, type, request, selector, unit_,
                                              interface_, buffer, length, in, nullptr,
                                              kRequestTimeoutMs) != FALSE;
    }

    DWORD low_, high_;
    BYTE unit_, interface_;
    bool owned_ = false;
};

}  // namespace

BOOL XuCmd_ProbeSignature(DWORD handleLow, DWORD handleHigh, DWORD unitId,
                          DWORD interfaceNumber) {
    static const BYTE kSignature[8] = {'T', 'E', 'S', 'S', 'A', 'M', 'O', 0};
    Exchange exchange(handleLow, handleHigh, unitId, interfaceNumber);
    BYTE answer[8] = {0};
    if (!exchange.Command(MakeBlock(0xD0, 0, 8)) || !exchange.Read(answer, 8)) {
        return exchange.Fail();
    }
    // The lock is released before the compare, so a mismatched answer returns FALSE without
    // running the abort sequence.
    exchange.Succeed();
    return std::memcmp(answer, kSignature, sizeof answer) == 0 ? TRUE : FALSE;
}

BOOL XuCmd_ReadCD(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                  DWORD start, DWORD length, BYTE* buffer) {
    Exchange exchange(handleLow, handleHigh, unitId, interfaceNumber);
    // For example, length 20 gives blocks 2 and rest 4. That means three requests, with the third
    // read into last, whose first 4 bytes are copied to buffer+16.
    const DWORD blocks = length / kChunk;
    const DWORD rest = length % kChunk;
    for (DWORD i = 0; i < blocks + (rest ? 1 : 0); ++i) {
        // Byte 2 carries only the low byte of i and byte 3 the high byte of start. Byte 4 carries
        // the chunk size 8 and byte 5 the high byte of length.
        Block block = MakeBlock(0xCD, (start & 0xFF00) | (i & 0xFF), (length & 0xFF00) | kChunk);
        BYTE last[kChunk] = {0};
        BYTE* into = i < blocks ? buffer + kChunk * i : last;
        if (!exchange.Command(block) || !exchange.Read(into, kChunk)) return exchange.Fail();
        if (i == blocks) std::memcpy(buffer + kChunk * blocks, last, rest);
    }
    return exchange.Succeed();
}

BOOL XuCmd_ReadC2(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                  DWORD address, DWORD length, BYTE* buffer) {
    Exchange exchange(handleLow, handleHigh, unitId, interfaceNumber);
    // One command covers the whole transfer, and length 0 sends it and reads nothing. The
    // remainder is read with its own shorter length straight into buffer.
    if (!exchange.Command(MakeBlock(0xC2, address, length))) return exchange.Fail();
    const DWORD pieces = length / kChunk;
    for (DWORD i = 0; i < pieces; ++i) {
        if (!exchange.Read(buffer + kChunk * i, kChunk)) return exchange.Fail();
    }
    if (length % kChunk && !exchange.Read(buffer + kChunk * pieces, length % kChunk)) {
        return exchange.Fail();
    }
    return exchange.Succeed();
}

BOOL XuCmd_Write82(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                   DWORD address, DWORD length, const BYTE* buffer) {
    Exchange exchange(handleLow, handleHigh, unitId, interfaceNumber);
    if (!exchange.Command(MakeBlock(0x82, address, length))) return exchange.Fail();
    const DWORD pieces = length / kChunk;
    for (DWORD i = 0; i < pieces; ++i) {
        if (!exchange.Write(buffer + kChunk * i, kChunk)) return exchange.Fail();
    }
    // The remaining bytes go through a zeroed copy, but only rest bytes are sent.
    if (const DWORD rest = length % kChunk) {
        BYTE last[kChunk] = {0};
        std::memcpy(last, buffer + kChunk * pieces, rest);
        if (!exchange.Write(last, rest)) return exchange.Fail();
    }
    return exchange.Succeed();
}

BOOL XuCmd_ResetToMode(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                       DWORD argument, DWORD mode) {
    if (mode != 7 && mode != 8 && mode != 9) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Block block;
    block.bytes[1] = static_cast<BYTE>(mode);
    if (mode != 9) block.bytes[2] = static_cast<BYTE>(argument);
    // The lock is taken only after the mode check, so the early return above needs neither Succeed
    // nor Fail.
    Exchange exchange(handleLow, handleHigh, unitId, interfaceNumber);
    if (!exchange.Command(block)) return exchange.Fail();
    return exchange.Succeed();
}

BOOL XuCmd_Abort(DWORD handleLow, DWORD handleHigh, DWORD unitId, DWORD interfaceNumber,
                 BOOL owned) {
    const BYTE unit = static_cast<BYTE>(unitId);
    const BYTE interfaceByte = static_cast<BYTE>(interfaceNumber);
    BYTE status[8] = {0};
    // The status answer is discarded and its failure ignored; only the clearing request decides
    // the return value.
    ProxyDrv_ClassInterfaceRequest(handleLow, handleHigh, kGetCurType, kGetCur, kCommandSelector,
                                   unit, interfaceByte, status, sizeof status, 1, nullptr,
                                   kRequestTimeoutMs);
    BYTE clear[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    const BOOL cleared = ProxyDrv_ClassInterfaceRequest(
        handleLow, handleHigh, kSetCurType, kSetCur, kCommandSelector, unit, interfaceByte, clear,
        sizeof clear, 0, nullptr, kRequestTimeoutMs);
    // Releasing only when owned keeps the mutex balanced with the Exchange constructor's
    // successful wait.
    if (owned) ReleaseMutex(g_hXuMutex);
    return cleared;
}

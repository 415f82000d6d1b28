// The extension-unit primitives as Audio Class requests through the proxy driver client:
// SET_CUR/GET_CUR on selector 10 for the command block and the status, on selector 11 for the
// data chunks, GET_LEN on selector 11 for the data-control size.
#include "vendorcmd/ExtUnit.h"

#include <cstring>

#include "device/ProxyDrv.h"
#include "platform/kernel/thread.h"
#include "vendorcmd/SyncOperate.h"

namespace {

// The overview: these are the transport primitives that CExtUnitBase's operation bodies call, each
// sent as one USB class request through ProxyDrv_ClassInterfaceRequest. ClassRequest handles every
// request except GET_LEN, which GetDataLength sends itself because it needs the raw Win32 error.
// The data-phase methods split a transfer into requests of dataControlSize_ bytes. A partial last
// chunk goes through scratch_, the buffer GET_LEN also writes to. ChangeDataControlSize is the
// only method here that changes dataControlSize_. It keeps the size between 1 and
// EXT_UNIT_SCRATCH_SIZE, which the divisions and scratch copies below rely on. 0x21 is the
// standard class/interface/host-to-device bmRequestType, and 0xA1 is its device-to-host form.
constexpr BYTE kSetCurType = 0x21;
constexpr BYTE kGetType = 0xA1;
constexpr BYTE kSetCur = 0x01;
constexpr BYTE kGetCur = 0x81;
constexpr BYTE kGetLen = 0x85;
constexpr BYTE kCommandSelector = 10;
constexpr BYTE kDataSelector = 11;
// This limit applies to each request separately. A data phase of n chunks can therefore wait up to
// n times this long.
constexpr DWORD kTimeoutMs = 5000;

// Writes the low byte first, so 0x1234 becomes 34 12 in the command block.
void PutWord(BYTE* at, WORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

}  // namespace

CExtUnit::CExtUnit(CamDevContext* context, DWORD unitId) : unitId_(unitId), context_(context) {}

CExtUnit::~CExtUnit() = default;

// Passing in = 1 makes the request device-to-host, so buf receives len bytes; with 0, len bytes of
// buf are sent. unitId_ and the interface number are cast to BYTE, so only their low 8 bits reach
// the request. A failed call turns GetLastError into an HRESULT through VendorCmd_ResultFromError.
HRESULT CExtUnit::ClassRequest(BYTE type, BYTE request, BYTE selector, void* buf, DWORD len,
                               DWORD in) {
    if (!ProxyDrv_ClassInterfaceRequest(context_->deviceHandleLow, context_->deviceHandleHigh,
                                        type, request, selector, static_cast<BYTE>(unitId_),
                                        static_cast<BYTE>(context_->interfaceNumber), buf, len,
                                        in, nullptr, kTimeoutMs)) {
        return VendorCmd_ResultFromError(GetLastError());
    }
    return S_OK;
}

// ---- Command block and status ----

HRESULT CExtUnit::SetCmdAddrLenExt(ExtUnitCmdBlock* cmd, WORD w1, WORD w2, WORD w3) {
    // The words go into the block the caller passes. Callers pass a shared template, so the words
    // stay there for later sends of the same command. Words not written here keep their preset or
    // earlier value.
    PutWord(cmd->w1, w1);
    PutWord(cmd->w2, w2);
    PutWord(cmd->w3, w3);
    return SetCmd(cmd);
}

HRESULT CExtUnit::SetCmdAddrLen(ExtUnitCmdBlock* cmd, WORD w1, WORD w2) {
    PutWord(cmd->w1, w1);
    PutWord(cmd->w2, w2);
    return SetCmd(cmd);
}

HRESULT CExtUnit::SetCmdAddr(ExtUnitCmdBlock* cmd, WORD w1) {
    PutWord(cmd->w1, w1);
    return SetCmd(cmd);
}

HRESULT CExtUnit::SetCmd(ExtUnitCmdBlock* cmd) {
    // The whole 8-byte block is sent, including any word this call did not write.
    return ClassRequest(kSetCurType, kSetCur, kCommandSelector, cmd, sizeof *cmd, 0);
}

HRESULT CExtUnit::GetCmdStatus(BYTE* status8) {
    // Reads 8 bytes whatever the data-control size, so status8 needs room for exactly 8.
    return ClassRequest(kGetType, kGetCur, kCommandSelector, status8, 8, 1);
}

// ---- Data phases ----

HRESULT CExtUnit::GetDataChunk(BYTE* chunk) {
    // Always transfers dataControlSize_ bytes, so chunk must hold a full chunk even when the
    // caller wants fewer.
    return ClassRequest(kGetType, kGetCur, kDataSelector, chunk, dataControlSize_, 1);
}

HRESULT CExtUnit::SetDataChunk(const BYTE* chunk) {
    // The const_cast only satisfies ClassRequest's void* parameter. With in = 0 the buffer is sent
    // and never written.
    return ClassRequest(kSetCurType, kSetCur, kDataSelector, const_cast<BYTE*>(chunk),
                        dataControlSize_, 0);
}

HRESULT CExtUnit::GetDataProgress(BYTE* buf, WORD len, DWORD* done,
                                  VendorCmdProgressCallback callback, void* context) {
    const DWORD size = dataControlSize_;
    // dataControlSize_ is never 0 (ChangeDataControlSize refuses 0), so this division is defined.
    // With size 8 and len 20: full = 2, rest = 4.
    const DWORD full = len / size;
    for (DWORD i = 0; i < full; ++i) {
        const HRESULT hr = GetDataChunk(buf + i * size);
        if (hr != S_OK) {
            // Reports only the bytes of the chunks that completed, e.g. 8 when the second of three
            // chunks fails.
            if (done) *done = i * size;
            return hr;
        }
        if (callback) callback(context, size);
    }
    // The device always sends a whole chunk. It lands in the zeroed scratch_, and only rest bytes
    // are copied out, so buf is never written past len. For len 20 and size 8, bytes 16..19 come
    // from the first 4 scratch bytes.
    if (const DWORD rest = len % size) {
        std::memset(scratch_, 0, size);
        const HRESULT hr = GetDataChunk(scratch_);
        if (hr != S_OK) {
            if (done) *done = full * size;
            return hr;
        }
        std::memcpy(buf + full * size, scratch_, rest);
        // The callback receives the bytes added to buf by this step: size for each full chunk,
        // rest for the last.
        if (callback) callback(context, rest);
    }
    return S_OK;
}

HRESULT CExtUnit::GetData(BYTE* buf, WORD len, DWORD* done) {
    return GetDataProgress(buf, len, done, nullptr, nullptr);
}

HRESULT CExtUnit::SetDataProgress(const BYTE* buf, WORD len, DWORD* done,
                                  VendorCmdProgressCallback callback, void* context) {
    const DWORD size = dataControlSize_;
    const DWORD full = len / size;
    for (DWORD i = 0; i < full; ++i) {
        // Full chunks are sent straight from the caller's buffer, without copying.
        const HRESULT hr = SetDataChunk(buf + i * size);
        if (hr != S_OK) {
            if (done) *done = i * size;
            return hr;
        }
        if (callback) callback(context, size);
    }
    if (const DWORD rest = len % size) {
        // Zeroing first makes the padding past rest zeros instead of scratch bytes left by an
        // earlier request. For len 20 and size 8, the device receives 4 data bytes and 4 zeros.
        std::memset(scratch_, 0, size);
        std::memcpy(scratch_, buf + full * size, rest);
        const HRESULT hr = SetDataChunk(scratch_);
        if (hr != S_OK) {
            if (done) *done = full * size;
            return hr;
        }
        if (callback) callback(context, rest);
    }
    return S_OK;
}

HRESULT CExtUnit::SetData(const BYTE* buf, WORD len, DWORD* done) {
    return SetDataProgress(buf, len, done, nullptr, nullptr);
}

// ---- Data-control size ----

DWORD CExtUnit::GetDataLength() {
    // Reads the 2-byte GET_LEN answer into scratch_, where ChangeDataControlSize picks it up. It
    // returns a Win32 error, not an HRESULT, and 0 means success.
    if (!ProxyDrv_ClassInterfaceRequest(context_->deviceHandleLow, context_->deviceHandleHigh,
                                        kGetType, kGetLen, kDataSelector,
                                        static_cast<BYTE>(unitId_),
                                        static_cast<BYTE>(context_->interfaceNumber), scratch_, 2,
                                        1, nullptr, kTimeoutMs)) {
        const DWORD error = GetLastError();
        // A failure with no recorded error still returns non-zero, so it can never be mistaken for
        // success.
        return error ? error : ERROR_GEN_FAILURE;
    }
    return 0;
}

// A size the scratch buffer cannot hold, or 0, is never taken into use: asked for, it is refused
// before anything is sent; reported by the chip, the size in use stays.
BOOL CExtUnit::ChangeDataControlSize(WORD* size) {
    // Asking for the size already in use sends nothing and does not take the lock.
    if (*size == dataControlSize_) return TRUE;
    if (*size == 0 || *size > EXT_UNIT_SCRATCH_SIZE) {
        *size = static_cast<WORD>(dataControlSize_);
        return FALSE;
    }
    // CSyncOperate sets locked to 0 once the lock is taken. A non-zero value means the lock was
    // not taken, and the method returns with nothing sent.
    int locked = 1;
    CSyncOperate lock(mutex_, &locked);
    if (locked) return TRUE;
    // Only w2 is written. w1 and w3 keep whatever the template already holds.
    ExtUnitCmdBlock* cmd = &g_ExtUnitCmdTemplates[XU_ChangeDataControlSize];
    PutWord(cmd->w2, *size);
    const HRESULT hr = SetCmd(cmd);
    if (hr != S_OK) {
        *size = static_cast<WORD>(dataControlSize_);
        ReportCmdError("ChangeDataControlSize command", hr);
        return FALSE;
    }
    // The chip's own report decides the size, whatever was asked for. A failure here leaves
    // dataControlSize_ unchanged even though the command was accepted.
    if (const DWORD error = GetDataLength()) {
        *size = static_cast<WORD>(dataControlSize_);
        ReportCmdError("ChangeDataControlSize length", VendorCmd_ResultFromError(error));
        return FALSE;
    }
    // Little-endian: answer bytes 40 00 give 64.
    const WORD reported = static_cast<WORD>(scratch_[0] | scratch_[1] << 8);
    if (reported == 0 || reported > EXT_UNIT_SCRATCH_SIZE) {
        *size = static_cast<WORD>(dataControlSize_);
        return FALSE;
    }
    // Asking for 64 when the chip reports 32 makes 32 the size in use, sets *size to 32 and
    // returns FALSE.
    dataControlSize_ = reported;
    if (reported == *size) return TRUE;
    *size = reported;
    return FALSE;
}

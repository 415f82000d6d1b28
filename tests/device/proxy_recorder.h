// A driver that records what the proxy driver client hands to DeviceIoControl (the request buffer,
// and for a submit the URB and the out data it points at, read while the call runs) and answers as
// it is told. While a ScopedRecorder lives, it is the client's driver and g_Is64BitOs is set.
#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "device/DrvInst.h"
#include "device/ProxyDrv.h"
#include "platform/kernel/address32.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"

namespace proxytest {

using Bytes = std::vector<BYTE>;

template <class T>
T Get(const BYTE* bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}
template <class T>
void Put(BYTE* bytes, size_t at, T value) {
    std::memcpy(bytes + at, &value, sizeof value);
}

struct RecordedCall {
    DWORD code = 0;
    Bytes request;
    DWORD outSize = 0;
    Bytes urb;   // submit: the URB as it arrived
    Bytes data;  // submit: the bytes of the transfer buffer as they arrived
};

class Recorder : public DeviceFileObject {
public:
    explicit Recorder(bool is64) : is64_(is64) {}

    // How the next calls are answered.
    BOOL result = TRUE;
    DWORD error = 0;                          // with result FALSE
    ULONGLONG deviceHandle = 0x0123456789ABCDEFull;  // open
    DWORD status = 0;                         // submit: the URB's Status
    long moved = -1;                          // submit: TransferBufferLength; -1: as asked
    BYTE fill = 0x5A;                         // submit: bytes written into an in-buffer

    std::vector<RecordedCall> calls;

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) override {
        RecordedCall call;
        call.code = code;
        const auto* bytes = static_cast<const BYTE*>(in);
        call.request.assign(bytes, bytes + inSize);
        call.outSize = outSize;
        if (code == IOCTL_PROXY_SUBMIT_URB) Submit(bytes, call);
        if (code == IOCTL_PROXY_OPEN_DEVICE && result && out) {
            Put<ULONGLONG>(static_cast<BYTE*>(out), is64_ ? 16 : 8, deviceHandle);
            *returned = outSize;
        }
        calls.push_back(call);
        if (!result) SetLastError(error);
        return result;
    }

private:
    void Submit(const BYTE* request, RecordedCall& call) {
        const DWORD urbSize = is64_ ? 136 : 80;
        auto* urb = static_cast<BYTE*>(
            is64_ ? Address32_Resolve64(Get<ULONGLONG>(request, 24), urbSize)
                  : Address32_Resolve(Get<DWORD>(request, 16), urbSize));
        if (!urb) return;
        call.urb.assign(urb, urb + urbSize);
        const DWORD length = Get<DWORD>(urb, is64_ ? 36 : 24);
        auto* data = static_cast<BYTE*>(
            is64_ ? Address32_Resolve64(Get<ULONGLONG>(urb, 40), length)
                  : Address32_Resolve(Get<DWORD>(urb, 28), length));
        if (data) call.data.assign(data, data + length);
        if (!result) return;
        const DWORD written = moved < 0 ? length : static_cast<DWORD>(moved);
        const bool in = (Get<DWORD>(urb, is64_ ? 32 : 20) & 1) || Get<WORD>(urb, 2) == 0x0B;
        if (data && in) std::memset(data, fill, written < length ? written : length);
        Put<DWORD>(urb, 4, status);
        Put<DWORD>(urb, is64_ ? 36 : 24, written);
    }

    bool is64_;
};

class ScopedRecorder {
public:
    explicit ScopedRecorder(bool is64) : recorder(std::make_shared<Recorder>(is64)) {
        oldHandle_ = g_ProxyInstall.driverHandle;
        old64_ = g_Is64BitOs;
        handle_ = Handle_Insert(recorder);
        g_ProxyInstall.driverHandle = handle_;
        g_Is64BitOs = is64;
    }
    ~ScopedRecorder() {
        g_ProxyInstall.driverHandle = oldHandle_;
        g_Is64BitOs = old64_;
        CloseHandle(handle_);
    }

    std::shared_ptr<Recorder> recorder;

private:
    HANDLE handle_ = nullptr;
    HANDLE oldHandle_ = nullptr;
    BOOL old64_ = FALSE;
};

}  // namespace proxytest

// A recording device under the proxy driver client: it stands in as the driver's device, decodes
// every submitted URB (64-bit layout) into a setup packet with its data, and answers as the test
// tells it. The transports run unchanged above it.
//
// Transfers print as golden text: "C0 25 0100 2345 0010 <" for a data stage in, "40 31 0000 0000
// 0001 > 9C" for one out (data shown up to 8 bytes), "40 29 0000 0000 0000" without data.
#pragma once
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "device/CamDev.h"
#include "device/DrvInst.h"
#include "device/ProxyDrv.h"
#include "platform/kernel/address32.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"
#include "sim/clock.h"

namespace vcmdtest {

using Bytes = std::vector<BYTE>;

struct Transfer {
    WORD function = 0;  // 0x17 vendor (device), 0x1B class (interface)
    BYTE type = 0, request = 0;
    WORD value = 0, index = 0;
    DWORD length = 0;
    bool in = false;
    DWORD timeoutMs = 0;
    Bytes out;  // the bytes of an out stage as they arrived

    // The setup packet alone: "C0 25 0100 2345 0010".
    std::string Setup() const {
        char head[64];
        std::snprintf(head, sizeof head, "%02X %02X %04X %04X %04X", type, request, value, index,
                      static_cast<unsigned>(length));
        return head;
    }
    std::string Text() const {
        std::string text = Setup();
        if (in) return text + " <";
        if (length == 0) return text;
        text += " >";
        for (size_t i = 0; i < out.size() && i < 8; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", out[i]);
            text += byte;
        }
        return text;
    }
    BYTE selector() const { return static_cast<BYTE>(value >> 8); }
};

// How the device answers one transfer.
enum class Answer { ok, stall, disconnect };

class FakeUsb : public DeviceFileObject {
public:
    std::vector<Transfer> transfers;
    // Fills an in-stage (data holds length bytes) and says how the transfer ends; moved may be
    // lowered. The default fills nothing and succeeds.
    std::function<Answer(const Transfer&, BYTE* data, DWORD& moved)> answer;

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD) override {
        if (code != IOCTL_PROXY_SUBMIT_URB || inSize != sizeof(ProxyUrbRequest64)) return TRUE;
        const auto* request = static_cast<const ProxyUrbRequest64*>(in);
        auto* urb = static_cast<ProxyUrb64*>(
            Address32_Resolve64(request->UrbAddress, sizeof(ProxyUrb64)));
        if (!urb) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        Transfer t;
        t.function = urb->Function;
        t.type = urb->Tail.Request.RequestTypeReservedBits;
        t.request = urb->Tail.Request.Request;
        t.value = urb->Tail.Request.Value;
        t.index = urb->Tail.Request.Index;
        t.length = urb->TransferBufferLength;
        t.in = (urb->TransferFlags & PROXY_URB_TRANSFER_DIRECTION_IN) != 0;
        t.timeoutMs = request->TimeoutMs;
        auto* data = static_cast<BYTE*>(
            t.length ? Address32_Resolve64(urb->TransferBuffer, t.length) : nullptr);
        if (t.length && !data) {
            SetLastError(ERROR_NOACCESS);
            return FALSE;
        }
        if (!t.in && data) t.out.assign(data, data + t.length);
        transfers.push_back(t);
        DWORD moved = t.length;
        const Answer how = answer ? answer(t, t.in ? data : nullptr, moved) : Answer::ok;
        if (how == Answer::disconnect) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        urb->Status = how == Answer::stall ? 0xC0000004u : 0;
        urb->TransferBufferLength = how == Answer::stall ? 0 : moved;
        return TRUE;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& t : transfers) texts.push_back(t.Text());
        return texts;
    }
    std::vector<std::string> Setups() const {
        std::vector<std::string> setups;
        for (const auto& t : transfers) setups.push_back(t.Setup());
        return setups;
    }
};

// While it lives the fake is the client's driver on 64-bit Windows, named objects live in a
// machine folder of the test's own, and timed waits take no wall time.
class FakeUsbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        oldScale_ = sim::ClockTimeScale();
        sim::ClockSetTimeScale(0);
        fake_ = std::make_shared<FakeUsb>();
        oldHandle_ = g_ProxyInstall.driverHandle;
        old64_ = g_Is64BitOs;
        handle_ = Handle_Insert(fake_);
        g_ProxyInstall.driverHandle = handle_;
        g_Is64BitOs = TRUE;
        std::memset(&context_, 0, sizeof context_);
        std::memcpy(context_.magic, CAMDEV_MAGIC, 4);
        context_.deviceHandleLow = 0x89ABCDEF;
        context_.deviceHandleHigh = 0x01234567;
        context_.devInst = 1;
        context_.interfaceNumber = 2;
    }
    void TearDown() override {
        g_ProxyInstall.driverHandle = oldHandle_;
        g_Is64BitOs = old64_;
        CloseHandle(handle_);
        sim::ClockSetTimeScale(oldScale_);
    }

    FakeUsb& Usb() { return *fake_; }
    std::vector<std::string> Texts() const { return fake_->Texts(); }
    std::vector<std::string> Setups() const { return fake_->Setups(); }
    void Clear() { fake_->transfers.clear(); }

    testutil::ScopedMachine machine_;
    CamDevContext context_;

private:
    std::shared_ptr<FakeUsb> fake_;
    HANDLE handle_ = nullptr;
    HANDLE oldHandle_ = nullptr;
    BOOL old64_ = FALSE;
    double oldScale_ = 1;
};

// Collects what a progress callback reports.
struct Progress {
    std::vector<DWORD> pieces;
    static void Record(void* context, DWORD bytes) {
        static_cast<Progress*>(context)->pieces.push_back(bytes);
    }
    DWORD Total() const {
        DWORD total = 0;
        for (DWORD piece : pieces) total += piece;
        return total;
    }
};

inline Bytes Pattern(size_t length, BYTE seed = 1) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(seed + i * 7 + (i >> 8));
    return bytes;
}

}  // namespace vcmdtest

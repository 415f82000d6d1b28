/*
 * Tests of the ProxyDrv client, driven through the recorder from proxy_recorder.h, which is
 * installed as the driver for one case at a time and restores the globals afterwards. The golden
 * tests compare each captured request buffer and URB byte for byte, in both the 32-bit and the
 * 64-bit layout, against buffers built by Golden. They then decode them with the zyvuapx layout
 * and check the setup packet that comes back. The client tests set the recorder's result, error,
 * status and moved count and check last-error values, length rules, the direction flag and empty
 * data stages. The last tests use a ProxyMachine for opening interfaces and for driver startup and
 * shutdown.
 */
#include "device/ProxyDrv.h"

#include <functional>
#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "platform/drivers/zyvuapx_layout.h"
#include "platform/kernel/sync.h"
#include "platform/setupapi/guid.h"
#include "platform/zyvuapx_machine.h"
#include "proxy_recorder.h"

namespace {

using proxytest::Bytes;
using proxytest::RecordedCall;
using proxytest::ScopedRecorder;

// The two halves of the device handle passed to every call. The handle bytes in the tests are kLow
// then kHigh in little-endian order, which is 0x0123456789ABCDEF, the same value the recorder
// returns from open by default.
constexpr DWORD kLow = 0x89ABCDEF;
constexpr DWORD kHigh = 0x01234567;

// size bytes of zero with the given runs of bytes at their offsets.
Bytes Golden(size_t size, std::initializer_list<std::pair<size_t, Bytes>> runs) {
    // Every byte that no run covers is expected to be zero. Runs are applied in list order, so a
    // later run overwrites an earlier one where they overlap: for example, Golden(4, {{1, {7,
    // 8}}}) gives {0, 7, 8, 0}.
    Bytes bytes(size, 0);
    for (const auto& [at, run] : runs) {
        for (size_t i = 0; i < run.size(); ++i) bytes[at + i] = run[i];
    }
    return bytes;
}

// Lent addresses start from a known base while it lives.
class ScopedBase {
public:
    // The old base is saved before it is replaced, so each loop iteration of the golden test can
    // pick its own base and leave the next test unaffected.
    explicit ScopedBase(DWORD base) : old_(Address32_Base()) { Address32_SetBase(base); }
    ~ScopedBase() { Address32_SetBase(old_); }

private:
    DWORD old_;
};

// call receives a zeroed 16-byte buffer. function, flags, length and tail are the URB fields the
// case expects, and setup is what decoding that URB must give back.
struct GoldenCase {
    const char* name;
    std::function<BOOL(BYTE*)> call;
    WORD function;
    DWORD flags;
    DWORD length;
    Bytes tail;
    sim::SetupPacket setup;
};

sim::SetupPacket Setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                       uint16_t length) {
    sim::SetupPacket setup;
    setup.bmRequestType = type;
    setup.bRequest = request;
    setup.wValue = value;
    setup.wIndex = index;
    setup.wLength = length;
    return setup;
}

// For the vendor and class cases, tail holds the setup bytes in order with wLength left zero. For
// example, "class in" passes 11 and 6, which appear as the high bytes of wValue 0x0B00 and wIndex
// 0x0600 (bytes 00 0B 00 06). The descriptor read tail holds only 0x0200 at its bytes 2 and 3, yet
// decoding still yields type 0x80 and request 0x06. flags is 1 exactly where the direction
// argument is 1, and length equals the buffer size passed.
const GoldenCase kGoldenCases[] = {
    {"descriptor read",
     [](BYTE* b) { return ProxyDrv_GetConfigDescriptor(kLow, kHigh, b, 9); },
     0x0B, 0, 9, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00},
     Setup(0x80, 0x06, 0x0200, 0x0000, 9)},
    {"vendor in",
     [](BYTE* b) {
         return ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0xC0, 0x25, 0, 0xFE21, b, 2, 1, nullptr,
                                             5000);
     },
     0x17, 1, 2, {0xC0, 0x25, 0x00, 0x00, 0x21, 0xFE, 0x00, 0x00},
     Setup(0xC0, 0x25, 0x0000, 0xFE21, 2)},
    {"vendor out",
     [](BYTE* b) {
         return ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0x40, 0x24, 0, 0xFF92, b, 1, 0, nullptr,
                                             5000);
     },
     0x17, 0, 1, {0x40, 0x24, 0x00, 0x00, 0x92, 0xFF, 0x00, 0x00},
     Setup(0x40, 0x24, 0x0000, 0xFF92, 1)},
    {"class in",
     [](BYTE* b) {
         return ProxyDrv_ClassInterfaceRequest(kLow, kHigh, 0xA1, 0x81, 11, 6, 0, b, 8, 1,
                                               nullptr, 5000);
     },
     0x1B, 1, 8, {0xA1, 0x81, 0x00, 0x0B, 0x00, 0x06, 0x00, 0x00},
     Setup(0xA1, 0x81, 0x0B00, 0x0600, 8)},
    {"class out",
     [](BYTE* b) {
         return ProxyDrv_ClassInterfaceRequest(kLow, kHigh, 0x21, 0x01, 10, 6, 0, b, 8, 0,
                                               nullptr, 5000);
     },
     0x1B, 0, 8, {0x21, 0x01, 0x00, 0x0A, 0x00, 0x06, 0x00, 0x00},
     Setup(0x21, 0x01, 0x0A00, 0x0600, 8)},
};

TEST(ProxyDrvGolden, RequestBuffersAndUrbsInBothLayouts) {
    const Bytes handle = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    const Bytes timeout = {0x88, 0x13, 0x00, 0x00};
    for (bool is64 : {false, true}) {
        // On 64-bit Windows the buffers sit above 2 GiB: the buffer address in the URB and the URB
        // address in the request buffer are both zero-extended.
        ScopedBase base(is64 ? 0x80001000 : 0x00410000);
        // The data buffer is lent at the base itself and the URB 0x20 bytes past it; on 64-bit
        // each address fills 8 bytes with a zero high half.
        const Bytes dataAddress = is64 ? Bytes{0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}
                                       : Bytes{0x00, 0x00, 0x41, 0x00};
        const Bytes urbAddress = is64 ? Bytes{0x20, 0x10, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}
                                      : Bytes{0x20, 0x00, 0x41, 0x00};
        for (const GoldenCase& c : kGoldenCases) {
            SCOPED_TRACE(std::string(is64 ? "64-bit " : "32-bit ") + c.name);
            // A fresh recorder per case, so calls holds only this case's single submit and nothing
            // from an earlier iteration.
            ScopedRecorder scoped(is64);
            BYTE buffer[16] = {0};
            ASSERT_TRUE(c.call(buffer));
            ASSERT_EQ(scoped.recorder->calls.size(), 1u);
            const RecordedCall& call = scoped.recorder->calls[0];
            // Each case goes out as one submit with no output buffer; the results come back
            // through the URB itself.
            EXPECT_EQ(call.code, 0x222C48u);
            EXPECT_EQ(call.outSize, 0u);

            // Widening one byte into a little-endian field holds only because every case value
            // fits in a byte.
            const Bytes length = {static_cast<BYTE>(c.length), 0, 0, 0};
            const Bytes flags = {static_cast<BYTE>(c.flags), 0, 0, 0};
            const Bytes function = {static_cast<BYTE>(c.function), 0};
            if (is64) {
                // 64-bit request: 40 bytes with the handle at 16, the URB address at 24 and the
                // timeout at 32. The URB is 136 bytes, starts with its own size, and has flags,
                // length and data address at 32, 36 and 40, the same offsets Recorder::Submit
                // reads.
                EXPECT_EQ(call.request,
                          Golden(40, {{16, handle}, {24, urbAddress}, {32, timeout}}));
                EXPECT_EQ(call.urb, Golden(136, {{0, {136, 0}}, {2, function}, {32, flags},
                                                 {36, length}, {40, dataAddress}, {128, c.tail}}));
            } else {
                // 32-bit request: 24 bytes with the handle at 8, the URB address at 16 and the
                // timeout at 20. The URB is 80 bytes, with flags, length and data address at 20,
                // 24 and 28, and the tail at 72.
                EXPECT_EQ(call.request, Golden(24, {{8, handle}, {16, urbAddress}, {20, timeout}}));
                EXPECT_EQ(call.urb, Golden(80, {{0, {80, 0}}, {2, function}, {20, flags},
                                                {24, length}, {28, dataAddress}, {72, c.tail}}));
            }

            // The stand-in reads the same bytes back into the request and the setup packet.
            const zyvuapx::Layout layout = zyvuapx::LayoutFor(is64);
            // A second, independent decoder over the same captured bytes; the byte comparisons
            // above and these field checks must agree.
            const zyvuapx::RequestFields request =
                zyvuapx::DecodeRequest(layout, call.request.data());
            EXPECT_EQ(request.deviceHandle, 0x0123456789ABCDEFull);
            EXPECT_EQ(request.urbAddress, is64 ? 0x80001020ull : 0x00410020ull);
            EXPECT_EQ(request.timeoutMs, 5000u);
            sim::SetupPacket setup;
            // SetupFromUrb returning false means the URB could not be turned into a setup packet,
            // so the field checks after it would be meaningless.
            ASSERT_TRUE(zyvuapx::SetupFromUrb(zyvuapx::DecodeUrb(layout, call.urb.data()), setup));
            EXPECT_EQ(setup.bmRequestType, c.setup.bmRequestType);
            EXPECT_EQ(setup.bRequest, c.setup.bRequest);
            EXPECT_EQ(setup.wValue, c.setup.wValue);
            EXPECT_EQ(setup.wIndex, c.setup.wIndex);
            EXPECT_EQ(setup.wLength, c.setup.wLength);
        }
    }
}

// Open expects an output buffer the size of the request (24 or 40). The recorder writes the device
// handle into it at offset 8 or 16, the same offset where close later carries the handle.
TEST(ProxyDrvGolden, OpenAndCloseBuffers) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64);
        ScopedRecorder scoped(is64);
        HANDLE file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
        ULONGLONG device = 0;
        ASSERT_TRUE(ProxyDrv_OpenDevice(file, &device));
        EXPECT_EQ(device, 0x0123456789ABCDEFull);
        ASSERT_TRUE(ProxyDrv_CloseDevice(kLow, kHigh));
        const auto& calls = scoped.recorder->calls;
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].code, 0x222C4Cu);
        EXPECT_EQ(calls[1].code, 0x222C44u);
        const Bytes handle = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
        if (is64) {
            // The file handle 0x1234 appears only as its low two bytes, at offset 8 (64-bit) or 4
            // (32-bit).
            EXPECT_EQ(calls[0].request, Golden(40, {{8, {0x34, 0x12}}}));
            EXPECT_EQ(calls[0].outSize, 40u);
            EXPECT_EQ(calls[1].request, Golden(40, {{16, handle}}));
        } else {
            EXPECT_EQ(calls[0].request, Golden(24, {{4, {0x34, 0x12}}}));
            EXPECT_EQ(calls[0].outSize, 24u);
            EXPECT_EQ(calls[1].request, Golden(24, {{8, handle}}));
        }
    }
}

TEST(ProxyDrvClient, WithoutTheDriverEveryCallFailsWithThree) {
    ScopedRecorder scoped(true);
    // Cleared after the recorder is installed, so the destructor still restores the old handle and
    // closes the recorder's own handle.
    g_ProxyInstall.driverHandle = nullptr;
    BYTE buffer[18];
    ULONGLONG device = 7;
    const struct {
        const char* name;
        std::function<BOOL()> call;
    } cases[] = {
        {"open", [&] { return ProxyDrv_OpenDevice(reinterpret_cast<HANDLE>(0x10), &device); }},
        {"close", [&] { return ProxyDrv_CloseDevice(kLow, kHigh); }},
        {"submit", [&] { return ProxyDrv_SubmitUrb(kLow, kHigh, buffer, 5000); }},
        {"descriptor", [&] { return ProxyDrv_GetDeviceDescriptor(kLow, kHigh, buffer); }},
        {"vendor", [&] {
             return ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0x40, 0x24, 0, 0, buffer, 1, 0,
                                                 nullptr, 5000);
         }},
    };
    // Every routine must fail with ERROR_PATH_NOT_FOUND, and open must also reset device from 7 to
    // 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    EXPECT_EQ(device, 0u);
}

// Both refusals happen before any DeviceIoControl call, which is why calls stays empty. Only the
// invalid-handle case has its error code checked.
TEST(ProxyDrvClient, OpenDeviceRefusesAnInvalidFileHandle) {
    ScopedRecorder scoped(false);
    ULONGLONG device = 7;
    SetLastError(0);
    EXPECT_FALSE(ProxyDrv_OpenDevice(INVALID_HANDLE_VALUE, &device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(device, 0u);
    EXPECT_FALSE(ProxyDrv_OpenDevice(reinterpret_cast<HANDLE>(0x10), nullptr));
    EXPECT_TRUE(scoped.recorder->calls.empty());
}

// A failed call must never leave a last error of zero. A nonzero URB Status with a successful
// driver call maps to ERROR_GEN_FAILURE, a driver error is passed through, and a driver failure
// with error 0 also becomes ERROR_GEN_FAILURE.
TEST(ProxyDrvClient, AFailedTransferNeverLeavesErrorZero) {
    const struct {
        const char* name;
        BOOL result;
        DWORD error;
        DWORD status;
        long moved;
        DWORD expected;
    } cases[] = {
        {"stalled: Status failed", TRUE, 0, 0xC0000004, 0, ERROR_GEN_FAILURE},
        {"driver error kept", FALSE, ERROR_DEVICE_NOT_CONNECTED, 0, -1,
         ERROR_DEVICE_NOT_CONNECTED},
        {"driver failed without an error", FALSE, 0, 0, -1, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRecorder scoped(true);
        scoped.recorder->result = c.result;
        scoped.recorder->error = c.error;
        scoped.recorder->status = c.status;
        scoped.recorder->moved = c.moved;
        BYTE buffer[18] = {0};
        // Starts at 99 so the check below shows that failure leaves the caller's count untouched.
        DWORD transferred = 99;
        SetLastError(0);
        EXPECT_FALSE(ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0xC0, 0x07, 0, 0, buffer, 8, 1,
                                                  &transferred, 5000));
        EXPECT_EQ(GetLastError(), c.expected);
        EXPECT_EQ(transferred, 99u);
        SetLastError(0);
        EXPECT_FALSE(ProxyDrv_ClassInterfaceRequest(kLow, kHigh, 0xA1, 0x81, 11, 6, 0, buffer, 8,
                                                    1, nullptr, 5000));
        EXPECT_EQ(GetLastError(), c.expected);
        SetLastError(0);
        EXPECT_FALSE(ProxyDrv_GetDeviceDescriptor(kLow, kHigh, buffer));
        EXPECT_EQ(GetLastError(), c.expected);
    }
}

// moved sets the length the recorder reports back. A device descriptor needs all 18 bytes, so 17
// fails. A configuration read of 34 fails when only 25 arrive. A string read accepts 6 of 64. Each
// failure reports ERROR_GEN_FAILURE.
TEST(ProxyDrvClient, DescriptorLengthsAsEachRoutineWantsThem) {
    BYTE buffer[64];
    const struct {
        const char* name;
        long moved;
        std::function<BOOL()> call;
        BOOL expected;
    } cases[] = {
        {"device, 18", 18, [&] { return ProxyDrv_GetDeviceDescriptor(kLow, kHigh, buffer); },
         TRUE},
        {"device, 17", 17, [&] { return ProxyDrv_GetDeviceDescriptor(kLow, kHigh, buffer); },
         FALSE},
        {"configuration, whole", 34,
         [&] { return ProxyDrv_GetConfigDescriptor(kLow, kHigh, buffer, 34); }, TRUE},
        {"configuration, short", 25,
         [&] { return ProxyDrv_GetConfigDescriptor(kLow, kHigh, buffer, 34); }, FALSE},
        {"string, any length", 6,
         [&] { return ProxyDrv_GetStringDescriptor(kLow, kHigh, buffer, 64, 2, 0x0409); }, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRecorder scoped(false);
        scoped.recorder->moved = c.moved;
        SetLastError(0);
        EXPECT_EQ(c.call(), c.expected);
        if (!c.expected) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
        }
    }
}

// The recorder is 32-bit, so offset 20 is the flags word. Any nonzero direction (1, 2 or 0x80)
// must store exactly 1, and zero must store 0. transferred reports the 3 bytes moved, not the 8
// bytes asked for.
TEST(ProxyDrvClient, RequestsReportBytesMovedAndSetTheDirectionFlagExactly) {
    for (DWORD direction : {0u, 1u, 2u, 0x80u}) {
        SCOPED_TRACE(direction);
        ScopedRecorder scoped(false);
        scoped.recorder->moved = 3;
        BYTE buffer[8] = {0};
        DWORD transferred = 0;
        ASSERT_TRUE(ProxyDrv_ClassInterfaceRequest(kLow, kHigh, 0xA1, 0x81, 11, 6, 2, buffer, 8,
                                                   direction, &transferred, 5000));
        EXPECT_EQ(transferred, 3u);
        ASSERT_TRUE(ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0x40, 0x06, 0, 0, buffer, 1,
                                                 direction, nullptr, 5000));
        for (const RecordedCall& call : scoped.recorder->calls) {
            EXPECT_EQ(proxytest::Get<DWORD>(call.urb.data(), 20), direction ? 1u : 0u);
        }
    }
}

// In the 64-bit URB, a zero-length request stores a zero data address at 40 and a zero length at
// 36, whether the caller passes a buffer or null.
TEST(ProxyDrvClient, ARequestWithoutDataStageCarriesNoBuffer) {
    ScopedRecorder scoped(true);
    BYTE ignored[4];
    ASSERT_TRUE(ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0x40, 0x22, 0, 0, ignored, 0, 0, nullptr,
                                             5000));
    ASSERT_TRUE(ProxyDrv_VendorDeviceRequest(kLow, kHigh, 0x40, 0x22, 0, 0, nullptr, 0, 0, nullptr,
                                             5000));
    for (const RecordedCall& call : scoped.recorder->calls) {
        EXPECT_EQ(proxytest::Get<ULONGLONG>(call.urb.data(), 40), 0u);
        EXPECT_EQ(proxytest::Get<DWORD>(call.urb.data(), 36), 0u);
    }
}

// Opening the interface of a devnode goes through the machine's device tree.
TEST(ProxyDrvOpenInterface, OpensTheFirstInterfaceOfTheClass) {
    // A null out pointer is refused with ERROR_INVALID_PARAMETER. Success returns 0 and a handle
    // to a DeviceInterfaceFile for index 0 of the requested class.
    zyvtest::ProxyMachine machine;
    HANDLE file = nullptr;
    EXPECT_EQ(ProxyDrv_OpenInterface(machine.AudioDevnode(), &KSCATEGORY_AUDIO, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(ProxyDrv_OpenInterface(machine.AudioDevnode(), &KSCATEGORY_AUDIO, &file), 0u);
    auto opened = Handle_Get<DeviceInterfaceFile>(file);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->deviceIndex, 0);
    EXPECT_TRUE(IsEqualGUID(opened->interfaceClass, KSCATEGORY_AUDIO));
    CloseHandle(file);

    // The audio function has no USB-device interface: nothing found is 259, and no handle.
    file = nullptr;
    EXPECT_EQ(ProxyDrv_OpenInterface(machine.AudioDevnode(), &GUID_DEVINTERFACE_USB_DEVICE, &file),
              static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(file, nullptr);
    // An unknown devnode number yields some nonzero error and, like the not-found case, leaves
    // file null.
    EXPECT_NE(ProxyDrv_OpenInterface(0x7FFFFFF0, &KSCATEGORY_AUDIO, &file), 0u);
    EXPECT_EQ(file, nullptr);
}

TEST(ProxyDrvStartup, InstallsOpensAndRemovesTheDriver) {
    // Starting with no service installed, startup must create it, open a driver handle and set
    // g_Is64BitOs. Shutdown must clear the handle, drop RefCount back to 0 and remove the service.
    zyvtest::ProxyMachine machine("arm64", nullptr);  // no service yet
    ProxyDrv_Startup();
    ASSERT_NE(ProxyDrv_DriverHandle(), nullptr);
    EXPECT_TRUE(g_Is64BitOs);
    EXPECT_EQ(machine.RefCount(), 1u);
    ProxyDrv_Shutdown();
    EXPECT_EQ(ProxyDrv_DriverHandle(), nullptr);
    EXPECT_EQ(machine.RefCount(), 0u);
    EXPECT_FALSE(machine.Machine().ServiceStore().Find("ZyvUapx"));
}

}  // namespace

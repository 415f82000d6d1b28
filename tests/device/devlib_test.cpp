// The device access API over a simulated machine: the current device, identity, the transport
// choice by flags and capability record, reset and reopen, and the cancel from another thread.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/full_bus.h"
#include "device/devlib_fixture.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/thread.h"
#include "vendorcmd/CamDev.h"
#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/VendorRequestV2.h"

namespace {

using devlibtest::Chip;
using devlibtest::Foreign;
using devlibtest::Transfers;

// Adds log access to the library fixture: Log parses the machine's transfer lines, so a test can
// check each transfer's bmRequestType and data.
class DevLibTest : public devlibtest::LibraryFixture {
protected:
    // Clearing before a call leaves only that call's transfers, so index 0 of Log is that call's
    // first transfer.
    void ClearLog() { Machine().Log().Clear(); }
    std::vector<devlibtest::Transfer> Log() { return Transfers(Machine()); }
};

TEST_F(DevLibTest, OpensTheChipAndAnswersItsIdentity) {
    Start({Chip(1)});
    EXPECT_EQ(DevLib_GetDeviceCount(), 1);
    // Index 0 is the only device listed; a nonzero devnode number means the open was accepted and
    // the device became current.
    const DWORD devInst = DevLib_OpenDevice(0);
    ASSERT_NE(devInst, 0u);
    EXPECT_EQ(DevLib_GetDevInst(), devInst);
    EXPECT_EQ(DevLib_OpenDevice(3), devInst) << "open is idempotent while a device is current";

    WORD vid = 0, pid = 0, bcd = 0;
    CString manufacturer, serial, name;
    EXPECT_EQ(DevLib_GetVidPidBcdManufacturer(devInst, &vid, &pid, &bcd, &manufacturer), 1);
    EXPECT_EQ(vid, 0x7A4C);
    EXPECT_EQ(pid, 0x0001);
    EXPECT_EQ(bcd, 0x0100);
    EXPECT_EQ(manufacturer.Str(), L"Kestrup Audio");
    EXPECT_EQ(DevLib_GetSerialNumberString(devInst, &serial), 1);
    EXPECT_EQ(serial.Str(), L"KA3130000001");
    EXPECT_EQ(DevLib_GetFriendlyName(devInst, &name), 1);
    EXPECT_FALSE(name.IsEmpty());
    EXPECT_EQ(DevLib_GetVidPidBcd(0, &vid, &pid, &bcd), 0) << "no devnode";
    // A null output pointer fails the whole query with 0, even though the devnode is valid.
    EXPECT_EQ(DevLib_GetVidPidBcd(devInst, nullptr, &pid, &bcd), 0);

    BYTE chipId[2] = {0xFF, 0xFF};
    // Address 0xFE21 holds the two chip_id bytes that machine.json gives as "10B0", read back as
    // 0x10 and then 0xB0; the last argument is the flags word, 0 here.
    EXPECT_EQ(DevLib_ReadMem(devInst, 0xFE21, 2, chipId, 0), 1);
    EXPECT_EQ(chipId[0], 0x10);
    EXPECT_EQ(chipId[1], 0xB0);

    EXPECT_EQ(DevLib_CloseDevice(), 1);
    EXPECT_EQ(DevLib_GetDevInst(), 0u);
    EXPECT_EQ(DevLib_ReadMem(devInst, 0xFE21, 2, chipId, 0), 0) << "no current device";
}

TEST_F(DevLibTest, ManufacturerStringOpensDeviceZeroOnlyWhenNoneIsCurrent) {
    Start({Chip(1)});
    CString text = L"unchanged";
    EXPECT_EQ(DevLib_GetManufacturerString(&text), 1);
    EXPECT_EQ(text.Str(), L"Kestrup Audio");
    EXPECT_EQ(DevLib_GetDevInst(), 0u) << "the device opened for the read is closed again";

    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    text = L"unchanged";
    EXPECT_EQ(DevLib_GetManufacturerString(&text), 1);
    // With a device already current, the call returns 1 without writing the string, so the text
    // keeps its old value.
    EXPECT_EQ(text.Str(), L"unchanged");
}

// One way an open is refused: the devices listed, an optional fault JSON put on device 0 after the
// start, and the index passed to DevLib_OpenDevice.
struct RefusedOpen {
    const char* name;
    std::vector<nlohmann::json> devices;
    const char* fault;  // on device 0, or null
    DWORD index;
};

class DevLibRefusedOpenTest : public devlibtest::LibraryFixture,
                              public ::testing::WithParamInterface<RefusedOpen> {};

// Each case must leave the library as it was before the open: no device object, no devnode, no
// transport, and a read through devnode 0, which means the current device, fails.
TEST_P(DevLibRefusedOpenTest, KeepsNoCurrentDevice) {
    const RefusedOpen& c = GetParam();
    Start(c.devices);
    if (c.fault) AddFault(0, c.fault);
    EXPECT_EQ(DevLib_OpenDevice(c.index), 0u);
    EXPECT_EQ(g_CurrentDevice, nullptr);
    EXPECT_EQ(DevLib_GetDevInst(), 0u);
    BYTE b = 0;
    EXPECT_EQ(DevLib_ReadMem(0, 0xFE21, 1, &b, 0), 0);
    EXPECT_EQ(DevLib_GetTransport(), nullptr);
}

// The third argument puts each case's name field into the test name. IndexPastTheList asks for
// index 2 of a two-entry list, and Foreign's device carries another maker's extension-unit code.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevLibRefusedOpenTest,
    ::testing::Values(
        RefusedOpen{"IndexPastTheList", {Chip(1), Chip(2, "KA3130000002")}, nullptr, 2},
        RefusedOpen{"SignatureNotAnswered", {Chip(1)}, R"({"kind": "wrong_signature"})", 0},
        RefusedOpen{"AnotherMakersDevice", {Foreign(1)}, nullptr, 0}),
    [](const ::testing::TestParamInfo<RefusedOpen>& info) { return info.param.name; });

// One stalled status block while the chip is opened: the last block's answer decides whether the
// status block was read. A configuration descriptor that claims more bytes on its second read than
// on its first is held, walked and copied as the bytes that were read.
TEST_F(DevLibTest, OpensTheChipDespiteAStalledBlockOrALongerSecondDescriptor) {
    // nth counts occurrences of the operation from 1, so nth 1 stalls block 0, nth 6 stalls block
    // 5, and nth 12 stalls the twelfth read, which this table names as the last; kept says whether
    // the open still succeeds.
    struct Case {
        const char* name;
        const char* fault;
        bool kept;
    } cases[] = {
        {"no fault", nullptr, true},
        {"block 0 stalls", R"({"kind": "stall", "op": "GetDevStatus", "nth": 1})", true},
        {"block 5 stalls", R"({"kind": "stall", "op": "GetDevStatus", "nth": 6})", true},
        {"the last block stalls", R"({"kind": "stall", "op": "GetDevStatus", "nth": 12})", false},
        // Occurrence 1 is the 9-byte header, 2 the whole descriptor: its wTotalLength grows by
        // 256.
        {"longer second descriptor",
         R"({"kind": "corrupt_read", "op": "GetDescriptor", "from": "0x20003", "to": "0x20003",
             "mask": 1, "nth": 2})",
         true},
    };
    // Start stops the previous machine, so every case opens on a fresh machine that carries only
    // its own fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({Chip(1)});
        if (c.fault) AddFault(0, c.fault);
        const DWORD devInst = DevLib_OpenDevice(0);
        EXPECT_EQ(devInst != 0, c.kept);
        // A refused open leaves no current device, so the checks below apply only to the kept
        // cases.
        if (!c.kept) continue;
        const CamDevCaps* caps = g_CurrentDevice->GetCaps(FALSE);
        ASSERT_NE(caps, nullptr);
        EXPECT_EQ(caps->signatureAnswered, 1u);
        EXPECT_EQ(caps->extUnitId, 6u);
        const BYTE* config = caps->configDescriptor;
        ASSERT_NE(config, nullptr);
        // Bytes 2 and 3 are wTotalLength, low byte first. They read 115 here, in the
        // longer-descriptor case too, whose second read claimed 115 + 256 = 371.
        EXPECT_EQ(config[2] | config[3] << 8, 115);
        CamDevCaps copy{};
        // The copy gets a configuration buffer of its own, which is compared over the 115 bytes
        // and then released with CamDevCaps_FreeConfigBuffer.
        ASSERT_TRUE(CamDevCaps_Copy(caps, &copy));
        EXPECT_EQ(std::memcmp(copy.configDescriptor, config, 115), 0);
        // The walk over the copied descriptor finds the same unit 6 that the open recorded in
        // extUnitId.
        EXPECT_EQ(UsbDev_FindExtensionUnit(copy.configDescriptor), 6);
        CamDevCaps_FreeConfigBuffer(&copy);
        // The chip answers on the transport chosen from what was read.
        BYTE id[2] = {};
        EXPECT_EQ(DevLib_ReadMem(devInst, 0xFE21, 2, id, 0), 1);
        EXPECT_EQ(id[1], 0xB0);
    }
}

// The count of devices is never cut to a byte: the last of 256 or 300 devices is opened.
TEST_F(DevLibTest, CountsAndOpensEveryListedDevice) {
    // 255 fits a byte, but 256 would wrap to 0 and 300 to 44, so a byte-wide count would report
    // the wrong number and could not reach the last index.
    for (const size_t count : {size_t{255}, size_t{256}, size_t{300}}) {
        SCOPED_TRACE(count);
        std::vector<nlohmann::json> devices;
        // count - 1 foreign devices, each with its own serial, fill the indices before the chip;
        // each is handed to OnCrowdedBus with its index.
        for (size_t i = 0; i + 1 < count; ++i) {
            nlohmann::json foreign = Foreign(1);
            foreign["serial"] = "FX" + std::to_string(1000 + i);
            devices.push_back(testutil::OnCrowdedBus(foreign, i));
        }
        devices.push_back(testutil::OnCrowdedBus(Chip(1, "LAST"), count - 1));
        Start(devices);
        EXPECT_EQ(DevLib_GetDeviceCount(), count);
        // Only the chip at the last index is accepted, since the open refuses a foreign device, as
        // DevLibRefusedOpenTest shows.
        ASSERT_NE(DevLib_OpenDevice(static_cast<DWORD>(count - 1)), 0u);
        CString serial;
        DevLib_GetSerialNumberString(DevLib_GetDevInst(), &serial);
        EXPECT_EQ(serial, L"LAST");
    }
}

TEST_F(DevLibTest, PortHubAndPhysicalDeviceObjectName) {
    Start({Chip(3)});
    const DWORD devInst = DevLib_OpenDevice(0);
    ASSERT_NE(devInst, 0u);
    DEVINST rootHub = 0;
    // The chip sits on a root port, so the parent of its devnode is the root hub that both nodes
    // must report.
    ASSERT_EQ(CM_Get_Parent(&rootHub, devInst, 0), CR_SUCCESS);
    // The audio function below the USB device reports the same hub.
    DEVINST function = 0;
    ASSERT_EQ(CM_Get_Child(&function, devInst, 0), CR_SUCCESS);
    for (DWORD node : {devInst, static_cast<DWORD>(function)}) {
        DWORD port = 0xFFFF, hub = 0;
        // Both nodes must report the hub, but only the USB device node's port is checked against
        // port 3 from Chip(3).
        EXPECT_EQ(DevLib_GetPortAndHub(node, &port, &hub), 1);
        EXPECT_EQ(hub, rootHub);
        if (node == devInst) {
            EXPECT_EQ(port, 3u);
        }
    }

    WCHAR name[200] = {};
    // 4 is too small for the name: the call returns ERROR_INSUFFICIENT_BUFFER and raises size to
    // the size it needs.
    DWORD size = 4;
    EXPECT_EQ(DevLib_GetPdoName(devInst, name, &size),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(size, 4u);
    // size is passed in bytes, taken from sizeof of the WCHAR array.
    size = sizeof name;
    EXPECT_EQ(DevLib_GetPdoName(devInst, name, &size), 0u);
    // rfind from position 0 tests for the prefix \Device\USBPDO-, and the streamed length shows
    // what came back when the test fails.
    EXPECT_EQ(std::wstring(name).rfind(L"\\Device\\USBPDO-", 0), 0u) << std::wstring(name).size();
    size = sizeof name;
    EXPECT_EQ(DevLib_GetPdoName(0x7FFF0000, name, &size), 0u) << "no entry: nothing to report";
}

TEST_F(DevLibTest, FlagsAndCapabilitiesChooseTheTransport) {
    Start({Chip(1)});
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    // Both words set: the vendor requests are the device's own choice; 0x20 asks for the unit.
    EXPECT_NE(dynamic_cast<CVendorRequestV2*>(DevLib_GetTransport()), nullptr);
    EXPECT_NE(g_CurrentDevice->GetExtUnit(), nullptr);

    // 0xC0 is a vendor request that reads from the device; 0x21 is a class request to an
    // interface, the way the extension unit is addressed. Only bit 0x20 moves the first transfer
    // to the unit: 0x01 alone still gives 0xC0, and 0x21 gives 0x21.
    struct Case {
        DWORD flags;
        unsigned firstType;  // bmRequestType of the first transfer
    } cases[] = {{0x00, 0xC0}, {0x20, 0x21}, {0x01, 0xC0}, {0x21, 0x21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ClearLog();
        BYTE id[2] = {};
        // devInst 0 reads from the current device, so the flags word is the only thing that
        // changes between cases.
        EXPECT_EQ(DevLib_ReadMem(0, 0xFE21, 2, id, c.flags), 1);
        EXPECT_EQ(id[1], 0xB0);
        const auto log = Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].type, c.firstType);
    }
}

TEST_F(DevLibTest, ExtensionUnitOnlyOperationsFollowLibTypeAndFlags) {
    Start({Chip(1)});
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    // libType is written to g_LibType, which Stop puts back to 0; eepromSends and otpSends say
    // whether any transfer appears in the log.
    struct Case {
        int libType;
        DWORD flags;
        bool eepromSends;
        bool otpSends;
    } cases[] = {
        {0, 0x00, true, true},
        {0, 0x20, true, true},
        {1, 0x00, false, false},
        {1, 0x20, true, false},  // OTP has no flags word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lib type " << c.libType << " flags " << c.flags);
        g_LibType = c.libType;
        BYTE buffer[4] = {};
        ClearLog();
        // Any transfer the EEPROM read sends is an extension-unit request (0x21), even with flags
        // 0; under lib type 1 without 0x20 it sends nothing and returns 0.
        const int eeprom = DevLib_I2C_EEP16_Read(0, 0, 4, buffer, c.flags, nullptr, nullptr);
        auto log = Log();
        EXPECT_EQ(!log.empty(), c.eepromSends);
        if (!log.empty()) {
            EXPECT_EQ(log[0].type, 0x21u);
        }
        if (!c.eepromSends) {
            EXPECT_EQ(eeprom, 0);
        }

        ClearLog();
        // With no flags argument nothing can ask for the unit, so lib type 1 keeps the OTP read
        // from sending in both of its rows.
        const int otp = DevLib_OTPRead(0, 0, 4, buffer);
        log = Log();
        EXPECT_EQ(!log.empty(), c.otpSends);
        if (!log.empty()) {
            EXPECT_EQ(log[0].type, 0x21u);
        }
        if (!c.otpSends) {
            EXPECT_EQ(otp, 0);
        }
    }
}

TEST_F(DevLibTest, DataControlSizeGoesToTheExtensionUnit) {
    Start({Chip(1)});
    DWORD size = 64;
    EXPECT_EQ(DevLib_ChangeDataControlSize(0, &size), 0) << "no current device";
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    ClearLog();
    // The size travels in the extension-unit request's data, where the log shows 0x40, that is 64,
    // in byte 4; size comes back unchanged.
    EXPECT_EQ(DevLib_ChangeDataControlSize(0, &size), 1);
    EXPECT_EQ(size, 64u);
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].type, 0x21u);
    EXPECT_EQ(log[0].data, "00 16 00 00 40 00 00 00");
    // Reads through the unit now move 64 bytes a chunk.
    ClearLog();
    BYTE buffer[64];
    // At 64 bytes a chunk, this 64-byte read is a single chunk, and the test expects exactly two
    // transfers for it.
    EXPECT_EQ(DevLib_ReadMem(0, 0xF000, 64, buffer, DEVLIB_FLAG_EXTUNIT), 1);
    EXPECT_EQ(Log().size(), 2u);
}

TEST_F(DevLibTest, FormatsTheFirmwareVersionOfAnImage) {
    // Images below 0x10000 bytes carry the eight version bytes at 283 and larger ones at 4108; 290
    // bytes cannot hold 283 + 8 = 291, so nothing is placed there and the call returns 0.
    struct Case {
        DWORD size;
        DWORD at;  // where the version bytes are put
        int result;
    } cases[] = {
        {0x1000, 283, 1},
        {0xFFFF, 283, 1},
        {0x10000, 4108, 1},
        {0x20000, 4108, 1},
        {290, 283, 0},  // too short to hold the eight bytes
    };
    const BYTE version[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<BYTE> image(c.size, 0xEE);
        if (c.at + 8 <= c.size) std::memcpy(&image[c.at], version, 8);
        char text[32];
        // The text is filled with 'x' first, so a missing terminator fails EXPECT_STREQ.
        std::memset(text, 'x', sizeof text);
        WORD fields[6] = {};
        ASSERT_EQ(DevLib_FormatFwVersion(image.data(), c.size, text, fields), c.result);
        if (!c.result) continue;
        // The first byte, 0x12, gives two fields, 1 and 2; then comes 0x34, then byte pairs taken
        // high byte first: 0x5678, 0x9ABC, 0xDEF0. In the text the second and third fields run
        // together as 234.
        EXPECT_STREQ(text, "1.234.5678-9ABC.DEF0");
        const WORD expected[6] = {0x1, 0x2, 0x34, 0x5678, 0x9ABC, 0xDEF0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(fields[i], expected[i]) << i;
    }
}

TEST_F(DevLibTest, ResetsAndReopensInEachMode) {
    Start({Chip(1)});
    DWORD devInst = DevLib_OpenDevice(0);
    ASSERT_NE(devInst, 0u);
    struct Case {
        const char* name;
        // Each row wraps its reset call in a lambda of this one signature; 100 is the settle time
        // passed to every call.
        int (*reset)(DWORD* devInst, DWORD flags);
        DWORD flags;
        const char* mode;
        int64_t lastReset;
    } cases[] = {
        {"ROM", [](DWORD* d, DWORD f) { return DevLib_ResetToRomAndReopen(d, f, 100); }, 0, "rom",
         9 << 16},
        {"update code",
         [](DWORD* d, DWORD f) { return DevLib_ResetToUpdateFWAndReopen(d, 1, f, 100); }, 0,
         "update", 7 << 16 | 1},
        {"ROM over the unit, words from the record",
         [](DWORD* d, DWORD f) { return DevLib_ResetToRomAndReopen(d, f, 100); }, 0x21, "rom",
         9 << 16},
        {"mode 10", [](DWORD* d, DWORD f) { return DevLib_ResetToMode10AndReopen(d, f, 100); }, 0,
         "rom", 9 << 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // resets is read before each case, so each row must add exactly one reset.
        const int64_t resets = StateValue(0, "resets");
        DWORD reopened = 0;
        ASSERT_EQ(c.reset(&reopened, c.flags), 1);
        EXPECT_EQ(StateValue(0, "resets"), resets + 1);
        // 9 << 16 is 589824 for the ROM resets; the 1 passed to the update reset matches the low
        // bits of 7 << 16 | 1.
        EXPECT_EQ(StateValue(0, "last_reset"), c.lastReset);
        EXPECT_STREQ(sim::DeviceModeName(Machine().State(0).mode), c.mode);
        EXPECT_NE(reopened, devInst) << "the device came back with a new devnode";
        EXPECT_EQ(DevLib_GetDevInst(), reopened);
        // Open on index 0 returns the reopened devnode, which shows the library took the new
        // device as current.
        EXPECT_EQ(DevLib_OpenDevice(0), reopened);
        BYTE status[104] = {};
        EXPECT_EQ(DevLib_ReadStatusBlock(0, status, 0), 1) << "transports point at the new device";
        // Eight bytes from offset 24 are compared: the seven letters and the zero after them.
        EXPECT_EQ(std::memcmp(status + 24, "TESSAMO", 8), 0);
        // Each row then compares against the devnode the previous row left.
        devInst = reopened;
    }
}

TEST_F(DevLibTest, FailedResetReopensDeviceZero) {
    Start({Chip(1), Chip(2, "KA3130000002")});
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    // The reset of the first chip is made to fail; the call returns 0 but still reopens a device.
    AddFault(0, R"({"kind": "never_returns", "op": "ResetToRom"})");
    // 0xDEAD marks the output, so a value the call did not write would show.
    DWORD out = 0xDEAD;
    EXPECT_EQ(DevLib_ResetToRomAndReopen(&out, 0, 100), 0);
    // The first chip is gone for good: device 0 of the list is now the second chip.
    ASSERT_NE(out, 0u);
    EXPECT_EQ(DevLib_GetDevInst(), out);
    CString serial;
    EXPECT_EQ(DevLib_GetSerialNumberString(out, &serial), 1);
    EXPECT_EQ(serial.Str(), L"KA3130000002");
}

TEST_F(DevLibTest, FailedResetWithNothingLeftLeavesNoDevice) {
    Start({Chip(1)});
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    AddFault(0, R"({"kind": "never_returns", "op": "ResetToUpdateFW"})");
    DWORD out = 0xDEAD;
    // With no second device to fall back to, the output is cleared to 0 and no device object is
    // left.
    EXPECT_EQ(DevLib_ResetToUpdateFWAndReopen(&out, 0, 0, 100), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(g_CurrentDevice, nullptr);
}

TEST_F(DevLibTest, SendResetToRomDoesNotWait) {
    Start({Chip(1)});
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    // Returns 1 once the request is sent; the machine has recorded it in last_reset with the ROM
    // value.
    EXPECT_EQ(DevLib_SendResetToRom(0, 0), 1);
    EXPECT_EQ(StateValue(0, "last_reset"), 9 << 16);
    EXPECT_NE(g_CurrentDevice, nullptr) << "the device object stays until closed";
}

TEST_F(DevLibTest, CancelEndsTheSettleWaitEarly) {
    // A settle of ten minutes takes six seconds of wall time at this scale unless cancelled.
    Start({Chip(1)}, 0.01);
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    std::atomic<bool> done{false};
    DWORD out = 0;
    int result = -1;
    // The bound at the end is half of the 600000 ms settle, so passing shows the wait was cut
    // short.
    const ULONGLONG start = GetTickCount64();
    std::thread worker([&] {
        result = DevLib_ResetToRomAndReopen(&out, 0, 600000);
        done = true;
    });
    while (StateValue(0, "resets") == 0) std::this_thread::yield();
    while (!done) {
        // Cancels repeat every 5 ms until the worker is done, so a cancel that arrives before the
        // wait starts is followed by another.
        DevLib_CancelResetWait();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    // A cancelled settle still counts as a successful reset and reopen.
    EXPECT_EQ(result, 1);
    EXPECT_LT(GetTickCount64() - start, 300000u);
}

// A device object whose cancel takes its time, so that a delete on another thread would meet it.
class SlowCancelCam : public CZyvCam {
public:
    explicit SlowCancelCam(CamDevContext* context) : CZyvCam(context) {}
    // Marks that a cancel is inside the object, then holds it there for 50 ms before the usual
    // cancel, so a delete on the worker thread falls inside that window.
    void CancelResetWait() override {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CZyvCam::CancelResetWait();
    }
    // Static, so the test can poll it without holding the object, which the failed reset deletes.
    static std::atomic<bool> entered;
};
std::atomic<bool> SlowCancelCam::entered{false};

TEST_F(DevLibTest, AFailedResetWaitsForARunningCancel) {
    Start({Chip(1)});
    // The hook is swapped only for this open, so the current device is a SlowCancelCam; it is put
    // back before the reset, so the reopened device is an ordinary one.
    g_CamDevFactoryHooks.createZyvCam = [](CamDevContext* c) -> CZyvCam* {
        return new SlowCancelCam(c);
    };
    SlowCancelCam::entered = false;
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    g_CamDevFactoryHooks.createZyvCam = CamDev_HookCreateZyvCam;
    // The stalled ROM reset fails, so the call deletes the device object and reopens index 0.
    AddFault(0, R"({"kind": "stall", "op": "ResetToRom"})");

    std::thread dialog([] { DevLib_CancelResetWait(); });
    while (!SlowCancelCam::entered) std::this_thread::yield();
    DWORD out = 0;
    EXPECT_EQ(DevLib_ResetToRomAndReopen(&out, 0, 100), 0);  // deletes the object it cancels
    dialog.join();
    EXPECT_NE(out, 0u);
}

// The dialog's cancel runs while failed resets on the worker delete and recreate the device.
TEST_F(DevLibTest, CancelFromAnotherThreadNeverMeetsAFreedDevice) {
    Start({Chip(1)});
    ASSERT_NE(DevLib_OpenDevice(0), 0u);
    // Every ROM reset stalls, so each round deletes the device object and makes a new one while
    // the dialog thread keeps cancelling.
    AddFault(0, R"({"kind": "stall", "op": "ResetToRom"})");
    std::atomic<bool> stop{false};
    std::thread dialog([&] {
        while (!stop) DevLib_CancelResetWait();
    });
    for (int i = 0; i < 30; ++i) {
        DWORD out = 0;
        EXPECT_EQ(DevLib_ResetToRomAndReopen(&out, 0, 100), 0);
        EXPECT_NE(out, 0u) << "device 0 reopened after the failed reset";
        // Every fifth round also closes the device, so the next open builds a new object instead
        // of returning the current one.
        if (i % 5 == 4) DevLib_CloseDevice();
        DevLib_OpenDevice(0);
    }
    stop = true;
    dialog.join();
}

}  // namespace

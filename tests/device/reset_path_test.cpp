// The reset-path exchanges against the chip model, through the client and the driver stand-in.
// The machine's transfer log shows the traffic.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/DrvInst.h"
#include "device/ProxyDrv.h"
#include "device/VendorReq.h"
#include "device/XuCmd.h"
#include "platform/kernel/sync.h"
#include "platform/setupapi/guid.h"
#include "platform/zyvuapx_machine.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/device_state.h"

namespace {

using Bytes = std::vector<BYTE>;

// The extension-unit calls address unit 6 on interface 0, so class requests carry wIndex 0x0600:
// the unit id in the high byte and the interface number in the low byte.
constexpr DWORD kUnit = 6;
constexpr DWORD kInterface = 0;

// One transfer of the log: "dev 0 C0 07 0000 0000 0008 ok 8: ..." without the data.
struct Line {
    unsigned type, request, value, index, length;
    std::string status;
    std::string data;  // " 00 CD ..." as logged
};

// Turns each logged transfer into its fields; a line that does not parse keeps zeros and an empty
// status and data rather than failing the test here.
std::vector<Line> Traffic(sim::Machine& machine) {
    std::vector<Line> lines;
    for (const std::string& text : machine.Log().Lines()) {
        Line line{};
        char status[32] = {0};
        int used = 0;
        // Both %*u skip a number without storing it (the device number, then the byte count), and
        // %n records how many characters were consumed up to the end of the count, which locates
        // the data.
        std::sscanf(text.c_str(), "dev %*u %x %x %x %x %x %31s %*u%n", &line.type, &line.request,
                    &line.value, &line.index, &line.length, status, &used);
        line.status = status;
        // ": " and the bytes follow the count.
        if (used > 0 && static_cast<size_t>(used) + 2 < text.size()) {
            line.data = text.substr(used + 2);
        }
        lines.push_back(line);
    }
    return lines;
}

class ResetPathTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    void Start(bool is64 = true) {
        machine_.reset();  // one machine at a time: each one points UNIFOLD_MACHINE at itself
        machine_ = std::make_unique<zyvtest::ProxyMachine>(is64 ? "x64" : "x86", "");
        // The driver handle is a global that the device layer reads; Stop closes it and clears it
        // again, so each Start needs its own open.
        g_ProxyInstall.driverHandle = machine_->OpenDriver();
        ASSERT_NE(g_ProxyInstall.driverHandle, INVALID_HANDLE_VALUE);
        g_Is64BitOs = is64;
        // Created unowned, so at the start of a test any thread can take it; the exchange helpers
        // use the same global handle.
        g_hXuMutex = CreateMutexW(nullptr, FALSE, L"ICOperateSyncUac_2022");
        // Reopen uses ASSERT, which only returns from the helper; a failed open still lets the
        // test body run with a zero device.
        Reopen();
    }
    void Stop() {
        // The close call takes the 64-bit device value as two 32-bit halves, like every other call
        // here.
        if (device_) ProxyDrv_CloseDevice(Low(), High());
        if (file_) CloseHandle(file_);
        CloseHandle(g_ProxyInstall.driverHandle);
        g_ProxyInstall.driverHandle = nullptr;
        CloseHandle(g_hXuMutex);
        g_hXuMutex = nullptr;
        device_ = 0;
        file_ = nullptr;
    }
    void Reopen() {
        if (file_) CloseHandle(file_);
        file_ = nullptr;
        ASSERT_EQ(ProxyDrv_OpenInterface(machine_->AudioDevnode(), &KSCATEGORY_AUDIO, &file_), 0u);
        ASSERT_TRUE(ProxyDrv_OpenDevice(file_, &device_));
        // Clearing after the open means every test sees only its own traffic, not the transfers of
        // the open itself.
        Log().Clear();
    }

    DWORD Low() const { return static_cast<DWORD>(device_); }
    // For device_ 0x0000000100000020, Low() gives 0x20 and High() gives 0x1.
    DWORD High() const { return static_cast<DWORD>(device_ >> 32); }
    sim::Machine& Machine() { return machine_->Machine(); }
    sim::TransferLog& Log() { return Machine().Log(); }
    std::vector<Line> Traffic() { return ::Traffic(Machine()); }
    void AddFault(const char* json) {
        // Faults are attached to device 0 of the machine, the one chip that every test uses.
        Machine().AddFault(0, sim::ParseFault(nlohmann::json::parse(json), "f"));
    }
    // Whether another thread can take the exchange mutex at once.
    static bool MutexFree() {
        DWORD result = WAIT_FAILED;
        // The check runs on a new thread because a Win32 mutex can be taken again by the thread
        // that already owns it, so waiting from the test thread would report it free even while
        // that thread holds it.
        std::thread([&] {
            result = WaitForSingleObject(g_hXuMutex, 0);
            // An abandoned mutex is owned after the wait too, so it is released in both cases and
            // the check leaves the mutex as it found it, apart from clearing the abandoned state.
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(g_hXuMutex);
        }).join();
        // WAIT_ABANDONED counts as not free; only a plain success does.
        return result == WAIT_OBJECT_0;
    }

    std::unique_ptr<zyvtest::ProxyMachine> machine_;
    HANDLE file_ = nullptr;
    ULONGLONG device_ = 0;
};

// The handshake is one class write (0x21) to selector 0x0A00 and one class read (0xA1) of eight
// bytes from selector 0x0B00.
TEST_F(ResetPathTest, SignatureHandshake) {
    EXPECT_TRUE(XuCmd_ProbeSignature(Low(), High(), kUnit, kInterface));
    const auto lines = Traffic();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].type, 0x21u);
    EXPECT_EQ(lines[0].value, 0x0A00u);
    EXPECT_EQ(lines[0].index, 0x0600u);
    EXPECT_EQ(lines[0].data, "00 D0 00 00 08 00 00 00");
    EXPECT_EQ(lines[1].type, 0xA1u);
    EXPECT_EQ(lines[1].value, 0x0B00u);
    EXPECT_EQ(lines[1].length, 8u);

    // Any other eight bytes fail it, without an abort: no request failed.
    AddFault(R"({"kind": "wrong_signature", "op": "DevQualify"})");
    Log().Clear();
    EXPECT_FALSE(XuCmd_ProbeSignature(Low(), High(), kUnit, kInterface));
    // Still only the two transfers: a mismatch is not a failed request, so no status read and
    // clear follow, unlike the abort test further down.
    EXPECT_EQ(Traffic().size(), 2u);
    EXPECT_TRUE(MutexFree());
}

TEST_F(ResetPathTest, MemoryWriteAndReadInEightBytePieces) {
    const Bytes written = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Eleven bytes go out as one 8-byte data transfer and one of 3, after the command transfer.
    ASSERT_TRUE(XuCmd_Write82(Low(), High(), kUnit, kInterface, 0xFE10, 11, written.data()));
    auto lines = Traffic();
    ASSERT_EQ(lines.size(), 3u);
    // The command carries the address 0xFE10 and the count 11 as little-endian bytes: 10 FE and
    // 0B.
    EXPECT_EQ(lines[0].data, "00 82 10 FE 0B 00 00 00");
    EXPECT_EQ(lines[1].length, 8u);
    EXPECT_EQ(lines[2].length, 3u);
    EXPECT_EQ(lines[2].data, "09 0A 0B");

    Log().Clear();
    // Filled with 0xEE so that any byte the read does not overwrite would show.
    Bytes read(13, 0xEE);
    // From 0xFE16: 0xFE16..0xFE1A hold the written bytes 7..11, 0xFE1B..0xFE20 give six zeros, and
    // 0xFE21..0xFE22 complete the 13 bytes.
    ASSERT_TRUE(XuCmd_ReadC2(Low(), High(), kUnit, kInterface, 0xFE16, 13, read.data()));
    lines = Traffic();
    ASSERT_EQ(lines.size(), 3u);  // one command, one 8-byte read and one 5-byte read
    EXPECT_EQ(lines[0].data, "00 C2 16 FE 0D 00 00 00");
    EXPECT_EQ(lines[1].length, 8u);
    EXPECT_EQ(lines[2].length, 5u);
    // 0xFE21 and 0xFE22 keep the chip id.
    EXPECT_EQ(read, (Bytes{7, 8, 9, 10, 11, 0, 0, 0, 0, 0, 0, 0x13, 0xB0}));
    EXPECT_TRUE(MutexFree());
}

TEST_F(ResetPathTest, StatusAreaByBlocks) {
    Bytes first(8, 0xEE);
    // Eight bytes fit one read, so the exchange is one command and one read.
    ASSERT_TRUE(XuCmd_ReadCD(Low(), High(), kUnit, kInterface, 0, 8, first.data()));
    auto lines = Traffic();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].data, "00 CD 00 00 08 00 00 00");

    // Both buffers are longer than the 28 bytes asked for and prefilled alike, so an overrun by
    // either path shows as a difference or at index 28.
    Bytes xu(36, 0xEE);
    ASSERT_TRUE(XuCmd_ReadCD(Low(), High(), kUnit, kInterface, 0, 28, xu.data()));
    Bytes vendor(36, 0xEE);
    EXPECT_EQ(VendorReq_ReadStatusBlocks(Low(), High(), 0, 28, vendor.data()), 0u);
    EXPECT_EQ(xu, vendor);  // both ways read the same area, and nothing past 28 bytes
    EXPECT_EQ(Bytes(xu.begin(), xu.begin() + 8), first);
    EXPECT_EQ(Bytes(vendor.begin() + 24, vendor.begin() + 28), (Bytes{'T', 'E', 'S', 'S'}));
    EXPECT_EQ(vendor[28], 0xEE);
}

TEST_F(ResetPathTest, StatusBlocksOneRequestEach) {
    Bytes block(96, 0);
    // 96 bytes are twelve 8-byte blocks; each block is its own vendor request (0xC0, request 7)
    // with the block number as wValue.
    EXPECT_EQ(VendorReq_ReadStatusBlocks(Low(), High(), 0, 96, block.data()), 0u);
    auto lines = Traffic();
    ASSERT_EQ(lines.size(), 12u);
    for (unsigned i = 0; i < 12; ++i) {
        EXPECT_EQ(lines[i].type, 0xC0u);
        EXPECT_EQ(lines[i].request, 0x07u);
        EXPECT_EQ(lines[i].value, i);
        EXPECT_EQ(lines[i].length, 8u);
    }
    EXPECT_EQ(Bytes(block.begin() + 24, block.begin() + 32),
              (Bytes{'T', 'E', 'S', 'S', 'A', 'M', 'O', 0}));

    // 20 bytes from block 3: blocks 3, 4 and 5, of which 4 bytes are kept.
    Log().Clear();
    Bytes part(24, 0xEE);
    EXPECT_EQ(VendorReq_ReadStatusBlocks(Low(), High(), 3, 20, part.data()), 0u);
    lines = Traffic();
    // Block 3 starts at byte 24, so the 20 bytes equal bytes 24..43 of the full read.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].value, 5u);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 20),
              Bytes(block.begin() + 24, block.begin() + 44));
    // The byte after the 20 requested is untouched: the remainder of block 5 is not copied.
    EXPECT_EQ(part[20], 0xEE);
}

TEST_F(ResetPathTest, StatusBlocksAnswerWithTheLastBlock) {
    // Every block is asked for; a failed block before the last one does not decide the answer.
    struct Case {
        const char* name;
        std::vector<const char*> faults;
        DWORD result;
    };
    // The result is that of block 11: an earlier stall is overridden, and a disconnect from the
    // tenth request on leaves every later block, the last one included, not connected.
    const Case cases[] = {
        {"block 0 stalls", {R"({"kind": "stall", "op": "GetDevStatus", "nth": 1})"}, 0},
        {"block 5 stalls", {R"({"kind": "stall", "op": "GetDevStatus", "nth": 6})"}, 0},
        {"the last block stalls",
         {R"({"kind": "stall", "op": "GetDevStatus", "nth": 12})"},
         ERROR_GEN_FAILURE},
        {"block 2 stalls, gone from block 9",
         {R"({"kind": "stall", "op": "GetDevStatus", "nth": 3})",
          R"({"kind": "disconnect", "op": "GetDevStatus", "nth": 10})"},
         ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine for each case, so the faults and their request counts from one case do
        // not carry into the next.
        Stop();
        Start();
        for (const char* fault : c.faults) AddFault(fault);
        Log().Clear();
        Bytes block(96, 0);
        EXPECT_EQ(VendorReq_ReadStatusBlocks(Low(), High(), 0, 96, block.data()), c.result);
        // Twelve transfers even when one stalls: the read never stops early.
        EXPECT_EQ(Traffic().size(), 12u);  // every block was asked for
        if (c.result == 0) {
            // The signature bytes are checked only when the last block succeeded, since a failed
            // case may leave data unfilled.
            EXPECT_EQ(Bytes(block.begin() + 24, block.begin() + 32),
                      (Bytes{'T', 'E', 'S', 'S', 'A', 'M', 'O', 0}));
        }
    }
}

TEST_F(ResetPathTest, VendorMemoryAndProbe) {
    const BYTE one = 0x01;
    EXPECT_EQ(VendorReq_WriteMem(Low(), High(), 0xFF92, 1, &one), 0u);
    Bytes id(3, 0xFF);
    // Two bytes from 0xFE21 go into a three-byte buffer; the third byte keeps 0xFF, so the read
    // writes no further.
    EXPECT_EQ(VendorReq_ReadMem(Low(), High(), 0xFE21, 2, id.data()), 0u);
    EXPECT_EQ(id, (Bytes{0x13, 0xB0, 0xFF}));
    BYTE mode = 0xEE;
    EXPECT_EQ(VendorReq_Probe06(Low(), High(), 0, &mode), 0u);
    EXPECT_EQ(mode, 0);
    const auto lines = Traffic();
    ASSERT_EQ(lines.size(), 3u);
    // In bmRequestType 0x40 is a vendor request from host to device and 0xC0 a vendor request from
    // device to host.
    EXPECT_EQ(lines[0].type, 0x40u);
    EXPECT_EQ(lines[0].index, 0xFF92u);
    EXPECT_EQ(lines[1].type, 0xC0u);
    EXPECT_EQ(lines[2].type, 0xC0u);  // a 0x40 request-type byte, data stage in: the flag rules
    EXPECT_EQ(lines[2].request, 0x06u);
}

TEST_F(ResetPathTest, ResetsSendTheirRequestAndTheDeviceLeaves) {
    // Vendor modes 7, 8 and 9 use requests 0x20, 0x21 and 0x22 with the argument as wValue; the
    // request-01 form sends the argument as wValue and the mode as wIndex; the extension-unit form
    // is a class write to selector 0x0A00 with the mode in the second data byte.
    const struct {
        const char* name;
        bool xu;
        DWORD argument, mode;
        unsigned type, request, value, index;
        const char* data;
        sim::DeviceMode chipMode;
    } cases[] = {
        {"vendor 7", false, 3, 7, 0x40, 0x20, 3, 0, "", sim::DeviceMode::update},
        {"vendor 8", false, 1, 8, 0x40, 0x21, 1, 0, "", sim::DeviceMode::update},
        {"vendor 9", false, 0, 9, 0x40, 0x22, 0, 0, "", sim::DeviceMode::rom},
        {"request 01", false, 2, 9, 0x40, 0x01, 2, 9, "", sim::DeviceMode::rom},
        {"xu 7", true, 1, 7, 0x21, 0x01, 0x0A00, 0x0600, "00 07 01 00 00 00 00 00",
         sim::DeviceMode::update},
        {"xu 9", true, 5, 9, 0x21, 0x01, 0x0A00, 0x0600, "00 09 00 00 00 00 00 00",
         sim::DeviceMode::rom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool sent;
        if (c.xu) {
            sent = XuCmd_ResetToMode(Low(), High(), kUnit, kInterface, c.argument, c.mode);
        } else if (c.request == 0x01) {
            sent = VendorReq_Request01(Low(), High(), c.argument, c.mode) == 0;
        } else {
            sent = VendorReq_ResetToMode(Low(), High(), c.argument, c.mode) == 0;
        }
        EXPECT_TRUE(sent);
        const auto lines = Traffic();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].type, c.type);
        EXPECT_EQ(lines[0].request, c.request);
        EXPECT_EQ(lines[0].value, c.value);
        EXPECT_EQ(lines[0].index, c.index);
        EXPECT_EQ(lines[0].data, c.data);
        // The chip model's state shows which mode each reset put the device in.
        EXPECT_EQ(Machine().State(0).mode, c.chipMode);

        // The old handle answers "not connected", also once the device is back.
        BYTE byte = 0;
        EXPECT_EQ(VendorReq_Probe06(Low(), High(), 0, &byte),
                  static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        sim::ClockSleepMs(1000);
        EXPECT_EQ(VendorReq_Probe06(Low(), High(), 0, &byte),
                  static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        // The stale handle is closed before Reopen opens a new one on the interface.
        ProxyDrv_CloseDevice(Low(), High());
        Reopen();
        // Only the new handle reaches the device that came back.
        EXPECT_EQ(VendorReq_Probe06(Low(), High(), 0, &byte), 0u);
        // Cleared so the next case's single-transfer check sees only its own reset.
        Log().Clear();
    }
    EXPECT_TRUE(MutexFree());
}

TEST_F(ResetPathTest, ModesWithoutAResetSendNothing) {
    // Mode 10 is refused by the vendor form before any request goes out.
    EXPECT_EQ(VendorReq_ResetToMode(Low(), High(), 0, 10), static_cast<DWORD>(E_INVALIDARG));
    // The extension-unit form does not even take the mutex: held elsewhere, it returns at once.
    std::thread holder([] { WaitForSingleObject(g_hXuMutex, 0); });
    holder.join();  // the holder ended: the mutex is abandoned, not free
    SetLastError(0);
    EXPECT_FALSE(XuCmd_ResetToMode(Low(), High(), kUnit, kInterface, 0, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(Traffic().empty());
    // The wait takes ownership of the abandoned mutex, so it is released right after for the rest
    // of the test and Stop.
    DWORD wait = WaitForSingleObject(g_hXuMutex, 0);  // still abandoned: nobody took it
    EXPECT_EQ(wait, static_cast<DWORD>(WAIT_ABANDONED));
    ReleaseMutex(g_hXuMutex);
}

TEST_F(ResetPathTest, AFailedRequestEndsWithTheAbortSequence) {
    // The first ReadMem request stalls, so the exchange fails on its command transfer.
    AddFault(R"({"kind": "stall", "op": "ReadMem", "nth": 1})");
    Bytes read(2, 0);
    SetLastError(0);
    EXPECT_FALSE(XuCmd_ReadC2(Low(), High(), kUnit, kInterface, 0xFE21, 2, read.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    const auto lines = Traffic();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].status, "stall");
    // The abort reads the command status with a class read, then writes it back cleared with a
    // class write, after the stalled transfer.
    EXPECT_EQ(lines[1].type, 0xA1u);  // the status read back from selector 10
    EXPECT_EQ(lines[1].value, 0x0A00u);
    EXPECT_EQ(lines[2].type, 0x21u);
    EXPECT_EQ(lines[2].data, "FF 00 00 00 00 00 00 00");
    EXPECT_TRUE(MutexFree());
    // The device's command state is clean again.
    EXPECT_TRUE(XuCmd_ReadC2(Low(), High(), kUnit, kInterface, 0xFE21, 2, read.data()));
    EXPECT_EQ(read, (Bytes{0x13, 0xB0}));
}

TEST_F(ResetPathTest, ALatchedDeviceErrorIsReadBackAndCleared) {
    // The error is latched on the second WriteMem transfer, the 8-byte data chunk after the
    // command, with value 9.
    AddFault(R"({"kind": "device_error", "op": "WriteMem", "value": 9, "nth": 2})");
    const Bytes data(8, 0x42);
    EXPECT_FALSE(XuCmd_Write82(Low(), High(), kUnit, kInterface, 0x100, 8, data.data()));
    const auto lines = Traffic();
    ASSERT_EQ(lines.size(), 4u);  // command, the stalled data chunk, status, clear
    // The status read after the stall begins with the latched value 9.
    EXPECT_EQ(lines[2].data.substr(0, 2), "09");
    // The same write succeeds right after, so the clear removed the latched error.
    EXPECT_TRUE(XuCmd_Write82(Low(), High(), kUnit, kInterface, 0x100, 8, data.data()));
}

TEST_F(ResetPathTest, TheFailedRequestsErrorOutlivesTheAbort) {
    // The command stalls; the device then drops off while the abort reads its status.
    AddFault(R"({"kind": "stall", "op": "GetDevStatus", "nth": 1})");
    // The stall fails the command; the disconnect hits the status read of the abort.
    AddFault(R"({"kind": "disconnect", "op": "GetCmdStatus", "nth": 1})");
    BYTE status[8];
    SetLastError(0);
    EXPECT_FALSE(XuCmd_ReadCD(Low(), High(), kUnit, kInterface, 0, 8, status));
    // The stall's error is what the caller gets, not the not-connected error of the abort that
    // followed.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    const auto lines = Traffic();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].status, "not_connected");
    EXPECT_TRUE(MutexFree());
}

TEST_F(ResetPathTest, ATimedOutWaitStillRunsTheExchangeAndReleasesNothing) {
    std::atomic<bool> taken{false}, done{false};
    // The holder owns the mutex until done is set and must still be able to release it at the end.
    std::thread holder([&] {
        WaitForSingleObject(g_hXuMutex, INFINITE);
        taken = true;
        while (!done) std::this_thread::yield();
        EXPECT_TRUE(ReleaseMutex(g_hXuMutex));  // still its owner
    });
    while (!taken) std::this_thread::yield();
    // The probe runs while the holder owns the mutex, so its wait on the mutex ends without
    // ownership and the exchange goes ahead anyway.
    EXPECT_TRUE(XuCmd_ProbeSignature(Low(), High(), kUnit, kInterface));
    EXPECT_EQ(Traffic().size(), 2u);
    // Still owned by the holder: the probe released nothing.
    EXPECT_FALSE(MutexFree());
    done = true;
    holder.join();
    EXPECT_TRUE(MutexFree());
}

TEST_F(ResetPathTest, AnAbandonedMutexIsTakenAndReleased) {
    // The thread ends while owning the mutex, which leaves it abandoned.
    std::thread([] { WaitForSingleObject(g_hXuMutex, INFINITE); }).join();
    // The probe's wait takes the abandoned mutex, and the probe gives it back afterwards.
    EXPECT_TRUE(XuCmd_ProbeSignature(Low(), High(), kUnit, kInterface));
    EXPECT_TRUE(MutexFree());
}

TEST_F(ResetPathTest, TheSameExchangesOnThirtyTwoBitWindows) {
    Stop();
    // Start(false) builds an x86 machine and clears g_Is64BitOs before the device is opened.
    Start(false);
    EXPECT_TRUE(XuCmd_ProbeSignature(Low(), High(), kUnit, kInterface));
    Bytes block(96, 0);
    EXPECT_EQ(VendorReq_ReadStatusBlocks(Low(), High(), 0, 96, block.data()), 0u);
    // Byte 24 is the first letter of the signature found at bytes 24..31 in the 64-bit tests.
    EXPECT_EQ(block[24], 'T');
}

}  // namespace

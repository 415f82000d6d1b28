// Extension-unit failures against the chip model, whose unit latches an error until the clear
// block: a chunk that fails part-way reports the bytes done, the device status is read back and
// cleared so that the next operation works; a device that has gone is not asked for its status.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/machine_span.h"
#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/chip_machine.h"
#include "vendorcmd/fake_usb.h"

namespace {

using namespace vcmdtest;

constexpr HRESULT kStalled = static_cast<HRESULT>(0x8007001F);
constexpr HRESULT kGone = static_cast<HRESULT>(0x8007048F);

class ExtUnitChipTest : public ChipMachineFixture {
protected:
    ExtUnitChipTest() { logTransfers_ = true; }
};

TEST_F(ExtUnitChipTest, AFailedChunkIsClearedAndTheNextOperationWorks) {
    const Bytes image = Pattern(64, 0x21);
    ChipMemory(sim::MemoryKind::spi).Poke(0, 64, image.data());
    // Occurrence 1 of the operation is its command, occurrence k + 2 its chunk k.
    const struct {
        const char* fault;
        DWORD doneBytes;
        BYTE status;  // the device status kept; 0 when the chip latches none of its own
    } cases[] = {
        {R"({"kind": "stall", "op": "SPI_SF_Read", "nth": 1})", 0, 0},
        {R"({"kind": "stall", "op": "SPI_SF_Read", "nth": 2})", 0, 0},
        {R"({"kind": "device_error", "op": "SPI_SF_Read", "value": 9, "nth": 4})", 16, 9},
        {R"({"kind": "device_error", "op": "SPI_SF_Read", "value": 5, "nth": 9})", 56, 5},
    };
    CExtUnit xu(&context_, kUnitId);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Machine().Log().Clear();
        AddFault(c.fault);
        Bytes read(64);
        Progress progress;
        EXPECT_EQ(xu.SPI_SF_Read(0, 64, read.data(), 0, Progress::Record, &progress), kStalled);
        EXPECT_EQ(progress.Total(), c.doneBytes);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + c.doneBytes, read.begin()));

        const auto lines = Traffic();
        ASSERT_GE(lines.size(), 3u);
        const std::string& status = lines[lines.size() - 2];
        EXPECT_EQ(status.substr(0, 24), "A1 81 0A00 0600 0008 ok ");
        // The status byte kept is the one read back.
        char kept[3];
        std::snprintf(kept, sizeof kept, "%02X", xu.GetLastDevStatus());
        EXPECT_EQ(status.substr(status.find(':') + 2, 2), kept);
        if (c.status) {
            EXPECT_EQ(xu.GetLastDevStatus(), c.status);
        }
        EXPECT_EQ(lines.back(), "21 01 0A00 0600 0008 ok 8: FF 00 00 00 00 00 00 00");

        read.assign(64, 0);
        EXPECT_EQ(xu.SPI_SF_Read(0, 64, read.data(), 0, nullptr, nullptr), S_OK);
        EXPECT_EQ(read, image);
    }
}

// The chip waits for a busy flash before it takes a flash command; the host waits 5 s for each
// request of the unit. A command taken just inside that time goes through, one just outside
// fails as timed out and leaves the unit cleared for the next operation.
TEST_F(ExtUnitChipTest, ARequestAnsweredAfterItsTimeOutFails) {
    const Bytes image = Pattern(8, 0x5A);
    ChipMemory(sim::MemoryKind::spi).Poke(0, 8, image.data());
    const struct {
        int busyMs;
        bool answered;
    } cases[] = {{4900, true}, {5100, false}};
    CExtUnit xu(&context_, kUnitId);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busyMs);
        Machine().UpdateConfig([&](sim::MachineConfig& config) {
            config.devices[0].extra["spi_sr_write_ms"] = c.busyMs;
            config.devices[0].extra["flash_busy_wait_ms"] = 20000;
        });
        ASSERT_EQ(xu.SPI_SF_WriteSr(0), S_OK);
        Bytes read(8);
        const testutil::MachineSpan span;
        const HRESULT result = xu.SPI_SF_Read(0, 8, read.data(), 0, nullptr, nullptr);
        if (c.answered) {
            EXPECT_EQ(result, S_OK);
            EXPECT_EQ(read, image);
        } else {
            EXPECT_EQ(result, static_cast<HRESULT>(0x80070079));  // ERROR_SEM_TIMEOUT
            EXPECT_LT(span.WaitedMs(), 5000u + 5100u);
            read.assign(8, 0);
            EXPECT_EQ(xu.SPI_SF_Read(0, 8, read.data(), 0, nullptr, nullptr), S_OK);
            EXPECT_EQ(read, image);
        }
    }
}

TEST_F(ExtUnitChipTest, AFailedWriteKeepsTheChunksBeforeIt) {
    AddFault(R"({"kind": "device_error", "op": "I2C_EEP16_Write", "value": 9, "nth": 4})");
    CExtUnit xu(&context_, kUnitId);
    const Bytes data = Pattern(40, 0x40);
    Progress progress;
    EXPECT_EQ(xu.I2C_EEP16_Write(0x100, 40, data.data(), Progress::Record, &progress), kStalled);
    EXPECT_EQ(progress.pieces, (std::vector<DWORD>{8, 8}));
    EXPECT_EQ(xu.GetLastDevStatus(), 9);
    const Bytes file = MemoryFile(sim::MemoryKind::eeprom16);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, file.begin() + 0x100));
    EXPECT_EQ(file[0x110], 0xFF);

    EXPECT_EQ(xu.I2C_EEP16_Write(0x100, 40, data.data(), nullptr, nullptr), S_OK);
    const Bytes again = MemoryFile(sim::MemoryKind::eeprom16);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), again.begin() + 0x100));
}

TEST_F(ExtUnitChipTest, AGoneDeviceIsNotAskedForItsStatus) {
    AddFault(R"({"kind": "disconnect", "op": "SPI_SF_Read", "nth": 2})");
    CExtUnit xu(&context_, kUnitId);
    Bytes read(16);
    EXPECT_EQ(xu.SPI_SF_Read(0, 16, read.data(), 0, nullptr, nullptr), kGone);
    EXPECT_EQ(xu.GetLastDevStatus(), 0xFF);
    const auto lines = Traffic();
    ASSERT_EQ(lines.size(), 2u);  // the command and the chunk that found the device gone
    EXPECT_NE(lines[1].find("not_connected"), std::string::npos);
}

TEST_F(ExtUnitChipTest, TheChipTakesTheDataControlSizeItCan) {
    CExtUnit xu(&context_, kUnitId);
    WORD size = 512;  // the chip takes at most 64
    EXPECT_FALSE(xu.ChangeDataControlSize(&size));
    EXPECT_EQ(size, 64);
    EXPECT_EQ(xu.DataControlSize(), 64u);
    EXPECT_TRUE(xu.DevQualify());
    const Bytes image = Pattern(100, 3);
    ChipMemory(sim::MemoryKind::spi).Poke(0x1000, 100, image.data());
    Bytes read(100);
    EXPECT_EQ(xu.SPI_SF_Read(0x1000, 100, read.data(), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(read, image);
}

}  // namespace

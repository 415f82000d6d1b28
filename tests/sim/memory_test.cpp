/*
 * Checks the simulated memory kinds through one machine that gives device 0 each kind once.
 * Programming must follow each kind's bit rules, and only flash erases, in whole sectors, blocks
 * or the chip. A range past the end must be refused without touching any byte, and stuck-bit
 * faults must hold bits through programming. A memory's backing file changes size only when a
 * resize is asked for. The fixture tests read bytes back through At, and most tests run a table of
 * cases named by SCOPED_TRACE so that a failure shows its row.
 */
#include "sim/memory.h"

#include <gtest/gtest.h>

#include "sim/machine.h"
#include "sim/machine_error.h"
#include "sim_fixture.h"

namespace {

using simtest::TempFolder;

// One device carrying every kind of memory, small where the kind allows.
class MemoryTest : public ::testing::Test {
protected:
    // Replaces device 0's memory list with one memory of each kind; spi at 131072 bytes holds two
    // 64 KiB blocks for the block-erase case, and eeprom8 at 256 bytes puts its end-of-range cases
    // at small addresses.
    void SetUp() override {
        sim::MachineConfig config = sim::DefaultMachineConfig();
        config.devices[0].memories = {{sim::MemoryKind::spi, 131072},
                                      {sim::MemoryKind::nor, 65536},
                                      {sim::MemoryKind::eeprom8, 256},
                                      {sim::MemoryKind::eeprom16, 65536},
                                      {sim::MemoryKind::otp, sim::kOtpSize}};
        // The machine lives in the fixture's temporary folder, so every test starts from blank
        // memories: 0x00 for OTP and 0xFF for the rest, as the checks below expect.
        machine_ = sim::Machine::Create(temp_.Path(), config);
    }
    // Dereferences FindMemory's result directly and relies on SetUp having given device 0 every
    // kind asked for here.
    sim::Memory& Mem(sim::MemoryKind kind) { return *machine_->FindMemory(0, kind); }
    uint8_t At(sim::MemoryKind kind, uint32_t address) {
        // Starts at 0x5A, a value no case expects, so a read that fails without writing cannot
        // pass as a blank 0xFF or 0x00; EXPECT records the failure and still returns.
        uint8_t byte = 0x5A;
        EXPECT_EQ(Mem(kind).Read(address, 1, &byte), sim::MemoryResult::ok);
        return byte;
    }

    // Declared before machine_ so it is destroyed after it: the machine is gone before the folder
    // holding its files is removed.
    TempFolder temp_;
    std::unique_ptr<sim::Machine> machine_;
};

// Programming a byte over an old one: flash only clears bits, OTP only sets them, EEPROM stores.
TEST_F(MemoryTest, ProgrammingFollowsTheCellPhysics) {
    // Each row pokes old, programs data over it and expects a result. Flash gives old AND data
    // (0xF0 & 0x3C = 0x30, 0x0F & 0xF5 = 0x05), EEPROM gives data, and OTP gives old OR data (0x0F
    // | 0xA0 = 0xAF, and 0xFF stays 0xFF under 0x00).
    const struct {
        sim::MemoryKind kind;
        uint8_t old;
        uint8_t data;
        uint8_t expected;
    } cases[] = {
        {sim::MemoryKind::spi, 0xFF, 0x3C, 0x3C},     {sim::MemoryKind::spi, 0xF0, 0x3C, 0x30},
        {sim::MemoryKind::spi, 0x00, 0xFF, 0x00},     {sim::MemoryKind::nor, 0x0F, 0xF5, 0x05},
        {sim::MemoryKind::eeprom8, 0x12, 0xA5, 0xA5}, {sim::MemoryKind::eeprom16, 0x00, 0xFF, 0xFF},
        {sim::MemoryKind::otp, 0x00, 0xA0, 0xA0},     {sim::MemoryKind::otp, 0x0F, 0xA0, 0xAF},
        {sim::MemoryKind::otp, 0xFF, 0x00, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::MemoryKindName(c.kind)) + " old " + std::to_string(c.old) +
                     " data " + std::to_string(c.data));
        // Poke stores the byte as given, without the rules Program applies, so each row can start
        // from any old value.
        ASSERT_EQ(Mem(c.kind).Poke(100, 1, &c.old), sim::MemoryResult::ok);
        ASSERT_EQ(Mem(c.kind).Program(100, 1, &c.data), sim::MemoryResult::ok);
        EXPECT_EQ(At(c.kind, 100), c.expected);
        // The untouched neighbour must still read blank: 0x00 for OTP and 0xFF for every other
        // kind.
        EXPECT_EQ(At(c.kind, 99), c.kind == sim::MemoryKind::otp ? 0x00 : 0xFF);
    }
}

// Sector erase clears 4 KiB (0x1234 lies in 0x1000..0x1FFF) and block erase 64 KiB (0x12345 lies
// in 0x10000..0x1FFFF). The nor block case covers the whole 65536-byte memory, so neither of its
// outer neighbours exists.
TEST_F(MemoryTest, FlashErasesTheSectorOrBlockThatHoldsTheAddress) {
    const struct {
        const char* name;
        sim::MemoryKind kind;
        sim::MemoryResult (sim::Memory::*erase)(uint32_t);
        uint32_t address;
        uint32_t first;  // first erased byte
        uint32_t last;   // last erased byte
    } cases[] = {
        {"spi sector", sim::MemoryKind::spi, &sim::Memory::EraseSector, 0x1234, 0x1000, 0x1FFF},
        {"spi block", sim::MemoryKind::spi, &sim::Memory::EraseBlock, 0x12345, 0x10000, 0x1FFFF},
        {"nor sector", sim::MemoryKind::nor, &sim::Memory::EraseSector, 0xF000, 0xF000, 0xFFFF},
        {"nor block", sim::MemoryKind::nor, &sim::Memory::EraseBlock, 0x8000, 0x0000, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Memory& memory = Mem(c.kind);
        // Filling with 0x00 first lets erased bytes (0xFF) stand apart from untouched ones.
        memory.Fill(0x00);
        ASSERT_EQ((memory.*c.erase)(c.address), sim::MemoryResult::ok);
        EXPECT_EQ(At(c.kind, c.first), 0xFF);
        EXPECT_EQ(At(c.kind, c.last), 0xFF);
        // The outer neighbours are checked only where they exist: c.first - 1 would wrap at 0, and
        // c.last + 1 equal to Size() lies past the end.
        if (c.first > 0) {
            EXPECT_EQ(At(c.kind, c.first - 1), 0x00);
        }
        if (c.last + 1 < memory.Size()) {
            EXPECT_EQ(At(c.kind, c.last + 1), 0x00);
        }
    }
    // EraseChip must blank both ends, 0 and 131071 (131072 - 1); a sector address equal to the
    // size is refused, not taken as the last sector.
    Mem(sim::MemoryKind::spi).Fill(0x00);
    EXPECT_EQ(Mem(sim::MemoryKind::spi).EraseChip(), sim::MemoryResult::ok);
    EXPECT_EQ(At(sim::MemoryKind::spi, 0), 0xFF);
    EXPECT_EQ(At(sim::MemoryKind::spi, 131071), 0xFF);
    EXPECT_EQ(Mem(sim::MemoryKind::spi).EraseSector(131072), sim::MemoryResult::out_of_range);
}

TEST_F(MemoryTest, OnlyFlashErases) {
    // EEPROM and OTP refuse all three erases with not_supported and keep the poked 0x42.
    for (auto kind : {sim::MemoryKind::eeprom8, sim::MemoryKind::eeprom16, sim::MemoryKind::otp}) {
        SCOPED_TRACE(sim::MemoryKindName(kind));
        const uint8_t byte = 0x42;
        Mem(kind).Poke(0, 1, &byte);
        EXPECT_EQ(Mem(kind).EraseChip(), sim::MemoryResult::not_supported);
        EXPECT_EQ(Mem(kind).EraseSector(0), sim::MemoryResult::not_supported);
        EXPECT_EQ(Mem(kind).EraseBlock(0), sim::MemoryResult::not_supported);
        EXPECT_EQ(At(kind, 0), 0x42);
    }
}

// A range that does not lie wholly inside the memory is refused whole: nothing is read or written.
TEST_F(MemoryTest, RangesPastTheEndAreRefusedWhole) {
    // For each row, Read, Program and Poke must all give the same result. Traced: 250+7 ends at
    // 257 > 256 and is refused although six of its bytes exist. A zero-length range at 256 is ok.
    // 0xFFFFFFFF+2 wraps to 1 in 32 bits and must still be refused. For spi, 0x1F000+0x1000 ends
    // exactly at 131072.
    const struct {
        sim::MemoryKind kind;
        uint32_t address;
        uint32_t length;
        sim::MemoryResult expected;
    } cases[] = {
        {sim::MemoryKind::eeprom8, 255, 1, sim::MemoryResult::ok},
        {sim::MemoryKind::eeprom8, 250, 7, sim::MemoryResult::out_of_range},
        {sim::MemoryKind::eeprom8, 256, 0, sim::MemoryResult::ok},
        {sim::MemoryKind::eeprom8, 256, 1, sim::MemoryResult::out_of_range},
        {sim::MemoryKind::eeprom8, 0xFFFFFFFF, 2, sim::MemoryResult::out_of_range},
        {sim::MemoryKind::eeprom16, 0xFFFF, 1, sim::MemoryResult::ok},
        {sim::MemoryKind::eeprom16, 0x10000, 1, sim::MemoryResult::out_of_range},
        {sim::MemoryKind::otp, 0x3FF0, 0x11, sim::MemoryResult::out_of_range},
        {sim::MemoryKind::spi, 0x1F000, 0x1000, sim::MemoryResult::ok},
        {sim::MemoryKind::spi, 0x1F001, 0x1000, sim::MemoryResult::out_of_range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::MemoryKindName(c.kind)) + " " + std::to_string(c.address) +
                     "+" + std::to_string(c.length));
        sim::Memory& memory = Mem(c.kind);
        memory.Fill(0x11);
        // One spare byte past length, preset to 0x77, shows whether Read copied more than it was
        // asked for.
        std::vector<uint8_t> buffer(c.length + 1, 0x77);
        // Zeros change a 0x11 byte through Program on flash and EEPROM and through Poke on every
        // kind, so a partial write shows at the start address.
        const std::vector<uint8_t> zeros(c.length, 0x00);
        EXPECT_EQ(memory.Read(c.address, c.length, buffer.data()), c.expected);
        EXPECT_EQ(buffer.back(), 0x77);
        EXPECT_EQ(memory.Program(c.address, c.length, zeros.data()), c.expected);
        EXPECT_EQ(memory.Poke(c.address, c.length, zeros.data()), c.expected);
        // Checked only when the start address exists; at 256 or 0xFFFFFFFF there is no byte to
        // inspect.
        if (c.expected != sim::MemoryResult::ok && c.address < memory.Size()) {
            EXPECT_EQ(At(c.kind, c.address), 0x11) << "partly written";
        }
    }
}

// Stuck bits keep their value through programming, also when the fault comes after the memory
// was opened; erasing is not affected.
TEST_F(MemoryTest, StuckBitsNeverChangeWhenProgrammed) {
    // otpCell pins bit 0 of OTP bytes 0x100 through 0x101, both ends included as the reads below
    // show; flashCell pins bit 7 of spi byte 0x10 alone.
    sim::Fault otpCell;
    otpCell.kind = sim::FaultKind::stuck_bits;
    otpCell.memory = sim::MemoryKind::otp;
    otpCell.from = 0x100;
    otpCell.to = 0x101;
    otpCell.mask = 0x01;
    sim::Fault flashCell = otpCell;
    flashCell.memory = sim::MemoryKind::spi;
    flashCell.from = 0x10;
    flashCell.to = 0x10;
    flashCell.mask = 0x80;

    const std::vector<uint8_t> ones(4, 0xFF);
    const std::vector<uint8_t> zeros(4, 0x00);
    ASSERT_EQ(At(sim::MemoryKind::otp, 0x100), 0x00);  // memory opened before the faults
    machine_->AddFault(0, otpCell);
    machine_->AddFault(0, flashCell);

    // Programming 0xFF over 0xFF..0x102 sets every bit except bit 0 at 0x100 and 0x101, which
    // keeps its blank 0 and gives 0xFE; 0xFF and 0x102 lie outside the fault.
    Mem(sim::MemoryKind::otp).Program(0xFF, 4, ones.data());
    EXPECT_EQ(At(sim::MemoryKind::otp, 0xFF), 0xFF);
    EXPECT_EQ(At(sim::MemoryKind::otp, 0x100), 0xFE);
    EXPECT_EQ(At(sim::MemoryKind::otp, 0x101), 0xFE);
    EXPECT_EQ(At(sim::MemoryKind::otp, 0x102), 0xFF);

    // Zeros over spi 0x0E..0x11 clear every bit except bit 7 of 0x10, which keeps its erased 1
    // (0x80); the sector erase after it still sets that byte to 0xFF.
    Mem(sim::MemoryKind::spi).Program(0x0E, 4, zeros.data());
    EXPECT_EQ(At(sim::MemoryKind::spi, 0x0F), 0x00);
    EXPECT_EQ(At(sim::MemoryKind::spi, 0x10), 0x80);
    EXPECT_EQ(At(sim::MemoryKind::spi, 0x11), 0x00);
    Mem(sim::MemoryKind::spi).EraseSector(0);
    EXPECT_EQ(At(sim::MemoryKind::spi, 0x10), 0xFF);

    // Once the faults are cleared, the same cell takes the bit it held back before: 0xFE | 0xFF =
    // 0xFF.
    machine_->ClearFaults(0);
    Mem(sim::MemoryKind::otp).Program(0x100, 1, ones.data());
    EXPECT_EQ(At(sim::MemoryKind::otp, 0x100), 0xFF);
}

// A file of another size is refused as it is; only an explicit resize cuts it, or grows it with
// blank cells keeping the old ones.
TEST(MemoryFile, OnlyAnExplicitResizeChangesItsSize) {
    TempFolder temp;
    // Memories are opened directly here, with no Machine; every open shares this one lock on the
    // folder.
    auto lock = std::make_shared<sim::MachineLock>(temp.Path());
    const std::string file = temp / "otp.bin";
    // Sizes 2, 0 and 9 against a declared 8 each throw when no resize is asked for, and the file
    // keeps its bytes: a refused open neither cuts nor pads it.
    for (const std::vector<uint8_t>& wrong : {std::vector<uint8_t>{0x01, 0x02},
                                              std::vector<uint8_t>{}, std::vector<uint8_t>(9, 7)}) {
        simtest::WriteFileBytes(file, wrong);
        EXPECT_THROW(sim::Memory::Open(sim::MemoryKind::otp, 8, file, lock), sim::MachineError);
        EXPECT_EQ(simtest::FileBytes(file), wrong);
    }
    simtest::WriteFileBytes(file, {0x01, 0x02});
    {
        // With resize allowed, the 2-byte file grows to 8; the old bytes stay and the new ones
        // read 0x00, OTP's blank. The block closes this handle before the file is opened again.
        auto otp = sim::Memory::Open(sim::MemoryKind::otp, 8, file, lock, true);
        uint8_t bytes[8];
        ASSERT_EQ(otp->Read(0, 8, bytes), sim::MemoryResult::ok);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
                  std::vector<uint8_t>({0x01, 0x02, 0, 0, 0, 0, 0, 0}));
    }
    // Opening the same file as eeprom8 at 4 bytes cuts off its tail; asking eeprom8 for 257 bytes
    // throws even with resize allowed.
    auto eeprom = sim::Memory::Open(sim::MemoryKind::eeprom8, 4, file, lock, true);
    EXPECT_EQ(simtest::FileBytes(file), std::vector<uint8_t>({0x01, 0x02, 0, 0}));
    EXPECT_THROW(sim::Memory::Open(sim::MemoryKind::eeprom8, 257, file, lock, true),
                 sim::MachineError);
    // A missing file is made blank at its size.
    auto made = sim::Memory::Open(sim::MemoryKind::eeprom8, 3, temp / "new.bin", lock);
    // Blank here is 0xFF, as for eeprom8 elsewhere, unlike OTP's 0x00.
    EXPECT_EQ(simtest::FileBytes(temp / "new.bin"), std::vector<uint8_t>(3, 0xFF));
}

}  // namespace

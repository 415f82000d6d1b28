// The extension-unit transport on the wire: the command block of every operation, the data
// chunks at data-control sizes 8 and 64 with their callbacks, the 0x8000 pieces, the data-control
// size negotiation, and what a failed command or chunk leaves behind (status read back, clear
// block, the next operation working again). A recording device stands under the proxy client.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/fake_usb.h"
#include "vendorcmd/xu_chip.h"

namespace {

using namespace vcmdtest;
using Wire = std::vector<std::string>;

// The result the tests expect when the fake ends a transfer with Answer::stall; it also comes back
// after the status read-back and clear have gone out.
constexpr HRESULT kStalled = static_cast<HRESULT>(0x8007001F);
// The result the tests expect when the fake reports a disconnect; after it nothing more goes out
// on the wire.
constexpr HRESULT kGone = static_cast<HRESULT>(0x8007048F);
// The unit number makes the high byte of wIndex, and the context's interface number 2 makes the
// low byte, so every transfer shows "0602".
constexpr DWORD kUnit = 6;

// Selector 10 carries the command, selector 11 the data; wIndex = unit 6, interface 2.
std::string Cmd(const std::string& block) { return "21 01 0A00 0602 0008 > " + block; }
// Builds the golden text of a data-stage read on selector 11 with the given length, for example
// In(64) gives "A1 81 0B00 0602 0040 <".
std::string In(unsigned size = 8) {
    char text[32];
    std::snprintf(text, sizeof text, "A1 81 0B00 0602 %04X <", size);
    return text;
}
// The length is fixed at 0008, so this helper only fits chunks sent at data-control size 8.
std::string Out(const std::string& chunk) { return "21 01 0B00 0602 0008 > " + chunk; }
// A read of the command selector (10) rather than the data selector, sent to fetch the device
// status after a failed step.
const std::string kStatusRead = "A1 81 0A00 0602 0008 <";
// The command block that follows every status read-back after a stall, including when the
// read-back itself fails.
const std::string kClear = Cmd("FF 00 00 00 00 00 00 00");

// Each test gets a fresh unit over the recording device, with every transfer answered by a
// scripted chip.
class ExtUnitTest : public FakeUsbFixture {
protected:
    void SetUp() override {
        FakeUsbFixture::SetUp();
        // Resets the command templates before the unit is built; the failure test does the same
        // before each fresh unit.
        ExtUnit_ResetCmdTemplates();
        xu_ = std::make_unique<CExtUnit>(&context_, kUnit);
        // The lambda captures this, not the chip, so tests can assign a fresh XuChip to chip_ and
        // the fake uses it without hooking it up again.
        Usb().answer = [this](const Transfer& t, BYTE* data, DWORD& moved) {
            return chip_(t, data, moved);
        };
    }
    void TearDown() override {
        // The unit is destroyed first, so anything it does on the way out still reaches the fake
        // while the fake is installed as the driver.
        xu_.reset();
        FakeUsbFixture::TearDown();
    }

    CExtUnit& Xu() { return *xu_; }
    // Negotiates a data-control size and asserts it was taken, then drops the negotiation traffic
    // so later checks see only the operation's own transfers; a failed ASSERT returns only from
    // this helper.
    void UseSize(WORD size) {
        ASSERT_TRUE(Xu().ChangeDataControlSize(&size));
        ASSERT_EQ(Xu().DataControlSize(), size);
        Clear();
    }
    // Returns the command blocks alone: selector-10 transfers that go out, each cut after its
    // first 23 characters ("21 01 0A00 0602 0008 > "). Status reads go in, so they are left out.
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        // Usb() is non-const, hence the cast.
        for (const auto& t : const_cast<ExtUnitTest*>(this)->Usb().transfers) {
            if (t.selector() == 10 && !t.in) commands.push_back(t.Text().substr(23));
        }
        return commands;
    }

    XuChip chip_;
    std::unique_ptr<CExtUnit> xu_;
};

// Pins the full wire of each operation at data-control size 8: an 8-byte command block, then one
// 8-byte In or Out per chunk.
TEST_F(ExtUnitTest, EveryOperationsCommandBlockAndDataPhase) {
    // The largest read in the table is 20 bytes, so 32 leaves room.
    BYTE buf[32] = {0};
    WORD word = 0;
    const BYTE data[3] = {0x11, 0x22, 0x33};
    // The command block is group, opcode, then little-endian words: w1 holds the address, w2 the
    // length, w3 any extra. For example ReadMem(0x1234, 20) gives "00 C2 34 12 14 00 00 00" and
    // three Ins for 8+8+4 bytes. GetDevStatus(3, buf, 20) sends blocks 3, 4 and 5, each with one
    // In. I2C_EEP8_Erase(10) sends ten FF bytes padded into two chunks.
    const struct {
        const char* name;
        std::function<HRESULT(CExtUnit&)> call;
        Wire wire;
    } cases[] = {
        {"GetDevStatus", [&](CExtUnit& x) { return x.GetDevStatus(3, buf, 20); },
         {Cmd("00 CD 03 00 08 00 00 00"), In(), Cmd("00 CD 04 00 08 00 00 00"), In(),
          Cmd("00 CD 05 00 08 00 00 00"), In()}},
        {"ResetToUpdateFW", [](CExtUnit& x) { return x.ResetToUpdateFW(3); },
         {Cmd("00 07 03 00 00 00 00 00")}},
        {"ResetToUpdateFW2", [](CExtUnit& x) { return x.ResetToUpdateFW2(1); },
         {Cmd("00 08 01 00 00 00 00 00")}},
        {"ResetToRom",
         [](CExtUnit& x) { return x.ResetToRom(); }, {Cmd("00 09 00 00 00 00 00 00")}},
        {"ReadIMem", [&](CExtUnit& x) { return x.ReadIMem(0x1234, 3, buf, nullptr, nullptr); },
         {Cmd("00 C1 34 12 03 00 00 00"), In()}},
        {"ReadMem", [&](CExtUnit& x) { return x.ReadMem(0x1234, 20, buf, nullptr, nullptr); },
         {Cmd("00 C2 34 12 14 00 00 00"), In(), In(), In()}},
        {"WriteMem", [&](CExtUnit& x) { return x.WriteMem(0xFF92, 1, data, nullptr, nullptr); },
         {Cmd("00 82 92 FF 01 00 00 00"), Out("11 00 00 00 00 00 00 00")}},
        {"ReadCode", [&](CExtUnit& x) { return x.ReadCode(0x10, 8, buf, nullptr, nullptr); },
         {Cmd("00 C3 10 00 08 00 00 00"), In()}},
        // One command and one chunk per byte; w2 keeps its preset 1.
        {"ReadPhy", [&](CExtUnit& x) { return x.ReadPhy(0x10, 2, buf); },
         {Cmd("00 CC 10 00 01 00 00 00"), In(), Cmd("00 CC 11 00 01 00 00 00"), In()}},
        {"WritePhy", [&](CExtUnit& x) { return x.WritePhy(0x20, 2, data); },
         {Cmd("00 8C 20 00 01 00 00 00"), Out("11 00 00 00 00 00 00 00"),
          Cmd("00 8C 21 00 01 00 00 00"), Out("22 00 00 00 00 00 00 00")}},
        {"EraseFlash",
         [](CExtUnit& x) { return x.EraseFlash(); }, {Cmd("00 04 00 00 00 00 00 00")}},
        {"NorFlash_Read",
         [&](CExtUnit& x) { return x.NorFlash_Read(0x100, 8, buf, nullptr, nullptr); },
         {Cmd("00 C5 00 01 08 00 00 00"), In()}},
        {"WriteFlash", [&](CExtUnit& x) { return x.WriteFlash(0x100, 3, data, nullptr, nullptr); },
         {Cmd("00 85 00 01 03 00 00 00"), Out("11 22 33 00 00 00 00 00")}},
        {"NorFlash_WriteTag", [](CExtUnit& x) { return x.NorFlash_WriteTag(); },
         {Cmd("00 06 00 00 00 00 00 00")}},
        {"SPI_SF_ReadID", [&](CExtUnit& x) { return x.SPI_SF_ReadID(buf); },
         {Cmd("02 C1 00 00 08 00 00 00"), In()}},
        // Serial flash and EEPROM commands carry address bits 16-31 in w3; the mode is not sent.
        {"SPI_SF_Read",
         [&](CExtUnit& x) { return x.SPI_SF_Read(0x123456, 8, buf, 0x0B, nullptr, nullptr); },
         {Cmd("02 C2 56 34 08 00 12 00"), In()}},
        {"SPI_SF_Write",
         [&](CExtUnit& x) { return x.SPI_SF_Write(0x123456, 3, data, nullptr, nullptr); },
         {Cmd("02 82 56 34 03 00 12 00"), Out("11 22 33 00 00 00 00 00")}},
        {"SPI_SF_ReadSr", [&](CExtUnit& x) { return x.SPI_SF_ReadSr(buf); },
         {Cmd("02 C3 00 00 01 00 00 00"), In()}},
        {"SPI_SF_WriteSr", [](CExtUnit& x) { return x.SPI_SF_WriteSr(0x9C); },
         {Cmd("02 83 00 00 01 00 00 00"), Out("9C 00 00 00 00 00 00 00")}},
        {"SPI_SF_EraseChip", [](CExtUnit& x) { return x.SPI_SF_EraseChip(90000); },
         {Cmd("02 04 00 00 00 00 00 00")}},
        {"SPI_SF_EraseSector", [](CExtUnit& x) { return x.SPI_SF_EraseSector(0x123000, 0x1000); },
         {Cmd("02 05 00 30 00 00 12 00")}},
        {"SPI_SF_WriteTag", [](CExtUnit& x) { return x.SPI_SF_WriteTag(); },
         {Cmd("02 13 00 00 00 00 00 00")}},
        {"I2C_EEP8_Erase", [](CExtUnit& x) { return x.I2C_EEP8_Erase(10); },
         {Cmd("02 8B 00 00 0A 00 00 00"), Out("FF FF FF FF FF FF FF FF"),
          Out("FF FF 00 00 00 00 00 00")}},
        {"I2C_EEP8_Read",
         [&](CExtUnit& x) { return x.I2C_EEP8_Read(0x10, 2, buf, nullptr, nullptr); },
         {Cmd("02 CB 10 00 02 00 00 00"), In()}},
        {"I2C_EEP8_WriteTag", [](CExtUnit& x) { return x.I2C_EEP8_WriteTag(); },
         {Cmd("02 8B 01 00 01 00 00 00"), Out("A5 00 00 00 00 00 00 00")}},
        {"I2C_EEP16_Erase", [](CExtUnit& x) { return x.I2C_EEP16_Erase(3); },
         {Cmd("02 91 00 00 03 00 00 00"), Out("FF FF FF 00 00 00 00 00")}},
        {"I2C_EEP16_Read",
         [&](CExtUnit& x) { return x.I2C_EEP16_Read(0x1234, 2, buf, nullptr, nullptr); },
         {Cmd("02 D1 34 12 02 00 00 00"), In()}},
        {"I2C_EEP16_Write",
         [&](CExtUnit& x) { return x.I2C_EEP16_Write(0x1234, 3, data, nullptr, nullptr); },
         {Cmd("02 91 34 12 03 00 00 00"), Out("11 22 33 00 00 00 00 00")}},
        {"I2C_EEP16_WriteTag", [](CExtUnit& x) { return x.I2C_EEP16_WriteTag(); },
         {Cmd("02 91 01 00 01 00 00 00"), Out("A5 00 00 00 00 00 00 00")}},
        {"I2CRead_SlaveAddr", [&](CExtUnit& x) { return x.I2CRead_SlaveAddr(0xA0, 3, buf); },
         {Cmd("00 EA A0 00 03 00 00 00"), In()}},
        {"I2CRead", [&](CExtUnit& x) { return x.I2CRead(2, 0x51234, &word); },
         {Cmd("00 CA 34 12 02 00 05 00"), In()}},
        {"I2CWrite_SlaveAddr", [&](CExtUnit& x) { return x.I2CWrite_SlaveAddr(0xA1, 3, data); },
         {Cmd("00 AA A1 00 03 00 00 00"), Out("11 22 33 00 00 00 00 00")}},
        {"I2CWrite", [](CExtUnit& x) { return x.I2CWrite(1, 0x20, 0x1FF); },
         {Cmd("00 8A 20 00 02 00 00 00"), Out("FF 00 00 00 00 00 00 00")}},
        {"I2CGenRead", [&](CExtUnit& x) { return x.I2CGenRead(0x50, 10, buf); },
         {Cmd("00 EA 50 00 0A 00 00 00"), In(), In()}},
        {"I2CGenWrite", [&](CExtUnit& x) { return x.I2CGenWrite(0x51, 3, data); },
         {Cmd("00 AA 51 00 03 00 00 00"), Out("11 22 33 00 00 00 00 00")}},
        {"I2CRandomRead", [&](CExtUnit& x) { return x.I2CRandomRead(0xA0, 2, buf); },
         {Cmd("00 F1 A0 00 02 00 00 00"), In()}},
        {"I2CRandomWrite", [&](CExtUnit& x) { return x.I2CRandomWrite(0xA1, 3, data); },
         {Cmd("00 B1 A1 00 03 00 00 00"), Out("11 22 33 00 00 00 00 00")}},
        {"I2CSuperRead", [&](CExtUnit& x) { return x.I2CSuperRead(0x30, 3, buf); },
         {Cmd("00 F2 30 00 03 00 00 00"), In()}},
        {"I2CSuperWrite", [&](CExtUnit& x) { return x.I2CSuperWrite(0x31, 3, data); },
         {Cmd("00 B2 31 00 03 00 00 00"), Out("11 22 33 00 00 00 00 00")}},
        {"I2CLongRead",
         [&](CExtUnit& x) { return x.I2CLongRead(0x50, 0x8010, 3, buf, nullptr, nullptr); },
         {Cmd("00 F0 10 80 03 00 50 00"), In()}},
        {"I2CLongWrite",
         [&](CExtUnit& x) { return x.I2CLongWrite(0x50, 0x8010, 0, 3, data, nullptr, nullptr); },
         {Cmd("00 B0 10 00 03 00 50 00"), Out("11 22 33 00 00 00 00 00")}},
        {"OTPWrite", [&](CExtUnit& x) { return x.OTPWrite(0x100, 3, 8, data, nullptr, nullptr); },
         {Cmd("02 97 00 01 03 00 08 00"), Out("11 22 33 00 00 00 00 00")}},
        {"OTPRead", [&](CExtUnit& x) { return x.OTPRead(0x100, 3, buf, nullptr, nullptr); },
         {Cmd("02 D7 00 01 03 00 00 00"), In()}},
        {"OTPBlankCheck",
         [&](CExtUnit& x) { return x.OTPBlankCheck(0x200, 3, buf, nullptr, nullptr); },
         {Cmd("02 D8 00 02 03 00 00 00"), In()}},
        {"OTPAllBlankCheck",
         [&](CExtUnit& x) { return x.OTPAllBlankCheck(0x40, 0x10, buf, nullptr, nullptr); },
         {Cmd("02 DF 40 00 08 00 10 00"), In(), In()}},
        {"OTPPrgmFailAddr", [&](CExtUnit& x) { return x.OTPPrgmFailAddr(19, buf); },
         {Cmd("02 DC 00 00 13 00 00 00"), In(), In(), In()}},
        {"OTPTestDec", [&](CExtUnit& x) { return x.OTPTestDec(0x300, 2, buf); },
         {Cmd("02 D9 00 03 02 00 00 00"), In()}},
        {"OTPWriteST", [&](CExtUnit& x) { return x.OTPWriteST(0x300, 5, 2, data); },
         {Cmd("02 9A 00 03 02 00 05 00"), Out("11 22 00 00 00 00 00 00")}},
        {"DevQualify", [](CExtUnit& x) { return x.DevQualify() ? S_OK : E_FAIL; },
         {Cmd("00 D0 00 00 08 00 00 00"), In()}},
    };
    // Each case starts with an empty record, so the compare covers that call's wire and nothing
    // else.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        EXPECT_EQ(c.call(Xu()), S_OK);
        EXPECT_EQ(Texts(), c.wire);
        for (const auto& t : Usb().transfers) {
            // Every transfer is a class request to the interface and carries a 5000 ms timeout.
            EXPECT_EQ(t.function, PROXY_URB_FUNCTION_CLASS_INTERFACE);
            EXPECT_EQ(t.timeoutMs, 5000u);
        }
    }
}

// Checks chunking and progress callbacks. The callbacks report each chunk's useful bytes, so 20
// bytes at size 8 give 8, 8, 4, and 200 bytes at size 64 give 64, 64, 64, 8.
TEST_F(ExtUnitTest, DataMovesInChunksOfTheDataControlSize) {
    const struct {
        WORD size;
        DWORD len;
        std::vector<DWORD> callbacks;
    } cases[] = {
        {8, 20, {8, 8, 4}}, {8, 16, {8, 8}}, {8, 1, {1}},       {8, 0, {}},
        {64, 200, {64, 64, 64, 8}}, {64, 64, {64}}, {64, 63, {63}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " len " << c.len);
        if (Xu().DataControlSize() != c.size) UseSize(c.size);
        // Each callback stands for exactly one chunk, so the callback count is also the chunk
        // count.
        const size_t chunks = c.callbacks.size();

        // Reading: full chunks straight into the buffer, the last one cut to its bytes.
        Clear();
        // Eight extra bytes of 0xEE catch a last chunk that writes past len.
        Bytes read(c.len + 8, 0xEE);
        Progress progress;
        EXPECT_EQ(Xu().ReadMem(0x40, c.len, read.data(), Progress::Record, &progress), S_OK);
        EXPECT_EQ(progress.pieces, c.callbacks);
        // A zero length sends nothing at all, not even the command; otherwise the command is
        // followed by one transfer per chunk.
        ASSERT_EQ(Usb().transfers.size(), c.len ? 1 + chunks : 0);
        for (size_t i = 1; i < Usb().transfers.size(); ++i) {
            // Every data transfer asks for the full chunk size, even the last partial one.
            EXPECT_EQ(Usb().transfers[i].Text(), In(c.size));
        }
        EXPECT_EQ(Bytes(read.begin(), read.begin() + c.len),
                  Bytes(chip_.source.begin(), chip_.source.begin() + c.len));
        EXPECT_EQ(Bytes(read.begin() + c.len, read.end()), Bytes(8, 0xEE));

        // Writing: every chunk is whole, the last one padded with zeros.
        Clear();
        chip_.written.clear();
        const Bytes data = Pattern(c.len, 0x80);
        progress.pieces.clear();
        EXPECT_EQ(Xu().WriteMem(0x40, c.len, data.data(), Progress::Record, &progress), S_OK);
        EXPECT_EQ(progress.pieces, c.callbacks);
        Bytes padded = data;
        // Chunks go out whole, so the chip receives len rounded up to a multiple of the size with
        // zeros after the data: 20 bytes at size 8 arrive as 24.
        padded.resize(chunks * c.size, 0);
        EXPECT_EQ(chip_.written, padded);
    }
}

// Reads at size 64 whose length exceeds the 16-bit length word split into commands.
TEST_F(ExtUnitTest, SixtyFourKilobytesAndMoreGoInCommandsOf0x8000) {
    UseSize(64);
    const struct {
        DWORD addr, len;
        Wire commands;
    } cases[] = {
        {0, 0xFFFF, {"00 C2 00 00 FF FF 00 00"}},
        {0, 0x10000, {"00 C2 00 00 00 80 00 00", "00 C2 00 80 00 80 00 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        Clear();
        Bytes read(c.len);
        Progress progress;
        EXPECT_EQ(Xu().ReadMem(c.addr, c.len, read.data(), Progress::Record, &progress), S_OK);
        EXPECT_EQ(Commands(), c.commands);
        // Progress still adds up to the whole length across the commands.
        EXPECT_EQ(progress.Total(), c.len);
    }

    // Serial flash carries the high address word in w3.
    Clear();
    // 0x18001 bytes: two 0x8000 commands bring the rest under 0x10000, so the third command
    // carries the remaining 0x8001 at address 0x10000, which shows as w1 0000 and w3 0001.
    Bytes read(0x18001);
    EXPECT_EQ(Xu().SPI_SF_Read(0, 0x18001, read.data(), 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(Commands(), (Wire{"02 C2 00 00 00 80 00 00", "02 C2 00 80 00 80 00 00",
                                "02 C2 00 00 01 80 01 00"}));
    Clear();
    const Bytes data = Pattern(0x10000);
    // The address goes up by 0x8000 per command: 0x12345678 then 0x1234D678, split into w1 (low
    // word) and w3 (high word).
    EXPECT_EQ(Xu().SPI_SF_Write(0x12345678, 0x10000, data.data(), nullptr, nullptr), S_OK);
    EXPECT_EQ(Commands(), (Wire{"02 82 78 56 00 80 34 12", "02 82 78 D6 00 80 34 12"}));
    // Only the first 0x10000 bytes are compared, since the chip's record may hold chunk padding
    // past the data.
    EXPECT_EQ(Bytes(chip_.written.begin(), chip_.written.begin() + 0x10000), data);
}

// 20 bytes of status come in blocks of 8, each its own command. The chip answers every block from
// the start of its source, so the third block holds the first 4 source bytes, and the 4 bytes past
// 20 keep their 0xEE.
TEST_F(ExtUnitTest, StatusBlocksKeepTheirBytes) {
    Bytes status(24, 0xEE);
    EXPECT_EQ(Xu().GetDevStatus(3, status.data(), 20), S_OK);
    // Each block is read from the start of the source again.
    const Bytes block(chip_.source.begin(), chip_.source.begin() + 8);
    EXPECT_EQ(Bytes(status.begin(), status.begin() + 8), block);
    EXPECT_EQ(Bytes(status.begin() + 8, status.begin() + 16), block);
    EXPECT_EQ(Bytes(status.begin() + 16, status.begin() + 20),
              Bytes(block.begin(), block.begin() + 4));
    EXPECT_EQ(Bytes(status.begin() + 20, status.end()), Bytes(4, 0xEE));
}

// Single-chunk I2C calls accept at most the data-control size, but never more than 64: at size
// 128, 65 bytes are still refused.
TEST_F(ExtUnitTest, OneChunkI2CCarriesAtMostOneChunk) {
    const struct {
        WORD size;
        DWORD len;
        HRESULT result;
    } cases[] = {
        {8, 8, S_OK}, {8, 9, E_INVALIDARG}, {64, 64, S_OK}, {64, 65, E_INVALIDARG},
        {128, 64, S_OK}, {128, 65, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " len " << c.len);
        if (Xu().DataControlSize() != c.size) UseSize(c.size);
        Clear();
        // One spare byte at 0xEE shows that the read stops at len.
        Bytes read(c.len + 1, 0xEE);
        EXPECT_EQ(Xu().I2CRandomRead(0xA0, c.len, read.data()), c.result);
        const Bytes data = Pattern(c.len);
        EXPECT_EQ(Xu().I2CWrite_SlaveAddr(0xA0, c.len, data.data()), c.result);
        if (c.result != S_OK) {
            // A refused call sends no transfers, not even the command.
            EXPECT_TRUE(Usb().transfers.empty());
            continue;
        }
        // The order is read command, read chunk, write command, write chunk.
        ASSERT_EQ(Usb().transfers.size(), 4u);  // one command and one chunk each
        // The read chunk asks for the full data-control size, so at size 128 a 64-byte read still
        // moves 128.
        EXPECT_EQ(Usb().transfers[1].length, c.size);
        EXPECT_EQ(Bytes(read.begin(), read.begin() + c.len),
                  Bytes(chip_.source.begin(), chip_.source.begin() + c.len));
        EXPECT_EQ(read[c.len], 0xEE);
        Bytes chunk = data;
        // The write chunk goes out padded with zeros to the full size.
        chunk.resize(c.size, 0);
        EXPECT_EQ(Usb().transfers[3].out, chunk);
    }
}

// Long I2C moves in pieces of 64 bytes, each its own command; the register in w1 advances by the
// bytes already sent.
TEST_F(ExtUnitTest, LongI2CGoesInPiecesOf64) {
    const struct {
        bool write;
        DWORD reg, len;
        Wire commands;
    } cases[] = {
        {true, 0x8010, 64, {"00 B0 10 80 40 00 50 00"}},
        // The register of a write's last piece loses bit 15, unless the write is 64 bytes.
        {true, 0x8010, 10, {"00 B0 10 00 0A 00 50 00"}},
        {true, 0x8010, 100, {"00 B0 10 80 40 00 50 00", "00 B0 50 00 24 00 50 00"}},
        {true, 0x8010, 128, {"00 B0 10 80 40 00 50 00", "00 B0 50 00 40 00 50 00"}},
        {false, 0x8010, 100, {"00 F0 10 80 40 00 50 00", "00 F0 50 80 24 00 50 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << c.len);
        Clear();
        Bytes data = Pattern(c.len);
        Progress progress;
        const HRESULT hr =
            c.write ? Xu().I2CLongWrite(0x50, c.reg, 0, c.len, data.data(), Progress::Record,
                                        &progress)
                    : Xu().I2CLongRead(0x50, c.reg, c.len, data.data(), Progress::Record,
                                       &progress);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Commands(), c.commands);
        // These calls make no progress callbacks, even when a callback is passed.
        EXPECT_TRUE(progress.pieces.empty());
    }
}

// Calls that are refused return before any transfer, whatever their result.
TEST_F(ExtUnitTest, RefusedCallsSendNothing) {
    BYTE buf[8] = {0};
    const struct {
        const char* name;
        std::function<HRESULT(CExtUnit&)> call;
        HRESULT result;
    } cases[] = {
        {"SPI_SF_EraseBlock",
         [](CExtUnit& x) { return x.SPI_SF_EraseBlock(0, 0x10000, TRUE); }, E_NOTIMPL},
        {"I2C_EEP_Erase", [](CExtUnit& x) { return x.I2C_EEP_Erase(8); }, E_NOTIMPL},
        {"I2C_EEP_Read",
         [&](CExtUnit& x) { return x.I2C_EEP_Read(0, 1, buf, 3, nullptr, nullptr); }, E_NOTIMPL},
        {"I2C_EEP_Write",
         [&](CExtUnit& x) { return x.I2C_EEP_Write(0, 1, buf, 3, nullptr, nullptr); }, E_NOTIMPL},
        {"I2C_EEP_WriteTag", [](CExtUnit& x) { return x.I2C_EEP_WriteTag(); }, E_NOTIMPL},
        {"VendorWrite70", [](CExtUnit& x) { return x.VendorWrite70(0); }, E_NOTIMPL},
        {"VendorRead70",
         [&](CExtUnit& x) { BYTE n = 8; return x.VendorRead70(0, buf, &n); }, E_NOTIMPL},
        {"slot 39", [](CExtUnit& x) { return x.Reserved39(1, 2, 3); }, E_NOTIMPL},
        {"slot 44", [](CExtUnit& x) { return x.Reserved44(1); }, E_NOTIMPL},
        {"slot 67", [](CExtUnit& x) { return x.Reserved67(1, 2, 3, 4, 5); }, E_NOTIMPL},
        {"slot 68", [](CExtUnit& x) { return x.Reserved68(1, 2, 3, 4, 5); }, E_NOTIMPL},
        {"sector misaligned",
         [](CExtUnit& x) { return x.SPI_SF_EraseSector(0x10800, 0x1000); }, E_INVALIDARG},
        {"sector size 0", [](CExtUnit& x) { return x.SPI_SF_EraseSector(0, 0); }, E_INVALIDARG},
        // Chip-memory and OTP commands carry 16 address bits: a range past 64 KiB would wrap.
        {"ReadMem past 64 KiB",
         [&](CExtUnit& x) { return x.ReadMem(0xFFFF, 2, buf, nullptr, nullptr); }, E_INVALIDARG},
        {"WriteFlash past 64 KiB",
         [&](CExtUnit& x) { return x.WriteFlash(0x8000, 0x8001, buf, nullptr, nullptr); },
         E_INVALIDARG},
        {"WritePhy past 64 KiB",
         [&](CExtUnit& x) { return x.WritePhy(0xFFFF, 2, buf); }, E_INVALIDARG},
        {"OTPRead past 64 KiB",
         [&](CExtUnit& x) { return x.OTPRead(0xFFFF, 2, buf, nullptr, nullptr); }, E_INVALIDARG},
        {"fill-erase past 64 KiB",
         [](CExtUnit& x) { return x.I2C_EEP16_Erase(0x10001); }, E_INVALIDARG},
        {"status length -8", [&](CExtUnit& x) { return x.GetDevStatus(0, buf, -8); }, E_INVALIDARG},
        // Commands whose length word and data phase are 16 bits wide.
        {"OTPRead 64 KiB",
         [&](CExtUnit& x) { return x.OTPRead(0, 0x10000, buf, nullptr, nullptr); }, E_INVALIDARG},
        {"I2CSuperWrite 64 KiB",
         [&](CExtUnit& x) { return x.I2CSuperWrite(0, 0x10000, buf); }, E_INVALIDARG},
        {"ReadMem 0", [&](CExtUnit& x) { return x.ReadMem(0, 0, buf, nullptr, nullptr); }, S_OK},
    };
    // The record is never cleared inside this loop. Because nothing may be sent, a case that did
    // send would fail here and in every later case as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(Xu()), c.result);
        EXPECT_TRUE(Usb().transfers.empty());
    }
}

TEST_F(ExtUnitTest, RegisterReadKeepsItsWidth) {
    // The chip's source answers the register read with bytes 34 12.
    chip_.source = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    WORD value = 0;
    EXPECT_EQ(Xu().I2CRead(2, 0x10, &value), S_OK);
    // At width 2 the two bytes form a little-endian word.
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(Xu().I2CRead(1, 0x10, &value), S_OK);
    // At width 1 only the low byte is taken, and the value is overwritten rather than merged with
    // the earlier 0x1234.
    EXPECT_EQ(value, 0x34);
}

// DevQualify succeeds only when the chip answers with its signature. A stalled transfer also
// yields false rather than an error.
TEST_F(ExtUnitTest, DevQualifyWantsTheSignature) {
    EXPECT_TRUE(Xu().DevQualify());
    chip_.signature = false;
    EXPECT_FALSE(Xu().DevQualify());
    chip_.fault = [](size_t, const Transfer&) { return Answer::stall; };
    EXPECT_FALSE(Xu().DevQualify());
}

// ---- Failures ----

TEST_F(ExtUnitTest, AFailedChunkIsReadBackAndCleared) {
    // 24 bytes in chunks of 8; chunk k stalls after k chunks went through.
    for (const bool write : {false, true}) {
        // Transfers are counted from 1: the command is 1, and chunks 0 to 2 are transfers 2 to 4.
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << (write ? "write" : "read") << " chunk " << k);
            Clear();
            // A fresh chip per pass; the fault lambda captures failing by reference, which stays
            // valid for this pass only.
            chip_ = XuChip();
            // A different error status per k proves that the status reported afterwards came from
            // this pass's read-back.
            chip_.errorStatus = static_cast<BYTE>(VCMD_STS_ERR_OUTRANGE + k);
            const size_t failing = 2 + k;  // the command is transfer 1
            chip_.fault = [&](size_t n, const Transfer&) {
                return n == failing ? Answer::stall : Answer::ok;
            };
            Bytes data = Pattern(24);
            Progress progress;
            const HRESULT hr =
                write ? Xu().WriteMem(0x100, 24, data.data(), Progress::Record, &progress)
                      : Xu().ReadMem(0x100, 24, data.data(), Progress::Record, &progress);
            EXPECT_EQ(hr, kStalled);
            // Progress covers only chunks that finished: k=2 reports 16 bytes.
            EXPECT_EQ(progress.Total(), 8 * k);  // the bytes done before the failure
            const auto texts = Texts();
            // For k=1 (failing 3) the record is command, chunk, stalled chunk, status read, clear:
            // 5 texts. The read-back sits at index failing and the clear after it.
            ASSERT_EQ(texts.size(), failing + 2);
            EXPECT_EQ(texts[failing], kStatusRead);
            EXPECT_EQ(texts[failing + 1], kClear);
            EXPECT_EQ(Xu().GetLastDevStatus(), chip_.errorStatus);

            // The chip is clean again: the next operation works.
            chip_.fault = nullptr;
            Clear();
            EXPECT_EQ(Xu().ReadMem(0x100, 24, data.data(), nullptr, nullptr), S_OK);
            // A clean read is one command plus three chunks of 8.
            EXPECT_EQ(Usb().transfers.size(), 4u);
        }
    }
}

// Every failure path of a 24-byte read: what goes out last and what device status is kept.
TEST_F(ExtUnitTest, EveryFailedStepEndsTheSameWay) {
    const struct {
        const char* name;
        std::function<Answer(size_t, const Transfer&)> fault;
        HRESULT result;
        Wire tail;      // the last transfers
        BYTE status;    // the last device status afterwards
    } cases[] = {
        {"command stalls",
         [](size_t n, const Transfer&) { return n == 1 ? Answer::stall : Answer::ok; },
         kStalled, {Cmd("00 C2 00 01 18 00 00 00"), kStatusRead, kClear}, VCMD_STS_ERR_LEN},
        // A device that has gone is left alone.
        {"command disconnects",
         [](size_t n, const Transfer&) { return n == 1 ? Answer::disconnect : Answer::ok; },
         kGone, {Cmd("00 C2 00 01 18 00 00 00")}, 0xFF},
        {"chunk disconnects",
         [](size_t n, const Transfer&) { return n == 3 ? Answer::disconnect : Answer::ok; },
         kGone, {Cmd("00 C2 00 01 18 00 00 00"), In(), In()}, 0xFF},
        // The read-back fails too: the clear goes out all the same.
        {"read-back fails",
         [](size_t n, const Transfer&) { return n == 2 || n == 3 ? Answer::stall : Answer::ok; },
         kStalled, {In(), kStatusRead, kClear}, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new unit and template reset per case keep one case's last status from showing in the
        // next.
        ExtUnit_ResetCmdTemplates();
        xu_ = std::make_unique<CExtUnit>(&context_, kUnit);
        chip_ = XuChip();
        chip_.fault = c.fault;
        Clear();
        Bytes read(24);
        EXPECT_EQ(Xu().ReadMem(0x100, 24, read.data(), nullptr, nullptr), c.result);
        const auto texts = Texts();
        ASSERT_GE(texts.size(), c.tail.size());
        // Only the tail is compared, since the number of transfers before the failure differs per
        // case.
        EXPECT_EQ(Wire(texts.end() - c.tail.size(), texts.end()), c.tail);
        EXPECT_EQ(Xu().GetLastDevStatus(), c.status);
    }
}

// The done count is written only when a data phase fails; a successful GetData leaves 0x5555 in
// place.
TEST_F(ExtUnitTest, ADataPhaseReportsTheBytesDoneOnlyOnFailure) {
    DWORD done = 0x5555;
    Bytes buf(40);
    EXPECT_EQ(Xu().GetData(buf.data(), 40, &done), S_OK);
    EXPECT_EQ(done, 0x5555u);
    // The chunk at offset 16 fails; so does the last partial chunk of 20 bytes.
    const struct {
        size_t failing;
        WORD len;
        DWORD done;
    } cases[] = {{3, 40, 16}, {3, 20, 16}, {1, 5, 0}};
    for (const auto& c : cases) {
        chip_ = XuChip();
        size_t n = 0;
        // The lambda counts calls in its own counter instead of using the index the fake passes.
        chip_.fault = [&](size_t, const Transfer&) {
            return ++n == c.failing ? Answer::stall : Answer::ok;
        };
        // done is not reset between cases, so each expected value must come from the failing call.
        EXPECT_EQ(Xu().SetData(buf.data(), c.len, &done), kStalled);
        EXPECT_EQ(done, c.done);
    }
}

// ---- Data-control size ----

TEST_F(ExtUnitTest, DataControlSizeIsAskedForAndTaken) {
    // Builds a fault that stalls only the transfer with the given 1-based count.
    const auto stallAt = [](size_t failing) {
        return [failing](size_t n, const Transfer&) {
            return n == failing ? Answer::stall : Answer::ok;
        };
    };
    const struct {
        const char* name;
        WORD asked;
        // -1 makes the chip echo the asked size back as its GET_LEN answer.
        int reply;  // the chip's GET_LEN answer; -1: what was asked
        std::function<Answer(size_t, const Transfer&)> fault;
        BOOL result;
        // *size is always rewritten to the size in use afterwards: asking 0 leaves 8 in it, and
        // asking 512 against a chip offering 64 leaves 64 with FALSE returned.
        WORD sizeAfter;  // *size and the size in use afterwards
        Wire wire;
    } cases[] = {
        {"taken",
         64, -1, nullptr, TRUE, 64, {Cmd("00 16 00 00 40 00 00 00"), "A1 85 0B00 0602 0002 <"}},
        {"chip offers less", 512, 64, nullptr, FALSE, 64,
         {Cmd("00 16 00 00 00 02 00 00"), "A1 85 0B00 0602 0002 <"}},
        {"already in use", 8, -1, nullptr, TRUE, 8, {}},
        // Sizes the scratch buffer cannot carry, asked for or reported, never come into use.
        {"ask 0", 0, -1, nullptr, FALSE, 8, {}},
        {"ask 1025", 1025, -1, nullptr, FALSE, 8, {}},
        {"chip reports 0", 64, 0, nullptr, FALSE, 8,
         {Cmd("00 16 00 00 40 00 00 00"), "A1 85 0B00 0602 0002 <"}},
        {"chip reports 2048", 64, 2048, nullptr, FALSE, 8,
         {Cmd("00 16 00 00 40 00 00 00"), "A1 85 0B00 0602 0002 <"}},
        {"command stalls", 64, -1, stallAt(1), FALSE, 8,
         {Cmd("00 16 00 00 40 00 00 00"), kStatusRead, kClear}},
        {"length stalls", 64, -1, stallAt(2), FALSE, 8,
         {Cmd("00 16 00 00 40 00 00 00"), "A1 85 0B00 0602 0002 <", kStatusRead, kClear}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new unit per case, so every case starts at size 8.
        xu_ = std::make_unique<CExtUnit>(&context_, kUnit);
        chip_ = XuChip();
        chip_.lengthReply = c.reply;
        chip_.fault = c.fault;
        Clear();
        WORD size = c.asked;
        EXPECT_EQ(Xu().ChangeDataControlSize(&size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(Xu().DataControlSize(), c.sizeAfter);
        // The stall cases end with the status read and clear like any other failed step, and the
        // size stays 8.
        EXPECT_EQ(Texts(), c.wire);
    }
}

}  // namespace

// The vendor-request transport on the wire: the setup packet of every operation, the pieces of
// the long ones with their callbacks, the erase checks and the completion poll, and how failed
// requests become results. A recording device stands under the proxy driver client.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/machine_span.h"
#include "vendorcmd/VendorRequestV2.h"
#include "vendorcmd/fake_usb.h"

namespace {

using namespace vcmdtest;

// The result VendorCmd_ResultFromError gives for error 31, as the last test checks; the stall
// cases expect it whenever the recording device answers Answer::stall.
constexpr HRESULT kStalled = static_cast<HRESULT>(0x8007001F);
// The result for error 1167, which the tests expect wherever the recording device answers
// Answer::disconnect.
constexpr HRESULT kGone = static_cast<HRESULT>(0x8007048F);

// Each test gets a fresh recording device from FakeUsbFixture, and Clear() empties the record
// again between cases inside one test.
class VendorRequestTest : public FakeUsbFixture {
protected:
    CVendorRequestV2& Vr() { return vr_; }

    // The base fixture is built first, so context_ already exists when its address is taken here;
    // every call in these tests goes through this one object.
    CVendorRequestV2 vr_{&context_};
};

// Each case makes one call and compares its recorded wire text: request type (C0 vendor in, 40
// vendor out), request code, wValue, wIndex and wLength, then < for data in, or > followed by the
// bytes sent. Example: ReadMem(0x12345, 16) puts 0x2345 in wIndex, the 1 of bits 16-19 in wValue's
// high byte (0100) and 0x10 in wLength.
TEST_F(VendorRequestTest, EveryOperationsSetupPacket) {
    BYTE buf[16] = {0};
    WORD word = 0;
    BYTE len = 5;
    const BYTE three[3] = {0x11, 0x22, 0x33};
    // buf, word and len are captured by reference, so reads land in them, and VendorRead70 takes
    // its wLength, 5, from len.
    const struct {
        const char* name;
        std::function<HRESULT(CVendorRequestV2&)> call;
        std::vector<std::string> wire;
    } cases[] = {
        // The memory encoding: address bits 0-15 in wIndex, bits 16-19 in wValue's high byte.
        {"ReadMem",
         [&](CVendorRequestV2& v) { return v.ReadMem(0x12345, 16, buf, nullptr, nullptr); },
         {"C0 25 0100 2345 0010 <"}},
        {"ReadIMem",
         [&](CVendorRequestV2& v) { return v.ReadIMem(0xFABCD, 3, buf, nullptr, nullptr); },
         {"C0 23 0F00 ABCD 0003 <"}},
        {"ReadCode",
         [&](CVendorRequestV2& v) { return v.ReadCode(0x1ABCD, 3, buf, nullptr, nullptr); },
         {"C0 26 0100 ABCD 0003 <"}},
        {"WriteMem",
         [&](CVendorRequestV2& v) { return v.WriteMem(0x2FF92, 3, three, nullptr, nullptr); },
         {"40 24 0200 FF92 0003 > 11 22 33"}},
        {"NorFlash_Read",
         [&](CVendorRequestV2& v) { return v.NorFlash_Read(0x30010, 2, buf, nullptr, nullptr); },
         {"C0 2B 0300 0010 0002 <"}},
        {"WriteFlash",
         [&](CVendorRequestV2& v) { return v.WriteFlash(0x40000, 3, three, nullptr, nullptr); },
         {"40 2A 0400 0000 0003 > 11 22 33"}},
        // The flash-address encoding: bits 16-23 in wValue's high byte, the mode in its low byte.
        {"SPI_SF_Read",
         [&](CVendorRequestV2& v) {
             // 0x123456 with mode 0x0B: bits 16-23 (0x12) and the mode share wValue as 120B, and
             // the low 16 bits, 0x3456, go in wIndex.
             return v.SPI_SF_Read(0x123456, 16, buf, 0x0B, nullptr, nullptr);
         },
         {"C0 2E 120B 3456 0010 <"}},
        {"SPI_SF_Write",
         [&](CVendorRequestV2& v) { return v.SPI_SF_Write(0xAB0001, 3, three, nullptr, nullptr); },
         {"40 2F AB00 0001 0003 > 11 22 33"}},
        {"I2C_EEP8_Read",
         [&](CVendorRequestV2& v) { return v.I2C_EEP8_Read(0x80, 4, buf, nullptr, nullptr); },
         {"C0 35 0000 0080 0004 <"}},
        {"I2C_EEP8_Write",
         [&](CVendorRequestV2& v) { return v.I2C_EEP8_Write(0x10, 3, three, nullptr, nullptr); },
         {"40 36 0000 0010 0003 > 11 22 33"}},
        {"I2C_EEP16_Read",
         [&](CVendorRequestV2& v) { return v.I2C_EEP16_Read(0xFFF0, 4, buf, nullptr, nullptr); },
         {"C0 37 0000 FFF0 0004 <"}},
        {"I2C_EEP16_Write",
         [&](CVendorRequestV2& v) { return v.I2C_EEP16_Write(0x1234, 3, three, nullptr, nullptr); },
         {"40 38 0000 1234 0003 > 11 22 33"}},
        // The mode travels in wValue's low byte with a write only.
        {"I2C_EEP_Read",
         [&](CVendorRequestV2& v) { return v.I2C_EEP_Read(0x20, 2, buf, 3, nullptr, nullptr); },
         {"C0 39 0000 0020 0002 <"}},
        {"I2C_EEP_Write",
         [&](CVendorRequestV2& v) { return v.I2C_EEP_Write(0x20, 3, three, 2, nullptr, nullptr); },
         {"40 3A 0002 0020 0003 > 11 22 33"}},
        // Tags: one byte 0xA5 at address 1 through the write slot.
        {"I2C_EEP8_WriteTag", [](CVendorRequestV2& v) { return v.I2C_EEP8_WriteTag(); },
         {"40 36 0000 0001 0001 > A5"}},
        {"I2C_EEP16_WriteTag", [](CVendorRequestV2& v) { return v.I2C_EEP16_WriteTag(); },
         {"40 38 0000 0001 0001 > A5"}},
        {"I2C_EEP_WriteTag", [](CVendorRequestV2& v) { return v.I2C_EEP_WriteTag(); },
         {"40 3A 0003 0001 0001 > A5"}},
        // Single requests in the memory encoding.
        {"ReadPhy", [&](CVendorRequestV2& v) { return v.ReadPhy(0x1C010, 2, buf); },
         {"C0 27 0100 C010 0002 <"}},
        {"WritePhy", [&](CVendorRequestV2& v) { return v.WritePhy(0x10, 3, three); },
         {"40 28 0000 0010 0003 > 11 22 33"}},
        {"I2CGenRead", [&](CVendorRequestV2& v) { return v.I2CGenRead(0x50, 3, buf); },
         {"C0 3D 0000 0050 0003 <"}},
        {"I2CGenWrite", [&](CVendorRequestV2& v) { return v.I2CGenWrite(0x51, 3, three); },
         {"40 3E 0000 0051 0003 > 11 22 33"}},
        {"I2CRandomRead", [&](CVendorRequestV2& v) { return v.I2CRandomRead(0xA0, 2, buf); },
         {"C0 59 0000 00A0 0002 <"}},
        {"I2CRandomWrite", [&](CVendorRequestV2& v) { return v.I2CRandomWrite(0xA1, 3, three); },
         {"40 58 0000 00A1 0003 > 11 22 33"}},
        // Registers: reg bits 16-19 in wValue's high byte, 2 bytes low first.
        {"I2CRead", [&](CVendorRequestV2& v) { return v.I2CRead(2, 0x51234, &word); },
         {"C0 50 0500 1234 0002 <"}},
        {"I2CWrite 16-bit", [](CVendorRequestV2& v) { return v.I2CWrite(2, 0x30010, 0x12345); },
         {"40 51 0300 0010 0002 > 45 23"}},
        {"I2CWrite 8-bit", [](CVendorRequestV2& v) { return v.I2CWrite(1, 0x20, 0x1FF); },
         {"40 51 0000 0020 0002 > FF 00"}},
        // Plain requests.
        {"GetDevStatus", [&](CVendorRequestV2& v) { return v.GetDevStatus(0x102, buf, 8); },
         {"C0 07 0002 0000 0008 <"}},
        {"ResetToUpdateFW", [](CVendorRequestV2& v) { return v.ResetToUpdateFW(3); },
         {"40 20 0003 0000 0000"}},
        {"ResetToUpdateFW2", [](CVendorRequestV2& v) { return v.ResetToUpdateFW2(1); },
         {"40 21 0001 0000 0000"}},
        {"ResetToRom",
         [](CVendorRequestV2& v) { return v.ResetToRom(); }, {"40 22 0000 0000 0000"}},
        {"EraseFlash",
         [](CVendorRequestV2& v) { return v.EraseFlash(); }, {"40 29 0000 0000 0000"}},
        {"NorFlash_WriteTag", [](CVendorRequestV2& v) { return v.NorFlash_WriteTag(); },
         {"40 2C 0000 0000 0000"}},
        {"SPI_SF_ReadID", [&](CVendorRequestV2& v) { return v.SPI_SF_ReadID(buf); },
         {"C0 2D 0000 0000 0008 <"}},
        {"SPI_SF_ReadSr", [&](CVendorRequestV2& v) { return v.SPI_SF_ReadSr(buf); },
         {"C0 30 0000 0000 0001 <"}},
        {"SPI_SF_WriteSr", [](CVendorRequestV2& v) { return v.SPI_SF_WriteSr(0x9C); },
         {"40 31 0000 0000 0001 > 9C"}},
        {"SPI_SF_EraseChip", [](CVendorRequestV2& v) { return v.SPI_SF_EraseChip(5000); },
         {"40 32 0000 0000 0000"}},
        {"SPI_SF_EraseSector",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseSector(0x12000, 0x1000); },
         {"40 33 0100 2000 0000"}},
        {"SPI_SF_EraseBlock",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseBlock(0x30000, 0x10000, FALSE); },
         {"40 35 0300 0000 0000"}},
        {"SPI_SF_WriteTag", [](CVendorRequestV2& v) { return v.SPI_SF_WriteTag(); },
         {"40 34 0000 0000 0000"}},
        {"VendorWrite70", [](CVendorRequestV2& v) { return v.VendorWrite70(0x1234); },
         {"40 70 0005 0000 0000"}},
        {"VendorRead70", [&](CVendorRequestV2& v) { return v.VendorRead70(2, buf, &len); },
         {"C0 70 0002 0000 0005 <"}},
        {"VendorRead06", [&](CVendorRequestV2& v) { return v.VendorRead06(buf); },
         {"C0 06 0000 0000 0001 <"}},
        {"VendorWrite10", [](CVendorRequestV2& v) { return v.VendorWrite10(7); },
         {"40 10 0007 0000 0000"}},
    };
    // In the I2CWrite cases only the value's low 16 bits go out, low byte first: 0x12345 becomes
    // 45 23, and at width 1 0x1FF becomes FF 00, still two bytes. GetDevStatus(0x102) shows that
    // only the low byte of the block number reaches wValue.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the record, so Texts() holds only this case's transfers.
        Clear();
        EXPECT_EQ(c.call(Vr()), S_OK);
        EXPECT_EQ(Texts(), c.wire);
        // Besides the packet, every transfer must use the vendor-device function and a 5000 ms
        // time-out; SPI_SF_EraseChip takes its time-out from the caller, which is 5000 here.
        for (const auto& t : Usb().transfers) {
            EXPECT_EQ(t.function, PROXY_URB_FUNCTION_VENDOR_DEVICE);
            EXPECT_EQ(t.timeoutMs, 5000u);
        }
    }
}

// ReadMem over 0, 1, 4096, 4097 and 0x2001 bytes. Each piece holds at most 4096 bytes, starts
// where the last one ended, and reports its own length to the callback. Example: 4097 bytes at
// 0x100 go as 4096 bytes at 0x100 and 1 byte at 0x1100. A length of 0 sends nothing and makes no
// callback.
TEST_F(VendorRequestTest, LongOperationsGoInPiecesOf4096) {
    const struct {
        DWORD addr, len;
        std::vector<std::string> wire;
        std::vector<DWORD> callbacks;
    } cases[] = {
        {0x100, 0, {}, {}},
        {0x100, 1, {"C0 25 0000 0100 0001 <"}, {1}},
        {0x100, 4096, {"C0 25 0000 0100 1000 <"}, {4096}},
        {0x100, 4097, {"C0 25 0000 0100 1000 <", "C0 25 0000 1100 0001 <"}, {4096, 1}},
        // Across 64 KiB the address bits 16-19 move to wValue; the length bits never do.
        {0xF000, 0x2001,
         {"C0 25 0000 F000 1000 <", "C0 25 0100 0000 1000 <", "C0 25 0100 1000 0001 <"},
         {4096, 4096, 1}},
    };
    // For 0x2001 bytes at 0xF000 the pieces start at 0xF000, 0x10000 and 0x11000, so the second
    // and third carry 1 in wValue's high byte while wLength reads 1000, 1000, 0001.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        Clear();
        // The device content for this case. served walks through it, so the read only matches if
        // the pieces arrive in address order.
        const Bytes device = Pattern(c.len);
        size_t served = 0;
        // Each answer hands out the next t.length bytes of the pattern, so the piece lengths must
        // add up to c.len and be copied into the buffer in order.
        Usb().answer = [&](const Transfer& t, BYTE* data, DWORD&) {
            std::copy(device.begin() + served, device.begin() + served + t.length, data);
            served += t.length;
            return Answer::ok;
        };
        // One byte more than asked for, filled with 0xEE, to show that the read writes nothing
        // past len.
        Bytes read(c.len + 1, 0xEE);
        Progress progress;
        // The piece lengths the callback records in progress must match c.callbacks, one entry per
        // transfer.
        EXPECT_EQ(Vr().ReadMem(c.addr, c.len, read.data(), Progress::Record, &progress), S_OK);
        EXPECT_EQ(Texts(), c.wire);
        EXPECT_EQ(progress.pieces, c.callbacks);
        EXPECT_EQ(Bytes(read.begin(), read.begin() + c.len), device);
        EXPECT_EQ(read[c.len], 0xEE);
    }
}

// 9000 bytes at 0x1FF000 in the flash encoding go as pieces at 0x1FF000, 0x200000 and 0x201000, of
// 4096, 4096 and 9000 - 8192 = 808 (0x328) bytes. A write carries no mode, so wValue's low byte
// stays 00.
TEST_F(VendorRequestTest, WritePiecesCarryTheirOwnBytes) {
    const Bytes data = Pattern(9000, 3);
    Progress progress;
    EXPECT_EQ(Vr().SPI_SF_Write(0x1FF000, 9000, data.data(), Progress::Record, &progress), S_OK);
    EXPECT_EQ(Setups(), (std::vector<std::string>{"40 2F 1F00 F000 1000", "40 2F 2000 0000 1000",
                                                  "40 2F 2000 1000 0328"}));
    Bytes sent;
    // Joining the data of every piece must give back the source bytes exactly, so no piece resends
    // or skips anything.
    for (const auto& t : Usb().transfers) sent.insert(sent.end(), t.out.begin(), t.out.end());
    EXPECT_EQ(sent, data);
    EXPECT_EQ(progress.pieces, (std::vector<DWORD>{4096, 4096, 808}));

    // The mode of a flash read goes with every piece.
    Clear();
    Bytes read(4097);
    // 4097 bytes need two pieces, and both carry the mode 0x3B in wValue's low byte, not just the
    // first.
    EXPECT_EQ(Vr().SPI_SF_Read(0, 4097, read.data(), 0x3B, nullptr, nullptr), S_OK);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"C0 2E 003B 0000 1000 <", "C0 2E 003B 1000 0001 <"}));
}

// Whichever way the third of five pieces fails, the call returns that failure's result and sends
// no fourth piece. The callback is left with only the two pieces that succeeded.
TEST_F(VendorRequestTest, AFailedPieceEndsTheOperation) {
    // The third piece fails; the two before it stay done and were reported.
    const struct {
        Answer how;
        HRESULT result;
    } cases[] = {{Answer::stall, kStalled}, {Answer::disconnect, kGone}};
    for (const auto& c : cases) {
        Clear();
        Usb().answer = [&](const Transfer&, BYTE*, DWORD&) {
            // The expectation of 3 transfers with two reported pieces shows the transfer is
            // already recorded when answer runs, so a size of 3 means the third transfer is being
            // answered.
            return Usb().transfers.size() == 3 ? c.how : Answer::ok;
        };
        Bytes read(5 * 4096);
        Progress progress;
        EXPECT_EQ(Vr().I2C_EEP16_Read(0, 5 * 4096, read.data(), Progress::Record, &progress),
                  c.result);
        EXPECT_EQ(Usb().transfers.size(), 3u);
        EXPECT_EQ(progress.pieces, (std::vector<DWORD>{4096, 4096}));
    }
}

// Status comes in 8-byte blocks, one request per block with the block number in wValue. A length
// that is not a multiple of 8 still asks for a whole last block but copies only the bytes it
// needs.
TEST_F(VendorRequestTest, StatusBlocksEightBytesEach) {
    // 20 bytes from block 3: blocks 3, 4 and 5, of which 4 bytes of block 5 are kept.
    Usb().answer = [](const Transfer& t, BYTE* data, DWORD&) {
        // Each byte tells where it came from: the block number in the high nibble and the index
        // within the block in the low one, so byte 7 of block 4 is 0x47.
        for (DWORD i = 0; i < t.length; ++i) data[i] = static_cast<BYTE>(t.value << 4 | i);
        return Answer::ok;
    };
    Bytes status(24, 0xEE);
    EXPECT_EQ(Vr().GetDevStatus(3, status.data(), 20), S_OK);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"C0 07 0003 0000 0008 <", "C0 07 0004 0000 0008 <",
                                                 "C0 07 0005 0000 0008 <"}));
    EXPECT_EQ(status[0], 0x30);
    // status[15] is byte 7 of the second block fetched (block 4), and status[19] is byte 3 of
    // block 5, the last byte kept.
    EXPECT_EQ(status[15], 0x47);
    EXPECT_EQ(status[19], 0x53);
    // The other four bytes of block 5 must not reach the buffer, so status[20] keeps its 0xEE.
    EXPECT_EQ(status[20], 0xEE);

    // A failing block ends the read.
    Clear();
    Usb().answer = [&](const Transfer&, BYTE*, DWORD&) {
        return Usb().transfers.size() == 2 ? Answer::stall : Answer::ok;
    };
    // 24 bytes from block 0 need three blocks. The second one fails, so its result is returned and
    // the third is never asked for.
    EXPECT_EQ(Vr().GetDevStatus(0, status.data(), 24), kStalled);
    EXPECT_EQ(Usb().transfers.size(), 2u);
}

// Each case must return its result without any transfer. Nothing clears the record between cases,
// so a case that sent something would also show up at every later check.
TEST_F(VendorRequestTest, RefusedCallsSendNothing) {
    BYTE buf[8] = {0};
    const struct {
        const char* name;
        std::function<HRESULT(CVendorRequestV2&)> call;
        HRESULT result;
    } cases[] = {
        {"I2CRead_SlaveAddr",
         [&](CVendorRequestV2& v) { return v.I2CRead_SlaveAddr(0xA0, 1, buf); }, E_NOTIMPL},
        {"I2CWrite_SlaveAddr",
         [&](CVendorRequestV2& v) { return v.I2CWrite_SlaveAddr(0xA0, 1, buf); }, E_NOTIMPL},
        {"slot 39", [](CVendorRequestV2& v) { return v.Reserved39(1, 2, 3); }, E_NOTIMPL},
        {"slot 40", [](CVendorRequestV2& v) { return v.Reserved40(1, 2, 3); }, E_NOTIMPL},
        {"slot 41", [](CVendorRequestV2& v) { return v.Reserved41(1); }, E_NOTIMPL},
        {"slot 48", [](CVendorRequestV2& v) { return v.Reserved48(1); }, E_NOTIMPL},
        {"I2CSuperRead",
         [&](CVendorRequestV2& v) { return v.I2CSuperRead(0xA0, 1, buf); }, E_NOTIMPL},
        {"I2CSuperWrite",
         [&](CVendorRequestV2& v) { return v.I2CSuperWrite(0xA0, 1, buf); }, E_NOTIMPL},
        {"I2CLongRead",
         [&](CVendorRequestV2& v) { return v.I2CLongRead(0xA0, 0, 1, buf, nullptr, nullptr); },
         E_NOTIMPL},
        {"I2CLongWrite",
         [&](CVendorRequestV2& v) { return v.I2CLongWrite(0xA0, 0, 0, 1, buf, nullptr, nullptr); },
         E_NOTIMPL},
        {"OTPWrite",
         [&](CVendorRequestV2& v) { return v.OTPWrite(0, 1, 8, buf, nullptr, nullptr); },
         E_NOTIMPL},
        {"OTPRead",
         [&](CVendorRequestV2& v) { return v.OTPRead(0, 1, buf, nullptr, nullptr); }, E_NOTIMPL},
        {"OTPBlankCheck",
         [&](CVendorRequestV2& v) { return v.OTPBlankCheck(0, 1, buf, nullptr, nullptr); },
         E_NOTIMPL},
        {"OTPAllBlankCheck",
         [&](CVendorRequestV2& v) { return v.OTPAllBlankCheck(0, 1, buf, nullptr, nullptr); },
         E_NOTIMPL},
        {"OTPPrgmFailAddr",
         [&](CVendorRequestV2& v) { return v.OTPPrgmFailAddr(8, buf); }, E_NOTIMPL},
        // Alignment is checked first; a size of 0 cannot be checked and is refused too.
        {"sector misaligned",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseSector(0x1800, 0x1000); }, E_INVALIDARG},
        {"sector size 0",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseSector(0, 0); }, E_INVALIDARG},
        {"block misaligned",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseBlock(0x1000, 0x10000, TRUE); },
         E_INVALIDARG},
        {"block size 0",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseBlock(0, 0, FALSE); }, E_INVALIDARG},
        // Addresses the encodings cannot carry would wrap round to low ones.
        {"ReadMem past 1 MiB",
         [&](CVendorRequestV2& v) { return v.ReadMem(0xFFFFF, 2, buf, nullptr, nullptr); },
         E_INVALIDARG},
        {"WriteFlash past 1 MiB",
         [&](CVendorRequestV2& v) { return v.WriteFlash(0xFF000, 0x1001, buf, nullptr, nullptr); },
         E_INVALIDARG},
        {"sector at 1 MiB",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseSector(0x100000, 0x1000); }, E_INVALIDARG},
        {"block at 1 MiB",
         [](CVendorRequestV2& v) { return v.SPI_SF_EraseBlock(0x100000, 0x10000, FALSE); },
         E_INVALIDARG},
        {"SPI_SF_Read past 16 MiB",
         [&](CVendorRequestV2& v) { return v.SPI_SF_Read(0xFFFFFF, 2, buf, 0, nullptr, nullptr); },
         E_INVALIDARG},
        // A negative status length, and single requests beyond one control transfer.
        {"status length -1",
         [&](CVendorRequestV2& v) { return v.GetDevStatus(0, buf, -1); }, E_INVALIDARG},
        {"ReadPhy 64 KiB",
         [&](CVendorRequestV2& v) { return v.ReadPhy(0, 0x10000, buf); }, E_INVALIDARG},
        {"I2CRandomWrite 64 KiB",
         [&](CVendorRequestV2& v) { return v.I2CRandomWrite(0xA0, 0x10000, buf); }, E_INVALIDARG},
        // Nothing to do.
        {"ReadMem 0",
         [&](CVendorRequestV2& v) { return v.ReadMem(0, 0, buf, nullptr, nullptr); }, S_OK},
        {"I2C_EEP8_Erase 0", [](CVendorRequestV2& v) { return v.I2C_EEP8_Erase(0); }, S_OK},
        {"status length 0", [&](CVendorRequestV2& v) { return v.GetDevStatus(0, buf, 0); }, S_OK},
    };
    // Range examples: ReadMem(0xFFFFF, 2) would touch 0x100000, which needs bit 20, beyond bits
    // 16-19 of the memory encoding. WriteFlash(0xFF000, 0x1001) also ends at 0x100000.
    // SPI_SF_Read(0xFFFFFF, 2) reaches 0x1000000, past bits 16-23. ReadPhy of 0x10000 bytes
    // exceeds the 0xFFFF that wLength can hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Misaligned erases: 0x1800 is not a multiple of the 0x1000 sector size, and 0x1000 is not
        // a multiple of the 0x10000 block size.
        EXPECT_EQ(c.call(Vr()), c.result);
        EXPECT_TRUE(Usb().transfers.empty());
    }
}

// 5000 bytes of 0xFF from address 0 go as 4096 bytes at 0 and 904 (0x388) bytes at 0x1000. The
// text shows no more than eight data bytes, so the last check compares the whole second piece.
TEST_F(VendorRequestTest, FillEraseWritesBlankBytesFromZero) {
    EXPECT_EQ(Vr().I2C_EEP8_Erase(5000), S_OK);
    ASSERT_EQ(Usb().transfers.size(), 2u);
    EXPECT_EQ(Usb().transfers[0].Text(), "40 36 0000 0000 1000 > FF FF FF FF FF FF FF FF");
    EXPECT_EQ(Usb().transfers[1].Text(), "40 36 0000 1000 0388 > FF FF FF FF FF FF FF FF");
    EXPECT_EQ(Usb().transfers[1].out, Bytes(904, 0xFF));

    Clear();
    // The 16-bit and mode forms use their own write requests, and the mode form puts 3 in wValue,
    // as its tag write does.
    EXPECT_EQ(Vr().I2C_EEP16_Erase(3), S_OK);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"40 38 0000 0000 0003 > FF FF FF"}));
    Clear();
    EXPECT_EQ(Vr().I2C_EEP_Erase(3), S_OK);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"40 3A 0003 0000 0003 > FF FF FF"}));
}

// The erase sends its start request once, then a one-byte poll (request 36, in) until a poll reads
// nonzero or 20 polls have been made. Example: busyRounds 2 reads 0, 0, 1, giving three polls and
// two 500 ms waits, 1000 ms in all. With 20, all twenty polls read 0, but only 19 waits happen
// because none follows the last poll.
TEST_F(VendorRequestTest, BlockEraseWaitsForTheChip) {
    // The poll answers 0 until round `busy`; each zero but the last costs 500 ms on the clock. A
    // block still busy at the twentieth poll is not erased: the erase times out then.
    constexpr HRESULT kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    const struct {
        int busyRounds;
        size_t polls;
        uint64_t waitedMs;
        HRESULT result;
    } cases[] = {{0, 1, 0, S_OK},
                 {2, 3, 1000, S_OK},
                 {19, 20, 9500, S_OK},
                 {20, 20, 9500, kTimedOut},
                 {100, 20, 9500, kTimedOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busyRounds);
        Clear();
        int polls = 0;
        Usb().answer = [&](const Transfer& t, BYTE* data, DWORD&) {
            // polls counts every poll answered, so the first busyRounds polls read 0 and every
            // later one reads 1.
            if (t.request == 0x36) data[0] = polls++ < c.busyRounds ? 0 : 1;
            return Answer::ok;
        };
        const testutil::MachineSpan span;
        EXPECT_EQ(Vr().SPI_SF_EraseBlock(0x20000, 0x10000, TRUE), c.result);
        // The waits advance the clock by their whole length; the host's own time adds to that.
        EXPECT_GE(span.ElapsedMs(), c.waitedMs);
        // The upper bound allows less than one extra 500 ms wait, so a single wait too many fails
        // the case.
        EXPECT_LT(span.WaitedMs(), c.waitedMs + 500);
        const auto texts = Texts();
        // One transfer for the start plus c.polls polls. The start goes to 0x20000, so its wValue
        // is 0200.
        ASSERT_EQ(texts.size(), 1 + c.polls);
        EXPECT_EQ(texts[0], "40 35 0200 0000 0000");
        EXPECT_EQ(texts[1], "C0 36 0000 0000 0001 <");
    }

    // A failed poll ends the wait with its error; a failed start sends no poll.
    Clear();
    Usb().answer = [](const Transfer& t, BYTE*, DWORD&) {
        return t.request == 0x36 ? Answer::disconnect : Answer::ok;
    };
    // The start succeeds and the first poll is answered with disconnect, giving two transfers;
    // that poll's result is returned with no further polling.
    EXPECT_EQ(Vr().SPI_SF_EraseBlock(0, 0x10000, TRUE), kGone);
    EXPECT_EQ(Usb().transfers.size(), 2u);
    Clear();
    Usb().answer = [](const Transfer&, BYTE*, DWORD&) { return Answer::stall; };
    // When the start itself stalls, its result comes back at once and no poll follows.
    EXPECT_EQ(Vr().SPI_SF_EraseBlock(0, 0x10000, TRUE), kStalled);
    EXPECT_EQ(Usb().transfers.size(), 1u);
}

// I2CRead builds its value low byte first. VendorRead70 reports through len the count the device
// actually moved. A failure sets len to 0 but leaves an I2CRead value untouched.
TEST_F(VendorRequestTest, RegisterWidthsAndTheRequest70Length) {
    Usb().answer = [](const Transfer& t, BYTE* data, DWORD& moved) {
        // 0x34 then 0x12 on the wire reads as 0x1234 at width 2.
        if (t.request == 0x50) data[0] = 0x34, data[1] = 0x12;
        // Only 3 of the 8 requested bytes are said to have moved.
        if (t.request == 0x70) moved = 3;
        return Answer::ok;
    };
    WORD value = 0;
    EXPECT_EQ(Vr().I2CRead(2, 0, &value), S_OK);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(Vr().I2CRead(1, 0, &value), S_OK);
    EXPECT_EQ(value, 0x34);  // width 1 drops the second byte

    BYTE buf[8];
    BYTE len = 8;
    EXPECT_EQ(Vr().VendorRead70(1, buf, &len), S_OK);
    EXPECT_EQ(len, 3);  // the bytes received
    Usb().answer = [](const Transfer&, BYTE*, DWORD&) { return Answer::stall; };
    len = 8;
    EXPECT_EQ(Vr().VendorRead70(1, buf, &len), kStalled);
    EXPECT_EQ(len, 0);
    value = 0x5555;
    EXPECT_EQ(Vr().I2CRead(2, 0, &value), kStalled);
    EXPECT_EQ(value, 0x5555);
}

// The chip erase takes its time-out from the caller: 120000 ms here, against the 5000 ms every
// request in the first test used.
TEST_F(VendorRequestTest, ChipEraseUsesTheCallersTimeOut) {
    EXPECT_EQ(Vr().SPI_SF_EraseChip(120000), S_OK);
    ASSERT_EQ(Usb().transfers.size(), 1u);
    EXPECT_EQ(Usb().transfers[0].timeoutMs, 120000u);
    EXPECT_EQ(Vr().SPI_SF_EraseChip(5000), S_OK);
}

// Win32 error codes become failure results of the form 0x8007xxxx built from their low 16 bits: 31
// gives 0x8007001F, and 0x12345 keeps only 0x2345. Unlike HRESULT_FROM_WIN32, a code of 0 maps to
// E_FAIL rather than to success.
TEST(VendorCmdResults, FailedTransfersMapToResults) {
    EXPECT_EQ(VendorCmd_ResultFromError(31), static_cast<HRESULT>(0x8007001F));
    EXPECT_EQ(VendorCmd_ResultFromError(1167), static_cast<HRESULT>(0x8007048F));
    EXPECT_EQ(VendorCmd_ResultFromError(0x12345), static_cast<HRESULT>(0x80072345));
    // A failure that left no code is still a failure.
    EXPECT_EQ(VendorCmd_ResultFromError(0), E_FAIL);
}

}  // namespace

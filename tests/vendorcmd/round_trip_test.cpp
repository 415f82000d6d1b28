// Round trips through both transports into every memory of the chip model: a pattern written
// from address 0 must land in the memory file byte for byte and read back the same, at lengths
// around the pieces of both transports. Lengths the memory cannot hold leave the pieces that fit
// written and fail at the first that does not; ranges a command cannot address are refused
// before anything is sent.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/VendorRequestV2.h"
#include "vendorcmd/chip_machine.h"
#include "vendorcmd/fake_usb.h"

namespace {

using namespace vcmdtest;
using sim::MemoryKind;

constexpr HRESULT kStalled = static_cast<HRESULT>(0x8007001F);
const DWORD kLengths[] = {0, 1, 8, 9, 4096, 4097, 0xFFFF, 0x10000, 0x18001};

using T = CVendorCmdCommon;
using Write = std::function<HRESULT(T&, DWORD, const BYTE*, Progress*)>;
using Read = std::function<HRESULT(T&, DWORD, BYTE*, Progress*)>;
constexpr VendorCmdProgressCallback kRecord = Progress::Record;

struct Route {
    MemoryKind kind;
    Write write;
    Read read;
};

const Route kRoutes[] = {
    {MemoryKind::spi,
     [](T& t, DWORD n, const BYTE* b, Progress* p) { return t.SPI_SF_Write(0, n, b, kRecord, p); },
     [](T& t, DWORD n, BYTE* b, Progress* p) { return t.SPI_SF_Read(0, n, b, 0, kRecord, p); }},
    {MemoryKind::nor,
     [](T& t, DWORD n, const BYTE* b, Progress* p) { return t.WriteFlash(0, n, b, kRecord, p); },
     [](T& t, DWORD n, BYTE* b, Progress* p) { return t.NorFlash_Read(0, n, b, kRecord, p); }},
    {MemoryKind::eeprom8,
     [](T& t, DWORD n, const BYTE* b, Progress* p) {
         return t.I2C_EEP8_Write(0, n, b, kRecord, p);
     },
     [](T& t, DWORD n, BYTE* b, Progress* p) { return t.I2C_EEP8_Read(0, n, b, kRecord, p); }},
    {MemoryKind::eeprom16,
     [](T& t, DWORD n, const BYTE* b, Progress* p) {
         return t.I2C_EEP16_Write(0, n, b, kRecord, p);
     },
     [](T& t, DWORD n, BYTE* b, Progress* p) { return t.I2C_EEP16_Read(0, n, b, kRecord, p); }},
    {MemoryKind::otp,
     [](T& t, DWORD n, const BYTE* b, Progress* p) { return t.OTPWrite(0, n, 8, b, kRecord, p); },
     [](T& t, DWORD n, BYTE* b, Progress* p) { return t.OTPRead(0, n, b, kRecord, p); }},
};

// What one transport does with a length: the pieces it sends, and what it refuses up front.
struct Expectation {
    HRESULT refused = S_OK;  // non-zero: returned at once, nothing written
    std::vector<DWORD> pieces;
    bool callbacks = true;
};

Expectation VendorRequestPlan(MemoryKind kind, DWORD len) {
    Expectation plan;
    if (kind == MemoryKind::otp) {
        plan.refused = E_NOTIMPL;
        return plan;
    }
    for (DWORD done = 0; done < len; done += VENDOR_REQUEST_PIECE) {
        plan.pieces.push_back(std::min<DWORD>(VENDOR_REQUEST_PIECE, len - done));
    }
    return plan;
}

Expectation ExtUnitPlan(MemoryKind kind, DWORD len) {
    Expectation plan;
    // NOR and OTP commands carry 16 address bits, OTP ones a 16-bit length and no pieces.
    if ((kind == MemoryKind::nor || kind == MemoryKind::otp) && len > 0x10000) {
        plan.refused = E_INVALIDARG;
        return plan;
    }
    if (kind == MemoryKind::otp) {
        if (len == 0x10000) plan.refused = E_INVALIDARG;
        if (len) plan.pieces.push_back(len);
        plan.callbacks = false;
        return plan;
    }
    DWORD rest = len;
    for (; rest >= 0x10000; rest -= EXT_UNIT_MEMORY_PIECE) {
        plan.pieces.push_back(EXT_UNIT_MEMORY_PIECE);
    }
    if (rest) plan.pieces.push_back(rest);
    return plan;
}

class RoundTripTest : public ChipMachineFixture {
protected:
    // Runs every length of every memory through the transport.
    void RunAll(CVendorCmdCommon& transport,
                const std::function<Expectation(MemoryKind, DWORD)>& plan) {
        for (const Route& route : kRoutes) {
            for (DWORD len : kLengths) {
                SCOPED_TRACE(testing::Message() << sim::MemoryKindName(route.kind) << " length "
                                                << len);
                RunOne(transport, route, len, plan(route.kind, len));
            }
        }
    }

    void RunOne(CVendorCmdCommon& transport, const Route& route, DWORD len,
                const Expectation& plan) {
        sim::Memory& memory = ChipMemory(route.kind);
        const BYTE blank = memory.Blank();
        memory.Fill(blank);
        const Bytes data = Pattern(len, static_cast<BYTE>(len * 13 + 5));

        // The bytes of the pieces that fit in the memory, up to the first that does not.
        DWORD fitting = 0;
        for (DWORD piece : plan.pieces) {
            if (fitting + piece > memory.Size()) break;
            fitting += piece;
        }
        const bool whole = plan.refused == S_OK && fitting == len;
        const HRESULT expected = plan.refused ? plan.refused : whole ? S_OK : kStalled;

        Progress wrote;
        EXPECT_EQ(route.write(transport, len, data.data(), &wrote), expected);
        Bytes file = MemoryFile(route.kind);
        ASSERT_EQ(file.size(), memory.Size());
        const DWORD written = plan.refused ? 0 : fitting;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + written, file.begin()));
        EXPECT_EQ(std::count(file.begin() + written, file.end(), blank),
                  static_cast<long>(file.size() - written));

        Progress read;
        Bytes back(len + 1, 0xEE);
        EXPECT_EQ(route.read(transport, len, back.data(), &read), expected);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + written, back.begin()));
        EXPECT_EQ(back[len], 0xEE);
        if (plan.callbacks) {
            EXPECT_EQ(wrote.Total(), written);
            EXPECT_EQ(read.Total(), written);
        } else {
            EXPECT_TRUE(wrote.pieces.empty() && read.pieces.empty());
        }
    }
};

TEST_F(RoundTripTest, VendorRequests) {
    CVendorRequestV2 transport(&context_);
    RunAll(transport, VendorRequestPlan);
}

TEST_F(RoundTripTest, ExtensionUnitAtDataControlSize8) {
    CExtUnit transport(&context_, kUnitId);
    RunAll(transport, ExtUnitPlan);
}

TEST_F(RoundTripTest, ExtensionUnitAtDataControlSize64) {
    CExtUnit transport(&context_, kUnitId);
    WORD size = 64;
    ASSERT_TRUE(transport.ChangeDataControlSize(&size));
    RunAll(transport, ExtUnitPlan);
}

}  // namespace

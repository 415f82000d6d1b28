// The chip's vendor device requests: one row per (bmRequestType, bRequest). Memory rows move bytes
// of an address space in the memory or flash encoding; the others have handlers of their own.
// Rows that the chip does not know stall, and so does every request the chip cannot carry out.
#include <algorithm>
#include <cstring>

#include "sim/chip_internal.h"
#include "sim/machine_error.h"
#include "sim/json_file.h"

namespace sim {
namespace chip {
namespace {

// How a request's setup packet carries the address of a memory row.
enum class Encoding {
    plain,
    memory,  // address bits 0-15 in wIndex, 16-19 in wValue bits 8-11; length bits 16-19 zero
    flash,   // address bits 0-15 in wIndex, 16-23 in wValue's high byte
    slave,   // memory encoding whose address is an I2C slave: its space starts at slave << 16
};

// One vendor request. The handler gets its own row, so the shared ReadRow and WriteRow take the
// encoding and space from it. Rows that leave space unset get xdata.
struct VendorRow {
    uint8_t requestType;
    uint8_t request;
    const char* operation;
    TransferResult (*handle)(Request&, const VendorRow&);
    Encoding encoding = Encoding::plain;
    Space space = Space::xdata;
    bool flash = false;  // a serial-flash command: waits while the flash is busy
};

// With wIndex 0x1234: memory with wValue 0x0300 gives 0x31234, and flash with wValue 0x1200 gives
// 0x121234. Slave takes only wIndex's low byte, so 0x0050 gives 0x500000 and the offset is always
// 0. Plain gives 0.
uint32_t AddressOf(const SetupPacket& setup, Encoding encoding) {
    switch (encoding) {
    case Encoding::memory:
        return setup.wIndex | (static_cast<uint32_t>(setup.wValue >> 8) & 0xF) << 16;
    case Encoding::flash:
        return setup.wIndex | static_cast<uint32_t>(setup.wValue >> 8) << 16;
    case Encoding::slave:
        return (setup.wIndex & 0xFFu) << 16;
    case Encoding::plain:
        break;
    }
    return 0;
}

// The memory encoding carries length bits 16-19, which no data stage can move.
bool LengthFits(const SetupPacket& setup, Encoding encoding) {
    // Every encoding but flash stalls when wValue bits 12-15 are set, plain included (the
    // chip-erase row). Flash uses the whole high byte for the address.
    return encoding == Encoding::flash || (setup.wValue & 0xF000) == 0;
}

// Any outcome other than ok stalls. The moved count is 0 unless given.
TransferResult Finish(Outcome outcome, uint32_t moved = 0) {
    return outcome == Outcome::ok ? Ok(moved) : Stall();
}

// The order is length bits, address, whole-range check, then the copy, so a stalled read moves
// nothing. wLength is both the range length and the bytes answered.
TransferResult ReadRow(Request& request, const VendorRow& row) {
    const SetupPacket& setup = request.setup;
    if (!LengthFits(setup, row.encoding)) return Stall();
    const uint32_t address = AddressOf(setup, row.encoding);
    const Outcome outcome = CheckSpace(request, row.space, address, setup.wLength);
    if (outcome != Outcome::ok) return Stall();
    ReadSpace(request, row.space, address, setup.wLength, request.data);
    return Ok(setup.wLength);
}

// Reports wLength moved even where WriteSpace drops the bytes (the code space, a protected
// EEPROM).
TransferResult WriteRow(Request& request, const VendorRow& row) {
    const SetupPacket& setup = request.setup;
    if (!LengthFits(setup, row.encoding)) return Stall();
    const uint32_t address = AddressOf(setup, row.encoding);
    const Outcome outcome = CheckWriteSpace(request, row.space, address, setup.wLength);
    if (outcome != Outcome::ok) return Stall();
    WriteSpace(request, row.space, address, setup.wLength, request.data);
    return Ok(setup.wLength);
}

// Copies bytes into the data stage, as many as it holds.
TransferResult Answer(Request& request, const uint8_t* bytes, uint32_t size) {
    // Never more than the data stage asks for, nor more than given. wLength 0 copies nothing and
    // still succeeds.
    const uint32_t moved = std::min<uint32_t>(request.setup.wLength, size);
    if (moved) std::memcpy(request.data, bytes, moved);
    return Ok(moved);
}

TransferResult Read06(Request& request, const VendorRow&) {
    // ModeByte gives 0 for firmware, 1 for update code and 2 for ROM code.
    const uint8_t mode = ModeByte(request.state);
    return Answer(request, &mode, 1);
}

TransferResult GetDevStatus(Request& request, const VendorRow&) {
    // wValue's low byte picks an 8-byte block of the status area. For example, block 3 is bytes
    // 24-31 (the signature) and block 128 is bytes 1024-1031.
    const uint32_t offset = (request.setup.wValue & 0xFFu) * 8;
    const std::vector<uint8_t> area = StatusArea(request);
    return Answer(request, &area[offset], 8);
}

TransferResult Write10(Request& request, const VendorRow&) {
    // Only kept in the state; nothing here reads it back.
    request.SetValue("vendor10", request.setup.wValue);
    return Ok();
}

// The mode comes from the row; wValue is the argument recorded with the reset in the last-reset
// value.
template <uint16_t Mode>
TransferResult ResetTo(Request& request, const VendorRow&) {
    Reset(request, Mode, request.setup.wValue);
    return Ok();
}

// Request 0x01: a reset with the mode in wIndex.
TransferResult Request01(Request& request, const VendorRow&) {
    const uint16_t mode = request.setup.wIndex;
    // Only modes 7, 8 and 9 reset; any other stalls with the chip untouched.
    if (mode < 7 || mode > 9) return Stall();
    Reset(request, mode, request.setup.wValue);
    return Ok();
}

// Stalls whenever the NOR erase does not succeed.
TransferResult EraseNor(Request& request, const VendorRow&) {
    return Finish(NorEraseChip(request));
}

// One handler per memory kind, chosen by the row.
template <MemoryKind Kind>
TransferResult WriteTag(Request& request, const VendorRow&) {
    return Finish(FlashWriteTag(request, Kind));
}

TransferResult ReadId(Request& request, const VendorRow&) {
    uint8_t id[8];
    // A failed ID read stalls rather than answering stale bytes.
    if (FlashReadId(request, id) != Outcome::ok) return Stall();
    return Answer(request, id, sizeof id);
}

TransferResult ReadSr(Request& request, const VendorRow&) {
    uint8_t status = 0;
    if (FlashReadStatus(request, status) != Outcome::ok) return Stall();
    return Answer(request, &status, 1);
}

TransferResult WriteSr(Request& request, const VendorRow&) {
    // Only the first data byte is written, but the whole data stage counts as moved.
    if (request.setup.wLength < 1) return Stall();
    return Finish(FlashWriteStatus(request, request.data[0]), request.setup.wLength);
}

template <FlashErase Kind>
TransferResult Erase(Request& request, const VendorRow& row) {
    // The chip erase row is plain, so its address is 0. The sector and block rows take theirs from
    // the memory encoding.
    if (!LengthFits(request.setup, row.encoding)) return Stall();
    return Finish(FlashEraseCommand(request, Kind, AddressOf(request.setup, row.encoding)));
}

TransferResult Poll(Request& request, const VendorRow&) {
    uint8_t done = 0;
    // Answers one byte, set by FlashPoll.
    if (FlashPoll(request, done) != Outcome::ok) return Stall();
    return Answer(request, &done, 1);
}

// Request 0x70: a job the firmware runs (40/70 with its number), and its report (C0/70). Report 6
// gives the state of the firmware's signature check (1 busy, 2 passed, 4 failed): the device key
// signature_states lists the answers of the reads since the last 40/70, the last one repeating
// (default: passed at once); a wrong_signature fault answers failed.
constexpr char kSignatureStatesKey[] = "signature_states";
constexpr char kSignaturePollsValue[] = "signature_polls";
constexpr uint16_t kSignatureStateReport = 6;
constexpr uint8_t kSignaturePassed = 2;
constexpr uint8_t kSignatureFailed = 4;

// Counts every read since the last 40/70, fault or not. For example, with states [1, 1, 2] the
// reads answer 1, 1, 2, 2, ...; the index stops at the last entry.
uint8_t NextSignatureState(Request& request) {
    const int64_t polls = request.Value(kSignaturePollsValue, 0);
    request.SetValue(kSignaturePollsValue, polls + 1);
    if (request.FaultIs(FaultKind::wrong_signature)) return kSignatureFailed;
    const std::vector<uint8_t> states = SignatureStates(request.config);
    if (states.empty()) return kSignaturePassed;
    return states[std::min<size_t>(static_cast<size_t>(polls), states.size() - 1)];
}

// Restarting the poll count makes the next report-6 read begin the states list again.
TransferResult Write70(Request& request, const VendorRow&) {
    request.SetValue("job70", request.setup.wValue);
    request.SetValue("job70_count", request.Value("job70_count", 0) + 1);
    request.SetValue(kSignaturePollsValue, 0);
    return Ok();
}

TransferResult Read70(Request& request, const VendorRow&) {
    // The report is wLength zero bytes. It starts with the signature state for report 6 (else
    // wValue's low byte echoed), then the low bytes of the last job number and of the job count,
    // cut to fit.
    std::vector<uint8_t> report(request.setup.wLength, 0);
    const uint8_t first = request.setup.wValue == kSignatureStateReport
                              ? NextSignatureState(request)
                              : static_cast<uint8_t>(request.setup.wValue);
    const uint8_t head[3] = {first, static_cast<uint8_t>(request.Value("job70", 0)),
                             static_cast<uint8_t>(request.Value("job70_count", 0))};
    std::copy(head, head + std::min<size_t>(sizeof head, report.size()), report.begin());
    return Answer(request, report.data(), static_cast<uint32_t>(report.size()));
}

// FindRow takes the first match on both bytes. 0x35 and 0x36 each appear twice, told apart by
// bmRequestType (0x40 host-to-device, 0xC0 device-to-host).
const VendorRow kVendorRows[] = {
    {0xC0, 0x06, "VendorRead06", Read06},
    {0xC0, 0x07, "GetDevStatus", GetDevStatus},
    {0x40, 0x01, "Request01", Request01},
    {0x40, 0x10, "VendorWrite10", Write10},
    {0x40, 0x20, "ResetToUpdateFW", ResetTo<7>},
    {0x40, 0x21, "ResetToUpdateFW2", ResetTo<8>},
    {0x40, 0x22, "ResetToRom", ResetTo<9>},
    {0xC0, 0x23, "ReadIMem", ReadRow, Encoding::memory, Space::imem},
    {0x40, 0x24, "WriteMem", WriteRow, Encoding::memory, Space::xdata},
    {0xC0, 0x25, "ReadMem", ReadRow, Encoding::memory, Space::xdata},
    {0xC0, 0x26, "ReadCode", ReadRow, Encoding::memory, Space::code, true},
    {0xC0, 0x27, "ReadPhy", ReadRow, Encoding::memory, Space::phy},
    {0x40, 0x28, "WritePhy", WriteRow, Encoding::memory, Space::phy},
    {0x40, 0x29, "EraseFlash", EraseNor},
    {0x40, 0x2A, "WriteFlash", WriteRow, Encoding::memory, Space::nor},
    {0xC0, 0x2B, "NorFlash_Read", ReadRow, Encoding::memory, Space::nor},
    {0x40, 0x2C, "NorFlash_WriteTag", WriteTag<MemoryKind::nor>},
    {0xC0, 0x2D, "SPI_SF_ReadID", ReadId, Encoding::plain, Space::spi, true},
    {0xC0, 0x2E, "SPI_SF_Read", ReadRow, Encoding::flash, Space::spi, true},
    {0x40, 0x2F, "SPI_SF_Write", WriteRow, Encoding::flash, Space::spi, true},
    {0xC0, 0x30, "SPI_SF_ReadSr", ReadSr},
    {0x40, 0x31, "SPI_SF_WriteSr", WriteSr, Encoding::plain, Space::spi, true},
    {0x40, 0x32, "SPI_SF_EraseChip", Erase<FlashErase::chip>, Encoding::plain, Space::spi, true},
    {0x40, 0x33, "SPI_SF_EraseSector", Erase<FlashErase::sector>, Encoding::memory, Space::spi,
     true},
    {0x40, 0x34, "SPI_SF_WriteTag", WriteTag<MemoryKind::spi>, Encoding::plain, Space::spi, true},
    {0x40, 0x35, "SPI_SF_EraseBlock", Erase<FlashErase::block>, Encoding::memory, Space::spi,
     true},
    {0xC0, 0x35, "I2C_EEP8_Read", ReadRow, Encoding::memory, Space::eeprom8},
    {0xC0, 0x36, "SPI_SF_EraseBlockPoll", Poll},
    {0x40, 0x36, "I2C_EEP8_Write", WriteRow, Encoding::memory, Space::eeprom8},
    {0xC0, 0x37, "I2C_EEP16_Read", ReadRow, Encoding::memory, Space::eeprom16},
    {0x40, 0x38, "I2C_EEP16_Write", WriteRow, Encoding::memory, Space::eeprom16},
    {0xC0, 0x39, "I2C_EEP_Read", ReadRow, Encoding::memory, Space::eeprom},
    {0x40, 0x3A, "I2C_EEP_Write", WriteRow, Encoding::memory, Space::eeprom},
    {0xC0, 0x3D, "I2CGenRead", ReadRow, Encoding::slave, Space::i2c},
    {0x40, 0x3E, "I2CGenWrite", WriteRow, Encoding::slave, Space::i2c},
    {0xC0, 0x50, "I2CRead", ReadRow, Encoding::memory, Space::i2c_register},
    {0x40, 0x51, "I2CWrite", WriteRow, Encoding::memory, Space::i2c_register},
    {0x40, 0x58, "I2CRandomWrite", WriteRow, Encoding::slave, Space::i2c},
    {0xC0, 0x59, "I2CRandomRead", ReadRow, Encoding::slave, Space::i2c},
    {0xC0, 0x70, "VendorRead70", Read70},
    {0x40, 0x70, "VendorWrite70", Write70},
};

// A linear search; a request matching no row gives nullptr, which both callers handle.
const VendorRow* FindRow(const SetupPacket& setup) {
    for (const VendorRow& row : kVendorRows) {
        if (row.requestType == setup.bmRequestType && row.request == setup.bRequest) return &row;
    }
    return nullptr;
}

}  // namespace

// USB type bits 5-6 equal to 2 mark a vendor request, whatever the direction or recipient.
bool IsVendorRequest(const SetupPacket& setup) { return (setup.bmRequestType & 0x60) == 0x40; }

// Describes a request without running it. Unknown requests get only the generic name, and a memory
// row's length is at least 1. GetDevStatus, though plain, names its 8-byte block.
Target VendorTarget(const SetupPacket& setup) {
    Target target;
    const VendorRow* row = FindRow(setup);
    target.operation = row ? row->operation : "VendorRequest";
    if (!row) return target;
    target.waitsForFlash = row->flash;
    if (row->encoding != Encoding::plain) {
        target.address = AddressOf(setup, row->encoding);
        target.length = std::max<uint32_t>(setup.wLength, 1);
    } else if (row->handle == GetDevStatus) {
        target.address = (setup.wValue & 0xFFu) * 8;
        target.length = 8;
    }
    return target;
}

TransferResult HandleVendor(Request& request) {
    const VendorRow* row = FindRow(request.setup);
    // Unknown requests stall here before any state changes.
    if (!row) return Stall();
    return row->handle(request, *row);
}

// Each state must fit a byte; a missing key gives an empty list, which NextSignatureState answers
// as passed at once.
std::vector<uint8_t> SignatureStates(const DeviceConfig& config, const std::string& where) {
    if (!config.extra.contains(kSignatureStatesKey)) return {};
    const std::vector<uint64_t> list =
        JsonUnsignedList(config.extra[kSignatureStatesKey], where + "." + kSignatureStatesKey,
                         0xFF, "states (1 busy, 2 passed, 4 failed)");
    return std::vector<uint8_t>(list.begin(), list.end());
}

}  // namespace chip
}  // namespace sim

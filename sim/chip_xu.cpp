// The chip's extension unit, a state machine. A command is an 8-byte block (target, opcode, three
// little-endian words) sent with SET_CUR on selector 10; its data phase moves with GET_CUR/SET_CUR
// on selector 11 in chunks of 1 to data-control size bytes (the last chunk of a read is padded
// with zeros, bytes of a write past the phase are ignored); GET_CUR on selector 10 reads the
// device status. An error latches its VCMD_STS code and stalls every request but the status read
// until the clear block FF 00 00 00 00 00 00 00. Commands are rows of a table.
#include <algorithm>
#include <cstring>

#include "sim/chip_internal.h"

namespace sim {
namespace chip {
namespace {

constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kCommandSelector = 10;
constexpr uint8_t kDataSelector = 11;
// GetDevStatus reads the status area in 8-byte blocks, and its w1 picks one, so BeginStatusArea
// accepts only a w1 below this count.
constexpr uint32_t kStatusBlocks = kStatusAreaSize / 8;
// The I2C rows pass this as their limit, so BeginSpace turns down a w2 above 64 with kStsErrLen
// before it checks the range.
constexpr uint32_t kI2cBufferSize = 64;  // the chip's buffer for one I2C transfer

// VCMD_STS codes.
constexpr uint8_t kStsCmd = 0;
// Only kStsCmd, kStsDataIn, kStsDataOut and kStsRetNoErr are normal states (see IsLatchedError);
// Fail latches any other code until the clear block arrives.
constexpr uint8_t kStsDataIn = 1;
constexpr uint8_t kStsDataOut = 2;
constexpr uint8_t kStsErrDir = 3;
constexpr uint8_t kStsNotFinish = 4;
constexpr uint8_t kStsErrLen = 5;
constexpr uint8_t kStsErrOutRange = 7;
constexpr uint8_t kStsUnknownCmd = 8;
constexpr uint8_t kStsHwErr = 9;
// Every begin function returns this on success, and the unit holds it once a command has finished.
constexpr uint8_t kStsRetNoErr = 254;

// The numbers match XuState::phase, which stores this value cast to uint8_t.
enum class Phase { none = 0, in = 1, out = 2 };

// The 8-byte command block, decoded; the data phase rebuilds it from the saved state.
struct Block {
    uint8_t target = 0;
    uint8_t opcode = 0;
    uint16_t w1 = 0;
    uint16_t w2 = 0;
    uint16_t w3 = 0;
};

// The caller must supply 8 bytes. For example, 00 C2 00 10 20 00 00 00 gives target 0, opcode
// 0xC2, w1 0x1000, w2 0x20 and w3 0.
Block ParseBlock(const uint8_t* b) {
    return {b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
            static_cast<uint16_t>(b[4] | b[5] << 8), static_cast<uint16_t>(b[6] | b[7] << 8)};
}

// A data request carries only data, so the target, opcode and words come back from XuState; the
// address of the next chunk is worked out from these.
Block StoredBlock(const XuState& xu) {
    Block block;
    block.target = static_cast<uint8_t>(xu.command >> 8);
    block.opcode = static_cast<uint8_t>(xu.command);
    block.w1 = xu.w1;
    block.w2 = xu.w2;
    block.w3 = xu.w3;
    return block;
}

// How a command's words name its address.
enum class Addressing {
    none,
    w1,        // w1
    wide,      // w3 << 16 | w1
    slave,     // (w1 & 0xFF) << 16: the I2C space of the slave
    register_,  // (w3 & 0xFF) << 16 | w1: the slave w3's register w1
};

// How long its data phase is.
enum class Length { none, w2, w3, fixed };

// Declared ahead because the function-pointer types below name XuCommand.
struct XuCommand;
using Begin = uint8_t (*)(Request&, const XuCommand&, const Block&, uint32_t& length);
using Read = void (*)(Request&, const XuCommand&, const Block&, uint32_t pos, uint8_t* out,
                      uint32_t n);
using Write = void (*)(Request&, const XuCommand&, const Block&, uint32_t pos, const uint8_t* in,
                       uint32_t n);

// One command: begin checks the block and gives the length of its data phase (or does the whole
// work of a command without data); read and write move n bytes of the data phase at pos.
struct XuCommand {
    uint8_t target;
    uint8_t opcode;
    // The name that XuTarget reports for this command.
    const char* operation;
    // Phase::none rows do all their work inside begin; Command opens a data phase only for in or
    // out rows whose length is above zero.
    Phase phase;
    Begin begin;
    Read read = nullptr;
    Write write = nullptr;
    // Used only by the space read and write functions and by BeginSpace.
    Space space = Space::xdata;
    Addressing addressing = Addressing::none;
    Length length = Length::none;
    uint32_t fixedLength = 0;  // Length::fixed; also the most a w2 length may be (0: no limit)
    bool flash = false;        // a serial-flash command: waits while the flash is busy
};

// For example, wide with w3 0x0001 and w1 0x2000 gives 0x12000; register_ with w3 0x50 and w1 0x10
// gives 0x500010; none gives 0.
uint32_t AddressOf(const XuCommand& command, const Block& block) {
    switch (command.addressing) {
    case Addressing::w1: return block.w1;
    case Addressing::wide: return static_cast<uint32_t>(block.w3) << 16 | block.w1;
    case Addressing::slave: return static_cast<uint32_t>(block.w1 & 0xFF) << 16;
    case Addressing::register_: return static_cast<uint32_t>(block.w3 & 0xFF) << 16 | block.w1;
    case Addressing::none: break;
    }
    return 0;
}

// Length::none gives 0, which leaves a command without a data phase.
uint32_t LengthOf(const XuCommand& command, const Block& block) {
    switch (command.length) {
    case Length::w2: return block.w2;
    case Length::w3: return block.w3;
    case Length::fixed: return command.fixedLength;
    case Length::none: break;
    }
    return 0;
}

// Maps a memory outcome to a VCMD_STS code; only ok gives kStsRetNoErr, and any value not listed
// falls back to kStsHwErr.
uint8_t StatusOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::ok: return kStsRetNoErr;
    case Outcome::out_of_range: return kStsErrOutRange;
    case Outcome::no_memory: return kStsHwErr;
    case Outcome::refused: return kStsHwErr;
    case Outcome::bad_length: return kStsErrLen;
    }
    return kStsHwErr;
}

// Commands that move bytes of an address space.
uint8_t BeginSpace(Request& request, const XuCommand& command, const Block& block,
                   uint32_t& length) {
    // The limit test applies only to w2 lengths with a nonzero fixedLength; for example,
    // I2CGenRead with w2 100 fails on length even when the range is valid.
    length = LengthOf(command, block);
    if (command.length == Length::w2 && command.fixedLength && length > command.fixedLength) {
        return kStsErrLen;
    }
    // An out phase is checked as writable and an in phase as readable; the whole span is checked
    // before any byte moves.
    const uint32_t address = AddressOf(command, block);
    return StatusOf(command.phase == Phase::out
                        ? CheckWriteSpace(request, command.space, address, length)
                        : CheckSpace(request, command.space, address, length));
}

// Each chunk starts at the base address plus pos; for example, ReadMem at w1 0x1000 reads its
// second 8-byte chunk from 0x1008.
void ReadSpaceBytes(Request& request, const XuCommand& command, const Block& block, uint32_t pos,
                    uint8_t* out, uint32_t n) {
    ReadSpace(request, command.space, AddressOf(command, block) + pos, n, out);
}

void WriteSpaceBytes(Request& request, const XuCommand& command, const Block& block, uint32_t pos,
                     const uint8_t* in, uint32_t n) {
    WriteSpace(request, command.space, AddressOf(command, block) + pos, n, in);
}

// No checks: the reply length is the row's constant.
uint8_t BeginFixed(Request&, const XuCommand& command, const Block&, uint32_t& length) {
    length = command.fixedLength;
    return kStsRetNoErr;
}

void ReadSignature(Request& request, const XuCommand&, const Block&, uint32_t pos, uint8_t* out,
                   uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = kSignature[pos + i];
    // Only the chunk that covers offset 6 of the signature is changed; for example, pos 4 and n 4
    // put 'X' at out[2].
    if (request.FaultIs(FaultKind::wrong_signature) && pos <= 6 && pos + n > 6) out[6 - pos] = 'X';
}

uint8_t BeginStatusArea(Request&, const XuCommand&, const Block& block, uint32_t& length) {
    // w1 equal to the block count or above is out of range, and the length is always one 8-byte
    // block.
    if (block.w1 >= kStatusBlocks) return kStsErrOutRange;
    length = 8;
    return kStsRetNoErr;
}

void ReadStatusArea(Request& request, const XuCommand&, const Block& block, uint32_t pos,
                    uint8_t* out, uint32_t n) {
    // The area is built again for each chunk, and block w1 starts at byte w1 * 8.
    const std::vector<uint8_t> area = StatusArea(request);
    std::memcpy(out, &area[block.w1 * 8u + pos], n);
}

template <uint16_t Mode>
uint8_t BeginReset(Request& request, const XuCommand&, const Block& block, uint32_t& length) {
    // The reset happens inside begin; mode 9 passes 0, and modes 7 and 8 pass the low byte of w1.
    Reset(request, Mode, Mode == 9 ? 0 : block.w1 & 0xFF);
    length = 0;
    return kStsRetNoErr;
}

uint8_t BeginDataSize(Request& request, const XuCommand&, const Block& block, uint32_t& length) {
    // A size of zero is refused; a larger size is cut to the USB maximum, so w2 512 with a maximum
    // of 64 gives 64. Later data chunks and GET_LEN on the data selector use the new size.
    if (block.w2 == 0) return kStsErrLen;
    request.xu.dataSize = std::min<uint16_t>(block.w2, request.usb.maxDataSize);
    length = 0;
    return kStsRetNoErr;
}

// The whole chip erase runs inside begin, and its outcome becomes the command's status.
uint8_t BeginNorErase(Request& request, const XuCommand&, const Block&, uint32_t& length) {
    length = 0;
    return StatusOf(NorEraseChip(request));
}

template <MemoryKind Kind>
uint8_t BeginTag(Request& request, const XuCommand&, const Block&, uint32_t& length) {
    length = 0;
    return StatusOf(FlashWriteTag(request, Kind));
}

template <FlashErase Kind>
uint8_t BeginErase(Request& request, const XuCommand& command, const Block& block,
                   uint32_t& length) {
    length = 0;
    return StatusOf(FlashEraseCommand(request, Kind, AddressOf(command, block)));
}

// Serial-flash commands with a fixed reply or argument need the flash.
uint8_t BeginFlashFixed(Request& request, const XuCommand& command, const Block&,
                        uint32_t& length) {
    // Fails with a hardware error when the configuration has no SPI flash; the reply length is the
    // row's constant.
    if (!request.config.FindMemory(MemoryKind::spi)) return kStsHwErr;
    length = command.fixedLength;
    return kStsRetNoErr;
}

void ReadFlashId(Request& request, const XuCommand&, const Block&, uint32_t pos, uint8_t* out,
                 uint32_t n) {
    // The 8-byte ID buffer starts zeroed, and each chunk copies from it at pos; the fixed length
    // of 8 keeps pos + n inside it.
    uint8_t id[8] = {};
    FlashReadId(request, id);
    std::memcpy(out, id + pos, n);
}

void ReadFlashStatus(Request& request, const XuCommand&, const Block&, uint32_t, uint8_t* out,
                     uint32_t n) {
    // The reply is the one status-register byte.
    if (n) out[0] = FlashStatusRegister(request);
}

void WriteFlashStatus(Request& request, const XuCommand&, const Block&, uint32_t,
                      const uint8_t* in, uint32_t n) {
    // Only the first byte of the data phase is written to the status register.
    if (n) FlashWriteStatus(request, in[0]);
}

uint8_t BeginOtpProgram(Request& request, const XuCommand& command, const Block& block,
                        uint32_t& length) {
    // The length is w2 with no limit test; w3 also goes to OtpBeginProgram, whose outcome decides
    // the status.
    length = block.w2;
    return StatusOf(OtpBeginProgram(request, AddressOf(command, block), length, block.w3));
}

void ReadOtpBlank(Request& request, const XuCommand& command, const Block& block, uint32_t pos,
                  uint8_t* out, uint32_t n) {
    // Each chunk is checked at the base address plus pos, the same way ReadSpaceBytes reads.
    OtpBlankCheck(request, AddressOf(command, block) + pos, n, out);
}

void ReadOtpAllBlank(Request& request, const XuCommand& command, const Block& block,
                     uint32_t pos, uint8_t* out, uint32_t n) {
    // The base address, the whole length w3, pos and n all go through, so the check can place this
    // chunk within the full span.
    OtpAllBlankCheck(request, AddressOf(command, block), block.w3, pos, n, out);
}

uint8_t BeginOtpFixed(Request& request, const XuCommand& command, const Block&,
                      uint32_t& length) {
    // Fails with a hardware error when the configuration has no OTP memory.
    if (!request.config.FindMemory(MemoryKind::otp)) return kStsHwErr;
    length = command.fixedLength;
    return kStsRetNoErr;
}

void ReadOtpFailReply(Request& request, const XuCommand&, const Block&, uint32_t pos,
                      uint8_t* out, uint32_t n) {
    // The reply is built again for each chunk; its fixed length kOtpFailReplySize keeps pos + n
    // inside it.
    const std::vector<uint8_t> reply = OtpFailReply(request.state);
    std::memcpy(out, &reply[pos], n);
}

// Rows of the table.
constexpr XuCommand SpaceIn(uint8_t target, uint8_t opcode, const char* operation, Space space,
                            Addressing addressing, uint32_t limit = 0, bool flash = false) {
    // The limit becomes fixedLength, which caps w2 in BeginSpace; 0 means no cap.
    return {target,     opcode,      operation, Phase::in, BeginSpace, ReadSpaceBytes, nullptr,
            space,      addressing,  Length::w2, limit,    flash};
}
constexpr XuCommand SpaceOut(uint8_t target, uint8_t opcode, const char* operation, Space space,
                             Addressing addressing, uint32_t limit = 0, bool flash = false) {
    return {target,     opcode,     operation, Phase::out, BeginSpace, nullptr, WriteSpaceBytes,
            space,      addressing, Length::w2, limit,     flash};
}
// A row without a data phase: begin does the work.
constexpr XuCommand NoData(uint8_t target, uint8_t opcode, const char* operation, Begin begin,
                           Addressing addressing = Addressing::none, bool flash = false) {
    return {target, opcode, operation, Phase::none, begin, nullptr, nullptr, Space::xdata,
            addressing, Length::none, 0, flash};
}
// A read of a constant length, given as fixedLength.
constexpr XuCommand FixedIn(uint8_t target, uint8_t opcode, const char* operation, Begin begin,
                            Read read, uint32_t length, bool flash = false) {
    return {target, opcode, operation, Phase::in, begin, read, nullptr, Space::xdata,
            Addressing::none, Length::fixed, length, flash};
}

// FindCommand takes the first row whose target and opcode both match, so the same opcode can mean
// different commands under targets 0x00 and 0x02 (0xC1 is ReadIMem under one and SPI_SF_ReadID
// under the other). Rows written out in full need a mix that the helpers don't build, such as an
// out phase with a fixed length.
const XuCommand kXuCommands[] = {
    FixedIn(0x00, 0xD0, "DevQualify", BeginFixed, ReadSignature, 8),
    FixedIn(0x00, 0xCD, "GetDevStatus", BeginStatusArea, ReadStatusArea, 8),
    SpaceIn(0x00, 0xC1, "ReadIMem", Space::imem, Addressing::w1),
    SpaceIn(0x00, 0xC2, "ReadMem", Space::xdata, Addressing::w1),
    SpaceOut(0x00, 0x82, "WriteMem", Space::xdata, Addressing::w1),
    SpaceIn(0x00, 0xC3, "ReadCode", Space::code, Addressing::w1, 0, true),
    SpaceIn(0x00, 0xCC, "ReadPhy", Space::phy, Addressing::w1),
    SpaceOut(0x00, 0x8C, "WritePhy", Space::phy, Addressing::w1),
    NoData(0x00, 0x04, "EraseFlash", BeginNorErase),
    SpaceIn(0x00, 0xC5, "NorFlash_Read", Space::nor, Addressing::w1),
    SpaceOut(0x00, 0x85, "WriteFlash", Space::nor, Addressing::w1),
    NoData(0x00, 0x06, "NorFlash_WriteTag", BeginTag<MemoryKind::nor>),
    NoData(0x00, 0x07, "ResetToUpdateFW", BeginReset<7>),
    NoData(0x00, 0x08, "ResetToUpdateFW2", BeginReset<8>),
    NoData(0x00, 0x09, "ResetToRom", BeginReset<9>),
    NoData(0x00, 0x16, "ChangeDataControlSize", BeginDataSize),
    SpaceIn(0x00, 0xEA, "I2CGenRead", Space::i2c, Addressing::slave, kI2cBufferSize),
    SpaceOut(0x00, 0xAA, "I2CGenWrite", Space::i2c, Addressing::slave, kI2cBufferSize),
    SpaceIn(0x00, 0xF1, "I2CRandomRead", Space::i2c, Addressing::slave, kI2cBufferSize),
    SpaceOut(0x00, 0xB1, "I2CRandomWrite", Space::i2c, Addressing::slave, kI2cBufferSize),
    SpaceIn(0x00, 0xF2, "I2CSuperRead", Space::i2c, Addressing::slave),
    SpaceOut(0x00, 0xB2, "I2CSuperWrite", Space::i2c, Addressing::slave),
    SpaceIn(0x00, 0xCA, "I2CRead", Space::i2c_register, Addressing::wide),
    SpaceOut(0x00, 0x8A, "I2CWrite", Space::i2c_register, Addressing::wide),
    SpaceIn(0x00, 0xF0, "I2CLongRead", Space::i2c, Addressing::register_, kI2cBufferSize),
    SpaceOut(0x00, 0xB0, "I2CLongWrite", Space::i2c, Addressing::register_, kI2cBufferSize),
    FixedIn(0x02, 0xC1, "SPI_SF_ReadID", BeginFlashFixed, ReadFlashId, 8, true),
    SpaceIn(0x02, 0xC2, "SPI_SF_Read", Space::spi, Addressing::wide, 0, true),
    SpaceOut(0x02, 0x82, "SPI_SF_Write", Space::spi, Addressing::wide, 0, true),
    FixedIn(0x02, 0xC3, "SPI_SF_ReadSr", BeginFlashFixed, ReadFlashStatus, 1),
    {0x02, 0x83, "SPI_SF_WriteSr", Phase::out, BeginFlashFixed, nullptr, WriteFlashStatus,
     Space::spi, Addressing::none, Length::fixed, 1, true},
    NoData(0x02, 0x04, "SPI_SF_EraseChip", BeginErase<FlashErase::chip>, Addressing::none, true),
    NoData(0x02, 0x05, "SPI_SF_EraseSector", BeginErase<FlashErase::sector>, Addressing::wide,
           true),
    NoData(0x02, 0x13, "SPI_SF_WriteTag", BeginTag<MemoryKind::spi>, Addressing::none, true),
    SpaceIn(0x02, 0xCB, "I2C_EEP8_Read", Space::eeprom8, Addressing::wide),
    SpaceOut(0x02, 0x8B, "I2C_EEP8_Write", Space::eeprom8, Addressing::wide),
    SpaceIn(0x02, 0xD1, "I2C_EEP16_Read", Space::eeprom16, Addressing::wide),
    SpaceOut(0x02, 0x91, "I2C_EEP16_Write", Space::eeprom16, Addressing::wide),
    SpaceIn(0x02, 0xD7, "OTPRead", Space::otp, Addressing::w1),
    SpaceIn(0x02, 0xD9, "OTPTestDec", Space::otp, Addressing::w1),
    {0x02, 0x97, "OTPWrite", Phase::out, BeginOtpProgram, nullptr, WriteSpaceBytes, Space::otp,
     Addressing::w1, Length::w2},
    {0x02, 0x9A, "OTPWriteST", Phase::out, BeginOtpProgram, nullptr, WriteSpaceBytes, Space::otp,
     Addressing::w1, Length::w2},
    {0x02, 0xD8, "OTPBlankCheck", Phase::in, BeginSpace, ReadOtpBlank, nullptr, Space::otp,
     Addressing::w1, Length::w2},
    {0x02, 0xDF, "OTPAllBlankCheck", Phase::in, BeginSpace, ReadOtpAllBlank, nullptr, Space::otp,
     Addressing::w1, Length::w3},
    FixedIn(0x02, 0xDC, "OTPPrgmFailAddr", BeginOtpFixed, ReadOtpFailReply, kOtpFailReplySize),
};

// A linear search of the table; null for a pair it doesn't hold.
const XuCommand* FindCommand(uint8_t target, uint8_t opcode) {
    for (const XuCommand& command : kXuCommands) {
        if (command.target == target && command.opcode == opcode) return &command;
    }
    return nullptr;
}

// The search can still return null, because Command records the pair even for an unknown opcode.
const XuCommand* CurrentCommand(const XuState& xu) {
    if (xu.command < 0) return nullptr;
    return FindCommand(static_cast<uint8_t>(xu.command >> 8), static_cast<uint8_t>(xu.command));
}

// Every code except the four normal states counts as latched.
bool IsLatchedError(uint8_t status) {
    return status != kStsCmd && status != kStsDataIn && status != kStsDataOut &&
           status != kStsRetNoErr;
}

// Reset rows are recognized by their begin function, so any new reset mode must be added here as
// well.
bool IsReset(const XuCommand& command) {
    return command.begin == BeginReset<7> || command.begin == BeginReset<8> ||
           command.begin == BeginReset<9>;
}

// Latching also ends any data phase, since XuLatchStatus clears phase.
TransferResult Fail(Request& request, uint8_t status) {
    XuLatchStatus(request, status);
    return Stall();
}

TransferResult Command(Request& request) {
    XuState& xu = request.xu;
    // A block of any other size latches kStsErrLen, and that includes a clear block sent with the
    // wrong length.
    if (request.setup.wLength != 8) return Fail(request, kStsErrLen);
    const Block block = ParseBlock(request.data);
    // Checked before the latched error so that it can end one; only the target byte is tested, and
    // xu.command stays as it was.
    if (block.target == 0xFF) {  // clear status: forget the command and the error
        xu.status = kStsCmd;
        xu.phase = 0;
        return Ok(8);
    }
    // While an error is latched, the request stalls without replacing the latched code.
    if (IsLatchedError(xu.status)) return Stall();
    // A command in the middle of another's data phase.
    if (xu.phase != 0) return Fail(request, kStsNotFinish);
    const XuCommand* command = FindCommand(block.target, block.opcode);
    // Recorded before the lookup and before begin, so the status read reports this opcode even
    // when the command is unknown or fails.
    xu.command = block.target << 8 | block.opcode;
    if (!command) return Fail(request, kStsUnknownCmd);
    uint32_t length = 0;
    // begin may already have done the whole command, as with erases and resets.
    const uint8_t status = command->begin(request, *command, block, length);
    if (status != kStsRetNoErr) return Fail(request, status);
    // Returns before the words, pos, length and status are stored.
    if (IsReset(*command)) return Ok(8);  // the chip left the bus and forgot the command
    xu.w1 = block.w1;
    xu.w2 = block.w2;
    xu.w3 = block.w3;
    xu.pos = 0;
    xu.length = length;
    // A data command whose length comes out as 0, such as ReadMem with w2 0, finishes at once with
    // kStsRetNoErr.
    const bool data = command->phase != Phase::none && length > 0;
    xu.phase = static_cast<uint8_t>(data ? command->phase : Phase::none);
    xu.status = !data                        ? kStsRetNoErr
                : command->phase == Phase::in ? kStsDataIn
                                              : kStsDataOut;
    return Ok(8);
}

TransferResult Data(Request& request, Phase phase) {
    XuState& xu = request.xu;
    // The order of the checks matters: a latched error stalls first, then a missing command or the
    // wrong direction gives kStsErrDir, then the chunk size is checked.
    if (IsLatchedError(xu.status)) return Stall();
    const XuCommand* command = CurrentCommand(xu);
    if (!command || xu.phase != static_cast<uint8_t>(phase)) return Fail(request, kStsErrDir);
    const uint32_t n = request.setup.wLength;
    // A chunk must be between 1 and the data-control size; the last chunk may still ask for more
    // than remains.
    if (n == 0 || n > xu.dataSize) return Fail(request, kStsErrLen);
    const Block block = StoredBlock(xu);
    const uint32_t pos = xu.pos;
    // For example, with a length of 20 and chunks of 8, the chunks start at pos 0, 8 and 16, and
    // the last one moves 4 bytes; a read pads the other 4 with zeros, and a write ignores them.
    const uint32_t useful = std::min(n, xu.length - pos);
    if (phase == Phase::in) {
        command->read(request, *command, block, pos, request.data, useful);
        std::memset(request.data + useful, 0, n - useful);
    } else {
        command->write(request, *command, block, pos, request.data, useful);
    }
    xu.pos = pos + useful;
    // The phase ends once pos reaches the length, so the next command is accepted.
    if (xu.pos >= xu.length) {
        xu.phase = 0;
        xu.status = kStsRetNoErr;
    }
    // The whole requested size is reported as moved, padding included.
    return Ok(n);
}

// This path never stalls, even with an error latched. Byte 0 is the status, byte 1 the low byte
// (opcode) of the last command, 0 when there is none; the rest are zero, and the reply is cut to
// wLength.
TransferResult ReadStatus(Request& request) {
    const XuState& xu = request.xu;
    uint8_t block[8] = {xu.status, static_cast<uint8_t>(xu.command < 0 ? 0 : xu.command)};
    const uint32_t moved = std::min<uint32_t>(request.setup.wLength, sizeof block);
    std::memcpy(request.data, block, moved);
    return Ok(moved);
}

TransferResult GetLength(Request& request, uint8_t selector) {
    // The command selector always reports 8; the data selector reports the current data-control
    // size, low byte first, so 64 gives 40 00.
    const uint16_t size = selector == kCommandSelector ? 8 : request.xu.dataSize;
    const uint8_t bytes[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    const uint32_t moved = std::min<uint32_t>(request.setup.wLength, 2);
    std::memcpy(request.data, bytes, moved);
    return Ok(moved);
}

}  // namespace

bool IsClassInterfaceRequest(const SetupPacket& setup) {
    // The direction bit is masked off, so both directions of a class request to an interface
    // match.
    return (setup.bmRequestType & 0x7F) == 0x21;
}

// Describes a request before it runs, reading the unit's state without changing it. On the command
// selector it decodes the block; on the data selector it uses the stored command, with the address
// moved on by pos. The length is at least 1, so a zero-length request still spans one byte.
Target XuTarget(const SetupPacket& setup, const uint8_t* data, const XuState& xu) {
    Target target;
    const uint8_t selector = static_cast<uint8_t>(setup.wValue >> 8);
    // Only a SET_CUR carrying a full 8-byte block is decoded.
    if (selector == kCommandSelector && setup.bRequest == kSetCur && setup.wLength == 8 && data) {
        const Block block = ParseBlock(data);
        const XuCommand* command = FindCommand(block.target, block.opcode);
        target.operation = block.target == 0xFF ? "ClearStatus"
                           : command            ? command->operation
                                                : "ExtUnitCommand";
        if (command && command->addressing != Addressing::none) {
            target.address = AddressOf(*command, block);
            target.length = std::max<uint32_t>(LengthOf(*command, block), 1);
        }
        target.waitsForFlash = command && command->flash;
    } else if (selector == kDataSelector && setup.bRequest != kGetLen) {
        const XuCommand* command = CurrentCommand(xu);
        target.operation = command ? command->operation : "ExtUnitData";
        if (command && command->addressing != Addressing::none) {
            // For example, ReadMem at w1 0x1000 with 16 bytes done gives 0x1010.
            target.address = AddressOf(*command, StoredBlock(xu)) + xu.pos;
            target.length = std::max<uint32_t>(setup.wLength, 1);
        }
        target.waitsForFlash = command && command->flash;
    } else if (selector == kCommandSelector && setup.bRequest == kGetCur) {
        target.operation = "GetCmdStatus";
    } else {
        target.operation = "ExtUnitRequest";
    }
    return target;
}

TransferResult HandleXu(Request& request) {
    const SetupPacket& setup = request.setup;
    const uint8_t selector = static_cast<uint8_t>(setup.wValue >> 8);
    const uint8_t unit = static_cast<uint8_t>(setup.wIndex >> 8);
    const uint8_t interfaceNumber = static_cast<uint8_t>(setup.wIndex);
    // wIndex carries the unit in its high byte and the interface in its low byte; the low byte of
    // wValue must be 0 because the selector sits in the high byte.
    if (unit != request.usb.unitId || interfaceNumber != request.usb.interfaceNumber ||
        (setup.wValue & 0xFF) != 0) {
        return Stall();
    }
    const bool in = setup.DeviceToHost();
    if (selector == kCommandSelector) {
        if (!in && setup.bRequest == kSetCur) return Command(request);
        if (in && setup.bRequest == kGetCur) return ReadStatus(request);
    } else if (selector == kDataSelector) {
        if (!in && setup.bRequest == kSetCur) return Data(request, Phase::out);
        if (in && setup.bRequest == kGetCur) return Data(request, Phase::in);
    }
    // GET_LEN is answered for both selectors in the device-to-host direction.
    if (in && setup.bRequest == kGetLen &&
        (selector == kCommandSelector || selector == kDataSelector)) {
        return GetLength(request, selector);
    }
    // Other requests stall without latching a status, so they leave the command state as it is.
    return Stall();
}

void XuLatchStatus(Request& request, uint8_t status) {
    request.xu.status = status;
    // Clearing phase ends any data phase in progress, so the next data request fails with a
    // direction error.
    request.xu.phase = 0;
}

// Back to the defaults: status 0, no command (-1) and a data-control size of 8.
void XuResetState(Request& request) { request.xu = XuState(); }

}  // namespace chip
}  // namespace sim

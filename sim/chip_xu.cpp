// The chip's extension unit. A command is an 8-byte block (target, opcode, three little-endian
// words) sent with SET_CUR on selector 10; its data moves with GET_CUR/SET_CUR on selector 11 in
// chunks of at most the data-control size (the last chunk of a read is padded with zeros, extra
// bytes of the last chunk of a write are ignored); GET_CUR on selector 10 reads the device status.
// An error latches its status code and stalls every request but the status read until the clear
// block FF 00 00 00 00 00 00 00. Commands are rows of a table.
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
constexpr uint32_t kXdataSize = 0x10000;
constexpr uint16_t kDefaultDataSize = 8;

// Device status codes.
constexpr uint8_t kStsCmd = 0;
constexpr uint8_t kStsDataIn = 1;
constexpr uint8_t kStsDataOut = 2;
constexpr uint8_t kStsErrDir = 3;
constexpr uint8_t kStsErrLen = 5;
constexpr uint8_t kStsErrOutRange = 7;
constexpr uint8_t kStsUnknownCmd = 8;
constexpr uint8_t kStsRetNoErr = 254;

// What the chip remembers of the command in progress (device-state values).
constexpr char kStatus[] = "xu_status";
constexpr char kCommand[] = "xu_command";  // target << 8 | opcode of the last command
constexpr char kW1[] = "xu_w1";
constexpr char kW2[] = "xu_w2";
constexpr char kW3[] = "xu_w3";
constexpr char kPhase[] = "xu_phase";  // 0 none, 1 data in, 2 data out
constexpr char kPos[] = "xu_pos";
constexpr char kLength[] = "xu_length";
constexpr char kDataSize[] = "xu_data_size";

enum class Phase { none = 0, in = 1, out = 2 };

struct Block {
    uint8_t target = 0;
    uint8_t opcode = 0;
    uint16_t w1 = 0;
    uint16_t w2 = 0;
    uint16_t w3 = 0;
};

Block ParseBlock(const uint8_t* b) {
    return {b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
            static_cast<uint16_t>(b[4] | b[5] << 8), static_cast<uint16_t>(b[6] | b[7] << 8)};
}

Block StoredBlock(const DeviceState& state) {
    const int64_t command = state.Value(kCommand, -1);
    Block block;
    block.target = static_cast<uint8_t>(command >> 8);
    block.opcode = static_cast<uint8_t>(command);
    block.w1 = static_cast<uint16_t>(state.Value(kW1, 0));
    block.w2 = static_cast<uint16_t>(state.Value(kW2, 0));
    block.w3 = static_cast<uint16_t>(state.Value(kW3, 0));
    return block;
}

// One command: begin checks the block and gives the length of its data phase (or does the whole
// work of a command without data); read and write move n bytes of the data phase at pos.
struct XuCommand {
    uint8_t target;
    uint8_t opcode;
    const char* operation;
    Phase phase;
    uint8_t (*begin)(Request&, const Block&, uint32_t& length);
    void (*read)(Request&, const Block&, uint32_t pos, uint8_t* out, uint32_t n);
    void (*write)(Request&, const Block&, uint32_t pos, const uint8_t* in, uint32_t n);
    bool memory;  // w1 is an XDATA address: the fault query gets the range
    bool resets = false;
};

uint8_t BeginEight(Request&, const Block&, uint32_t& length) {
    length = 8;
    return kStsRetNoErr;
}

void ReadSignature(Request& request, const Block&, uint32_t pos, uint8_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = kSignature[pos + i];
    if (request.FaultIs(FaultKind::wrong_signature) && pos <= 6 && pos + n > 6) out[6 - pos] = 'X';
}

void ReadStatusArea(Request& request, const Block& block, uint32_t pos, uint8_t* out,
                    uint32_t n) {
    const std::vector<uint8_t> area = StatusArea(request.config, request.state,
                                                 request.FaultIs(FaultKind::wrong_signature));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = block.w1 * 8u + pos + i;
        out[i] = at < area.size() ? area[at] : 0;
    }
}

uint8_t BeginMemory(Request&, const Block& block, uint32_t& length) {
    if (static_cast<uint32_t>(block.w1) + block.w2 > kXdataSize) return kStsErrOutRange;
    length = block.w2;
    return kStsRetNoErr;
}

void ReadXdataBytes(Request& request, const Block& block, uint32_t pos, uint8_t* out,
                    uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const auto address = static_cast<uint16_t>(block.w1 + pos + i);
        out[i] = ReadXdata(request.config, request.state, address);
    }
}

void WriteXdataBytes(Request& request, const Block& block, uint32_t pos, const uint8_t* in,
                     uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        WriteXdata(request, static_cast<uint16_t>(block.w1 + pos + i), in[i]);
    }
}

template <uint16_t Mode>
uint8_t BeginReset(Request& request, const Block& block, uint32_t& length) {
    Reset(request, Mode, block.w1 & 0xFF);
    length = 0;
    return kStsRetNoErr;
}

uint8_t BeginDataSize(Request& request, const Block& block, uint32_t& length) {
    if (block.w2 == 0) return kStsErrLen;
    request.SetValue(kDataSize, std::min<uint16_t>(block.w2, request.usb.maxDataSize));
    length = 0;
    return kStsRetNoErr;
}

const XuCommand kXuCommands[] = {
    {0x00, 0xD0, "DevQualify", Phase::in, BeginEight, ReadSignature, nullptr, false},
    {0x00, 0xCD, "GetDevStatus", Phase::in, BeginEight, ReadStatusArea, nullptr, false},
    {0x00, 0xC2, "ReadMem", Phase::in, BeginMemory, ReadXdataBytes, nullptr, true},
    {0x00, 0x82, "WriteMem", Phase::out, BeginMemory, nullptr, WriteXdataBytes, true},
    {0x00, 0x07, "ResetToUpdateFW", Phase::none, BeginReset<7>, nullptr, nullptr, false, true},
    {0x00, 0x08, "ResetToUpdateFW2", Phase::none, BeginReset<8>, nullptr, nullptr, false, true},
    {0x00, 0x09, "ResetToRom", Phase::none, BeginReset<9>, nullptr, nullptr, false, true},
    {0x00, 0x16, "ChangeDataControlSize", Phase::none, BeginDataSize, nullptr, nullptr, false},
};

const XuCommand* FindCommand(uint8_t target, uint8_t opcode) {
    for (const XuCommand& command : kXuCommands) {
        if (command.target == target && command.opcode == opcode) return &command;
    }
    return nullptr;
}

const XuCommand* CurrentCommand(const DeviceState& state) {
    const int64_t command = state.Value(kCommand, -1);
    if (command < 0) return nullptr;
    return FindCommand(static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command));
}

bool IsLatchedError(uint8_t status) {
    return status != kStsCmd && status != kStsDataIn && status != kStsDataOut &&
           status != kStsRetNoErr;
}

uint8_t Status(const Request& request) {
    return static_cast<uint8_t>(request.Value(kStatus, kStsCmd));
}

uint16_t DataSize(const Request& request) {
    return static_cast<uint16_t>(request.Value(kDataSize, kDefaultDataSize));
}

TransferResult Fail(Request& request, uint8_t status) {
    XuLatchStatus(request, status);
    return Stall();
}

TransferResult Command(Request& request) {
    const SetupPacket& setup = request.setup;
    if (setup.wLength != 8) return Fail(request, kStsErrLen);
    const Block block = ParseBlock(request.data);
    if (block.target == 0xFF) {  // clear status: forget the command and the error
        request.SetValue(kStatus, kStsCmd);
        request.SetValue(kPhase, 0);
        return Ok(8);
    }
    if (IsLatchedError(Status(request))) return Stall();
    const XuCommand* command = FindCommand(block.target, block.opcode);
    request.SetValue(kCommand, block.target << 8 | block.opcode);
    if (!command) return Fail(request, kStsUnknownCmd);
    uint32_t length = 0;
    const uint8_t status = command->begin(request, block, length);
    if (status != kStsRetNoErr) return Fail(request, status);
    if (command->resets) return Ok(8);  // the chip left the bus and forgot the command
    request.SetValue(kW1, block.w1);
    request.SetValue(kW2, block.w2);
    request.SetValue(kW3, block.w3);
    request.SetValue(kPos, 0);
    request.SetValue(kLength, length);
    const bool data = command->phase != Phase::none && length > 0;
    request.SetValue(kPhase, data ? static_cast<int>(command->phase) : 0);
    request.SetValue(kStatus, !data                        ? kStsRetNoErr
                              : command->phase == Phase::in ? kStsDataIn
                                                            : kStsDataOut);
    return Ok(8);
}

TransferResult Data(Request& request, Phase phase) {
    if (IsLatchedError(Status(request))) return Stall();
    const XuCommand* command = CurrentCommand(request.state);
    if (!command || request.Value(kPhase, 0) != static_cast<int>(phase)) {
        return Fail(request, kStsErrDir);
    }
    const uint32_t n = request.setup.wLength;
    if (n == 0 || n > DataSize(request)) return Fail(request, kStsErrLen);
    const Block block = StoredBlock(request.state);
    const uint32_t pos = static_cast<uint32_t>(request.Value(kPos, 0));
    const uint32_t length = static_cast<uint32_t>(request.Value(kLength, 0));
    const uint32_t useful = std::min(n, length - pos);
    if (phase == Phase::in) {
        command->read(request, block, pos, request.data, useful);
        std::memset(request.data + useful, 0, n - useful);
    } else {
        command->write(request, block, pos, request.data, useful);
    }
    request.SetValue(kPos, pos + useful);
    if (pos + useful >= length) {
        request.SetValue(kPhase, 0);
        request.SetValue(kStatus, kStsRetNoErr);
    }
    return Ok(n);
}

TransferResult ReadStatus(Request& request) {
    uint8_t block[8] = {Status(request), static_cast<uint8_t>(request.Value(kCommand, 0))};
    const uint32_t moved = std::min<uint32_t>(request.setup.wLength, sizeof block);
    std::memcpy(request.data, block, moved);
    return Ok(moved);
}

TransferResult GetLength(Request& request, uint8_t selector) {
    const uint16_t size = selector == kCommandSelector ? 8 : DataSize(request);
    const uint8_t bytes[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    const uint32_t moved = std::min<uint32_t>(request.setup.wLength, 2);
    std::memcpy(request.data, bytes, moved);
    return Ok(moved);
}

}  // namespace

bool IsClassInterfaceRequest(const SetupPacket& setup) {
    return (setup.bmRequestType & 0x7F) == 0x21;
}

Target XuTarget(const SetupPacket& setup, const uint8_t* data, const DeviceState& state) {
    Target target;
    const uint8_t selector = static_cast<uint8_t>(setup.wValue >> 8);
    if (selector == kCommandSelector && setup.bRequest == kSetCur && setup.wLength == 8 && data) {
        const Block block = ParseBlock(data);
        const XuCommand* command = FindCommand(block.target, block.opcode);
        target.operation = block.target == 0xFF ? "ClearStatus"
                           : command            ? command->operation
                                                : "ExtUnitCommand";
        if (command && command->memory) {
            target.address = block.w1;
            target.length = block.w2 ? block.w2 : 1;
        }
    } else if (selector == kDataSelector && setup.bRequest != kGetLen) {
        const XuCommand* command = CurrentCommand(state);
        target.operation = command ? command->operation : "ExtUnitData";
        if (command && command->memory) {
            target.address = static_cast<uint32_t>(state.Value(kW1, 0) + state.Value(kPos, 0));
            target.length = setup.wLength ? setup.wLength : 1;
        }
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
    if (in && setup.bRequest == kGetLen &&
        (selector == kCommandSelector || selector == kDataSelector)) {
        return GetLength(request, selector);
    }
    return Stall();
}

void XuLatchStatus(Request& request, uint8_t status) {
    request.SetValue(kStatus, status);
    request.SetValue(kPhase, 0);
}

void XuResetState(DeviceState& state) {
    for (const char* name : {kStatus, kCommand, kW1, kW2, kW3, kPhase, kPos, kLength, kDataSize}) {
        state.values.erase(name);
    }
}

}  // namespace chip
}  // namespace sim

// Inside the chip model: one request as the handlers see it, and the chip-wide pieces that both
// transports share (XDATA, the memory spaces, the flash controller, OTP, the status area, resets).
//
//   chip_descriptors.cpp  standard requests (descriptors)
//   chip_vendor.cpp       vendor device requests: a table of rows
//   chip_xu.cpp           the extension unit's state machine and its command table
//   chip_spaces.cpp       the address spaces the memory commands reach
//   chip_status.cpp       XDATA and the status area
//   chip_flash.cpp        serial flash controller (status register, busy, protection) and NOR
//   chip_otp.cpp          OTP programming, its failed-address reply, blank checks and the lock
//   chip_reset.cpp        resets and the mode the chip comes back in
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/chip_xu_state.h"
#include "sim/device_state.h"
#include "sim/fault.h"
#include "sim/machine_config.h"

namespace sim {

class Machine;
class Memory;

namespace chip {

// One transfer in progress. Handlers change state freely; it is stored after the request when
// stateChanged is set.
struct Request {
    Machine& machine;
    size_t device;
    const DeviceConfig& config;
    const ChipUsbConfig& usb;
    const ChipMemoryConfig& memory;
    DeviceState& state;
    XuState& xu;  // the extension unit's command in progress, stored apart
    const SetupPacket& setup;
    uint8_t* data;
    uint64_t nowMs;
    std::optional<Fault> fault;  // fired for this request (stall, timeout, disconnect handled)
    bool stateChanged = false;

    bool FaultIs(FaultKind kind) const { return fault && fault->kind == kind; }
    int64_t Value(const char* name, int64_t fallback) const { return state.Value(name, fallback); }
    void SetValue(const std::string& name, int64_t value) {
        const auto it = state.values.find(name);
        if (it != state.values.end() && it->second == value) return;
        state.values[name] = value;
        stateChanged = true;
    }
    // The device's memory of the kind, or nullptr when it has none.
    Memory* FindMemory(MemoryKind kind) const;
};

TransferResult Ok(uint32_t moved = 0);
TransferResult Stall();

// What a request is about, for the fault query and the flash wait: operation name and the address
// range it touches.
struct Target {
    std::string operation;
    std::optional<uint32_t> address;
    uint32_t length = 1;
    bool waitsForFlash = false;  // a serial-flash command: waits while the flash is busy
};

// How an operation on the chip ended, before a transport turns it into a stall or a status code.
enum class Outcome {
    ok,
    out_of_range,  // address range outside the space
    no_memory,     // the chip has no such memory
    refused,       // the hardware refuses (a locked OTP)
    bad_length,    // a length the command cannot take
};

// Standard requests (GET_DESCRIPTOR).
bool IsStandardRequest(const SetupPacket& setup);
Target StandardTarget(const SetupPacket& setup);
TransferResult HandleStandard(Request& request);
std::vector<uint8_t> DeviceDescriptor(const DeviceConfig& config);
std::vector<uint8_t> ConfigurationDescriptor(const ChipUsbConfig& usb);
// Nothing for an index the chip has no string for.
std::optional<std::vector<uint8_t>> StringDescriptor(const DeviceConfig& config,
                                                     const ChipUsbConfig& usb, uint8_t index);

// Vendor device requests.
bool IsVendorRequest(const SetupPacket& setup);
Target VendorTarget(const SetupPacket& setup);
TransferResult HandleVendor(Request& request);

// Class requests to the extension unit.
bool IsClassInterfaceRequest(const SetupPacket& setup);
Target XuTarget(const SetupPacket& setup, const uint8_t* data, const XuState& xu);
TransferResult HandleXu(Request& request);
// A device_error fault on an extension-unit request latches its status code.
void XuLatchStatus(Request& request, uint8_t status);
// Forgets any command in progress, the latched status and the data-control size.
void XuResetState(Request& request);

// The address spaces that memory commands read and write. Check first (the whole range), then
// move bytes; a check that passed makes the moves safe.
enum class Space {
    xdata,         // 64 KiB of registers and RAM
    imem,          // 256 bytes of internal RAM
    code,          // the code space: the serial flash, else the NOR flash, read-only
    phy,           // 256 PHY registers
    nor,           // the NOR flash
    spi,           // the serial flash
    eeprom8,       // I2C EEPROM with 8-bit addresses
    eeprom16,      // I2C EEPROM with 16-bit addresses
    eeprom,        // the 16-bit one when present, else the 8-bit one
    i2c,           // raw I2C: slave << 16 | offset
    i2c_register,  // the 20-bit registers of I2CRead/I2CWrite
    otp,           // OTP: programming goes through the failed-address bookkeeping
};
Outcome CheckSpace(const Request& request, Space space, uint32_t address, uint32_t length);
// As CheckSpace for a write: the serial-flash space takes writes only on a chip with serial flash.
Outcome CheckWriteSpace(const Request& request, Space space, uint32_t address, uint32_t length);
void ReadSpace(Request& request, Space space, uint32_t address, uint32_t n, uint8_t* out);
void WriteSpace(Request& request, Space space, uint32_t address, uint32_t n, const uint8_t* in);

// XDATA: 64 KiB; the chip id bytes are read-only, the OTP lock bit only sets, unset bytes read 0.
constexpr uint32_t kXdataSize = 0x10000;
constexpr uint16_t kChipIdAddress = 0xFE21;
constexpr uint16_t kOtpStatusAddress = 0xFD0C;
constexpr uint8_t kOtpLockBit = 0x08;
constexpr uint16_t kBootModeAddress = 0xC2A8;
uint8_t ReadXdata(const DeviceConfig& config, const DeviceState& state, uint16_t address);
void WriteXdata(Request& request, uint16_t address, uint8_t value);

// The status area that the status requests read in 8-byte blocks (2048 bytes).
constexpr uint32_t kStatusAreaSize = 2048;
std::vector<uint8_t> StatusArea(const Request& request);
// Keeps the version of the image the chip boots now from its flash (none when it boots none).
void RecordBootedVersion(Request& request);
// A chip that started before the machine saw it runs what its flash held when it first answers:
// that version is kept from then on, whatever is written to the flash.
void RecordBootIfUnseen(Request& request);
extern const uint8_t kSignature[8];  // "TESSAMO" and a zero byte

// Serial flash controller. The status register: bit 0 busy, bits 2-4 block protect (any set
// protects the whole array), bit 7 status-register protect (with the write-protect pin asserted
// the register takes no writes).
constexpr uint8_t kSrBusy = 0x01;
constexpr uint8_t kSrProtect = 0x1C;
constexpr uint8_t kSrRegisterProtect = 0x80;
uint8_t FlashStatusRegister(const Request& request);
Outcome FlashReadStatus(const Request& request, uint8_t& status);
// Machine-clock milliseconds until the flash is no longer busy (0: ready).
uint64_t FlashBusyFor(const DeviceState& state, uint64_t nowMs);
bool FlashWriteProtectPinAsserted(const Request& request);
// Program and erase the serial flash as the array allows (ignored while protected).
void FlashProgram(Request& request, uint32_t address, uint32_t n, const uint8_t* in);
enum class FlashErase { chip, sector, block };
Outcome FlashEraseCommand(Request& request, FlashErase kind, uint32_t address);
Outcome FlashWriteStatus(Request& request, uint8_t value);
Outcome FlashWriteTag(Request& request, MemoryKind kind);
// SPI_SF_ReadID: 8 bytes.
Outcome FlashReadId(const Request& request, uint8_t out[8]);
// The completion poll: 0 while busy, 1 when done.
Outcome FlashPoll(const Request& request, uint8_t& done);
Outcome NorEraseChip(Request& request);

// OTP.
constexpr uint32_t kOtpFailReplySize = 19;
bool OtpLocked(const Request& request);
// Starts a program command: clears the failed-address reply; repairs is how many failed bytes
// the command may leave before programming stops.
Outcome OtpBeginProgram(Request& request, uint32_t address, uint32_t length, uint16_t repairs);
void OtpProgram(Request& request, uint32_t address, uint32_t n, const uint8_t* in);
std::vector<uint8_t> OtpFailReply(const DeviceState& state);
// Per cell: 0 blank, 1 programmed.
void OtpBlankCheck(Request& request, uint32_t address, uint32_t n, uint8_t* out);
// The summary of 02 DF for length cells from start; pos/n select the reply bytes.
void OtpAllBlankCheck(Request& request, uint32_t start, uint32_t length, uint32_t pos,
                      uint32_t n, uint8_t* out);

// Byte spaces kept in the device state's values as "<prefix>:<address>" (unset bytes read 0).
uint8_t StateByte(const DeviceState& state, const char* prefix, uint32_t address);
void SetStateByte(Request& request, const char* prefix, uint32_t address, uint8_t value);

// The chip takes a reset into mode (7 or 8 update code, 9 ROM code): it leaves the bus and comes
// back in the mode ModeAfterReset decides.
void Reset(Request& request, uint16_t mode, uint16_t argument);
// The disconnect fault: off the bus until plugged again.
void Disconnect(Request& request);
// The code the chip runs after a reset into mode; mode 9 restarts the ROM code, which starts the
// firmware when one of its boot memories holds one (BootsFromMemory).
DeviceMode ModeAfterReset(const Request& request, uint16_t mode);
// The memories the ROM code looks in, in order: by the boot-mode byte for the chips that have
// one, else every memory the chip has.
std::vector<MemoryKind> BootMemories(const Request& request);
// The boot region's content: whether the ROM code finds firmware to start in the memory.
bool BootsFromMemory(const Request& request, MemoryKind kind);
// Where image offset 0 lies in the chip's flash (0, or 64 KiB for the families that put it there).
uint32_t FlashImageBase(const DeviceConfig& config);
// The chips that report their boot mode in XDATA (0xC2A8, or 0xC2A6 for the id pair 0x7110).
bool HasBootModeByte(const DeviceConfig& config);
uint16_t BootModeAddress(const DeviceConfig& config);

// The boot-mode byte as the restarted chip reports it: 0 while the ROM code runs for want of
// anything to start, the strapped byte again once code starts.
void ReportBootMode(Request& request);

// The device keys of the chip model that these files read (where names the device in errors).
// boot_header_addresses: the flash addresses of code headers, the family's without the key.
std::vector<uint32_t> BootHeaderAddresses(const DeviceConfig& config,
                                          const std::string& where = "device");
// signature_states: the answers of the signature check's report, in turn (empty: passed at once).
std::vector<uint8_t> SignatureStates(const DeviceConfig& config,
                                     const std::string& where = "device");
// fw_version: the 8 bytes of the version record.
std::vector<uint8_t> ConfiguredVersionRecord(const DeviceConfig& config,
                                             const std::string& where = "device");

// The one-byte answer of request 0x06: the code the chip runs (0 firmware, 1 update, 2 ROM).
uint8_t ModeByte(const DeviceState& state);

}  // namespace chip
}  // namespace sim

// The chip's USB face: one simulated device answering control transfers on its default pipe.
//
// A transfer is a setup packet and a data buffer of wLength bytes (filled by the chip for a
// device-to-host request, read by it otherwise). The chip answers
// - standard GET_DESCRIPTOR: device, configuration (audio-control interface with the extension
//   unit) and string descriptors (manufacturer, product, serial from machine.json);
// - vendor device requests: rows of a table by (bmRequestType, bRequest), see chip_vendor.cpp;
// - class requests to the extension unit: an 8-byte command on selector 10, its data on selector
//   11, the device status read back from selector 10, see chip_xu.cpp;
// - resets: the device leaves the bus, its generation grows and it is absent until a later time
//   on the machine clock (the device tree hides it until then).
// Every request first asks the machine for a fault (Machine::FaultFor) and acts out stall,
// timeout, disconnect and the kinds that touch data.
//
// What the chip remembers lives in the device state (devices/<index>/state.json), so a request
// from one process sees what another did: XDATA bytes in `registers` (unset bytes read 0, the
// chip id bytes at 0xFE21/0xFE22 come from machine.json), the rest in `values` under the names
// below.
//
// The command set the chip answers (operation names are the fault `op` names):
//
// Encodings of the vendor device requests (0x40 host-to-device, 0xC0 device-to-host):
//   memory:  address = wIndex | (wValue >> 8 & 0x0F) << 16; wValue bits 12-15 (length bits 16-19)
//            must be 0; the data stage is the length. Erases send length 0.
//   flash:   address = wIndex | (wValue >> 8) << 16 (bits 16-23); wValue low byte a read mode
//            (ignored).
//   plain:   wValue as stated, wIndex 0.
// A request out of its memory, or for a memory the chip does not have, stalls.
//
//   C0/06 VendorRead06        1 byte: 0 firmware, 1 update code, 2 ROM code (wValue ignored)
//   C0/07 GetDevStatus        8 bytes of the status area, block wValue & 0xFF
//   40/01 Request01           reset into mode wIndex (7, 8, 9) with argument wValue
//   40/10 VendorWrite10       no data; keeps wValue (state value `vendor10`)
//   40/20 ResetToUpdateFW     reset into update code, argument wValue
//   40/21 ResetToUpdateFW2    reset into update code, argument wValue
//   40/22 ResetToRom          restart from ROM code (firmware again when its boot memory holds it)
//   C0/23 ReadIMem            memory: internal RAM, 256 bytes
//   40/24 WriteMem            memory: XDATA (64 KiB)
//   C0/25 ReadMem             memory: XDATA
//   C0/26 ReadCode            memory: code space = serial flash (else NOR) from 0
//   C0/27 ReadPhy             memory: PHY registers, 256 bytes
//   40/28 WritePhy            memory: PHY registers
//   40/29 EraseFlash          NOR chip erase
//   40/2A WriteFlash          memory: NOR program
//   C0/2B NorFlash_Read       memory: NOR
//   40/2C NorFlash_WriteTag   55 AA at the NOR tag address (`nor_tag_address`, default 0xEFFE)
//   C0/2D SPI_SF_ReadID       8 bytes: 5A 40 log2(size) 00 00 00 00 00
//   C0/2E SPI_SF_Read         flash encoding
//   40/2F SPI_SF_Write        flash encoding
//   C0/30 SPI_SF_ReadSr       1 byte status register: bit 0 busy, bits 2-4 protect, bit 7 SRP
//   40/31 SPI_SF_WriteSr      1 byte; busy for `spi_sr_write_ms`
//   40/32 SPI_SF_EraseChip    busy for `spi_chip_erase_ms`
//   40/33 SPI_SF_EraseSector  memory: the 4 KiB sector holding the address, length 0
//   40/34 SPI_SF_WriteTag     55 AA at the serial-flash tag address (`spi_tag_address`, 0xEFFE)
//   40/35 SPI_SF_EraseBlock   memory: the 64 KiB block holding the address, length 0
//   C0/35 I2C_EEP8_Read       memory: 8-bit-address EEPROM
//   C0/36 SPI_SF_EraseBlockPoll  1 byte: 0 while the flash is busy, 1 when done
//   40/36 I2C_EEP8_Write      memory: 8-bit-address EEPROM
//   C0/37 I2C_EEP16_Read      memory: 16-bit-address EEPROM
//   40/38 I2C_EEP16_Write     memory: 16-bit-address EEPROM
//   C0/39 I2C_EEP_Read        memory: the EEPROM (16-bit one when present, else 8-bit)
//   40/3A I2C_EEP_Write       memory, address mode in wValue's low byte (ignored)
//   C0/3D I2CGenRead          memory encoding; the address byte is a slave: raw I2C space at
//                             slave << 16
//   40/3E I2CGenWrite         as C0/3D
//   C0/50 I2CRead             memory encoding of a register, 2 bytes
//   40/51 I2CWrite            as C0/50
//   40/58 I2CRandomWrite      as C0/3D
//   C0/59 I2CRandomRead       as C0/3D
//   C0/70 VendorRead70        wLength bytes: sub (wValue), last 40/70 value, 40/70 count, zeros
//   40/70 VendorWrite70       no data; starts the job wValue
//
// Extension unit (class requests to unit `xu_unit_id` on interface `audio_interface`):
//   SET_CUR 21/01 selector 10: the 8-byte command block: target, opcode, w1, w2, w3 (LE words)
//   GET_CUR A1/81 selector 10: the device status block: VCMD_STS code, last opcode, zeros
//   GET_CUR A1/81 selector 11: one data chunk in (1 to data-control size bytes; the last chunk is
//                             padded with zeros)
//   SET_CUR 21/01 selector 11: one data chunk out (bytes past the data phase are ignored)
//   GET_LEN A1/85 selector 11: the data-control size (2 bytes); selector 10: 8
//   Clear block FF 00 00 00 00 00 00 00: forgets the command and a latched error.
// VCMD_STS codes: 0 CMD, 1 DATA_IN, 2 DATA_OUT, 3 ERR_DIR, 4 NOT_FINISH, 5 ERR_LEN,
// 6 UNKNOWN_SCMD, 7 ERR_OUTRANGE, 8 UNKNOWN_CMD, 9 HW_ERR, 254 RET_NO_ERR. An error code latches
// and every request but the status read stalls until the clear block. Addresses of the serial
// flash and EEPROM commands are w3 << 16 | w1; data phases are w2 bytes unless stated.
//   00 D0 DevQualify (8 in: "TESSAMO", 0)    00 CD GetDevStatus (w1 block 0-255, 8 in)
//   (commands with a fixed data length, 8, 1, 2 or 19 below, do not look at w2)
//   00 C1 ReadIMem   00 C2 ReadMem   00 82 WriteMem   00 C3 ReadCode (w1 address, w2 length)
//   00 CC ReadPhy    00 8C WritePhy (w1 register, w2 length)
//   00 04 EraseFlash    00 C5 NorFlash_Read    00 85 WriteFlash    00 06 NorFlash_WriteTag
//   00 07 ResetToUpdateFW, 00 08 ResetToUpdateFW2 (argument w1 & 0xFF), 00 09 ResetToRom
//   00 16 ChangeDataControlSize (w2: the size asked; the chip takes at most `xu_max_data_size`)
//   00 EA I2CGenRead / 00 AA I2CGenWrite, 00 F1 I2CRandomRead / 00 B1 I2CRandomWrite (w1 slave,
//         w2 length at most 64: raw I2C space at slave << 16)
//   00 F2 I2CSuperRead / 00 B2 I2CSuperWrite (as 00 EA, any length)
//   00 CA I2CRead / 00 8A I2CWrite (register w3 << 16 | w1, 2 bytes)
//   00 F0 I2CLongRead / 00 B0 I2CLongWrite (w1 register, w2 length at most 64, w3 slave)
//   02 C1 SPI_SF_ReadID (8 in)   02 C2 SPI_SF_Read   02 82 SPI_SF_Write
//   02 C3 SPI_SF_ReadSr (1 in)   02 83 SPI_SF_WriteSr (1 out)   02 04 SPI_SF_EraseChip
//   02 05 SPI_SF_EraseSector (w3 << 16 | w1, no data)   02 13 SPI_SF_WriteTag
//   02 CB I2C_EEP8_Read   02 8B I2C_EEP8_Write   02 D1 I2C_EEP16_Read   02 91 I2C_EEP16_Write
//   02 D7 OTPRead   02 97 OTPWrite (w1 address, w2 length, w3 repairs allowed, 0 to 8)
//   02 D9 OTPTestDec (as OTPRead)   02 9A OTPWriteST (as OTPWrite)
//   02 D8 OTPBlankCheck (w2 bytes in: 0 blank cell, 1 programmed)
//   02 DF OTPAllBlankCheck (w1 start, w3 length; w3 bytes in: all blank 1/0, count of programmed
//         cells LE16, first programmed address LE16 or FFFF, zeros)
//   02 DC OTPPrgmFailAddr (19 in: count, nine big-endian addresses, see chip_otp.cpp)
// Out of range: ERR_OUTRANGE; a memory the chip lacks or a locked OTP (XDATA 0xFD0C bit 3):
// HW_ERR; while the serial flash is busy its commands wait for it (at most
// `flash_busy_wait_ms`, then the request times out). A new command while a data phase is
// unfinished: NOT_FINISH.
//
// Resets record device-change notifications (sim/chip_events.h); the unit's command in progress
// lives in devices/<index>/xu.bin (sim/chip_xu_state.h). sim/README.md has the whole model.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/device_state.h"
#include "sim/machine_config.h"

namespace sim {

class Machine;

// Per-device USB details that machine.json may set (keys in brackets); defaults in the fields.
struct ChipUsbConfig {
    uint8_t interfaceNumber = 0;      // ["audio_interface"] the audio-control interface
    uint8_t unitId = 6;               // ["xu_unit_id"] bUnitID of the extension unit
    uint16_t extensionCode = 0x7A4B;  // ["xu_code"] wExtensionCode of the extension unit
    uint16_t maxDataSize = 64;        // ["xu_max_data_size"] largest data-control size
    uint32_t resetAbsentMs = 1000;    // ["reset_absent_ms"] time off the bus after a reset
    uint32_t readyDelayMs = 0;        // ["ready_delay_ms"] then answering "not ready" this long
    uint16_t languageId = 0x0409;     // string descriptor language
};
// Throws MachineError for a value out of range.
ChipUsbConfig ChipUsbConfigFor(const DeviceConfig& device, const std::string& where = "device");

// Per-device details of the chip's memories and their timings (machine.json keys in brackets).
struct ChipMemoryConfig {
    uint32_t spiTagAddress = 0xEFFE;    // ["spi_tag_address"] where SPI_SF_WriteTag puts 55 AA
    uint32_t norTagAddress = 0xEFFE;    // ["nor_tag_address"] where NorFlash_WriteTag puts them
    uint32_t chipEraseMs = 2000;        // ["spi_chip_erase_ms"] flash busy after a chip erase
    uint32_t blockEraseMs = 300;        // ["spi_block_erase_ms"] after a 64 KiB block erase
    uint32_t sectorEraseMs = 50;        // ["spi_sector_erase_ms"] after a 4 KiB sector erase
    uint32_t statusWriteMs = 10;        // ["spi_sr_write_ms"] after a status register write
    uint32_t busyWaitMs = 5000;         // ["flash_busy_wait_ms"] longest wait of a command for
                                        // the busy flash before its request times out
    uint8_t initialStatus = 0x00;       // ["spi_sr"] status register of a fresh device
    // ["wp_pins"] {"enable": "ADDR", "level": "ADDR", "mask": bits}: the XDATA pair that drives
    // the flash's write-protect pin; asserted while the enable bits are set and the level bits
    // clear. Default: the pair the chip id's family uses.
    uint16_t wpEnable = 0xFEA0;
    uint16_t wpLevel = 0xFEA6;
    uint8_t wpMask = 0x01;
    // ["eeprom_wp_pin"] {"enable": "ADDR", "level": "ADDR", "mask": bits}: the XDATA pair that
    // drives the I2C EEPROM's write-protect pin. The EEPROM takes writes only while the pin is
    // driven low (enable bits set, level bits clear); otherwise its pull-up protects it. Absent:
    // the pin is tied low and the EEPROM always takes writes.
    bool eepromWpWired = false;
    uint16_t eepromWpEnable = 0xFEA0;
    uint16_t eepromWpLevel = 0xFEA6;
    uint8_t eepromWpMask = 0x20;
};
// Throws MachineError for a value out of range.
ChipMemoryConfig ChipMemoryConfigFor(const DeviceConfig& device,
                                     const std::string& where = "device");
// Every key of the chip model a device may have: a value of the wrong type or out of range throws
// MachineError naming where ("devices[1]") and the key.
void CheckChipKeys(const DeviceConfig& device, const std::string& where);

// Device-state values the chip keeps that other layers read.
extern const char kStateGeneration[];   // "generation": grows each time the device leaves the bus
extern const char kStateAbsentUntil[];  // "absent_until": machine-clock ms; off the bus before it
extern const char kStateResets[];       // "resets": how many resets the chip took
extern const char kStateLastReset[];    // "last_reset": mode << 16 | argument of the last reset
extern const char kStateFlashStatus[];  // "spi_sr": the serial flash status register (no busy)
extern const char kStateFlashBusyUntil[];  // "spi_busy_until": machine-clock ms; -1 for ever
extern const char kStatePluggedAt[];    // "plugged_at": machine-clock ms of the last plug
// "arrival_order": grows over the machine with each plug and each reset's return, so that two
// arrivals on one clock millisecond keep the order they happened in.
extern const char kStateArrivalOrder[];
extern const char kStatePowered[];      // "powered": 1 while the chip has power (plugged)
extern const char kStatePlace[];        // "place": where the chip got its power (a number)
// The instance id Windows gave the device when it arrived: "id_generation" is the generation it
// was chosen in plus 1, "id_by_port" 1 when its serial repeated that of a device present then.
extern const char kStateIdGeneration[];
extern const char kStateIdByPort[];

uint32_t ChipGeneration(const DeviceState& state);
// Machine-clock ms at which the device last came onto the bus (plugged, or back from a reset).
uint64_t ChipArrivedAt(const DeviceState& state);
// Whether device a came onto the bus before device b: by time, then by the order of the events.
bool ChipArrivedBefore(const DeviceState& a, const DeviceState& b);
// The arrival order for an arrival decided now. Callers hold the machine lock.
int64_t ChipNextArrivalOrder(Machine& machine);
// Plugged, and not in the absent time after a reset.
bool ChipOnBus(const DeviceConfig& device, const DeviceState& state, uint64_t nowMs);
// The same for device index of the machine, read now.
bool ChipOnBus(Machine& machine, size_t device);
// The chip loses its power (unplugged) or gets it again (plugged): it starts as at power-on, its
// memories as they are. Its generation grows (new devnodes, handles opened before are dead).
void ChipPowerCycle(Machine& machine, size_t device, bool plugged);
// A number for the place of device (its hub port and location path), kept in kStatePlace while
// it has power: a device moved to another place by hand lost its power on the way.
int64_t ChipPlaceNumber(const MachineConfig& config, size_t device);

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool DeviceToHost() const { return (bmRequestType & 0x80) != 0; }
};

enum class TransferStatus {
    ok,
    stall,          // the chip refused the request: the pipe stalled
    timeout,        // no answer within the request's time-out
    not_connected,  // the device is not on the bus (or left it during the request)
    not_ready,      // back on the bus after a reset but not yet answering
};

const char* TransferStatusName(TransferStatus status);

struct TransferResult {
    TransferStatus status = TransferStatus::ok;
    uint32_t moved = 0;  // bytes of the data stage moved
    uint64_t waitedMs = 0;  // machine time the chip spent waiting for its busy flash
};

class Chip {
public:
    Chip(Machine& machine, size_t device);

    // Runs one control transfer. data holds wLength bytes (may be null when wLength is 0).
    // The whole request runs under the machine lock, so it is one step for every process.
    TransferResult Control(const SetupPacket& setup, uint8_t* data);

    size_t DeviceIndex() const { return device_; }

private:
    Machine& machine_;
    size_t device_;
};

// A one-line account of a transfer for the transfer log:
// "dev 0 C0 07 0000 0000 0008 ok 8: 00 11 22 ..." (data bytes of the stage, at most 64 shown).
std::string FormatTransfer(size_t device, const SetupPacket& setup, const uint8_t* data,
                           const TransferResult& result);

}  // namespace sim

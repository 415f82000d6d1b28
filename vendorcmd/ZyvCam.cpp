// The device object of the maker's chips: its two transports, the wake event of a reset wait, and
// the register sequences for the flash write-protect pins, the GPIO pins and the SPI controller.
#include <new>

#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "vendorcmd/CamDev.h"
#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/VendorRequestV2.h"

namespace {

// Flash write-protect and GPIO pin registers (value and direction pairs).
const DWORD kPinA = 0xFEA0;
// Direction register paired with kPinA; the write-protect methods change only its bit 0, clearing
// it to enable protection and setting it to disable.
const DWORD kPinADir = 0xFEA6;
const DWORD kPinB = 0xFEA1;
const DWORD kPinBDir = 0xFEA7;

// The SPI controller's registers, written in this order by RunSpiCtrlCommand.
const DWORD kSpiControl = 0xFCE0;
// Written to kSpiControl last, after every other setup register, so the command starts only once
// its opcode and address are in place.
const BYTE kSpiStart = 0x82;
const BYTE kSpiDone = 0x40;   // bit 6 of the control register
const BYTE kSpiError = 0x08;  // bit 3
// Written to kSpiControl when a read fails or the error bit is set; the result of that write is
// ignored.
const BYTE kSpiAbort = 0x04;
// Eleven polls of 100 ms, so RunSpiCtrlCommand waits at most about 1.1 s for the done bit after
// its first read.
const int kSpiPolls = 11;
const DWORD kSpiPollMs = 100;

// Status-register value that EnableFlashWriteProtect writes; DisableFlashWriteProtect writes 0x00
// instead.
const BYTE kProtectAll = 0x8C;
// Twenty polls of 50 ms, so DisableFlashWriteProtect waits at most about 1 s for bit 0 of the
// flash status register to clear.
const int kBusyPolls = 20;
const DWORD kBusyPollMs = 50;

}  // namespace

// Transports are built from m_caps as they stand. The event is manual-reset and starts unsignaled,
// and it may be null if creation fails, so the destructor and CancelResetWait check it first.
CZyvCam::CZyvCam(CamDevContext* context) : CCamDev(context) {
    CreateTransports();
    m_wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CZyvCam::~CZyvCam() {
    DeleteTransports();
    if (m_wakeEvent) CloseHandle(m_wakeEvent);
}

void CZyvCam::CreateTransports() {
    // With nothrow, a failed allocation leaves the pointer null, and GetTransport then falls back
    // to the other transport or returns null.
    if (m_caps.extUnitFound) m_extUnit = new (std::nothrow) CExtUnit(&m_context, m_caps.extUnitId);
    if (m_caps.vendorRequestsUsable) {
        m_vendorRequest = new (std::nothrow) CVendorRequestV2(&m_context);
    }
}

void CZyvCam::DeleteTransports() {
    delete m_extUnit;
    m_extUnit = nullptr;
    delete m_vendorRequest;
    m_vendorRequest = nullptr;
}

// Refreshes the caps first and prefers the vendor-request transport over the extension unit;
// returns null when the caps fail or neither transport exists.
CVendorCmdCommon* CZyvCam::GetTransport() {
    if (!EnsureCaps()) return nullptr;
    if (m_caps.vendorRequestsUsable && m_vendorRequest) return m_vendorRequest;
    if (m_caps.extUnitFound && m_extUnit) return m_extUnit;
    return nullptr;
}

CExtUnit* CZyvCam::GetExtUnit() { return m_caps.extUnitFound ? m_extUnit : nullptr; }

// With create set, a vendor-request object is built even when the caps mark vendor requests
// unusable; DeleteTransports still owns and frees it.
CVendorRequestV2* CZyvCam::GetVendorRequest(BOOL create) {
    if (!create) return m_caps.vendorRequestsUsable ? m_vendorRequest : nullptr;
    if (!m_vendorRequest) m_vendorRequest = new (std::nothrow) CVendorRequestV2(&m_context);
    return m_vendorRequest;
}

// If the caps cannot be ensured, the existing transports are kept untouched.
void CZyvCam::RecreateTransports() {
    if (!EnsureCaps()) return;
    DeleteTransports();
    CreateTransports();
}

// Uses status byte 64 and the top two bits of the little-endian word in bytes 4 and 5. For
// example, byte 64 = 0 with bytes 0x12, 0x80 gives 0x8012 & 0xC000 = 0x8000, so the mode is 1.
int CZyvCam::GetDeviceMode() {
    const BYTE* status = m_caps.statusBlock;
    const BYTE m = status[64];
    const WORD w = static_cast<WORD>((status[4] | status[5] << 8) & 0xC000);
    switch (m) {
    case 0:
        if (w == 0) return 0;
        return w == 0x8000 ? 1 : -1;
    case 17:
        return w == 0x4000 ? 3 : -1;
    case 18:
        return 2;
    default:
        return -1;
    }
}

// Single-byte access; the HRESULT is returned as a DWORD, with 0 meaning success.
DWORD CZyvCam::ReadReg(CVendorCmdCommon* transport, DWORD address, BYTE* value) {
    return static_cast<DWORD>(transport->ReadMem(address, 1, value, nullptr, nullptr));
}

DWORD CZyvCam::WriteReg(CVendorCmdCommon* transport, DWORD address, BYTE value) {
    return static_cast<DWORD>(transport->WriteMem(address, 1, &value, nullptr, nullptr));
}

// Reads the registers in order; the first failure ends the reads.
static DWORD ReadRegs(CVendorCmdCommon* transport, const DWORD* addresses, BYTE* values,
                      int count) {
    for (int i = 0; i < count; ++i) {
        const HRESULT result = transport->ReadMem(addresses[i], 1, &values[i], nullptr, nullptr);
        if (result != 0) return static_cast<DWORD>(result);
    }
    return 0;
}

// Read-modify-write: each step runs only if the one before it succeeded, so a failed read leaves
// the pins untouched.
DWORD CZyvCam::EnableFlashWriteProtect() {
    CVendorCmdCommon* transport = GetTransport();
    if (!transport) return static_cast<DWORD>(E_FAIL);
    const DWORD addresses[2] = {kPinA, kPinADir};
    BYTE v[2] = {};
    DWORD result = ReadRegs(transport, addresses, v, 2);
    if (result == 0) result = WriteReg(transport, kPinA, static_cast<BYTE>(v[0] | 0x01));
    if (result == 0) result = WriteReg(transport, kPinADir, static_cast<BYTE>(v[1] & ~0x01));
    if (result == 0) result = static_cast<DWORD>(transport->SPI_SF_WriteSr(kProtectAll));
    return result;
}

DWORD CZyvCam::DisableFlashWriteProtect() {
    CVendorCmdCommon* transport = GetTransport();
    if (!transport) return static_cast<DWORD>(E_FAIL);
    const DWORD addresses[2] = {kPinA, kPinADir};
    BYTE v[2] = {};
    DWORD result = ReadRegs(transport, addresses, v, 2);
    if (result == 0) result = WriteReg(transport, kPinA, static_cast<BYTE>(v[0] | 0x01));
    if (result == 0) result = WriteReg(transport, kPinADir, static_cast<BYTE>(v[1] | 0x01));
    if (result == 0) result = static_cast<DWORD>(transport->SPI_SF_WriteSr(0x00));
    BYTE sr = 0;
    if (result == 0) result = static_cast<DWORD>(transport->SPI_SF_ReadSr(&sr));
    // The result reports only transport failures; a status whose bit 0 stays set after the last
    // poll still returns 0.
    for (int i = 0; result == 0 && (sr & 0x01) && i < kBusyPolls; ++i) {
        Sleep(kBusyPollMs);
        result = static_cast<DWORD>(transport->SPI_SF_ReadSr(&sr));
    }
    return result;
}

// GPIO pins: reads 0xFEA0, 0xFEA6, 0xFEA1, 0xFEA7, then writes the first pair and the second.
static DWORD WritePinPairs(CVendorCmdCommon* transport, BYTE setA, BYTE clearA, BYTE setADir,
                           BYTE clearADir, BYTE setB, BYTE clearB, BYTE setBDir, BYTE clearBDir) {
    const DWORD addresses[4] = {kPinA, kPinADir, kPinB, kPinBDir};
    BYTE v[4] = {};
    DWORD result = ReadRegs(transport, addresses, v, 4);
    // Computed even when a read failed, but in that case the loop below writes nothing. For
    // example, GpioPinsClear with v[0] = 0x3F writes (0x3F | 0) & ~0x20 = 0x1F.
    const BYTE out[4] = {static_cast<BYTE>((v[0] | setA) & ~clearA),
                         static_cast<BYTE>((v[1] | setADir) & ~clearADir),
                         static_cast<BYTE>((v[2] | setB) & ~clearB),
                         static_cast<BYTE>((v[3] | setBDir) & ~clearBDir)};
    // Writes stop at the first failure, and earlier writes stay in effect.
    for (int i = 0; result == 0 && i < 4; ++i) {
        result = static_cast<DWORD>(
            transport->WriteMem(addresses[i], 1, &out[i], nullptr, nullptr));
    }
    return result;
}

DWORD CZyvCam::GpioPinsClear() {
    CVendorCmdCommon* transport = GetTransport();
    if (!transport) return static_cast<DWORD>(E_FAIL);
    // Clears bit 5 of pin A and bit 1 of pin B, and sets bit 0 of both direction registers.
    return WritePinPairs(transport, 0, 0x20, 0x01, 0, 0, 0x02, 0x01, 0);
}

DWORD CZyvCam::GpioPinsSet() {
    CVendorCmdCommon* transport = GetTransport();
    if (!transport) return static_cast<DWORD>(E_FAIL);
    // Sets bit 5 of pin A and bit 1 of pin B, and clears those same bits in their direction
    // registers.
    return WritePinPairs(transport, 0x20, 0, 0, 0x20, 0x02, 0, 0, 0x02);
}

// Only the low three bytes of address are sent, to 0xFCE9 through 0xFCEB; for example, 0x012345
// becomes 0x45, 0x23, 0x01.
DWORD CZyvCam::RunSpiCtrlCommand(BYTE opcode, DWORD address) {
    CVendorCmdCommon* transport = GetTransport();
    if (!transport) return static_cast<DWORD>(E_FAIL);
    const struct {
        DWORD address;
        BYTE value;
    } setup[] = {{0xFCE2, 0x06},
                 {0xFCE1, 0x00},
                 {0xFCE8, opcode},
                 {0xFCE9, static_cast<BYTE>(address)},
                 {0xFCEA, static_cast<BYTE>(address >> 8)},
                 {0xFCEB, static_cast<BYTE>(address >> 16)},
                 {0xFCE7, 0x01},
                 {0xFCEE, 0x05},
                 {0xFCED, 0x06},
                 {0xFCFC, 0x00},
                 {0xFCFB, 0xFF},
                 {kSpiControl, kSpiStart}};
    DWORD result = 0;
    for (const auto& reg : setup) {
        result = WriteReg(transport, reg.address, reg.value);
        if (result != 0) break;
    }
    BYTE control = 0;
    if (result == 0) result = ReadReg(transport, kSpiControl, &control);
    // If the done bit never appears, no error is raised here; the read below then decides by the
    // error bit alone.
    for (int i = 0; result == 0 && !(control & kSpiDone) && i < kSpiPolls; ++i) {
        Sleep(kSpiPollMs);
        result = ReadReg(transport, kSpiControl, &control);
    }
    if (result == 0) result = ReadReg(transport, kSpiControl, &control);
    if (result != 0 || (control & kSpiError)) {
        WriteReg(transport, kSpiControl, kSpiAbort);
        // Write protection is released on the failure path too; the results of both the abort and
        // this call are discarded.
        DisableFlashWriteProtect();
        return result;
    }
    // On success, the command's result is whatever DisableFlashWriteProtect returns.
    return DisableFlashWriteProtect();
}

void CZyvCam::CancelResetWait() {
    // The event is manual-reset, so it stays signaled after this call.
    if (m_wakeEvent) SetEvent(m_wakeEvent);
}

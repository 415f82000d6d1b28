// The device access API's vendor operations: each picks a transport of the current device and
// forwards to one operation of the vendor command interface. 1 when the operation returned 0, 0
// for any failure, also for a missing device or transport (then nothing is sent).
#include <vector>

#include "device/DevLib.h"
#include "device/DevLibInternal.h"
#include "vendorcmd/CamDev.h"
#include "vendorcmd/ExtUnit.h"

namespace {

// Only a return of 0 from the vendor call counts as success. Any nonzero status becomes 0, and a
// null transport skips the call.
template <typename Call>
int Forward(CVendorCmdCommon* transport, Call call) {
    if (!transport) return 0;
    return call(transport) == 0 ? 1 : 0;
}

// Transport choice is left to DevLib_StandardTransport, including its null case when no device is
// current.
template <typename Call>
int Standard(DWORD flags, Call call) {
    return Forward(DevLib_StandardTransport(flags), call);
}

// The true argument tells DevLib_ExtUnitOnly that a flags word was given.
template <typename Call>
int ExtUnitOnly(DWORD flags, Call call) {
    return Forward(DevLib_ExtUnitOnly(flags, true), call);
}

// OTP has no flags word: the extension unit only with "Lib Type" 0.
template <typename Call>
int OtpExtUnit(Call call) {
    return Forward(DevLib_ExtUnitOnly(0, false), call);
}

}  // namespace

// Chooses between GetExtUnit and GetTransport directly by DEVLIB_FLAG_EXTUNIT rather than through
// DevLib_StandardTransport. It reads length bytes starting at firstBlock.
int DevLib_GetDevStatus(DWORD, DWORD firstBlock, int length, BYTE* buffer, DWORD flags) {
    if (!g_CurrentDevice) return 0;
    CVendorCmdCommon* transport = nullptr;
    if (flags & DEVLIB_FLAG_EXTUNIT) {
        transport = g_CurrentDevice->GetExtUnit();
    } else {
        transport = g_CurrentDevice->GetTransport();
    }
    return Forward(transport, [&](CVendorCmdCommon* t) {
        return t->GetDevStatus(firstBlock, buffer, length);
    });
}

int DevLib_ReadStatusBlock(DWORD, BYTE* buffer, DWORD flags) {
    // Always reads block 0 with a fixed length of 104, so buffer must hold at least 104 bytes.
    return Standard(flags, [&](CVendorCmdCommon* t) { return t->GetDevStatus(0, buffer, 104); });
}

int DevLib_ReadMem(DWORD, DWORD address, DWORD length, BYTE* buffer, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        // The two null arguments are the progress callback and context, so no progress is
        // reported.
        return t->ReadMem(address, length, buffer, nullptr, nullptr);
    });
}

int DevLib_WriteMem(DWORD, DWORD address, DWORD length, const BYTE* buffer, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        return t->WriteMem(address, length, buffer, nullptr, nullptr);
    });
}

int DevLib_EraseFlash(DWORD, DWORD flags) {
    return Standard(flags, [](CVendorCmdCommon* t) { return t->EraseFlash(); });
}

int DevLib_WriteFlash(DWORD, DWORD address, DWORD length, const BYTE* buffer, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        return t->WriteFlash(address, length, buffer, nullptr, nullptr);
    });
}

int DevLib_NorFlash_WriteTag(DWORD, DWORD flags) {
    return Standard(flags, [](CVendorCmdCommon* t) { return t->NorFlash_WriteTag(); });
}

int DevLib_SPI_SF_Read(DWORD, DWORD address, DWORD length, BYTE* buffer, DWORD flags,
                       VendorCmdProgressCallback callback, void* context) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        return t->SPI_SF_Read(address, length, buffer, 0, callback, context);
    });
}

int DevLib_SPI_SF_Write(DWORD, DWORD address, DWORD length, const BYTE* buffer, DWORD flags,
                        VendorCmdProgressCallback callback, void* context) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        return t->SPI_SF_Write(address, length, buffer, callback, context);
    });
}

int DevLib_SPI_SF_ReadSr(DWORD, BYTE* status, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) { return t->SPI_SF_ReadSr(status); });
}

int DevLib_SPI_SF_WriteSr(DWORD, BYTE status, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) { return t->SPI_SF_WriteSr(status); });
}

int DevLib_SPI_SF_EraseChip(DWORD, DWORD flags, DWORD timeoutMs) {
    return Standard(flags, [&](CVendorCmdCommon* t) { return t->SPI_SF_EraseChip(timeoutMs); });
}

// Unlike most wrappers, this one takes no flags and always uses DevLib_GetTransport. The block
// size is fixed at 0x10000 (65536) bytes.
int DevLib_SPI_SF_EraseBlock(DWORD, DWORD address, BOOL wait) {
    return Forward(DevLib_GetTransport(), [&](CVendorCmdCommon* t) {
        return t->SPI_SF_EraseBlock(address, 0x10000, wait);
    });
}

int DevLib_SPI_SF_EraseSector(DWORD, DWORD address) {
    // The sector size is fixed at 0x1000 (4096) bytes, and there is no wait argument.
    return Forward(DevLib_GetTransport(), [&](CVendorCmdCommon* t) {
        return t->SPI_SF_EraseSector(address, 0x1000);
    });
}

int DevLib_SPI_SF_WriteTag(DWORD, DWORD flags) {
    return Standard(flags, [](CVendorCmdCommon* t) { return t->SPI_SF_WriteTag(); });
}

int DevLib_I2C_EEP8_Erase(DWORD, DWORD length, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) { return t->I2C_EEP8_Erase(length); });
}

int DevLib_I2C_EEP8_Read(DWORD, DWORD address, DWORD length, BYTE* buffer, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        return t->I2C_EEP8_Read(address, length, buffer, nullptr, nullptr);
    });
}

int DevLib_I2C_EEP8_Write(DWORD, DWORD address, DWORD length, const BYTE* buffer, DWORD flags) {
    return Standard(flags, [&](CVendorCmdCommon* t) {
        return t->I2C_EEP8_Write(address, length, buffer, nullptr, nullptr);
    });
}

int DevLib_I2C_EEP8_WriteTag(DWORD, DWORD flags) {
    return Standard(flags, [](CVendorCmdCommon* t) { return t->I2C_EEP8_WriteTag(); });
}

int DevLib_I2C_EEP16_Erase(DWORD, DWORD address, DWORD length, DWORD flags) {
    return ExtUnitOnly(flags, [&](CVendorCmdCommon* t) {
        // Erases by writing length bytes of 0xFF at address. For example, length 256 writes one
        // 256-byte buffer of 0xFF.
        const std::vector<BYTE> blank(length, 0xFF);
        return t->I2C_EEP16_Write(address, length, blank.data(), nullptr, nullptr);
    });
}

int DevLib_I2C_EEP16_Read(DWORD, DWORD address, DWORD length, BYTE* buffer, DWORD flags,
                          VendorCmdProgressCallback callback, void* context) {
    return ExtUnitOnly(flags, [&](CVendorCmdCommon* t) {
        return t->I2C_EEP16_Read(address, length, buffer, callback, context);
    });
}

int DevLib_I2C_EEP16_Write(DWORD, DWORD address, DWORD length, const BYTE* buffer, DWORD flags,
                           VendorCmdProgressCallback callback, void* context) {
    return ExtUnitOnly(flags, [&](CVendorCmdCommon* t) {
        return t->I2C_EEP16_Write(address, length, buffer, callback, context);
    });
}

int DevLib_I2C_EEP16_WriteTag(DWORD, DWORD flags) {
    return ExtUnitOnly(flags, [](CVendorCmdCommon* t) { return t->I2C_EEP16_WriteTag(); });
}

int DevLib_OTPRead(DWORD, DWORD address, DWORD length, BYTE* buffer,
                   VendorCmdProgressCallback callback, void* context) {
    // Passes 0 as flags, so only the "Lib Type" 0 rule with a capability record can yield the
    // extension unit.
    return OtpExtUnit([&](CVendorCmdCommon* t) {
        return t->OTPRead(address, length, buffer, callback, context);
    });
}

int DevLib_OTPWrite(DWORD, DWORD address, WORD mode, DWORD length, const BYTE* buffer,
                    VendorCmdProgressCallback callback, void* context) {
    return OtpExtUnit([&](CVendorCmdCommon* t) {
        // The interface takes length before mode, which is the opposite of this wrapper's
        // parameter order.
        return t->OTPWrite(address, length, mode, buffer, callback, context);
    });
}

int DevLib_OTPPrgmFailAddr(DWORD, DWORD length, BYTE* buffer) {
    return OtpExtUnit([&](CVendorCmdCommon* t) { return t->OTPPrgmFailAddr(length, buffer); });
}

int DevLib_VendorRead70(BYTE sub, BYTE* buffer, BYTE* length) {
    return Forward(DevLib_GetTransport(), [&](CVendorCmdCommon* t) {
        return t->VendorRead70(sub, buffer, length);
    });
}

int DevLib_VendorWrite70(DWORD value) {
    return Forward(DevLib_GetTransport(),
                   [&](CVendorCmdCommon* t) { return t->VendorWrite70(value); });
}

// Needs a current device and a size pointer; otherwise it returns 0 and *size is left untouched.
int DevLib_ChangeDataControlSize(DWORD, DWORD* size) {
    if (!g_CurrentDevice || !size) return 0;
    const CamDevCaps* caps = g_CurrentDevice->GetCaps(FALSE);
    CExtUnit* unit = g_CurrentDevice->GetExtUnit();
    // Requires the capability record to report the extension unit found, besides the unit itself.
    if (!caps || !caps->extUnitFound || !unit) return 0;
    // Only the low 16 bits travel. For example, *size 0x12345 is sent as 0x2345.
    WORD wanted = static_cast<WORD>(*size);
    const BOOL result = unit->ChangeDataControlSize(&wanted);
    *size = wanted;
    // The unit's BOOL is returned as it is, unlike the 0-means-success mapping in Forward. *size
    // takes the unit's value even on failure.
    return result;
}

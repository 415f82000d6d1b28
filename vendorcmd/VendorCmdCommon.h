// The vendor command interface: the one way the system talks to the chip's own firmware (status,
// resets, chip memory and registers, PHY, NOR and serial flash, I2C EEPROMs, raw I2C, OTP and the
// request-0x70 job). 64 virtual operations in a fixed slot order; two transports implement them:
// CVendorRequestV2 (USB vendor device requests) and CExtUnit (8-byte command blocks to the chip's
// Audio Class extension unit). The device access API is the only caller.
//
// Results: 0 success; 0x80070000 | (Win32 error & 0xFFFF) for a failed transfer; E_NOTIMPL where
// the transport lacks the slot; E_INVALIDARG for a refused argument (nothing is sent); 1 on the
// extension unit when its command lock could not be taken or had been abandoned.
#pragma once
#include "platform/kernel/types.h"

// Called after each finished piece or data chunk of a long operation with the bytes of that piece;
// a null callback is skipped. The context is the caller's own value, passed through.
typedef void (*VendorCmdProgressCallback)(void* context, DWORD bytesDone);

// The result of a failed transfer whose Win32 error is error. A failure that left no error code
// still reports failure (E_FAIL), never success.
HRESULT VendorCmd_ResultFromError(DWORD error);

// The 16-bit value of a 2-byte I2C register read: byte 0 low, byte 1 high; width 1 keeps byte 0.
WORD VendorCmd_I2CValue(BYTE width, const BYTE bytes[2]);
// The 2 bytes an I2C register write sends: value modulo 256 for width 1, else its low 16 bits,
// low byte first.
void VendorCmd_I2CBytes(BYTE width, DWORD value, BYTE bytes[2]);

class CVendorCmdCommon {
public:
    // 0
    virtual HRESULT GetDevStatus(DWORD firstBlock, BYTE* buf, int len) = 0;
    // 1-3
    virtual HRESULT ResetToUpdateFW(BYTE arg) = 0;
    virtual HRESULT ResetToUpdateFW2(BYTE arg) = 0;
    virtual HRESULT ResetToRom() = 0;
    // 4-9
    virtual HRESULT ReadIMem(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                             void* context) = 0;
    virtual HRESULT ReadMem(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                            void* context) = 0;
    virtual HRESULT WriteMem(DWORD addr, DWORD len, const BYTE* buf,
                             VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT ReadCode(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                             void* context) = 0;
    virtual HRESULT ReadPhy(DWORD addr, DWORD len, BYTE* buf) = 0;
    virtual HRESULT WritePhy(DWORD addr, DWORD len, const BYTE* buf) = 0;
    // 10-13
    virtual HRESULT EraseFlash() = 0;
    virtual HRESULT NorFlash_Read(DWORD addr, DWORD len, BYTE* buf,
                                  VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT WriteFlash(DWORD addr, DWORD len, const BYTE* buf,
                               VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT NorFlash_WriteTag() = 0;
    // 14-22: serial flash
    virtual HRESULT SPI_SF_ReadID(BYTE* id) = 0;  // 8 bytes
    virtual HRESULT SPI_SF_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                                VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT SPI_SF_Write(DWORD addr, DWORD len, const BYTE* buf,
                                 VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT SPI_SF_ReadSr(BYTE* sr) = 0;
    virtual HRESULT SPI_SF_WriteSr(BYTE sr) = 0;
    virtual HRESULT SPI_SF_EraseChip(DWORD timeoutMs) = 0;
    virtual HRESULT SPI_SF_EraseSector(DWORD addr, DWORD sectorSize) = 0;
    virtual HRESULT SPI_SF_EraseBlock(DWORD addr, DWORD blockSize, BOOL wait) = 0;
    virtual HRESULT SPI_SF_WriteTag() = 0;
    // 23-26: I2C EEPROM, 8-bit addresses
    virtual HRESULT I2C_EEP8_Erase(DWORD len) = 0;
    virtual HRESULT I2C_EEP8_Read(DWORD addr, DWORD len, BYTE* buf,
                                  VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT I2C_EEP8_Write(DWORD addr, DWORD len, const BYTE* buf,
                                   VendorCmdProgressCallback callback, void* context) = 0;
    // One byte 0xA5 at address 1 through I2C_EEP8_Write of the same object.
    virtual HRESULT I2C_EEP8_WriteTag();
    // 27-30: I2C EEPROM, 16-bit addresses
    virtual HRESULT I2C_EEP16_Erase(DWORD len) = 0;
    virtual HRESULT I2C_EEP16_Read(DWORD addr, DWORD len, BYTE* buf,
                                   VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT I2C_EEP16_Write(DWORD addr, DWORD len, const BYTE* buf,
                                    VendorCmdProgressCallback callback, void* context) = 0;
    // One byte 0xA5 at address 1 through I2C_EEP16_Write of the same object.
    virtual HRESULT I2C_EEP16_WriteTag();
    // 31-34: I2C EEPROM, caller-chosen addressing mode
    virtual HRESULT I2C_EEP_Erase(DWORD len) = 0;
    virtual HRESULT I2C_EEP_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                                 VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT I2C_EEP_Write(DWORD addr, DWORD len, const BYTE* buf, BYTE mode,
                                  VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT I2C_EEP_WriteTag() = 0;
    // 35-38: raw I2C
    virtual HRESULT I2CRead_SlaveAddr(BYTE slave, DWORD len, BYTE* buf) = 0;
    virtual HRESULT I2CRead(BYTE width, DWORD reg, WORD* value) = 0;
    virtual HRESULT I2CWrite_SlaveAddr(BYTE slave, DWORD len, const BYTE* buf) = 0;
    virtual HRESULT I2CWrite(BYTE width, DWORD reg, DWORD value) = 0;
    // 39-48: no operation in any transport
    virtual HRESULT Reserved39(DWORD, DWORD, DWORD);
    virtual HRESULT Reserved40(DWORD, DWORD, DWORD);
    virtual HRESULT Reserved41(DWORD);
    virtual HRESULT Reserved42(DWORD);
    virtual HRESULT Reserved43(DWORD);
    virtual HRESULT Reserved44(DWORD);
    virtual HRESULT Reserved45(DWORD);
    virtual HRESULT Reserved46(DWORD);
    virtual HRESULT Reserved47(DWORD);
    virtual HRESULT Reserved48(DWORD);
    // 49-56: more raw I2C
    virtual HRESULT I2CGenRead(BYTE addr, DWORD len, BYTE* buf) = 0;
    virtual HRESULT I2CGenWrite(BYTE addr, DWORD len, const BYTE* buf) = 0;
    virtual HRESULT I2CRandomRead(BYTE slave, DWORD len, BYTE* buf) = 0;
    virtual HRESULT I2CRandomWrite(BYTE slave, DWORD len, const BYTE* buf) = 0;
    virtual HRESULT I2CSuperRead(BYTE slave, DWORD len, BYTE* buf) = 0;
    virtual HRESULT I2CSuperWrite(BYTE slave, DWORD len, const BYTE* buf) = 0;
    virtual HRESULT I2CLongRead(DWORD slave, DWORD reg, DWORD len, BYTE* buf,
                                VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT I2CLongWrite(DWORD slave, DWORD reg, DWORD ignored, DWORD len,
                                 const BYTE* buf, VendorCmdProgressCallback callback,
                                 void* context) = 0;
    // 57-61: OTP
    virtual HRESULT OTPWrite(DWORD addr, DWORD len, WORD word3, const BYTE* buf,
                             VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT OTPRead(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                            void* context) = 0;
    virtual HRESULT OTPBlankCheck(DWORD addr, DWORD len, BYTE* buf,
                                  VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT OTPAllBlankCheck(DWORD start, DWORD len, BYTE* buf,
                                     VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT OTPPrgmFailAddr(DWORD len, BYTE* buf) = 0;
    // 62-63: the request-0x70 job
    virtual HRESULT VendorWrite70(DWORD ignored) = 0;
    // *len: bytes asked for in, bytes received out (0 when the request failed).
    virtual HRESULT VendorRead70(BYTE sub, BYTE* buf, BYTE* len) = 0;

protected:
    CVendorCmdCommon() = default;
    // Not deletable through the interface: each transport is freed as itself.
    ~CVendorCmdCommon() = default;
    CVendorCmdCommon(const CVendorCmdCommon&) = default;
    CVendorCmdCommon& operator=(const CVendorCmdCommon&) = default;
};

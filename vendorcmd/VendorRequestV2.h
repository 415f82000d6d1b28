// The vendor-request transport: every operation is a USB vendor device request on the default
// control pipe (bmRequestType 0x40 out, 0xC0 in), sent through ProxyDrv_VendorDeviceRequest on the
// driver device handle held in the owning device's context.
//
// Encodings:
// - memory: wIndex = addr bits 0-15, wValue = ((len bits 16-19) << 4 | (addr bits 16-19)) << 8,
//   optionally a sub-command in its low byte; wLength = len bits 0-15;
// - flash address (C0/2E, 40/2F): wValue = (addr bits 16-23) << 8 | mode (0 for the write),
//   wIndex = addr bits 0-15;
// - plain: wValue as the operation says, wIndex 0.
// Long operations go in pieces of at most 4096 bytes, each piece through the object's own slot
// (so an override is honoured); the progress callback runs after each piece. No lock, no status
// read-back, no retry.
// Refused with E_INVALIDARG, nothing sent: ranges whose addresses the encoding cannot carry (past
// 1 MiB in the memory encoding, past 16 MiB in the flash-address one), which would wrap round;
// single requests beyond 0xFFFF bytes; erase sizes of 0; a negative status length.
#pragma once
#include "device/CamDev.h"
#include "vendorcmd/VendorCmdCommon.h"

// One row of the request table.
struct VendorRequestDef {
    BYTE bmRequestType;
    BYTE bRequest;
    WORD reserved;
    DWORD timeoutMs;
};

// Rows of g_VendorRequestTable, one per request code and direction.
enum VendorRequestId {
    VR_VendorRead06,
    VR_GetDevStatus,
    VR_VendorWrite10,
    VR_ResetToUpdateFW,
    VR_ResetToUpdateFW2,
    VR_ResetToRom,
    VR_ReadIMem,
    VR_WriteMem,
    VR_ReadMem,
    VR_ReadCode,
    VR_ReadPhy,
    VR_WritePhy,
    VR_EraseFlash,
    VR_WriteFlash,
    VR_NorFlash_Read,
    VR_NorFlash_WriteTag,
    VR_SPI_SF_ReadID,
    VR_SPI_SF_Read,
    VR_SPI_SF_Write,
    VR_SPI_SF_ReadSr,
    VR_SPI_SF_WriteSr,
    VR_SPI_SF_EraseChip,
    VR_SPI_SF_EraseSector,
    VR_SPI_SF_WriteTag,
    VR_SPI_SF_EraseBlock,
    VR_I2C_EEP8_Read,
    VR_SPI_SF_EraseBlockPoll,
    VR_I2C_EEP8_Write,
    VR_I2C_EEP16_Read,
    VR_I2C_EEP16_Write,
    VR_I2C_EEP_Read,
    VR_I2C_EEP_Write,
    VR_I2CGenRead,
    VR_I2CGenWrite,
    VR_I2CRead,
    VR_I2CWrite,
    VR_I2CRandomWrite,
    VR_I2CRandomRead,
    VR_VendorRead70,
    VR_VendorWrite70,
    VR_RequestCount
};

// The process-wide request table: 40 rows, every time-out 5000 ms (SPI_SF_EraseChip stores its
// own time-out in its row).
extern VendorRequestDef g_VendorRequestTable[VR_RequestCount];

// The largest piece of a long operation.
#define VENDOR_REQUEST_PIECE 4096u
// Rounds and pause of the block-erase completion poll.
#define VENDOR_REQUEST_ERASE_POLLS 20
#define VENDOR_REQUEST_ERASE_POLL_MS 500

// Created and freed (plain delete) by the device object; the context outlives it.
class CVendorRequestV2 final : public CVendorCmdCommon {
public:
    explicit CVendorRequestV2(CamDevContext* context) : context_(context) {}

    HRESULT GetDevStatus(DWORD firstBlock, BYTE* buf, int len) override;
    HRESULT ResetToUpdateFW(BYTE arg) override;
    HRESULT ResetToUpdateFW2(BYTE arg) override;
    HRESULT ResetToRom() override;
    HRESULT ReadIMem(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                     void* context) override;
    HRESULT ReadMem(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                    void* context) override;
    HRESULT WriteMem(DWORD addr, DWORD len, const BYTE* buf, VendorCmdProgressCallback callback,
                     void* context) override;
    HRESULT ReadCode(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                     void* context) override;
    HRESULT ReadPhy(DWORD addr, DWORD len, BYTE* buf) override;
    HRESULT WritePhy(DWORD addr, DWORD len, const BYTE* buf) override;
    HRESULT EraseFlash() override;
    HRESULT NorFlash_Read(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                          void* context) override;
    HRESULT WriteFlash(DWORD addr, DWORD len, const BYTE* buf, VendorCmdProgressCallback callback,
                       void* context) override;
    HRESULT NorFlash_WriteTag() override;
    HRESULT SPI_SF_ReadID(BYTE* id) override;
    HRESULT SPI_SF_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                        VendorCmdProgressCallback callback, void* context) override;
    HRESULT SPI_SF_Write(DWORD addr, DWORD len, const BYTE* buf,
                         VendorCmdProgressCallback callback, void* context) override;
    HRESULT SPI_SF_ReadSr(BYTE* sr) override;
    HRESULT SPI_SF_WriteSr(BYTE sr) override;
    HRESULT SPI_SF_EraseChip(DWORD timeoutMs) override;
    HRESULT SPI_SF_EraseSector(DWORD addr, DWORD sectorSize) override;
    HRESULT SPI_SF_EraseBlock(DWORD addr, DWORD blockSize, BOOL wait) override;
    HRESULT SPI_SF_WriteTag() override;
    HRESULT I2C_EEP8_Erase(DWORD len) override;
    HRESULT I2C_EEP8_Read(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                          void* context) override;
    HRESULT I2C_EEP8_Write(DWORD addr, DWORD len, const BYTE* buf,
                           VendorCmdProgressCallback callback, void* context) override;
    HRESULT I2C_EEP16_Erase(DWORD len) override;
    HRESULT I2C_EEP16_Read(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                           void* context) override;
    HRESULT I2C_EEP16_Write(DWORD addr, DWORD len, const BYTE* buf,
                            VendorCmdProgressCallback callback, void* context) override;
    HRESULT I2C_EEP_Erase(DWORD len) override;
    HRESULT I2C_EEP_Read(DWORD addr, DWORD len, BYTE* buf, BYTE mode,
                         VendorCmdProgressCallback callback, void* context) override;
    HRESULT I2C_EEP_Write(DWORD addr, DWORD len, const BYTE* buf, BYTE mode,
                          VendorCmdProgressCallback callback, void* context) override;
    HRESULT I2C_EEP_WriteTag() override;
    HRESULT I2CRead_SlaveAddr(BYTE slave, DWORD len, BYTE* buf) override;
    HRESULT I2CRead(BYTE width, DWORD reg, WORD* value) override;
    HRESULT I2CWrite_SlaveAddr(BYTE slave, DWORD len, const BYTE* buf) override;
    HRESULT I2CWrite(BYTE width, DWORD reg, DWORD value) override;
    HRESULT I2CGenRead(BYTE addr, DWORD len, BYTE* buf) override;
    HRESULT I2CGenWrite(BYTE addr, DWORD len, const BYTE* buf) override;
    HRESULT I2CRandomRead(BYTE slave, DWORD len, BYTE* buf) override;
    HRESULT I2CRandomWrite(BYTE slave, DWORD len, const BYTE* buf) override;
    HRESULT I2CSuperRead(BYTE slave, DWORD len, BYTE* buf) override;
    HRESULT I2CSuperWrite(BYTE slave, DWORD len, const BYTE* buf) override;
    HRESULT I2CLongRead(DWORD slave, DWORD reg, DWORD len, BYTE* buf,
                        VendorCmdProgressCallback callback, void* context) override;
    HRESULT I2CLongWrite(DWORD slave, DWORD reg, DWORD ignored, DWORD len, const BYTE* buf,
                         VendorCmdProgressCallback callback, void* context) override;
    HRESULT OTPWrite(DWORD addr, DWORD len, WORD word3, const BYTE* buf,
                     VendorCmdProgressCallback callback, void* context) override;
    HRESULT OTPRead(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                    void* context) override;
    HRESULT OTPBlankCheck(DWORD addr, DWORD len, BYTE* buf, VendorCmdProgressCallback callback,
                          void* context) override;
    HRESULT OTPAllBlankCheck(DWORD start, DWORD len, BYTE* buf,
                             VendorCmdProgressCallback callback, void* context) override;
    HRESULT OTPPrgmFailAddr(DWORD len, BYTE* buf) override;
    HRESULT VendorWrite70(DWORD ignored) override;
    HRESULT VendorRead70(BYTE sub, BYTE* buf, BYTE* len) override;

    // 64, 65: requests no operation of the system uses.
    virtual HRESULT VendorRead06(BYTE* out);
    virtual HRESULT VendorWrite10(BYTE arg);

    CamDevContext* Context() const { return context_; }

private:
    // One request of table row id; transferred may be null.
    HRESULT Send(VendorRequestId id, WORD value, WORD index, void* buf, DWORD len,
                 DWORD* transferred = nullptr);
    // The memory encoding with an optional sub-command in the low byte of wValue.
    HRESULT SendRequest(VendorRequestId id, DWORD addr, DWORD len, void* buf, BYTE subCmd = 0);
    // The flash-address encoding.
    HRESULT SendRequestHiAddr(VendorRequestId id, DWORD addr, DWORD len, void* buf, BYTE mode);

    CamDevContext* context_;
};

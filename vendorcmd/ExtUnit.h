// The extension-unit transport. Every operation sends an 8-byte command block to the chip's Audio
// Class extension unit (class SET_CUR on control selector 10), moves its data through control
// selector 11 in chunks of the data-control size, and on a failure reads the device's 8-byte
// status back from selector 10 and clears it with FF 00 00 00 00 00 00 00. Every operation runs
// under the named mutex "ICOperateSync_2014_3_28" (CSyncOperate), shared by all processes.
//
// CExtUnitBase holds the operation bodies over the transport primitives; CExtUnit sends the
// primitives as class requests through ProxyDrv_ClassInterfaceRequest.
//
// Refused with E_INVALIDARG before the lock, nothing sent: chip-memory, PHY, OTP and fill-erase
// ranges past 64 KiB (their commands carry 16 address bits and would wrap round); lengths beyond
// the 16-bit length word; one-chunk I2C transfers longer than one chunk (the data-control size,
// at most 64); erase sizes of 0; a negative status length.
#pragma once
#include <functional>

#include "device/CamDev.h"
#include "vendorcmd/VendorCmdCommon.h"

// The command block, also the form of the status read back.
struct ExtUnitCmdBlock {
    BYTE target;  // 0x00 chip, 0x02 serial flash, EEPROM and OTP, 0xFF clear status
    BYTE opcode;
    BYTE w1[2];  // little-endian words
    BYTE w2[2];
    BYTE w3[2];
};
static_assert(sizeof(ExtUnitCmdBlock) == 8, "command block");

#define EXT_UNIT_TARGET_CHIP 0x00
#define EXT_UNIT_TARGET_STORAGE 0x02
#define EXT_UNIT_TARGET_CLEAR 0xFF

// Byte 0 of the device status.
enum VCMD_STS {
    VCMD_STS_CMD = 0,
    VCMD_STS_DATA_IN = 1,
    VCMD_STS_DATA_OUT = 2,
    VCMD_STS_ERR_DIR = 3,
    VCMD_STS_NOT_FINISH = 4,
    VCMD_STS_ERR_LEN = 5,
    VCMD_STS_UNKNOWN_SCMD = 6,
    VCMD_STS_ERR_OUTRANGE = 7,
    VCMD_STS_UNKNOWN_CMD = 8,
    VCMD_STS_HW_ERR = 9,
    VCMD_STS_RET_NO_ERR = 254,
};
// "VCMD_STS_..." for a known code, else "Undefined ExtUnit error code\n".
const char* GetStatusName(int code);

// The process-wide command templates, one per command. An operation writes its words into its
// template and sends it; words it does not write keep their preset or last value. The command
// lock serialises their use.
enum ExtUnitCmdId {
    XU_ResetToUpdateFW,     // 00 07
    XU_ResetToUpdateFW2,    // 00 08
    XU_ResetToRom,          // 00 09
    XU_EraseFlash,          // 00 04
    XU_NorFlash_WriteTag,   // 00 06
    XU_ChangeDataControlSize,  // 00 16
    XU_ReadIMem,            // 00 C1
    XU_ReadMem,             // 00 C2
    XU_WriteMem,            // 00 82
    XU_ReadCode,            // 00 C3
    XU_NorFlash_Read,       // 00 C5
    XU_WriteFlash,          // 00 85
    XU_ReadPhy,             // 00 CC, w2 = 1
    XU_WritePhy,            // 00 8C, w2 = 1
    XU_GetDevStatus,        // 00 CD, w2 = 8
    XU_DevQualify,          // 00 D0, w2 = 8
    XU_I2CRead,             // 00 CA, w2 = 2
    XU_I2CWrite,            // 00 8A, w2 = 2
    XU_I2CRead_SlaveAddr,   // 00 EA (also I2CGenRead)
    XU_I2CWrite_SlaveAddr,  // 00 AA (also I2CGenWrite)
    XU_I2CRandomRead,       // 00 F1
    XU_I2CRandomWrite,      // 00 B1
    XU_I2CSuperRead,        // 00 F2, byte 2 = 8
    XU_I2CSuperWrite,       // 00 B2, byte 2 = 8
    XU_I2CLongRead,         // 00 F0
    XU_I2CLongWrite,        // 00 B0
    XU_SPI_SF_ReadID,       // 02 C1, w2 = 8
    XU_SPI_SF_Read,         // 02 C2
    XU_SPI_SF_Write,        // 02 82
    XU_SPI_SF_ReadSr,       // 02 C3, w2 = 1
    XU_SPI_SF_WriteSr,      // 02 83, w2 = 1
    XU_SPI_SF_EraseChip,    // 02 04
    XU_SPI_SF_EraseSector,  // 02 05
    XU_SPI_SF_WriteTag,     // 02 13
    XU_I2C_EEP8_Read,       // 02 CB
    XU_I2C_EEP8_Write,      // 02 8B (also the 8-bit fill-erase)
    XU_I2C_EEP16_Read,      // 02 D1
    XU_I2C_EEP16_Write,     // 02 91 (also the 16-bit fill-erase)
    XU_OTPWrite,            // 02 97
    XU_OTPRead,             // 02 D7
    XU_OTPBlankCheck,       // 02 D8
    XU_OTPAllBlankCheck,    // 02 DF, w2 = 8
    XU_OTPPrgmFailAddr,     // 02 DC, w2 = 0x13
    XU_OTPTestDec,          // 02 D9
    XU_OTPWriteST,          // 02 9A
    XU_ClearStatus,         // FF 00 00 00 00 00 00 00
    XU_CmdCount
};
extern ExtUnitCmdBlock g_ExtUnitCmdTemplates[XU_CmdCount];
// Puts every template back to its preset (tests that look at words left from earlier commands).
void ExtUnit_ResetCmdTemplates();

#define EXT_UNIT_SCRATCH_SIZE 1024
#define EXT_UNIT_DEFAULT_DATA_SIZE 8
// Memory-class operations of 64 KiB and more go in commands of this many bytes.
#define EXT_UNIT_MEMORY_PIECE 0x8000u
// The one-chunk and long I2C operations carry at most this many bytes per command.
#define EXT_UNIT_I2C_CHUNK 64u
// The 8-byte answer of DevQualify: "TESSAMO" and a zero byte.
extern const BYTE kExtUnitVendorSignature[8];

class CExtUnitBase : public CVendorCmdCommon {
public:
    // 64
    virtual ~CExtUnitBase();

    // Slots 0-63.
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

    // 65: reads the device status back (byte 0 becomes the last device status) and clears it;
    // a disconnected device (0x8007048F) is left alone. text names the failing step; no trace
    // line is written.
    virtual void ReportCmdError(const char* text, HRESULT error);
    // 66: 1 when the chip answers 00 D0 with "TESSAMO" and a zero byte; 0 otherwise, also when
    // the lock or a transfer fails.
    virtual BOOL DevQualify();
    // 67-68: no operation.
    virtual HRESULT Reserved67(DWORD, DWORD, DWORD, DWORD, DWORD);
    virtual HRESULT Reserved68(DWORD, DWORD, DWORD, DWORD, DWORD);
    // 69: asks the chip for data chunks of *size bytes. 1 when *size is in use afterwards (also
    // when it already was, and when the lock could not be taken: nothing changed then); 0 when
    // the chip reported another size (*size and the size in use become it) or a transfer failed
    // (*size = the size in use). A size of 0 or above the scratch buffer, asked for (then nothing
    // is sent) or reported, is refused: 0, *size = the size in use, which stays.
    virtual BOOL ChangeDataControlSize(WORD* size) = 0;
    // 70, 71
    virtual HRESULT OTPTestDec(DWORD addr, DWORD len, BYTE* buf);
    virtual HRESULT OTPWriteST(DWORD addr, WORD word3, DWORD len, const BYTE* buf);

    // Transport primitives 72-82. Each returns 0 or the mapped error of the failed request.
    virtual HRESULT SetCmdAddrLenExt(ExtUnitCmdBlock* cmd, WORD w1, WORD w2, WORD w3) = 0;
    virtual HRESULT SetCmdAddrLen(ExtUnitCmdBlock* cmd, WORD w1, WORD w2) = 0;
    virtual HRESULT SetCmdAddr(ExtUnitCmdBlock* cmd, WORD w1) = 0;
    virtual HRESULT SetCmd(ExtUnitCmdBlock* cmd) = 0;
    virtual HRESULT GetCmdStatus(BYTE* status8) = 0;
    // Data phases: len bytes in chunks of the data-control size, full chunks straight to or from
    // buf, a last partial chunk through the zeroed scratch. On a failure *done = the bytes of the
    // chunks before it; *done is not written on success.
    virtual HRESULT GetDataProgress(BYTE* buf, WORD len, DWORD* done,
                                    VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT GetData(BYTE* buf, WORD len, DWORD* done) = 0;
    virtual HRESULT GetDataChunk(BYTE* chunk) = 0;
    virtual HRESULT SetDataProgress(const BYTE* buf, WORD len, DWORD* done,
                                    VendorCmdProgressCallback callback, void* context) = 0;
    virtual HRESULT SetData(const BYTE* buf, WORD len, DWORD* done) = 0;
    virtual HRESULT SetDataChunk(const BYTE* chunk) = 0;

    // The status byte kept by the last ReportCmdError (0xFF when it could not be read back).
    BYTE GetLastDevStatus() const { return lastDevStatus_; }
    DWORD DataControlSize() const { return dataControlSize_; }
    HANDLE Mutex() const { return mutex_; }

protected:
    CExtUnitBase();

    BYTE scratch_[EXT_UNIT_SCRATCH_SIZE];
    DWORD dataControlSize_ = EXT_UNIT_DEFAULT_DATA_SIZE;
    HANDLE mutex_ = nullptr;
    BYTE lastDevStatus_ = 0;

private:
    // The operation's own slot, called for each piece of a long operation.
    using ReadSlot = std::function<HRESULT(DWORD addr, DWORD len, BYTE* buf)>;
    using WriteSlot = std::function<HRESULT(DWORD addr, DWORD len, const BYTE* buf)>;

    // Shared bodies of the operation families; each takes the lock itself.
    HRESULT Simple(ExtUnitCmdId id, const char* name);
    HRESULT ReadPieces(const ReadSlot& self, ExtUnitCmdId id, bool highWord, DWORD addr,
                       DWORD len, BYTE* buf, VendorCmdProgressCallback callback, void* context);
    HRESULT WritePieces(const WriteSlot& self, ExtUnitCmdId id, bool highWord, DWORD addr,
                        DWORD len, const BYTE* buf, VendorCmdProgressCallback callback,
                        void* context);
    // Both directions: pieces of 0x8000 through self, then the command and its data phase.
    template <class Buf, class Slot, class Phase>
    HRESULT Pieces(const Slot& self, ExtUnitCmdId id, bool highWord, DWORD addr, DWORD len,
                   Buf buf, const char* direction, Phase phase);
    HRESULT FillErase(ExtUnitCmdId id, DWORD len);
    HRESULT OneChunkRead(ExtUnitCmdId id, BYTE slave, DWORD len, BYTE* buf);
    HRESULT OneChunkWrite(ExtUnitCmdId id, BYTE slave, DWORD len, const BYTE* buf);
    // A command with words of the given count (0 to 3), then a plain data phase of len bytes.
    HRESULT CommandRead(ExtUnitCmdId id, int words, WORD w1, WORD w2, WORD w3, DWORD len,
                        BYTE* buf);
    HRESULT CommandWrite(ExtUnitCmdId id, int words, WORD w1, WORD w2, WORD w3, DWORD len,
                         const BYTE* buf);
    HRESULT SendWords(ExtUnitCmdId id, int words, WORD w1, WORD w2, WORD w3);
    // The command as it stands, then one data chunk into the scratch whose first keep bytes are
    // zeroed before.
    HRESULT CommandChunk(ExtUnitCmdId id, DWORD keep);
    // ReportCmdError for one failed step, and its error.
    HRESULT Fail(const char* text, HRESULT error);
};

class CExtUnit : public CExtUnitBase {
public:
    // unitId: the extension unit's bUnitID from the capability record. The context supplies the
    // driver device handle pair and the interface number, and outlives the object.
    CExtUnit(CamDevContext* context, DWORD unitId);
    ~CExtUnit() override;

    BOOL ChangeDataControlSize(WORD* size) override;

    HRESULT SetCmdAddrLenExt(ExtUnitCmdBlock* cmd, WORD w1, WORD w2, WORD w3) override;
    HRESULT SetCmdAddrLen(ExtUnitCmdBlock* cmd, WORD w1, WORD w2) override;
    HRESULT SetCmdAddr(ExtUnitCmdBlock* cmd, WORD w1) override;
    HRESULT SetCmd(ExtUnitCmdBlock* cmd) override;
    HRESULT GetCmdStatus(BYTE* status8) override;
    HRESULT GetDataProgress(BYTE* buf, WORD len, DWORD* done, VendorCmdProgressCallback callback,
                            void* context) override;
    HRESULT GetData(BYTE* buf, WORD len, DWORD* done) override;
    HRESULT GetDataChunk(BYTE* chunk) override;
    HRESULT SetDataProgress(const BYTE* buf, WORD len, DWORD* done,
                            VendorCmdProgressCallback callback, void* context) override;
    HRESULT SetData(const BYTE* buf, WORD len, DWORD* done) override;
    HRESULT SetDataChunk(const BYTE* chunk) override;

    DWORD UnitId() const { return unitId_; }
    CamDevContext* Context() const { return context_; }

private:
    HRESULT ClassRequest(BYTE type, BYTE request, BYTE selector, void* buf, DWORD len, DWORD in);
    // GET_LEN of the data control: 2 bytes into the scratch; the raw Win32 error or 0.
    DWORD GetDataLength();

    DWORD unitId_;
    CamDevContext* context_;
};

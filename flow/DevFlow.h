// The flow class chain on which every memory programmer is built. The inner layers hold the device
// handle, the device index word and the firmware image record; the CMpFlow layers add the update
// steps; CDevFlow adds device finding and the memory-info interface that each leaf fills.
#pragma once
#include "flow/MpConfig.h"
#include "flow/MpFlow.h"
#include "flow/MpFlow2.h"
#include "flow/MpFlow4.h"
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"
#include "support/ICTypeIni.h"

class CDevTypeInfo : public CMpFlow_Customize, public CDataInfo {};

// The memory-info interface. The chain is deleted through this class, so it has a virtual
// destructor.
class CDevFlow : public CDevTypeInfo {
public:
    CDevFlow() = default;
    virtual ~CDevFlow() = default;
    CDevFlow(const CDevFlow&) = delete;
    CDevFlow& operator=(const CDevFlow&) = delete;

    virtual BOOL ParseFWFile(BYTE* image, DWORD size);
    virtual BOOL Read();
    virtual BOOL Erase();
    virtual BOOL Update();
    virtual BOOL Download();
    virtual BOOL Silence_WriteBin(CString file);
    virtual BOOL Silence_WriteSNBin(CString file, CString serialNumber);
    virtual BOOL Silence_ReadBin(CString file);
    virtual BOOL Silence_VerifyBin(CString file);
    virtual BOOL Silence_ReadHex(CString file);
    virtual BOOL Silence_Erase(DWORD flag);

    static void DEV_LoadResetMode();
    // Closes the device of g_pDevFlow when one is open and forgets its handle.
    static void DEV_CloseDevice();

    BOOL m_bParseResult = 0;    // ParseFWFile on the update image (worker's image check)
    BOOL m_bVidPidCheck = 1;    // verdict of the last check of the device listing
    DWORD m_uOtpBytesUsed = 0;  // end of the last VD block
};

// Memory types and bus types that choose the leaf.
enum MemoryType {
    MEM_SPI = 0,
    MEM_NOR = 1,
    MEM_EEPROM8 = 2,
    MEM_EEPROM16 = 3,
    MEM_MTP = 4,
    MEM_OTP = 6,
};

extern CDevFlow* g_pDevFlow;
extern CMpConfig g_MpConfig;
extern DWORD g_uUpdateStepMask;
extern int g_nMemType;

// Update-step mask bits.
constexpr DWORD STEP_RESET_TO_NEW_CODE = 0x01;
constexpr DWORD STEP_CHECK_EMPTY = 0x02;
constexpr DWORD STEP_RESET_TO_CACHE = 0x04;
constexpr DWORD STEP_DATA_CONTROL_64 = 0x08;
constexpr DWORD STEP_WRITE = 0x10;

void CreateMemInfo();
void ReleaseMemInfo(BOOL copyBack);
void InitGlobals();
void FreeGlobals();

// TRUE when the live dialog asks the running operation to stop (never in the command-line mode).
BOOL IsStopRequested();

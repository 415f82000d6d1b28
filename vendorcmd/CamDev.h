// Device objects: an opened device as the device access API holds it. CCamDev owns the device's
// context and a private copy of its capability record; CZyvCam, for the maker's chips whose
// signature answered, adds the vendor-request and extension-unit transports and the wake event that
// ends a reset wait early. CamDev_ResetAndWait follows a device through a reset and re-enumeration.
#pragma once
#include <string>

#include "device/CamDev.h"
#include "platform/kernel/types.h"

class CVendorCmdCommon;
class CVendorRequestV2;
class CExtUnit;

class CCamDev {
public:
    // Opens its own context from the given one's devnode and copies (or probes) the capabilities.
    explicit CCamDev(CamDevContext* context);
    virtual ~CCamDev();  // slot 0

    CCamDev(const CCamDev&) = delete;
    CCamDev& operator=(const CCamDev&) = delete;

    CamDevContext* GetContext() { return &m_context; }
    DWORD GetDevInst() const { return m_context.devInst; }
    // The capability copy; with refresh, or when the context has no record, probed again first.
    // Null when the probe fails.
    CamDevCaps* GetCaps(BOOL refresh);
    // 0, or the raw system error of the read; *transferred (when given) gets the bytes moved.
    DWORD GetStringDescriptor(BYTE* buffer, DWORD length, BYTE index, WORD language,
                              DWORD* transferred = nullptr);
    // The text of string descriptor index (never 0) in language: false when the read fails.
    bool ReadString(BYTE index, WORD language, std::wstring& text);
    // Whether the object's own open of the device succeeded; CamDev_Create keeps no other.
    bool IsOpen() const { return m_opened; }

protected:
    // Makes sure the owned context has a capability record (probe, copy): false when the probe
    // fails.
    bool EnsureCaps();
    // Replaces the private copy with a deep copy of the context's record.
    bool CopyCaps();

    CamDevContext m_context;
    CamDevCaps m_caps;
    bool m_opened = false;
};

class CZyvCam : public CCamDev {
public:
    explicit CZyvCam(CamDevContext* context);
    ~CZyvCam() override;

    CVendorCmdCommon* GetTransport();
    CExtUnit* GetExtUnit();
    CVendorRequestV2* GetVendorRequest(BOOL create);
    // After a reset and reopen: the transports again, on the reopened context and its new words.
    void RecreateTransports();
    HANDLE GetWakeEvent() const { return m_wakeEvent; }

    virtual int GetDeviceMode();                                  // slot 1
    virtual DWORD EnableFlashWriteProtect();                      // slot 2
    virtual DWORD DisableFlashWriteProtect();                     // slot 3
    virtual DWORD GpioPinsClear();                                // slot 4
    virtual DWORD GpioPinsSet();                                  // slot 5
    virtual DWORD RunSpiCtrlCommand(BYTE opcode, DWORD address);  // slot 6
    virtual void CancelResetWait();                               // slot 7

private:
    void CreateTransports();
    void DeleteTransports();
    DWORD ReadReg(CVendorCmdCommon* transport, DWORD address, BYTE* value);
    DWORD WriteReg(CVendorCmdCommon* transport, DWORD address, BYTE value);

    CExtUnit* m_extUnit = nullptr;
    CVendorRequestV2* m_vendorRequest = nullptr;
    HANDLE m_wakeEvent = nullptr;
};

// Opens devnode into a new device object: 0 and *object set, a result of UsbDev_OpenContext, or
// E_FAIL when no object could be made.
HRESULT CamDev_OpenDevNode(DWORD devInst, CCamDev** object);
// A CZyvCam when the signature answered, else a CCamDev; null when the probe or the object's own
// open fails.
CCamDev* CamDev_Create(CamDevContext* context);

struct CamDevFactoryHooks {
    DWORD (*hasSignature)(const CamDevCaps* caps);
    CZyvCam* (*createZyvCam)(CamDevContext* context);
};
extern CamDevFactoryHooks g_CamDevFactoryHooks;
DWORD CamDev_HookHasSignature(const CamDevCaps* caps);
CZyvCam* CamDev_HookCreateZyvCam(CamDevContext* context);

// The transport words handed to a reset: given non-zero means the first three are valid.
struct CamDevResetValues {
    DWORD unitId;
    DWORD fallbackFlag;
    DWORD vendorRequestFlag;
    DWORD given;
};

// Resets the device into mode (7 update code, 9 ROM code, 10 ROM code by vendor request without
// the pre-reset step) and waits until it is back at the same location and answers; the context is
// reopened in place. 0, 87 for a bad context or mode, E_FAIL when the transports could not be
// probed, 1460 when timeoutMs (> 0) ran out, or the reset command's error.
DWORD CamDev_ResetAndWait(CamDevContext* context, WORD resetArg, WORD mode,
                          CamDevResetValues values, BOOL preferExtUnit, LONG timeoutMs,
                          HANDLE wakeEvent, DWORD settleMs);

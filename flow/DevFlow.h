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

// Where a device sits: its port address and hub devnode. No two present devices share one, and a
// device keeps its own through the resets of an update.
struct DeviceLocation {
    DWORD port = 0;
    DWORD hub = 0;
    bool operator==(const DeviceLocation& o) const { return port == o.port && hub == o.hub; }
};

// What the device listing needs of the main dialog: its device-list box (a drop-down list), its
// selected-entry text and its auto-run event. Each row of the box names the device it was listed
// for, so rows with equal texts (twin chips) stay apart. The live dialog offers it by deriving
// from this; without one (command line) the listing keeps its entries to itself.
class CDeviceListHost {
public:
    virtual ~CDeviceListHost() = default;
    virtual void DeviceList_ResetContent() = 0;
    virtual void DeviceList_InsertString(int index, const CString& text,
                                         const DeviceLocation& device) = 0;
    virtual int DeviceList_GetCount() = 0;
    virtual void DeviceList_SetCurSel(int index) = 0;  // -1: no selection
    virtual CString DeviceList_GetText(int index) = 0;  // empty for an index out of range
    // The device of the row; false for an index that is no row.
    virtual bool DeviceList_GetDevice(int index, DeviceLocation* device) = 0;
    // The device of the row a person chose last; false when none was chosen.
    virtual bool GetChosenDevice(DeviceLocation* device) = 0;
    virtual CString GetSelectedEntryText() = 0;
    virtual void SetSelectedEntryText(const CString& text) = 0;
    virtual void SetAutoRunEvent(BOOL signalled) = 0;  // set (TRUE) or reset (FALSE)
};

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

    // Device finding, listing and opening. While a device is open (m_hDevice not 0) each returns
    // at once, with 1 where it has a result; DEV_GetDeviceListExist and DEV_RefreshDeviceStatus
    // always run. A listing leaves no device open.
    void DEV_GetDefaultDeviceForUnifold();
    void DEV_GetDeviceListForUnifold(LONG noAutoRun);
    BOOL DEV_GetDeviceListAfterReset();
    BOOL Dev_OpenDeviceForMultiCamera();
    BOOL DEV_OpenDeviceByICIni();
    // One try at index; an index outside 0..255 is refused like a device that does not open.
    BOOL DEV_OpenDeviceByICIni(int index);
    BOOL DEV_OpenDeviceByVIDPID();
    // Only the device at index of the listing, and only when it passes the same checks.
    BOOL DEV_OpenDeviceByVIDPID(int index);
    BOOL DEV_OpenDevice();
    void DEV_GetDeviceListExist();
    void DEV_RefreshDeviceStatus();
    // Whether the memory of g_nMemType on the open device reaches as far as an image of size
    // bytes is written; reads a byte or two of it. A memory that answers no read is asked again
    // after the reset into the ROM code. FALSE sets failureId: 41530 when the image does not
    // fit, the memory's read failure (41704, EEPROM 41802) when it still cannot be read.
    BOOL DEV_MemoryHoldsImage(DWORD size, DWORD* failureId = nullptr);

    // Chip-type detection on the open device: the chip ini by the chip-id bytes, the device's
    // built-in image version and flags.
    void DEV_IdentifyDevice();
    BOOL DEV_SelectICTypeIni(BYTE register1, BYTE register2);

    // The VID/PID checks: the built-in list, VidPidList.ini beside the program, and the device
    // short id against the image short id.
    static BOOL DEV_CheckVidPidList(const CString& deviceText);
    static BOOL DEV_CheckVidPidListFile(const CString& deviceText);
    BOOL DEV_IsSameDeviceText();

    // g_pDevFlow, or null with status 41500 ("Not Support!") when no memory-info object exists
    // (a memory type or bus type that selects no programmer).
    static CDevFlow* DEV_RequireMemInfo();
    // Closes the device of g_pDevFlow when one is open and forgets its handle.
    static void DEV_CloseDevice();

    // The command line's operation letter (upper case, compared as given) on the silent
    // operations; "C" reports the OTP space into the device-status text. Status 0 first; an
    // unknown letter gives 41500 and 0. Only DEV_SilenceSNOperation knows "S".
    BOOL DEV_SilenceOperation(char letter, CString file);
    BOOL DEV_SilenceSNOperation(char letter, CString file, CString serialNumber);

    BOOL m_bParseResult = 0;    // ParseFWFile on the update image (worker's image check)
    BOOL m_bVidPidCheck = 1;    // verdict of the last check of the device listing
    DWORD m_uOtpBytesUsed = 0;  // end of the last VD block
    BOOL m_bConfigCorrupt = 0;  // the last image parse found a block whose items break it

private:
    // Pieces shared by the listing and opening operations.
    void CloseListedDevice();
    void ReadDeviceTexts(BOOL withManufacturer);  // ids, device entry text and short id
    void TakeLocation();                          // record and NotifyUIPortLocation
    DeviceLocation OpenDeviceLocation() const;    // of the open device; the record unchanged
    BOOL ReadMaskedChipId();                      // record's chip-id bytes, high nibbles
    BOOL CheckDeviceBySettings();                 // the settings check of the listing
    BOOL FinishOpen();                            // chip ini config, WM_UI_DEVICE_OPENED
    BOOL FailUnidentified();                      // closes a device whose chip id is unread
    // List and port check of the opened device; *unread tells a device whose chip id was unread.
    BOOL TakeListedDevice(int lockPort, bool* unread);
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

// "Camera" and the short name of g_nMemType's storage from the string table.
void GetMemTypeName(CString& text);
// The "BINARY" resource id of a firmware name such as "FFU_7A4B_0001"; *id is left as it is when
// the name is not listed, and set to 0 when the chip-type ini set lists no chip ini.
void GetBinIdByFwName(const CString& name, int* id);

// TRUE when the live dialog asks the running operation to stop (never in the command-line mode).
BOOL IsStopRequested();

// The device access API: the flat DevLib_ functions through which the flows reach the one current
// device (g_CurrentDevice). Every wrapper returns 1 for success and 0 for failure; the first
// argument of the vendor wrappers is the caller's device handle, which is not read: every call
// works on the current device. The flags word: bit 0x20 asks for the extension-unit transport;
// the reset functions also read bit 0 (hand the capability words to the reset).
#pragma once
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"
#include "vendorcmd/VendorCmdCommon.h"

class CZyvCam;

#define DEVLIB_FLAG_CAPS 0x01      // reset: take the transport words from the capability record
#define DEVLIB_FLAG_EXTUNIT 0x20   // use the extension unit
#define DEVLIB_FLAG_BIT6 0x40

extern CZyvCam* g_CurrentDevice;
extern DWORD g_CurrentDevInst;
extern int g_LibType;

// Library start and end -------------------------------------------------------------------------

// COM, the Windows 6.0 check, the extension-unit mutex, install and open of the proxy driver.
int DevLib_Init(int debugLog, int libType);
// Closes the mutex, uninstalls the driver, ends COM. The argument is not read. Always 1.
int DevLib_Uninit(int libType = 0);
int DevLib_GetLibType();
// The library start's globals (g_IsVistaOrLater, g_hXuMutex, the driver) and their end.
void UsbDev_InitGlobals();
void UsbDev_UninitGlobals();

// Current device ---------------------------------------------------------------------------------

// The devnode of the opened device, or 0. While a device is current, its devnode at once.
DWORD DevLib_OpenDevice(DWORD index);
int DevLib_CloseDevice();
// The number of listed devices (0 on error), never cut to a byte.
DWORD DevLib_GetDeviceCount();
DWORD DevLib_GetDevInst();
CVendorCmdCommon* DevLib_GetTransport();

// Identity ---------------------------------------------------------------------------------------

int DevLib_GetVidPidBcd(DWORD devInst, WORD* vid, WORD* pid, WORD* bcdDevice);
int DevLib_GetVidPidBcdManufacturer(DWORD devInst, WORD* vid, WORD* pid, WORD* bcdDevice,
                                    CString* manufacturer);
int DevLib_GetManufacturerString(CString* manufacturer);
int DevLib_GetSerialNumberString(DWORD devInst, CString* serial);
int DevLib_GetFriendlyName(DWORD devInst, CString* name);
// 1 when the devnode's entry was found; the port and hub are written only when read.
int DevLib_GetPortAndHub(DWORD devInst, DWORD* port, DWORD* hubDevInst);
// The physical device object name: 0 (also when no entry is found), 122 with the size in bytes in
// *size when the buffer is too small, or another Win32 error.
DWORD DevLib_GetPdoName(DWORD devInst, WCHAR* buffer, DWORD* size);

// "%01X.%01X%02X.%04X-%04X.%04X" of the image's eight version bytes into text (at least 21 bytes)
// and the six fields: 1, or 0 when the image is too short to hold them.
int DevLib_FormatFwVersion(const BYTE* image, DWORD imageSize, char* text, WORD fields[6]);

// Resets ----------------------------------------------------------------------------------------

int DevLib_ResetToUpdateFWAndReopen(DWORD* devInst, DWORD argument, DWORD flags, DWORD extra);
int DevLib_ResetToRomAndReopen(DWORD* devInst, DWORD flags, DWORD extra);
int DevLib_ResetToMode10AndReopen(DWORD* devInst, DWORD flags, DWORD extra);
int DevLib_SendResetToRom(DWORD hDevice, DWORD unused);
// From another thread: ends a running reset wait early.
void DevLib_CancelResetWait();

// Vendor operations -------------------------------------------------------------------------------

int DevLib_GetDevStatus(DWORD hDevice, DWORD firstBlock, int length, BYTE* buffer, DWORD flags);
int DevLib_ReadStatusBlock(DWORD hDevice, BYTE* buffer, DWORD flags);  // 104 bytes
int DevLib_ReadMem(DWORD hDevice, DWORD address, DWORD length, BYTE* buffer, DWORD flags);
int DevLib_WriteMem(DWORD hDevice, DWORD address, DWORD length, const BYTE* buffer, DWORD flags);
int DevLib_EraseFlash(DWORD hDevice, DWORD flags);
int DevLib_WriteFlash(DWORD hDevice, DWORD address, DWORD length, const BYTE* buffer,
                      DWORD flags);
int DevLib_NorFlash_WriteTag(DWORD hDevice, DWORD flags);
int DevLib_SPI_SF_Read(DWORD hDevice, DWORD address, DWORD length, BYTE* buffer, DWORD flags,
                       VendorCmdProgressCallback callback, void* context);
int DevLib_SPI_SF_Write(DWORD hDevice, DWORD address, DWORD length, const BYTE* buffer,
                        DWORD flags, VendorCmdProgressCallback callback, void* context);
int DevLib_SPI_SF_ReadSr(DWORD hDevice, BYTE* status, DWORD flags);
int DevLib_SPI_SF_WriteSr(DWORD hDevice, BYTE status, DWORD flags);
int DevLib_SPI_SF_EraseChip(DWORD hDevice, DWORD flags, DWORD timeoutMs);
int DevLib_SPI_SF_EraseBlock(DWORD hDevice, DWORD address, BOOL wait);
// Erases the 4 KB sector at address (sector-aligned).
int DevLib_SPI_SF_EraseSector(DWORD hDevice, DWORD address);
int DevLib_SPI_SF_WriteTag(DWORD hDevice, DWORD flags);
int DevLib_I2C_EEP8_Erase(DWORD hDevice, DWORD length, DWORD flags);
int DevLib_I2C_EEP8_Read(DWORD hDevice, DWORD address, DWORD length, BYTE* buffer, DWORD flags);
int DevLib_I2C_EEP8_Write(DWORD hDevice, DWORD address, DWORD length, const BYTE* buffer,
                          DWORD flags);
int DevLib_I2C_EEP8_WriteTag(DWORD hDevice, DWORD flags);
int DevLib_I2C_EEP16_Erase(DWORD hDevice, DWORD address, DWORD length, DWORD flags);
int DevLib_I2C_EEP16_Read(DWORD hDevice, DWORD address, DWORD length, BYTE* buffer, DWORD flags,
                          VendorCmdProgressCallback callback, void* context);
int DevLib_I2C_EEP16_Write(DWORD hDevice, DWORD address, DWORD length, const BYTE* buffer,
                           DWORD flags, VendorCmdProgressCallback callback, void* context);
int DevLib_I2C_EEP16_WriteTag(DWORD hDevice, DWORD flags);
int DevLib_OTPRead(DWORD hDevice, DWORD address, DWORD length, BYTE* buffer,
                   VendorCmdProgressCallback callback = nullptr, void* context = nullptr);
int DevLib_OTPWrite(DWORD hDevice, DWORD address, WORD mode, DWORD length, const BYTE* buffer,
                    VendorCmdProgressCallback callback = nullptr, void* context = nullptr);
int DevLib_OTPPrgmFailAddr(DWORD hDevice, DWORD length, BYTE* buffer);
int DevLib_VendorRead70(BYTE sub, BYTE* buffer, BYTE* length);
int DevLib_VendorWrite70(DWORD value);
// The extension unit's own result, unchanged (1 when the size was taken or already in use, 0 with
// the device's size in *size); 0 without the extension unit.
int DevLib_ChangeDataControlSize(DWORD hDevice, DWORD* size);

// Device enumeration, open and context: finds the chip's USB audio devices, opens one into a
// device context CamDevContext (interface file, proxy device handle, devnode, names, place in the
// USB tree) and probes what it can talk to into a capability record CamDevCaps (descriptors, the
// maker's extension unit, the vendor status block and signature).
#pragma once
#include <string>

#include "platform/kernel/types.h"

// One element of the device list (an array the caller frees with CamDevList_Free).
struct CamDevListEntry {
    // After the list is complete: the devnode of the USB device that carries the audio function
    // when one was matched, else that of the Media-class device itself.
    DWORD devInst;
    WCHAR friendlyName[260];
    WCHAR instanceId[260];    // the device instance id cut before the first "&MI_"
    WCHAR locationPath[260];  // the first of the device's location paths, or empty
};

// The 96-byte vendor status block carries the signature "TESSAMO\0" at bytes 24 to 31.
#define CAMDEV_STATUS_BLOCK_SIZE 96
#define CAMDEV_SIGNATURE_OFFSET 24
extern const BYTE kCamDevSignature[8];

// The maker's vendor id, as the extension unit's wExtensionCode.
#define CAMDEV_EXTENSION_CODE 0x7A4B

struct CamDevCaps {
    BYTE deviceDescriptor[20];  // 18 bytes, padded to a 32-bit boundary
    BYTE* configDescriptor;     // owned buffer of wTotalLength bytes, or null
    DWORD reserved1[2];
    DWORD signatureAnswered;  // the status block was read with vendor requests and is signed
    DWORD extUnitFound;       // the configuration descriptor has the maker's extension unit
    DWORD fallbackAnswered;   // no signature, but the one-byte request 0x06 succeeded
    DWORD vendorRequestsUsable;  // exactly when the signature was answered
    DWORD reserved2[2];
    DWORD extUnitId;
    BYTE statusBlock[CAMDEV_STATUS_BLOCK_SIZE];
    DWORD reserved3;
};

#define CAMDEV_MAX_ANCESTORS 31

// The context of one opened device. Valid only with the magic "ZYCD" and a non-zero devnode.
struct CamDevContext {
    char magic[4];
    DWORD reserved1;
    DWORD deviceHandleLow;  // the proxy device handle, 0 when closed
    DWORD deviceHandleHigh;
    DWORD devInst;          // the devnode that was opened
    HANDLE interfaceFile;   // from CreateFileW on the device interface, 0 when closed
    DWORD hubClass;         // 3: the walk ended at a USB 3 root hub, 2: USB 2, 1: otherwise
    WCHAR friendlyName[260];
    DWORD classMode;        // 0 Media class (or any class not beginning "US"), 1 USB class
    DWORD deviceAddress;    // the bus address, read only before Windows 6.0
    DWORD ancestors[CAMDEV_MAX_ANCESTORS];  // nearest first
    WCHAR locationPath[260];  // read only on Windows 6.0 and later
    DWORD interfaceNumber;    // the two digits after "MI_" in the instance id, else 0
    DWORD depth;              // one more than the number of ancestors recorded
    CamDevCaps* caps;         // owned, or null
    BYTE reserved2[64];
};

#define CAMDEV_MAGIC "ZYCD"

// Set by the library start from OsIsVersionOrGreater(6, 0, 0); the open reads it.
extern BOOL g_IsVistaOrLater;

// Pass 0 builds the list and runs pass 1 over it (pass 1 maps each entry to its USB device and is
// internal). 0, or 87 for a null out pointer, 259 when no device is present, or the SetupAPI
// error; on an error both outputs are 0.
DWORD UsbDev_EnumerateDevices(CamDevListEntry** list, DWORD* count, int pass);
void CamDevList_Free(CamDevListEntry* list);
// Enumerates and opens entry index: 2 when the index is not below the count; after a successful
// open in pass 0 the context takes the entry's friendly name.
DWORD UsbDev_OpenByIndex(CamDevContext* context, DWORD index, int pass);
// 0, or a Win32 or configuration-manager error; the caller's context changes only on success.
DWORD UsbDev_OpenContext(CamDevContext* context, DWORD devInst);
void CamDevContext_Close(CamDevContext* context);

// Builds the capability record; with one already there and force 0, 1 at once.
BOOL UsbDev_ProbeCapabilities(CamDevContext* context, BOOL force);
// After a reset: 1 when the device answers as the maker's chip. The outs are set only when the
// configuration descriptor could be read.
BOOL UsbDev_ProbeTransports(CamDevContext* context, int* extUnitId, DWORD* fallbackAnswered,
                            DWORD* signatureAnswered);
// The extension unit's bUnitID in a configuration descriptor of wTotalLength bytes, or -1.
int UsbDev_FindExtensionUnit(const BYTE* configDescriptor);

BOOL CamDevCaps_Copy(const CamDevCaps* source, CamDevCaps* destination);
void CamDevCaps_FreeConfigBuffer(CamDevCaps* caps);

BOOL OsIsVersionOrGreater(DWORD major, DWORD minor, WORD servicePackMajor);

// The ancestor walk's reading of a hub's instance id (without regard to case): the hub class
// (3, 2 or 1) and whether the walk stops there.
DWORD UsbDev_HubClassOf(const std::wstring& instanceId);
bool UsbDev_IsWalkStop(const std::wstring& instanceId);

// The text of a string descriptor as the device returned it: only when its type is 3 and
// 2 <= bLength <= the bytes returned; (bLength - 2) / 2 UTF-16 code units (a surrogate pair
// gives one character). A reader never asks for index 0, which holds the language ids.
bool UsbDev_StringFromDescriptor(const BYTE* data, DWORD returned, std::wstring& text);

// The proxy driver installer: picks the built-in image of ZyvUapx for the machine's native
// processor, puts it where its demand-start kernel service loads it from, creates or reuses and
// starts that service, and opens the driver's device; at exit it closes the device and, when no
// other user is counted in the service key's "RefCount", stops and deletes the service and its
// file. The named mutex "RefCountMutex_2021_07_08" serialises install and uninstall across
// processes.
#pragma once
#include "platform/advapi/winreg.h"
#include "platform/kernel/types.h"

// Image slots by processor: 0 x86, 1 x64, 2 unused, 3 ARM64; 4 names an unsupported processor.
#define DRVINST_IMAGE_X86 0
#define DRVINST_IMAGE_X64 1
#define DRVINST_IMAGE_ARM64 3
#define DRVINST_IMAGE_NONE 4
#define DRVINST_IMAGE_SLOTS 4

// The built-in driver images: resources of this type, id DRVINST_RESOURCE_BASE + slot.
#define DRVINST_RESOURCE_TYPE L"DRIVER"
#define DRVINST_RESOURCE_BASE 4100

struct ProxyDriverInstallContext {
    const wchar_t* name = nullptr;                    // "ZyvUapx"
    const BYTE* images[DRVINST_IMAGE_SLOTS] = {};     // built-in images by slot
    DWORD imageSizes[DRVINST_IMAGE_SLOTS] = {};
    HANDLE driverHandle = nullptr;                    // "\\.\ZyvUapx" while open, else null
    BOOL wow64 = FALSE;                               // the process runs under WOW64
    DWORD imageIndex = DRVINST_IMAGE_NONE;
    HANDLE refCountMutex = nullptr;                   // "RefCountMutex_2021_07_08", or null
};

extern ProxyDriverInstallContext g_ProxyInstall;

// Fills the image slots from the built-in resources (slots without one stay empty).
void DrvInst_LoadBuiltInImages(ProxyDriverInstallContext* context);

// Installs when needed and opens the driver: 1 or 0; 1 at once when the driver is open already.
BOOL DrvInst_Install(ProxyDriverInstallContext* context);
// Closes the driver; removes service and file when "RefCount" then reads 0. Always 1.
BOOL DrvInst_Uninstall(ProxyDriverInstallContext* context);
// The image slot of the machine's native processor in *index; returns the WOW64 flag.
BOOL DrvInst_SelectImageIndex(DWORD* index);
// Makes sure the service exists, carries the source's file (unless it runs) and runs: 1 or 0.
BOOL DrvInst_CreateStartService(LPCWSTR name, LPCWSTR sysPath, LPCWSTR sourcePath,
                                DWORD refCount);
void DrvInst_StopDeleteService(LPCWSTR name);
// DeleteFileW on the service's binary, with file-system redirection off under WOW64.
BOOL DrvInst_DeleteDriverFile(ProxyDriverInstallContext* context);
// 1 when file a counts as newer than file b, also when either version cannot be read.
BOOL DrvInst_CompareFileVersion(LPCWSTR a, LPCWSTR b);
// The fixed file version as major, minor, build, revision: 1 or 0.
BOOL DrvInst_GetFileVersion(LPCWSTR file, WORD version[4]);
// 1 when the path has attributes and is not a folder.
BOOL DrvInst_FileExists(LPCWSTR path);
// 1 when the key opens for reading and the 4-byte value is read.
BOOL DrvInst_ReadRegDword(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD* value);
void DrvInst_ReleaseRefCountMutex(ProxyDriverInstallContext* context);

// SetupAPI over the machine's device tree: device-information sets of setup classes or of
// device-interface classes, their devices and interfaces, interface paths and registry properties.
#pragma once
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/types.h"
#include "platform/setupapi/guid.h"

typedef void* HDEVINFO;

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u

#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_COMPATIBLEIDS 0x00000002u
#define SPDRP_SERVICE 0x00000004u
#define SPDRP_CLASS 0x00000007u
#define SPDRP_CLASSGUID 0x00000008u
#define SPDRP_DRIVER 0x00000009u
#define SPDRP_MFG 0x0000000Bu
#define SPDRP_FRIENDLYNAME 0x0000000Cu
#define SPDRP_LOCATION_INFORMATION 0x0000000Du
#define SPDRP_PHYSICAL_DEVICE_OBJECT_NAME 0x0000000Eu
#define SPDRP_ENUMERATOR_NAME 0x00000016u
#define SPDRP_ADDRESS 0x0000001Cu
#define SPDRP_LOCATION_PATHS 0x00000023u
#define SPDRP_MAXIMUM_PROPERTY 0x00000025u

#ifndef REG_NONE
#define REG_NONE 0u
#endif
#ifndef REG_SZ
#define REG_SZ 1u
#endif
#ifndef REG_DWORD
#define REG_DWORD 4u
#endif
#ifndef REG_MULTI_SZ
#define REG_MULTI_SZ 7u
#endif

// SetupAPI's own error codes.
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L
#define ERROR_NO_SUCH_DEVINST 0xE000020BL

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

// cbSize must be SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE, the size that a 32-bit process gives:
// the DWORD and one character of two bytes. The path follows in our wide characters; the size a
// caller allocates is the one the sizing call reports.
#pragma pack(push, 1)
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};
#pragma pack(pop)
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_W* PSP_DEVICE_INTERFACE_DETAIL_DATA_W;
#define SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE 6u

// Three forms: a setup class (ClassGuid, optional enumerator such as "USB"); every class
// (DIGCF_ALLCLASSES) of one device instance id given as enumerator; an interface class
// (DIGCF_DEVICEINTERFACE). The set holds the devices as they were when it was made. Without
// DIGCF_PRESENT the set is the same: absent devices keep no nodes.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// FALSE with 259 (ERROR_NO_MORE_ITEMS) past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA deviceInfo);
// The index-th interface of the class, over one device or (deviceInfo null) the whole set.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData);
// FALSE with 122 and the size in bytes when the buffer is missing or short.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo);
// FALSE with 13 (ERROR_INVALID_DATA) when the device lacks the property, 122 with the size in
// bytes when the buffer is missing or short, ERROR_NO_SUCH_DEVINST when the device left.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                                       PDWORD regDataType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize);

// The proxy driver client: every USB control transfer to the chip is built here as a USB request
// block (URB) in the program's memory and handed to the proxy driver ZyvUapx with one of three
// buffered IOCTLs. The layouts follow the running Windows (g_Is64BitOs), not the process: a 32-bit
// process on 64-bit Windows builds the 64-bit layouts.
//
// Buffers reach the driver at 32-bit program addresses (platform/kernel/address32.h); the device
// handle is an opaque 64-bit value of the driver, passed around as two 32-bit words, low first.
#pragma once
#include "platform/kernel/guid.h"
#include "platform/kernel/types.h"

// Device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS; functions 0xB13, 0xB12, 0xB11.
#define IOCTL_PROXY_OPEN_DEVICE 0x222C4Cu
#define IOCTL_PROXY_SUBMIT_URB 0x222C48u
#define IOCTL_PROXY_CLOSE_DEVICE 0x222C44u

// URB functions and flags the client uses.
#define PROXY_URB_FUNCTION_GET_DESCRIPTOR 0x000B
#define PROXY_URB_FUNCTION_VENDOR_DEVICE 0x0017
#define PROXY_URB_FUNCTION_CLASS_INTERFACE 0x001B
#define PROXY_URB_TRANSFER_DIRECTION_IN 0x00000001u

#define PROXY_DESCRIPTOR_DEVICE 1
#define PROXY_DESCRIPTOR_CONFIGURATION 2
#define PROXY_DESCRIPTOR_STRING 3
#define PROXY_DESCRIPTOR_TIMEOUT_MS 5000

// The request buffer of all three IOCTLs (open, submit, close); unused fields are 0.
// 32-bit Windows: 24 bytes.
struct ProxyRequest32 {
    DWORD Reserved;
    DWORD FileHandle;          // open only
    DWORD DeviceHandleLow;     // open: written by the driver; submit and close: given
    DWORD DeviceHandleHigh;
    DWORD UrbAddress;          // submit only
    DWORD TimeoutMs;           // submit only
};
static_assert(sizeof(ProxyRequest32) == 24, "32-bit request buffer");

// 64-bit Windows: 40 bytes.
struct ProxyRequest64 {
    ULONGLONG Reserved;
    ULONGLONG FileHandle;      // zero-extended
    ULONGLONG DeviceHandle;
    ULONGLONG UrbAddress;      // zero-extended
    DWORD TimeoutMs;
    DWORD Reserved2;
};
static_assert(sizeof(ProxyRequest64) == 40, "64-bit request buffer");

typedef ProxyRequest32 ProxyOpenRequest32, ProxyUrbRequest32, ProxyCloseRequest32;
typedef ProxyRequest64 ProxyOpenRequest64, ProxyUrbRequest64, ProxyCloseRequest64;

// The last eight bytes of a control URB: the descriptor form or the vendor-or-class form.
struct ProxyUrbDescriptorTail {
    WORD Reserved1;
    BYTE Index;
    BYTE DescriptorType;
    WORD LanguageId;
    WORD Reserved2;
};
struct ProxyUrbRequestTail {
    BYTE RequestTypeReservedBits;
    BYTE Request;
    WORD Value;
    WORD Index;
    WORD Reserved1;
};
union ProxyUrbTail {
    ProxyUrbDescriptorTail Descriptor;
    ProxyUrbRequestTail Request;
};
static_assert(sizeof(ProxyUrbTail) == 8, "URB tail");

// Control URB in the 32-bit layout: 80 bytes, pointers 4 bytes.
struct ProxyUrb32 {
    WORD Length;
    WORD Function;
    DWORD Status;
    DWORD UsbdDeviceHandle;
    DWORD UsbdFlags;
    DWORD Reserved;
    DWORD TransferFlags;
    DWORD TransferBufferLength;
    DWORD TransferBuffer;
    DWORD TransferBufferMDL;
    DWORD UrbLink;
    DWORD HcdArea[8];
    ProxyUrbTail Tail;
};
static_assert(sizeof(ProxyUrb32) == 80, "32-bit URB");

// Control URB in the 64-bit layout: 136 bytes, pointers 8 bytes; TransferBuffer carries the
// program's 32-bit address zero-extended.
struct ProxyUrb64 {
    WORD Length;
    WORD Function;
    DWORD Status;
    ULONGLONG UsbdDeviceHandle;
    DWORD UsbdFlags;
    DWORD Reserved0;
    ULONGLONG Reserved;
    DWORD TransferFlags;
    DWORD TransferBufferLength;
    ULONGLONG TransferBuffer;
    ULONGLONG TransferBufferMDL;
    ULONGLONG UrbLink;
    ULONGLONG HcdArea[8];
    ProxyUrbTail Tail;
};
static_assert(sizeof(ProxyUrb64) == 136, "64-bit URB");

// 1 when the machine's Windows is 64-bit (the process runs under WOW64); selects the layouts.
// Set once by ProxyDrv_Startup.
extern BOOL g_Is64BitOs;

// The open handle of the driver's device (from the installer), or null.
HANDLE ProxyDrv_DriverHandle();

// Opens the first device interface of interfaceClass under devnode's instance id: 0, or a Win32
// error (87 for a null out pointer, 259 when no interface was found, the open's error).
DWORD ProxyDrv_OpenInterface(DWORD devnode, const GUID* interfaceClass, HANDLE* fileHandle);

// The results below are 1 for success and 0 for failure. A failed transfer always leaves a
// non-zero last error: the driver's when the IOCTL failed, 31 (ERROR_GEN_FAILURE) when the URB's
// Status or its length did not satisfy the routine.

// Sets *deviceHandle to 0 first; 87 for an invalid file handle, 3 without the driver.
BOOL ProxyDrv_OpenDevice(HANDLE fileHandle, ULONGLONG* deviceHandle);
BOOL ProxyDrv_CloseDevice(DWORD handleLow, DWORD handleHigh);
// Hands the URB (of the running layout, in the program's memory) to the driver; success means only
// that the IOCTL succeeded.
BOOL ProxyDrv_SubmitUrb(DWORD handleLow, DWORD handleHigh, void* urb, DWORD timeoutMs);

BOOL ProxyDrv_GetDeviceDescriptor(DWORD handleLow, DWORD handleHigh, BYTE* buffer18);
BOOL ProxyDrv_GetConfigDescriptor(DWORD handleLow, DWORD handleHigh, BYTE* buffer, DWORD length);
// *transferred (when given) gets the bytes the device returned.
BOOL ProxyDrv_GetStringDescriptor(DWORD handleLow, DWORD handleHigh, BYTE* buffer, DWORD length,
                                  BYTE index, WORD languageId, DWORD* transferred = nullptr);
BOOL ProxyDrv_VendorDeviceRequest(DWORD handleLow, DWORD handleHigh, BYTE requestType, BYTE request,
                                  WORD value, WORD index, void* buffer, DWORD length,
                                  DWORD directionIn, DWORD* transferred, DWORD timeoutMs);
// wValue = controlSelector << 8, wIndex = unitId << 8 | interfaceNumber; TransferFlags is 1
// exactly when directionIn is non-zero.
BOOL ProxyDrv_ClassInterfaceRequest(DWORD handleLow, DWORD handleHigh, BYTE requestType,
                                    BYTE request, BYTE controlSelector, BYTE unitId,
                                    BYTE interfaceNumber, void* buffer, DWORD length,
                                    DWORD directionIn, DWORD* transferred, DWORD timeoutMs);

// Installs and opens the driver (DrvInst_Install on g_ProxyInstall) and fixes g_Is64BitOs.
void ProxyDrv_Startup();
// DrvInst_Uninstall on g_ProxyInstall.
void ProxyDrv_Shutdown();

// The proxy driver client: request buffers and control URBs in the layout of the running Windows,
// handed to the driver with DeviceIoControl.
#include "device/ProxyDrv.h"

#include <cstring>
#include <vector>

#include "device/DrvInst.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/address32.h"
#include "platform/kernel/file.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/setupapi.h"

// Written only by ProxyDrv_Startup, from g_ProxyInstall.wow64. Every layout choice below reads it,
// so a call made before start-up builds the 32-bit layouts.
BOOL g_Is64BitOs = 0;

namespace {

// The byte counts ProxyDrv_SubmitUrb lends with a URB: 80 for the 32-bit layout and 136 for the
// 64-bit one, as the header's static_asserts fix them.
constexpr DWORD kUrbSize32 = sizeof(ProxyUrb32);
constexpr DWORD kUrbSize64 = sizeof(ProxyUrb64);

// Sets the last error and returns FALSE, so each failure path is a single return statement.
BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A failed IOCTL keeps the driver's error; one that left none gets 31 all the same.
BOOL IoctlFailed() {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

// Joins the two words, low first: high 0x1 and low 0x2 give 0x0000000100000002.
ULONGLONG DeviceHandle(DWORD low, DWORD high) {
    return static_cast<ULONGLONG>(high) << 32 | low;
}

// Keeps only the low 32 bits of the handle value. The 64-bit request stores them zero-extended in
// its FileHandle field.
DWORD FileHandleValue(HANDLE file) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(file));
}

// One control transfer as the routines describe it.
struct ControlUrb {
    WORD function = 0;
    DWORD transferFlags = 0;
    void* buffer = nullptr;
    DWORD length = 0;
    ProxyUrbTail tail{};
};

// Urb is ProxyUrb32 or ProxyUrb64. Both use the same field names, so one body serves both layouts.
template <class Urb>
void FillUrb(Urb& urb, const ControlUrb& wanted, DWORD bufferAddress) {
    // Zeroing first leaves Status, the USBD handle, the MDL, the link and HcdArea at 0 before the
    // driver sees the URB.
    std::memset(&urb, 0, sizeof urb);
    // The layout's own size, 80 or 136, so the driver can tell which form it was given.
    urb.Length = static_cast<WORD>(sizeof urb);
    urb.Function = wanted.function;
    urb.TransferFlags = wanted.transferFlags;
    urb.TransferBufferLength = wanted.length;
    urb.Tail = wanted.tail;
    // In the 64-bit layout the address is zero-extended: a buffer at 2 GB or above keeps its
    // address (sign-extended it would name kernel space, which the driver refuses).
    urb.TransferBuffer = bufferAddress;
}

// Builds the URB, submits it and reads Status and TransferBufferLength back. FALSE when the IOCTL
// failed (last error set).
template <class Urb>
BOOL RunUrb(DWORD low, DWORD high, const ControlUrb& wanted, DWORD timeoutMs, DWORD& status,
            DWORD& transferred) {
    // A null buffer or a zero length sends the URB without data. In that case a missing address
    // from the loan is not treated as an error.
    const bool hasData = wanted.buffer && wanted.length > 0;
    // The loan gives the data a 32-bit address for the driver. It is held across the synchronous
    // submit and goes out of scope when RunUrb returns.
    CAddress32Loan data(hasData ? wanted.buffer : nullptr, wanted.length);
    if (hasData && !data.Address()) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    Urb urb;
    FillUrb(urb, wanted, data.Address());
    // The IOCTL has no output buffer, so Status and TransferBufferLength are read back from urb
    // itself once the call returns.
    if (!ProxyDrv_SubmitUrb(low, high, &urb, timeoutMs)) return FALSE;
    status = urb.Status;
    transferred = urb.TransferBufferLength;
    return TRUE;
}

// status and transferred are written only when the IOCTL succeeded; on failure they keep the
// caller's values.
BOOL Run(DWORD low, DWORD high, const ControlUrb& wanted, DWORD timeoutMs, DWORD& status,
         DWORD& transferred) {
    if (g_Is64BitOs) return RunUrb<ProxyUrb64>(low, high, wanted, timeoutMs, status, transferred);
    return RunUrb<ProxyUrb32>(low, high, wanted, timeoutMs, status, transferred);
}

// Descriptor reads set no transfer flags, so TransferFlags stays 0. The tail is filled through its
// Descriptor member.
ControlUrb DescriptorUrb(BYTE type, BYTE index, WORD languageId, BYTE* buffer, DWORD length) {
    ControlUrb wanted;
    wanted.function = PROXY_URB_FUNCTION_GET_DESCRIPTOR;
    wanted.buffer = buffer;
    wanted.length = length;
    wanted.tail.Descriptor.Index = index;
    wanted.tail.Descriptor.DescriptorType = type;
    wanted.tail.Descriptor.LanguageId = languageId;
    return wanted;
}

// Any non-zero directionIn sets flag 1 (IN); 0 leaves the transfer OUT. The tail is filled through
// its Request member.
ControlUrb RequestUrb(WORD function, BYTE requestType, BYTE request, WORD value, WORD index,
                      void* buffer, DWORD length, DWORD directionIn) {
    ControlUrb wanted;
    wanted.function = function;
    wanted.transferFlags = directionIn ? PROXY_URB_TRANSFER_DIRECTION_IN : 0;
    wanted.buffer = buffer;
    wanted.length = length;
    wanted.tail.Request.RequestTypeReservedBits = requestType;
    wanted.tail.Request.Request = request;
    wanted.tail.Request.Value = value;
    wanted.tail.Request.Index = index;
    return wanted;
}

// A request whose URB came back with a failed Status fails with 31.
BOOL RunRequest(DWORD low, DWORD high, const ControlUrb& wanted, DWORD* transferred,
                DWORD timeoutMs) {
    // *transferred is left untouched on every failure, including a non-zero Status.
    DWORD status = 0, moved = 0;
    if (!Run(low, high, wanted, timeoutMs, status, moved)) return FALSE;
    if (status != 0) return FailWith(ERROR_GEN_FAILURE);
    if (transferred) *transferred = moved;
    return TRUE;
}

// The device instance id of devnode, or empty.
std::wstring InstanceId(DWORD devnode) {
    // The size reported excludes the terminator, hence the +1 in both the vector and the length
    // given to CM_Get_Device_IDW.
    ULONG size = 0;
    if (CM_Get_Device_ID_Size(&size, devnode, 0) != CR_SUCCESS) return std::wstring();
    std::vector<WCHAR> id(size + 1, L'\0');
    if (CM_Get_Device_IDW(devnode, id.data(), size + 1, 0) != CR_SUCCESS) return std::wstring();
    // Built from the null-terminated data, so any trailing zeros in the vector are dropped.
    return id.data();
}

// Keeps the call's own error and uses fallback only when it left none, so a failure never reports
// 0.
DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error ? error : fallback;
}

// The path of the first interface of the class on the first device of the set that enumerates;
// 0 or a Win32 error.
DWORD FirstInterfacePath(HDEVINFO set, const GUID* interfaceClass, std::wstring& path) {
    SP_DEVINFO_DATA device{};
    // Walks indexes until one device enumerates. An index that fails with any error other than
    // ERROR_NO_MORE_ITEMS is skipped.
    for (DWORD index = 0;; ++index) {
        device.cbSize = sizeof device;
        if (SetupDiEnumDeviceInfo(set, index, &device)) break;
        if (GetLastError() == ERROR_NO_MORE_ITEMS) return ERROR_NO_MORE_ITEMS;
    }
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    // Only member 0 of the interface class on that one device is asked for.
    if (!SetupDiEnumDeviceInterfaces(set, &device, interfaceClass, 0, &interfaceData)) {
        return LastErrorOr(ERROR_NO_MORE_ITEMS);
    }
    DWORD required = 0;
    // The first call only queries the size. Success, or any error other than
    // ERROR_INSUFFICIENT_BUFFER, leaves the size unknown.
    if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return LastErrorOr(ERROR_INVALID_DATA);
    }
    // DWORD storage keeps the detail structure aligned, and the extra two DWORDs cover rounding.
    // For example, required 150 gives 37 + 2 = 39 DWORDs, which is 156 bytes.
    std::vector<DWORD> storage(required / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    // cbSize is the structure's fixed size, not the size of the buffer.
    detail->cbSize = SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr,
                                          nullptr)) {
        return LastErrorOr(ERROR_INVALID_DATA);
    }
    // The path is copied out before storage is freed on return.
    path = detail->DevicePath;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD ProxyDrv_OpenInterface(DWORD devnode, const GUID* interfaceClass, HANDLE* fileHandle) {
    // This routine returns its error code directly, unlike the BOOL routines, which set the last
    // error.
    if (!fileHandle) return ERROR_INVALID_PARAMETER;
    const std::wstring instanceId = InstanceId(devnode);
    if (instanceId.empty()) return ERROR_NO_SUCH_DEVINST;
    // With no class GUID and DIGCF_ALLCLASSES, the instance id as enumerator limits the set to
    // that one device.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, instanceId.c_str(), nullptr,
                                        DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_INVALID_DATA);
    std::wstring path;
    const DWORD found = FirstInterfacePath(set, interfaceClass, path);
    // Destroying the set here is fine because the path string has already been copied out of it.
    SetupDiDestroyDeviceInfoList(set);
    if (found != ERROR_SUCCESS) return found;
    // Share mode 0 makes this open exclusive, so another open of the same interface fails while
    // this handle is held.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Both INVALID_HANDLE_VALUE and null count as failure.
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return LastErrorOr(ERROR_INVALID_HANDLE);
    *fileHandle = file;
    return ERROR_SUCCESS;
}

BOOL ProxyDrv_OpenDevice(HANDLE fileHandle, ULONGLONG* deviceHandle) {
    if (!deviceHandle) return FailWith(ERROR_INVALID_PARAMETER);
    *deviceHandle = 0;
    if (fileHandle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_PARAMETER);
    // Null until ProxyDrv_Startup's install has opened the driver.
    HANDLE driver = ProxyDrv_DriverHandle();
    if (!driver) return FailWith(ERROR_PATH_NOT_FOUND);
    DWORD returned = 0;
    if (g_Is64BitOs) {
        ProxyOpenRequest64 request{};
        request.FileHandle = FileHandleValue(fileHandle);
        // The same buffer serves as input and output; the driver writes the device handle into it.
        if (!DeviceIoControl(driver, IOCTL_PROXY_OPEN_DEVICE, &request, sizeof request, &request,
                             sizeof request, &returned, nullptr)) {
            return IoctlFailed();
        }
        *deviceHandle = request.DeviceHandle;
    } else {
        ProxyOpenRequest32 request{};
        request.FileHandle = FileHandleValue(fileHandle);
        if (!DeviceIoControl(driver, IOCTL_PROXY_OPEN_DEVICE, &request, sizeof request, &request,
                             sizeof request, &returned, nullptr)) {
            return IoctlFailed();
        }
        *deviceHandle = DeviceHandle(request.DeviceHandleLow, request.DeviceHandleHigh);
    }
    return TRUE;
}

// The 64-bit request packs the two words into one field, while the 32-bit one passes them
// separately. Neither has an output buffer.
BOOL ProxyDrv_CloseDevice(DWORD handleLow, DWORD handleHigh) {
    HANDLE driver = ProxyDrv_DriverHandle();
    if (!driver) return FailWith(ERROR_PATH_NOT_FOUND);
    DWORD returned = 0;
    BOOL ok;
    if (g_Is64BitOs) {
        ProxyCloseRequest64 request{};
        request.DeviceHandle = DeviceHandle(handleLow, handleHigh);
        ok = DeviceIoControl(driver, IOCTL_PROXY_CLOSE_DEVICE, &request, sizeof request, nullptr,
                             0, &returned, nullptr);
    } else {
        ProxyCloseRequest32 request{};
        request.DeviceHandleLow = handleLow;
        request.DeviceHandleHigh = handleHigh;
        ok = DeviceIoControl(driver, IOCTL_PROXY_CLOSE_DEVICE, &request, sizeof request, nullptr,
                             0, &returned, nullptr);
    }
    return ok ? TRUE : IoctlFailed();
}

BOOL ProxyDrv_SubmitUrb(DWORD handleLow, DWORD handleHigh, void* urb, DWORD timeoutMs) {
    HANDLE driver = ProxyDrv_DriverHandle();
    if (!driver) return FailWith(ERROR_PATH_NOT_FOUND);
    // The URB is lent at the running layout's size, so the caller's URB must be at least 80 or 136
    // bytes.
    CAddress32Loan loan(urb, g_Is64BitOs ? kUrbSize64 : kUrbSize32);
    // When no address is given, a null urb reports 87 and anything else reports 8.
    if (!loan.Address()) return FailWith(urb ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    DWORD returned = 0;
    BOOL ok;
    if (g_Is64BitOs) {
        ProxyUrbRequest64 request{};
        request.DeviceHandle = DeviceHandle(handleLow, handleHigh);
        request.UrbAddress = loan.Address();  // zero-extended
        // The timeout is passed to the driver unchanged.
        request.TimeoutMs = timeoutMs;
        ok = DeviceIoControl(driver, IOCTL_PROXY_SUBMIT_URB, &request, sizeof request, nullptr, 0,
                             &returned, nullptr);
    } else {
        ProxyUrbRequest32 request{};
        request.DeviceHandleLow = handleLow;
        request.DeviceHandleHigh = handleHigh;
        request.UrbAddress = loan.Address();
        request.TimeoutMs = timeoutMs;
        ok = DeviceIoControl(driver, IOCTL_PROXY_SUBMIT_URB, &request, sizeof request, nullptr, 0,
                             &returned, nullptr);
    }
    return ok ? TRUE : IoctlFailed();
}

// A device descriptor is 18 bytes, so a reply of any other length fails with 31.
BOOL ProxyDrv_GetDeviceDescriptor(DWORD handleLow, DWORD handleHigh, BYTE* buffer18) {
    DWORD status = 0, moved = 0;
    const ControlUrb wanted = DescriptorUrb(PROXY_DESCRIPTOR_DEVICE, 0, 0, buffer18, 18);
    if (!Run(handleLow, handleHigh, wanted, PROXY_DESCRIPTOR_TIMEOUT_MS, status, moved)) return FALSE;
    if (status != 0 || moved != 18) return FailWith(ERROR_GEN_FAILURE);
    return TRUE;
}

// Succeeds only when exactly length bytes came back, so a short configuration read fails with 31.
BOOL ProxyDrv_GetConfigDescriptor(DWORD handleLow, DWORD handleHigh, BYTE* buffer, DWORD length) {
    DWORD status = 0, moved = 0;
    const ControlUrb wanted = DescriptorUrb(PROXY_DESCRIPTOR_CONFIGURATION, 0, 0, buffer, length);
    if (!Run(handleLow, handleHigh, wanted, PROXY_DESCRIPTOR_TIMEOUT_MS, status, moved)) return FALSE;
    if (status != 0 || moved != length) return FailWith(ERROR_GEN_FAILURE);
    return TRUE;
}

// Unlike the other descriptor reads, any returned length succeeds here.
// UsbDev_StringFromDescriptor then checks bLength against the returned count.
BOOL ProxyDrv_GetStringDescriptor(DWORD handleLow, DWORD handleHigh, BYTE* buffer, DWORD length,
                                  BYTE index, WORD languageId, DWORD* transferred) {
    DWORD status = 0, moved = 0;
    const ControlUrb wanted =
        DescriptorUrb(PROXY_DESCRIPTOR_STRING, index, languageId, buffer, length);
    if (!Run(handleLow, handleHigh, wanted, PROXY_DESCRIPTOR_TIMEOUT_MS, status, moved)) return FALSE;
    if (status != 0) return FailWith(ERROR_GEN_FAILURE);
    if (transferred) *transferred = moved;
    return TRUE;
}

BOOL ProxyDrv_VendorDeviceRequest(DWORD handleLow, DWORD handleHigh, BYTE requestType, BYTE request,
                                  WORD value, WORD index, void* buffer, DWORD length,
                                  DWORD directionIn, DWORD* transferred, DWORD timeoutMs) {
    const ControlUrb wanted = RequestUrb(PROXY_URB_FUNCTION_VENDOR_DEVICE, requestType, request,
                                       value, index, buffer, length, directionIn);
    return RunRequest(handleLow, handleHigh, wanted, transferred, timeoutMs);
}

BOOL ProxyDrv_ClassInterfaceRequest(DWORD handleLow, DWORD handleHigh, BYTE requestType,
                                    BYTE request, BYTE controlSelector, BYTE unitId,
                                    BYTE interfaceNumber, void* buffer, DWORD length,
                                    DWORD directionIn, DWORD* transferred, DWORD timeoutMs) {
    // Example: selector 0x02, unit 0x05 and interface 1 give wValue 0x0200 and wIndex 0x0501.
    const WORD value = static_cast<WORD>(controlSelector << 8);
    const WORD index = static_cast<WORD>(unitId << 8 | interfaceNumber);
    const ControlUrb wanted = RequestUrb(PROXY_URB_FUNCTION_CLASS_INTERFACE, requestType, request,
                                       value, index, buffer, length, directionIn);
    return RunRequest(handleLow, handleHigh, wanted, transferred, timeoutMs);
}

// Reads the handle the installer stored in g_ProxyInstall; nothing here opens or closes it.
HANDLE ProxyDrv_DriverHandle() { return g_ProxyInstall.driverHandle; }

// The built-in images are loaded before the install, and g_Is64BitOs is read only after
// DrvInst_Install has run on the record.
void ProxyDrv_Startup() {
    g_ProxyInstall.name = L"ZyvUapx";
    DrvInst_LoadBuiltInImages(&g_ProxyInstall);
    DrvInst_Install(&g_ProxyInstall);
    g_Is64BitOs = g_ProxyInstall.wow64;
}

// g_Is64BitOs keeps its value after shutdown.
void ProxyDrv_Shutdown() { DrvInst_Uninstall(&g_ProxyInstall); }

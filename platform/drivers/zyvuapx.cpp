/*
 * Emulates the ZyvUapx proxy driver's device. OpenZyvUapx, registered once by ZyvUapx_Register,
 * returns a ZyvUapxFile when the path names the device and the service runs the image for the
 * machine's processor. Each ZyvUapxFile counts its open through zyvuapx::CountOpen and CountClose,
 * and keeps its own table of device handles made by the open IOCTL. A submit IOCTL looks such a
 * handle up, reads the control URB from the caller's memory, runs it on the simulated chip under
 * the machine lock and writes Status back into the URB. ZyvUapx_BeforeRegistryRead has reads of
 * RefCount first drop the opens of ended processes.
 */
#include "platform/drivers/zyvuapx.h"

#include <atomic>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "platform/advapi/winsvc.h"
#include "platform/drivers/zyvuapx_layout.h"
#include "platform/drivers/zyvuapx_opens.h"
#include "platform/kernel/address32.h"
#include "platform/kernel/file.h"
#include "platform/kernel/machine_failure.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/device_tree.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/machine_error.h"

const wchar_t kZyvUapxName[] = L"ZyvUapx";
const char kZyvUapxServiceKey[] =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\ZyvUapx";

namespace {

// IoControl refuses every other code with ERROR_INVALID_FUNCTION before it looks at any buffer.
constexpr DWORD kOpenDevice = 0x222C4C;
constexpr DWORD kSubmitUrb = 0x222C48;
constexpr DWORD kCloseDevice = 0x222C44;

// The lengths are compared first, then each wide character through towlower.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

// Any processor string other than "x86" selects the 64-bit layouts.
bool Is64BitWindows() { return Platform_Windows().processor != "x86"; }

// Device handles look like the kernel addresses a driver hands out; every one is new.
ULONGLONG NewDeviceHandle(bool is64) {
    // A process-wide atomic counter spaces handles 0x40 apart; the 32-bit form repeats after
    // 0x100000 handles, e.g. n 0 and n 0x100000 both give 0x85A01000, while n 1 gives 0x85A01040.
    static std::atomic<ULONGLONG> next{0};
    const ULONGLONG n = next.fetch_add(1);
    return is64 ? 0xFFFF9A8000001000ull + n * 0x40 : 0x85A01000ull + (n % 0x100000) * 0x40;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The device index and the chip generation seen at open; each transfer compares them again to tell
// that the device left the bus.
struct OpenedDevice {
    size_t deviceIndex = 0;
    uint32_t generation = 0;
};

// One open handle of the driver's device, counted in "RefCount" for the process that opened it.
class ZyvUapxFile : public DeviceFileObject {
public:
    // The open is counted as soon as the object is made, with the creating process recorded as its
    // owner.
    explicit ZyvUapxFile(sim::Machine& machine) : machine_(machine), owner_(Process_Self()) {
        zyvuapx::CountOpen(machine_);
    }
    ~ZyvUapxFile() override {
        // A copy inherited through fork is not the child's open: the parent still holds it.
        if (Process_Self().pid != owner_.pid) return;
        // The close is charged to the recorded owner; any exception is swallowed because a
        // destructor must not throw.
        try {
            zyvuapx::CountClose(machine_, owner_);
        } catch (const std::exception&) {
            // A machine folder that went away keeps no count.
        }
    }

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) override {
        *returned = 0;
        try {
            // The layout follows the simulated Windows each call, not the bitness of this process.
            const zyvuapx::Layout layout = zyvuapx::LayoutFor(Is64BitWindows());
            if (code != kOpenDevice && code != kSubmitUrb && code != kCloseDevice) {
                return Fail(ERROR_INVALID_FUNCTION);
            }
            // All three codes need a full request buffer; e.g. 39 bytes on 64-bit, where 40 are
            // needed, fails with ERROR_INVALID_PARAMETER.
            if (!in || inSize < layout.requestSize) return Fail(ERROR_INVALID_PARAMETER);
            const auto* input = static_cast<const BYTE*>(in);
            const zyvuapx::RequestFields fields = zyvuapx::DecodeRequest(layout, input);
            if (code == kOpenDevice) {
                return OpenDevice(layout, fields, input, out, outSize, returned);
            }
            if (code == kSubmitUrb) return SubmitUrb(layout, fields);
            // Given the code check above, only kCloseDevice remains here.
            return CloseDevice(fields);
        } catch (const sim::MachineError& e) {
            // A machine that cannot be used is no failed transfer: the run ends here.
            Platform_MachineFailed(e.what());
        } catch (const std::exception&) {
            return Fail(ERROR_GEN_FAILURE);
        }
    }

private:
    // The request's file handle must be this process's device interface file, with a device index
    // and still current; the new handle is stored with that index and generation.
    BOOL OpenDevice(const zyvuapx::Layout& layout, const zyvuapx::RequestFields& fields,
                    const BYTE* input, LPVOID out, DWORD outSize, LPDWORD returned) {
        // The whole request is echoed back, so the output must hold a full request buffer.
        if (!out || outSize < layout.requestSize) return Fail(ERROR_INVALID_PARAMETER);
        HANDLE fileHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(fields.fileHandle));
        auto file = Handle_Get<DeviceInterfaceFile>(fileHandle);
        if (!file) return Fail(ERROR_INVALID_HANDLE);
        // A negative index marks an interface file without a device.
        if (file->deviceIndex < 0) return Fail(ERROR_NOT_SUPPORTED);
        if (!DeviceInterfaceFile_IsCurrent(*file)) return Fail(ERROR_DEVICE_NOT_CONNECTED);
        const ULONGLONG handle = NewDeviceHandle(layout.is64);
        {
            std::lock_guard<std::mutex> guard(lock_);
            devices_[handle] = {static_cast<size_t>(file->deviceIndex), file->generation};
        }
        auto* output = static_cast<BYTE*>(out);
        // The input is copied unless it is the same buffer, as with buffered IOCTLs; only the
        // device-handle field is then overwritten.
        if (output != input) std::memmove(output, input, layout.requestSize);
        zyvuapx::StoreDeviceHandle(layout, output, handle);
        *returned = layout.requestSize;
        return TRUE;
    }

    BOOL CloseDevice(const zyvuapx::RequestFields& fields) {
        std::lock_guard<std::mutex> guard(lock_);
        // An unknown or already closed handle fails; a close leaves the open count alone, since
        // that follows the file object.
        if (!devices_.erase(fields.deviceHandle)) return Fail(ERROR_INVALID_HANDLE);
        return TRUE;
    }

    BOOL SubmitUrb(const zyvuapx::Layout& layout, const zyvuapx::RequestFields& fields) {
        OpenedDevice device;
        {
            // The entry is copied so that the transfer runs without lock_, and a concurrent close
            // does not wait for the chip.
            std::lock_guard<std::mutex> guard(lock_);
            const auto found = devices_.find(fields.deviceHandle);
            if (found == devices_.end()) return Fail(ERROR_INVALID_HANDLE);
            device = found->second;
        }
        // The URB must be lent for its full size; otherwise the IOCTL fails with nothing written.
        auto* urb = static_cast<BYTE*>(Resolve(layout, fields.urbAddress, layout.urbSize));
        if (!urb) return Fail(ERROR_NOACCESS);
        const zyvuapx::UrbFields fieldsOfUrb = zyvuapx::DecodeUrb(layout, urb);
        sim::SetupPacket setup;
        // From here on every failure also writes a Status into the URB; the URB's length field
        // must equal the layout's size exactly, e.g. 80 on 32-bit.
        if (fieldsOfUrb.length != layout.urbSize) {
            return Complete(layout, urb, ZYVUAPX_STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
        }
        if (!zyvuapx::SetupFromUrb(fieldsOfUrb, setup)) {
            return Complete(layout, urb, ZYVUAPX_STATUS_INVALID_URB_FUNCTION,
                            ERROR_INVALID_PARAMETER);
        }
        // SetupFromUrb has cut wLength to 16 bits, so larger lengths are refused here; a bad
        // function is reported before this check.
        if (fieldsOfUrb.transferBufferLength > 0xFFFF) {
            return Complete(layout, urb, ZYVUAPX_STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
        }
        BYTE* data = nullptr;
        // A zero-length transfer needs no buffer; otherwise wLength bytes at the transfer buffer
        // must be lent.
        if (setup.wLength > 0) {
            data = static_cast<BYTE*>(Resolve(layout, fieldsOfUrb.transferBuffer, setup.wLength));
            if (!data) {
                return Complete(layout, urb, ZYVUAPX_STATUS_INVALID_PARAMETER, ERROR_NOACCESS);
            }
        }
        const sim::TransferResult result = Transfer(device, setup, data);
        // A chip that answers later than the request's time-out finds the host no longer waiting.
        // Only the chip's own waits count: the host's time (a loaded host, another process's
        // step of the machine) is no time on the bus.
        if (fields.timeoutMs > 0 && result.status != sim::TransferStatus::timeout &&
            result.waitedMs > fields.timeoutMs) {
            // e.g. with timeoutMs 500 and a chip that waited 800 ms, the URB gets CANCELED and the
            // last error is ERROR_SEM_TIMEOUT; a timeoutMs of 0 never takes this path.
            return Complete(layout, urb, ZYVUAPX_STATUS_CANCELED, ERROR_SEM_TIMEOUT);
        }
        switch (result.status) {
        case sim::TransferStatus::ok:
            // Success and stall both return TRUE; only success writes back the number of bytes
            // moved.
            zyvuapx::StoreUrbResult(layout, urb, ZYVUAPX_STATUS_SUCCESS, result.moved);
            return TRUE;
        case sim::TransferStatus::stall:
            zyvuapx::StoreUrbResult(layout, urb, ZYVUAPX_STATUS_STALL, 0);
            return TRUE;
        case sim::TransferStatus::timeout:
            Sleep(fields.timeoutMs);  // the driver cancels the URB when its time is up
            return Complete(layout, urb, ZYVUAPX_STATUS_CANCELED, ERROR_SEM_TIMEOUT);
        case sim::TransferStatus::not_ready:
            return Complete(layout, urb, ZYVUAPX_STATUS_NOT_RESPONDING, ERROR_NOT_READY);
        case sim::TransferStatus::not_connected:
            // Falls through to the device-gone completion below.
            break;
        }
        return Complete(layout, urb, ZYVUAPX_STATUS_DEVICE_GONE, ERROR_DEVICE_NOT_CONNECTED);
    }

    // Runs the transfer on the chip, unless the device left the bus since it was opened.
    sim::TransferResult Transfer(const OpenedDevice& device, const sim::SetupPacket& setup,
                                 BYTE* data) {
        // The machine lock makes the presence check, the chip call and the log entry one step
        // against every other user of the machine.
        std::lock_guard<sim::MachineLock> guard(machine_.Lock());
        sim::TransferResult result{sim::TransferStatus::not_connected, 0};
        // An index past the end, or a generation other than the one seen at open, leaves
        // not_connected; e.g. opened at generation 3 with the chip now at 4.
        if (device.deviceIndex < machine_.DeviceCount() &&
            sim::ChipGeneration(machine_.State(device.deviceIndex)) == device.generation) {
            result = sim::Chip(machine_, device.deviceIndex).Control(setup, data);
        }
        // Every attempt is logged, including ones refused as not connected.
        machine_.LogTransfer(sim::FormatTransfer(device.deviceIndex, setup, data, result));
        return result;
    }

    // On 32-bit the address is cut to a DWORD before it is resolved.
    static void* Resolve(const zyvuapx::Layout& layout, ULONGLONG address, DWORD size) {
        if (layout.is64) return Address32_Resolve64(address, size);
        return Address32_Resolve(static_cast<DWORD>(address), size);
    }

    // Writes the failure Status and zero transferred into the URB, then fails the IOCTL with the
    // given last error.
    static BOOL Complete(const zyvuapx::Layout& layout, BYTE* urb, DWORD status, DWORD error) {
        zyvuapx::StoreUrbResult(layout, urb, status, 0);
        return Fail(error);
    }

    sim::Machine& machine_;
    const ProcessIdentity owner_;
    std::mutex lock_;
    // Guarded by lock_; device handles belong to this file object only.
    std::map<ULONGLONG, OpenedDevice> devices_;
};

// Paths that do not name this device return null without touching error; for this device, a driver
// that is missing or built for another processor sets ERROR_FILE_NOT_FOUND.
std::shared_ptr<DeviceFileObject> OpenZyvUapx(const std::wstring& path, DWORD& error) {
    const std::wstring prefix = L"\\\\.\\";
    // The rest of the path must be the whole name in any case: "\\.\zyvuapx" matches,
    // "\\.\ZyvUapx\x" does not.
    if (path.compare(0, prefix.size(), prefix) != 0 ||
        !EqualsNoCase(path.substr(prefix.size()), kZyvUapxName)) {
        return nullptr;
    }
    try {
        // The device exists while the service runs with our image for this processor.
        const auto driver = Service_RunningDriver(kZyvUapxName);
        if (!driver || driver->processor.empty() ||
            driver->processor != Platform_Windows().processor) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return std::make_shared<ZyvUapxFile>(Platform_Machine());
    } catch (const sim::MachineError& e) {
        Platform_MachineFailed(e.what());
    } catch (const std::exception&) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
}

}  // namespace

void ZyvUapx_BeforeRegistryRead(const std::string& key, const std::string& valueName) {
    // Key paths name the same key with any number of backslashes between parts.
    std::string path;
    for (char c : key) {
        if (c != '\\' || path.empty() || path.back() != '\\') path += c;
    }
    // Both the value name and the normalized key are compared without regard to case.
    if (!EqualsNoCase(Utf8ToWide(valueName), L"RefCount") ||
        !EqualsNoCase(Utf8ToWide(path), Utf8ToWide(kZyvUapxServiceKey))) {
        return;
    }
    try {
        zyvuapx::DropEndedOpens(Platform_Machine());
    } catch (const std::exception&) {
        // The count is read as it stands.
    }
}

void ZyvUapx_Register() {
    static std::once_flag once;
    // call_once registers the opener once, even when callers race.
    std::call_once(once, [] { File_AddDeviceOpener(OpenZyvUapx); });
}

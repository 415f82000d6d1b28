// CreateFileW on a device interface path ("\\?\usb#vid_7a4c&pid_0001#...#{guid}"): the path must
// name an interface of a node in the tree now; a path of a device that is gone is not known here,
// so the open ends with 2 (ERROR_FILE_NOT_FOUND).
#include <mutex>

#include "platform/kernel/machine_failure.h"
#include "platform/kernel/sim_machine.h"
#include "platform/setupapi/device_tree.h"
#include "platform/usbhub/hub_ioctl.h"
#include "sim/clock.h"
#include "sim/machine_error.h"

namespace {

bool IsInterfacePath(const std::wstring& path) {
    return path.size() > 4 && path.compare(0, 4, L"\\\\?\\") == 0 &&
           path.find(L'#') != std::wstring::npos;
}

std::shared_ptr<DeviceFileObject> OpenInterface(const std::wstring& path, DWORD& error) {
    if (!IsInterfacePath(path)) return nullptr;
    const DeviceTree tree = DeviceTree::Current();
    const DevNodeInterface* found = nullptr;
    const DevNodeInfo* node = tree.FindInterface(path, &found);
    if (!node) return nullptr;
    // A hub's interface answers the hub IOCTLs.
    auto file = found->classGuid == GUID_DEVINTERFACE_USB_HUB
                    ? UsbHub_OpenFile(*node, error)
                    : std::make_shared<DeviceInterfaceFile>();
    if (!file) return nullptr;
    file->deviceIndex = node->deviceIndex;
    file->devnode = node->devnode;
    file->interfaceClass = found->classGuid;
    file->path = found->path;
    file->generation = node->generation;
    return file;
}

}  // namespace

bool DeviceInterfaceFile_IsCurrent(const DeviceInterfaceFile& file) {
    if (file.deviceIndex < 0) return true;  // hubs and host controllers stay
    try {
        sim::Machine& machine = Platform_Machine();
        std::lock_guard<sim::MachineLock> guard(machine.Lock());
        const sim::MachineConfig config = machine.Config();
        const size_t index = static_cast<size_t>(file.deviceIndex);
        if (index >= config.devices.size()) return false;
        const sim::DeviceState state = machine.State(index);
        return DeviceTree_IsPresent(config, index, state, sim::ClockNowMs()) &&
               DeviceTree_Generation(state) == file.generation;
    } catch (const sim::MachineError& e) {
        Platform_MachineFailed(e.what());  // a damaged machine file, as everywhere else
    } catch (const std::exception&) {
        return false;
    }
}

void DeviceTree_RegisterOpener() {
    static std::once_flag once;
    std::call_once(once, [] { File_AddDeviceOpener(OpenInterface); });
}

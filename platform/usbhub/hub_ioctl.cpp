/*
 * Answers the USB hub IOCTLs for an opened hub interface file, using the machine's device tree and
 * the simulated chip. Each IoControl call builds a HubView from the current tree, so port counts
 * and port contents follow the tree at that moment. Connection and driver-key queries answer from
 * tree data alone, while descriptor requests become control transfers on the attached device's
 * chip and are written to the machine's transfer log. UsbHub_OpenFile checks the machine config's
 * access-denied list before it creates the file.
 */
#include "platform/usbhub/hub_ioctl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/kernel/machine_failure.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "sim/chip.h"
#include "sim/chip_internal.h"
#include "sim/machine_error.h"

namespace {

const DWORD kMinPorts = 4;
const DWORD kNodeInformationSize = 76;
const DWORD kConnectionHeader = 35;  // the connection information without its pipes
// Port number, then the size the full answer needs, each a 32-bit little-endian value, ahead of
// the UTF-16 name.
const DWORD kDriverKeyHeader = 8;
// Bytes at the start of a descriptor request that come back unchanged ahead of the descriptor
// data.
const DWORD kDescriptorRequestHeader = 12;
const BYTE kHubDescriptorType = 0x29;
const BYTE kSpeedHigh = 2;
const BYTE kHubClass = 9;

// Reads four bytes as a little-endian value; the top byte is widened first so shifting it into bit
// 31 does not go through a signed int.
DWORD Dword(const BYTE* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}
// Writes the low 16 bits little-endian and drops the rest.
void PutWord(BYTE* p, uint32_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void PutDword(BYTE* p, uint32_t v) {
    PutWord(p, v);
    PutWord(p + 2, v >> 16);
}

// Sets the thread's last error and returns FALSE, so each handler can fail in a single statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The hub's children by port, in the tree as it is now.
struct HubView {
    // A snapshot of the tree, which `hub` points into, so the view must outlive any node pointer
    // taken from it.
    DeviceTree tree = DeviceTree::Current();
    const DevNodeInfo* hub = nullptr;

    explicit HubView(DEVINST devnode) { hub = tree.Find(devnode); }

    // Callers must first check that `hub` is non-null. Children at addresses 2 and 7 give 7, and
    // children at 1 and 2 give 4. The cap keeps the count within the single byte it is reported
    // in.
    DWORD Ports() const {
        DWORD ports = kMinPorts;
        for (DEVINST child : hub->children) {
            const DevNodeInfo* node = tree.Find(child);
            if (node && node->address) ports = std::max<DWORD>(ports, *node->address);
        }
        return std::min<DWORD>(ports, 255);
    }

    // Returns the first child whose address equals the port. Children with no address never match.
    const DevNodeInfo* OnPort(DWORD port) const {
        for (DEVINST child : hub->children) {
            const DevNodeInfo* node = tree.Find(child);
            if (node && node->address && *node->address == port) return node;
        }
        return nullptr;
    }
};

std::vector<BYTE> HubDeviceDescriptor() {
    return {18, 1, 0x00, 0x02, kHubClass, 0, 1, 64, 0x31, 0x1E, 0x10, 0x06, 0x00, 0x01,
            0, 0, 0, 1};
}

// The device descriptor the hub keeps for what sits on a port.
std::vector<BYTE> DeviceDescriptorOf(const DevNodeInfo& node) {
    // Hubs on a port get the fixed hub descriptor; other nodes get their machine device's
    // descriptor, looked up by deviceIndex.
    if (node.kind == DevNodeKind::hub) return HubDeviceDescriptor();
    const size_t index = static_cast<size_t>(node.deviceIndex);
    return sim::chip::DeviceDescriptor(Platform_Machine().Device(index));
}

// True only when the config's "hub_access_denied" array holds a string equal to the hub's first
// location path. A missing key, a non-array value, non-string entries or a hub without location
// paths all allow the open.
bool AccessDenied(const DevNodeInfo& hub) {
    const sim::MachineConfig config = Platform_Machine().Config();
    const auto found = config.extra.find("hub_access_denied");
    if (found == config.extra.end() || !found->is_array() || hub.locationPaths.empty()) {
        return false;
    }
    for (const auto& entry : *found) {
        if (entry.is_string() && Utf8ToWide(entry.get<std::string>()) == hub.locationPaths[0]) {
            return true;
        }
    }
    return false;
}

class HubFile : public DeviceInterfaceFile {
public:
    // Dispatches on the control code after confirming that the hub is still in the current tree.
    // Exceptions other than machine errors become ERROR_GEN_FAILURE.
    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) override {
        *returned = 0;
        try {
            // Rebuilt on every call, so a hub removed after the file was opened fails with
            // ERROR_DEVICE_NOT_CONNECTED.
            HubView view(devnode);
            if (!view.hub) return Fail(ERROR_DEVICE_NOT_CONNECTED);
            const BYTE* input = static_cast<const BYTE*>(in);
            BYTE* output = static_cast<BYTE*>(out);
            switch (code) {
            case IOCTL_USB_GET_NODE_INFORMATION:
                return NodeInformation(view, output, outSize, returned);
            case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
            case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
                return ConnectionInformation(view, code, input, inSize, output, outSize,
                                             returned);
            case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME:
                return DriverKeyName(view, input, inSize, output, outSize, returned);
            case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION:
                return DescriptorRequest(view, input, inSize, output, outSize, returned);
            default:
                return Fail(ERROR_INVALID_FUNCTION);
            }
        } catch (const sim::MachineError& e) {
            Platform_MachineFailed(e.what());  // a damaged machine file, as everywhere else
        } catch (const std::exception&) {
            return Fail(ERROR_GEN_FAILURE);
        }
    }

private:
    static BOOL NodeInformation(const HubView& view, BYTE* out, DWORD outSize,
                                LPDWORD returned) {
        // The whole fixed size is required; a shorter buffer gets no partial answer.
        if (!out || outSize < kNodeInformationSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memset(out, 0, kNodeInformationSize);
        // Node type 0 (hub), then the hub descriptor and the bus-powered flag.
        out[4] = 9;
        out[5] = kHubDescriptorType;
        // Ports() is capped at 255, so the cast never truncates.
        out[6] = static_cast<BYTE>(view.Ports());
        out[9] = 50;  // power-on to power-good, 2 ms units
        *returned = kNodeInformationSize;
        return TRUE;
    }

    // The port of a request, or 0 (with the error set) when it names none of the hub's.
    static DWORD PortOf(const HubView& view, const BYTE* in, DWORD inSize) {
        // Fail's FALSE converts to 0 here, and the port numbers that are accepted start at 1, so 0
        // cannot be mistaken for a real port.
        if (!in || inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
        const DWORD port = Dword(in);
        if (port == 0 || port > view.Ports()) return Fail(ERROR_INVALID_PARAMETER);
        return port;
    }

    static BOOL ConnectionInformation(const HubView& view, DWORD code, const BYTE* in,
                                      DWORD inSize, BYTE* out, DWORD outSize,
                                      LPDWORD returned) {
        const DWORD port = PortOf(view, in, inSize);
        if (!port) return FALSE;
        if (!out || outSize < kConnectionHeader) return Fail(ERROR_INSUFFICIENT_BUFFER);
        // The header is zeroed first, so an empty port reports only its port number and zeros,
        // which includes a not-connected status.
        std::memset(out, 0, kConnectionHeader);
        PutDword(out, port);
        if (const DevNodeInfo* node = view.OnPort(port)) {
            const std::vector<BYTE> descriptor = DeviceDescriptorOf(*node);
            // Copies at most the 18 bytes that the layout holds, even if the descriptor is longer.
            std::memcpy(out + 4, descriptor.data(), std::min<size_t>(descriptor.size(), 18));
            out[22] = 1;  // configuration value
            // The newer layout gives the speed; the older one a low-speed flag (0 here).
            out[23] = code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX ? kSpeedHigh : 0;
            out[24] = node->kind == DevNodeKind::hub ? 1 : 0;
            // Derives a nonzero 7-bit address from the devnode: devnode 6 gives 7, and devnode
            // 0x80 gives 1.
            PutWord(out + 25, (node->devnode & 0x7F) | 1);
            PutDword(out + 31, 1);  // device connected
        }
        *returned = kConnectionHeader;
        return TRUE;
    }

    static BOOL DriverKeyName(const HubView& view, const BYTE* in, DWORD inSize, BYTE* out,
                              DWORD outSize, LPDWORD returned) {
        const DWORD port = PortOf(view, in, inSize);
        if (!port) return FALSE;
        if (!out || outSize < kDriverKeyHeader + 2) return Fail(ERROR_INSUFFICIENT_BUFFER);
        const DevNodeInfo* node = view.OnPort(port);
        if (!node || node->driverKey.empty()) return Fail(ERROR_INVALID_PARAMETER);
        const std::wstring& key = node->driverKey;
        // Example: key "ab" needs 8 + 3 × 2 = 14 bytes. With outSize 11, filled is min(14, 10) =
        // 10, so only the header and 'a' are written, while the second DWORD still reports 14 for
        // a retry.
        const DWORD actual = kDriverKeyHeader + static_cast<DWORD>(key.size() + 1) * 2;
        const DWORD filled = std::min(actual, outSize & ~1u);
        std::memset(out, 0, filled);
        PutDword(out, port);
        PutDword(out + 4, actual);
        // Writes only characters that fit whole within `filled`; the terminator comes from the
        // memset when there is room for it.
        for (size_t i = 0; i < key.size() && kDriverKeyHeader + 2 * i + 2 <= filled; ++i) {
            PutWord(out + kDriverKeyHeader + 2 * i, static_cast<uint32_t>(key[i]));
        }
        *returned = filled;
        return TRUE;
    }

    static BOOL DescriptorRequest(const HubView& view, const BYTE* in, DWORD inSize, BYTE* out,
                                  DWORD outSize, LPDWORD returned) {
        const DWORD port = PortOf(view, in, inSize);
        if (!port) return FALSE;
        // PortOf only checked for the 4-byte port, so the full request header and room for the
        // echoed header are checked here.
        if (inSize < kDescriptorRequestHeader || !out || outSize < kDescriptorRequestHeader) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const DevNodeInfo* node = view.OnPort(port);
        if (!node) return Fail(ERROR_DEVICE_NOT_CONNECTED);
        if (node->deviceIndex < 0) return Fail(ERROR_GEN_FAILURE);  // hubs carry no strings
        sim::SetupPacket setup;
        setup.bmRequestType = 0x80;
        setup.bRequest = 6;  // GET_DESCRIPTOR
        setup.wValue = static_cast<uint16_t>(in[6] | in[7] << 8);
        setup.wIndex = static_cast<uint16_t>(in[8] | in[9] << 8);
        // The requested length is clamped to the space after the header: a request for 255 bytes
        // with outSize 30 asks for 18.
        setup.wLength = static_cast<uint16_t>(
            std::min<DWORD>(in[10] | in[11] << 8, outSize - kDescriptorRequestHeader));
        // The header is copied before anything is written to `out`, so a caller that passes one
        // buffer as both in and out still gets its own header back.
        std::vector<BYTE> header(in, in + kDescriptorRequestHeader);
        std::vector<BYTE> data(setup.wLength);
        sim::Machine& machine = Platform_Machine();
        const size_t device = static_cast<size_t>(node->deviceIndex);
        const sim::TransferResult result = sim::Chip(machine, device).Control(setup, data.data());
        // Logged before the status is checked, so failed and timed-out transfers also appear in
        // the log.
        machine.LogTransfer(sim::FormatTransfer(device, setup, data.data(), result));
        switch (result.status) {
        case sim::TransferStatus::ok: break;
        case sim::TransferStatus::timeout: return Fail(ERROR_SEM_TIMEOUT);
        case sim::TransferStatus::not_connected: return Fail(ERROR_DEVICE_NOT_CONNECTED);
        default: return Fail(ERROR_GEN_FAILURE);
        }
        std::memcpy(out, header.data(), kDescriptorRequestHeader);
        // Only the bytes the transfer actually moved are copied and counted in *returned.
        std::memcpy(out + kDescriptorRequestHeader, data.data(), result.moved);
        *returned = kDescriptorRequestHeader + result.moved;
        return TRUE;
    }
};

}  // namespace

// Machine errors from reading the config go to Platform_MachineFailed, and other exceptions give
// ERROR_GEN_FAILURE. The file keeps only the devnode, so every later call looks the hub up again.
std::shared_ptr<DeviceInterfaceFile> UsbHub_OpenFile(const DevNodeInfo& hub, DWORD& error) {
    try {
        if (AccessDenied(hub)) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
    } catch (const sim::MachineError& e) {
        Platform_MachineFailed(e.what());
    } catch (const std::exception&) {
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    auto file = std::make_shared<HubFile>();
    file->devnode = hub.devnode;
    return file;
}

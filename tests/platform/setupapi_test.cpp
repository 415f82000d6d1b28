// SetupAPI over a machine in the three forms the device layer uses, its sizing protocol and its
// errors, and CreateFileW on the interface paths it hands out.
#include "platform/setupapi/setupapi.h"

#include <cwchar>
#include <cwctype>
#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/setupapi/device_tree.h"
#include "device_tree_fixture.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Tests the SetupAPI layer against a four-device machine built by the fixture, using three kinds
// of set: sets filtered by setup class and enumerator, device-interface sets, and sets for one
// instance id across all classes. The helpers wrap the enumerate-until-ERROR_NO_MORE_ITEMS loop
// and the two-call sizing of interface details, and Set releases each list when it goes out of
// scope. Many expectations pick devices by position, so they depend on the order chip, foreign,
// broken, single passed to MakeMachine. kSentinel is stored in the last error, or in an out count,
// before a call, so a test can tell whether the call wrote it.
const DWORD kSentinel = 0xDEADBEEF;

// Owns one HDEVINFO for a test's scope; the destructor skips INVALID_HANDLE_VALUE, so a test that
// destroys the list itself must store that value afterwards.
struct Set {
    explicit Set(HDEVINFO handle) : handle(handle) {}
    ~Set() {
        if (handle != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(handle);
    }
    HDEVINFO handle;
};

// The API checks cbSize; ParameterErrors shows that any other size is refused with
// ERROR_INVALID_USER_BUFFER.
SP_DEVINFO_DATA NewInfo() {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    return info;
}

SP_DEVICE_INTERFACE_DATA NewInterface() {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    return data;
}

// Walks indices from 0 until the first failure and requires that failure to be
// ERROR_NO_MORE_ITEMS, so a failure for any other reason is not taken for the end of the set;
// returns an empty vector for an empty set.
std::vector<DEVINST> Devices(HDEVINFO set) {
    std::vector<DEVINST> devices;
    SP_DEVINFO_DATA info = NewInfo();
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) devices.push_back(info.DevInst);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return devices;
}

// The buffer starts zeroed and the return code is not checked.
std::wstring InstanceId(DEVINST devInst) {
    WCHAR id[MAX_PATH] = {};
    CM_Get_Device_IDW(devInst, id, MAX_PATH, 0);
    return id;
}

// The detail path of interface data, sized the way callers size it.
std::wstring DetailPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, DEVINST* devInst) {
    // First call of the sizing protocol: with no buffer it must fail with
    // ERROR_INSUFFICIENT_BUFFER and report the byte count in needed.
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> storage(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    // cbSize is the fixed structure size, not the buffer size; the byte count goes in the next
    // call's size argument.
    detail->cbSize = SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE;
    SP_DEVINFO_DATA info = NewInfo();
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &info)) {
        return L"<failed>";
    }
    // devInst is optional; the device data is always requested so the owning device can be
    // checked.
    if (devInst) *devInst = info.DevInst;
    // DevicePath follows the DWORD cbSize, 4 bytes into the buffer.
    const auto* path = reinterpret_cast<const WCHAR*>(storage.data() + 4);
    // The size must be exact: for the 77-character path of the 7A4C/0001 device, needed is 4 + 78
    // * 2 = 160 bytes.
    EXPECT_EQ(needed, 4 + (std::wcslen(path) + 1) * sizeof(WCHAR));
    return path;
}

// Builds the machine in the order chip, foreign, broken, single; the tests' positions 0 to 3 in
// the media-class set follow that order. The foreign device has no serial and no friendly name,
// the broken one has a problem set, and the single one is not composite.
class SetupApi : public treetest::MachineFixture {
protected:
    void SetUp() override {
        json chip = treetest::Device("7A4C", "0001", "KA3130000001", 2);
        chip["hub"] = {3};
        json foreign = treetest::Device("0D8C", "0014", "", 1);
        foreign["friendly_name"] = nullptr;
        json broken = treetest::Device("7A4C", "0002", "KB0002", 4);
        broken["problem"] = 10;
        json single = treetest::Device("7A4C", "0003", "KC0003", 5);
        single["composite"] = false;
        single["audio_interface"] = 3;
        MakeMachine({chip, foreign, broken, single});
    }
};

TEST_F(SetupApi, MediaClassOfTheUsbEnumerator) {
    // The enumerator argument restricts the class to devices under USB.
    Set set(SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, L"USB", nullptr, DIGCF_PRESENT));
    ASSERT_NE(set.handle, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> ids;
    for (DEVINST devInst : Devices(set.handle)) ids.push_back(InstanceId(devInst));
    // Every audio function in device order, the one with a problem included.
    ASSERT_EQ(ids.size(), 4u);
    // The composite functions get MI_00 and an instance part beginning with 7&, not their serial.
    EXPECT_THAT(ids[0], StartsWith(L"USB\\VID_7A4C&PID_0001&MI_00\\7&"));
    EXPECT_THAT(ids[1], StartsWith(L"USB\\VID_0D8C&PID_0014&MI_00\\7&"));
    EXPECT_THAT(ids[2], StartsWith(L"USB\\VID_7A4C&PID_0002&MI_00\\7&"));
    // The non-composite device has no MI_ part, and its serial becomes its instance part.
    EXPECT_EQ(ids[3], L"USB\\VID_7A4C&PID_0003\\KC0003");

    SP_DEVINFO_DATA info = NewInfo();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.handle, 0, &info));
    EXPECT_EQ(info.ClassGuid, GUID_DEVCLASS_MEDIA);

    // PCI gives an open but empty set; compare the BTHENUM case in ParameterErrors, which fails
    // outright.
    Set none(SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, L"PCI", nullptr, DIGCF_PRESENT));
    ASSERT_NE(none.handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Devices(none.handle).empty());
}

TEST_F(SetupApi, UsbDeviceInterfacesWithTheirPaths) {
    Set set(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    ASSERT_NE(set.handle, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> paths;
    SP_DEVICE_INTERFACE_DATA data = NewInterface();
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set.handle, nullptr,
                                                  &GUID_DEVINTERFACE_USB_DEVICE, i, &data);
         ++i) {
        EXPECT_EQ(data.InterfaceClassGuid, GUID_DEVINTERFACE_USB_DEVICE);
        DEVINST devInst = 0;
        paths.push_back(DetailPath(set.handle, data, &devInst));
        // Each interface resolves to a device whose instance id is a USB one.
        EXPECT_THAT(InstanceId(devInst), StartsWith(L"USB\\VID_"));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // The external hub first, then the four devices.
    ASSERT_EQ(paths.size(), 5u);
    // The hub's path carries a generated instance part beginning with 5&; the device paths are
    // lower-cased, serial included.
    EXPECT_THAT(paths[0], StartsWith(L"\\\\?\\usb#vid_1e31&pid_0610#5&"));
    EXPECT_EQ(paths[1],
              L"\\\\?\\usb#vid_7a4c&pid_0001#ka3130000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(paths[4],
              L"\\\\?\\usb#vid_7a4c&pid_0003#kc0003#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

// The open's form: every class of one device instance id, with its interfaces.
TEST_F(SetupApi, OneDeviceWithEveryInterfaceClass) {
    Set media(SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, L"USB", nullptr, DIGCF_PRESENT));
    // Position 0 of the media set is the chip's audio function.
    const DEVINST function = Devices(media.handle).at(0);
    const std::wstring id = InstanceId(function);

    // With a null class and DIGCF_ALLCLASSES, the enumerator argument carries a full instance id
    // and selects that one device.
    Set set(SetupDiGetClassDevsW(nullptr, id.c_str(), nullptr,
                                 DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE));
    ASSERT_NE(set.handle, INVALID_HANDLE_VALUE);
    EXPECT_THAT(Devices(set.handle), ElementsAre(function));

    SP_DEVINFO_DATA info = NewInfo();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.handle, 0, &info));
    SP_DEVICE_INTERFACE_DATA data = NewInterface();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set.handle, &info, &KSCATEGORY_AUDIO, 0, &data));
    const std::wstring path = DetailPath(set.handle, data, nullptr);
    EXPECT_THAT(path, StartsWith(L"\\\\?\\usb#vid_7a4c&pid_0001&mi_00#7&"));
    // The interface path of the function ends in the class GUID string followed by the reference
    // string global.
    EXPECT_THAT(path, testing::EndsWith(L"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global"));

    // The sentinel proves that the failing calls below set ERROR_NO_MORE_ITEMS themselves.
    SetLastError(kSentinel);
    // Index 1 fails, so the function has exactly one interface of this class.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set.handle, &info, &KSCATEGORY_AUDIO, 1, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set.handle, &info, &KSCATEGORY_VIDEO, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // The function offers no USB device interface.
    EXPECT_FALSE(
        SetupDiEnumDeviceInterfaces(set.handle, &info, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));

    // A function with a problem offers no interfaces, so its set is empty.
    const std::wstring brokenId = InstanceId(Devices(media.handle).at(2));
    // Position 2 of the media set is the broken device; its instance id is looked up the same way
    // as the chip's.
    Set broken(SetupDiGetClassDevsW(nullptr, brokenId.c_str(), nullptr,
                                    DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE));
    ASSERT_NE(broken.handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Devices(broken.handle).empty());
}

TEST_F(SetupApi, RegistryProperties) {
    Set set(SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, L"USB", nullptr, DIGCF_PRESENT));
    SP_DEVINFO_DATA chip = NewInfo();
    SP_DEVINFO_DATA foreign = NewInfo();
    SP_DEVINFO_DATA single = NewInfo();
    // Positions 0, 1 and 3 are chip, foreign and single in the fixture's order.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.handle, 0, &chip));
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.handle, 1, &foreign));
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.handle, 3, &single));

    WCHAR text[300];
    DWORD type = 0;
    DWORD needed = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set.handle, &chip, SPDRP_FRIENDLYNAME, &type,
                                                  reinterpret_cast<BYTE*>(text), sizeof text,
                                                  &needed));
    EXPECT_EQ(std::wstring(text), L"USB Audio Codec");
    EXPECT_EQ(type, REG_SZ);
    // "USB Audio Codec" is 15 characters plus the terminator: 16 WCHARs, 32 bytes.
    EXPECT_EQ(needed, 16 * sizeof(WCHAR));

    // The location paths: the USB path first, then another form.
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set.handle, &single, SPDRP_LOCATION_PATHS,
                                                  &type, reinterpret_cast<BYTE*>(text),
                                                  sizeof text, nullptr));
    // A REG_MULTI_SZ holds strings one after another, each ending in its own null, so the second
    // starts one past the first's length.
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(std::wstring(text), L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(5)");
    EXPECT_THAT(std::wstring(text + std::wcslen(text) + 1), StartsWith(L"ACPI("));

    DWORD address = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set.handle, &chip, SPDRP_ADDRESS, &type,
                                                  reinterpret_cast<BYTE*>(&address),
                                                  sizeof address, nullptr));
    EXPECT_EQ(address, 0u);  // the function's interface number
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set.handle, &single, SPDRP_ADDRESS, &type,
                                                  reinterpret_cast<BYTE*>(&address),
                                                  sizeof address, nullptr));
    EXPECT_EQ(address, 5u);  // the hub port

    // Each failing query with its expected last error; what labels the failure message.
    struct Case {
        const char* what;
        SP_DEVINFO_DATA* info;
        DWORD property;
        DWORD size;
        DWORD error;
    } cases[] = {
        {"missing friendly name", &foreign, SPDRP_FRIENDLYNAME, sizeof text, ERROR_INVALID_DATA},
        {"buffer one byte short", &chip, SPDRP_FRIENDLYNAME, 16 * sizeof(WCHAR) - 1,
         ERROR_INSUFFICIENT_BUFFER},
        {"no buffer", &chip, SPDRP_CLASS, 0, ERROR_INSUFFICIENT_BUFFER},
        {"past the last property", &chip, SPDRP_MAXIMUM_PROPERTY, sizeof text,
         static_cast<DWORD>(ERROR_INVALID_REG_PROPERTY)},
    };
    for (const auto& c : cases) {
        SetLastError(kSentinel);
        // Preloading needed shows whether a failed call wrote it; only the insufficient-buffer
        // cases must report a size.
        needed = kSentinel;
        // A zero size goes with a null buffer, the size-query form.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set.handle, c.info, c.property, nullptr,
                                                       c.size ? reinterpret_cast<BYTE*>(text)
                                                              : nullptr,
                                                       c.size, &needed))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        if (c.error == ERROR_INSUFFICIENT_BUFFER) {
            EXPECT_NE(needed, kSentinel) << c.what;
        }
    }
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set.handle, &foreign, SPDRP_DEVICEDESC, nullptr,
                                                  reinterpret_cast<BYTE*>(text), sizeof text,
                                                  nullptr));
    EXPECT_EQ(std::wstring(text), L"USB Audio Device");

    // A device that left since the set was made has no properties.
    Reenumerate(0);
    // The sentinel proves the failed lookup set ERROR_NO_SUCH_DEVINST itself.
    SetLastError(kSentinel);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set.handle, &chip, SPDRP_CLASS, nullptr,
                                                   reinterpret_cast<BYTE*>(text), sizeof text,
                                                   nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
}

TEST_F(SetupApi, ParameterErrors) {
    Set set(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    SP_DEVICE_INTERFACE_DATA data = NewInterface();
    // Index 1 is the chip's USB device interface, after the hub at index 0.
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set.handle, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 1,
                                            &data));
    std::vector<BYTE> storage(1024);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    SP_DEVINFO_DATA info = NewInfo();
    SP_DEVINFO_DATA badInfo = NewInfo();
    // Both sizes differ from the real structures, so the calls must refuse them before reading
    // further.
    badInfo.cbSize = 4;
    SP_DEVICE_INTERFACE_DATA badData = NewInterface();
    badData.cbSize = 8;
    // A value never returned by SetupDiGetClassDevsW, so both enumeration and destruction must
    // reject it.
    const HDEVINFO stale = reinterpret_cast<HDEVINFO>(0x1234);

    // Each call is wrapped as a BOOL so handle-returning calls and BOOL calls share the loop; a
    // set handle is compared with INVALID_HANDLE_VALUE so failure reads FALSE.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"a setup class without a class",
         [] {
             // A null class is accepted only with DIGCF_ALLCLASSES, as in
             // OneDeviceWithEveryInterfaceClass.
             return SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT) !=
                    INVALID_HANDLE_VALUE;
         },
         ERROR_INVALID_PARAMETER},
        {"an enumerator no device has",
         [] {
             return SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, L"BTHENUM", nullptr,
                                         DIGCF_PRESENT) != INVALID_HANDLE_VALUE;
         },
         ERROR_INVALID_DATA},
        {"a set that is not open", [&] { return SetupDiEnumDeviceInfo(stale, 0, &info); },
         ERROR_INVALID_HANDLE},
        {"destroying a set that is not open", [&] { return SetupDiDestroyDeviceInfoList(stale); },
         ERROR_INVALID_HANDLE},
        {"device data of another size",
         [&] { return SetupDiEnumDeviceInfo(set.handle, 0, &badInfo); },
         ERROR_INVALID_USER_BUFFER},
        {"interface data of another size",
         [&] {
             return SetupDiEnumDeviceInterfaces(set.handle, nullptr,
                                                &GUID_DEVINTERFACE_USB_DEVICE, 0, &badData);
         },
         ERROR_INVALID_USER_BUFFER},
        {"a detail of the 64-bit size",
         [&] {
             // The 1024-byte buffer is ample, so the failure comes from cbSize alone.
             detail->cbSize = 8;
             return SetupDiGetDeviceInterfaceDetailW(set.handle, &data, detail, 1024, nullptr,
                                                     nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"a detail one byte short",
         [&] {
             // Queries the exact size first so the next call can be exactly one byte short.
             DWORD needed = 0;
             SetupDiGetDeviceInterfaceDetailW(set.handle, &data, nullptr, 0, &needed, nullptr);
             detail->cbSize = SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE;
             return SetupDiGetDeviceInterfaceDetailW(set.handle, &data, detail, needed - 1,
                                                     nullptr, nullptr);
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"no interface class",
         [&] { return SetupDiEnumDeviceInterfaces(set.handle, nullptr, nullptr, 0, &data); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(kSentinel);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Destroying explicitly must succeed; storing INVALID_HANDLE_VALUE then keeps Set's destructor
    // from destroying it twice.
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set.handle));
    set.handle = INVALID_HANDLE_VALUE;
}

// CreateFileW on an interface path gives the device's interface file; a path whose device is
// off the bus is not found, and a file of a generation that has passed is no longer current.
TEST_F(SetupApi, InterfacePathsOpenWhileTheirDeviceIsThere) {
    const std::wstring path =
        L"\\\\?\\usb#vid_7a4c&pid_0001#ka3130000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    std::wstring upper = path;
    // The upper-cased copy shows that path lookup ignores case.
    for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
    // A caller that never asked SetupAPI still reaches the opener.
    DeviceTree_RegisterOpener();

    HANDLE file = CreateFileW(upper.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Typed lookup of the object behind the handle; it comes back empty if the handle holds
    // another kind of object.
    auto object = Handle_Get<DeviceInterfaceFile>(file);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->deviceIndex, 0);
    EXPECT_EQ(object->interfaceClass, GUID_DEVINTERFACE_USB_DEVICE);
    // The stored path is the lower-case form, not the upper-case text that was opened.
    EXPECT_EQ(object->path, path);
    // A file records the generation it was opened in; IsCurrent compares it with the device's
    // present state.
    EXPECT_EQ(object->generation, 0u);
    EXPECT_EQ(object->devnode, DeviceTree_DeviceDevnode(0, 0, 0));
    EXPECT_TRUE(DeviceInterfaceFile_IsCurrent(*object));

    // Reenumerating makes the first file stale, while a fresh open gets generation 1 and is
    // current.
    Reenumerate(0);
    EXPECT_FALSE(DeviceInterfaceFile_IsCurrent(*object));
    HANDLE again = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Handle_Get<DeviceInterfaceFile>(again)->generation, 1u);
    EXPECT_TRUE(DeviceInterfaceFile_IsCurrent(*Handle_Get<DeviceInterfaceFile>(again)));

    // Unplugging makes even the newest file stale, and opening the path then fails with
    // ERROR_FILE_NOT_FOUND.
    Machine().SetPlugged(0, false);
    EXPECT_FALSE(DeviceInterfaceFile_IsCurrent(*Handle_Get<DeviceInterfaceFile>(again)));
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Handles stay closable after their device has gone.
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(CloseHandle(again));
}

}  // namespace

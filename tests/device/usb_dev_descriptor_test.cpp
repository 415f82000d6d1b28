// Reading what devices return: the extension-unit search over configuration descriptors, string
// descriptors into text, the hub ids of the ancestor walk, and copies of the capability record.
// Every buffer is exactly as long as its descriptors, so a read past the end shows under ASan.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/CamDev.h"

namespace {

using Bytes = std::vector<BYTE>;

// Concatenates the parts in the order given.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A configuration descriptor whose wTotalLength is the length of everything given.
Bytes Config(std::initializer_list<Bytes> body, int totalAdjust = 0) {
    // Bytes 2 and 3 hold wTotalLength, little-endian, written once the body is appended.
    Bytes all = Join({{9, 2, 0, 0, 2, 1, 0, 0x80, 50}});
    for (const auto& part : body) all.insert(all.end(), part.begin(), part.end());
    // A negative totalAdjust shortens both wTotalLength and the buffer: with -7 a 13-byte unit
    // keeps only its first 6 bytes.
    const size_t total = all.size() + totalAdjust;
    all[2] = static_cast<BYTE>(total);
    all[3] = static_cast<BYTE>(total >> 8);
    all.resize(total);
    return all;
}

const Bytes kInterface = {9, 4, 0, 0, 0, 1, 1, 0, 0};  // audio control
const Bytes kHeader = {9, 0x24, 1, 0, 1, 39, 0, 1, 1};
const Bytes kInputTerminal = {12, 0x24, 2, 1, 1, 1, 0, 2, 3, 0, 0, 0};
// A 13-byte class-specific descriptor with the subtype at byte 2, the unit id at byte 3 and the
// code little-endian at bytes 4 and 5, so 0x7A4B becomes 4B 7A.
Bytes Unit(BYTE subtype, BYTE id, WORD code) {
    return {13, 0x24, subtype, id, static_cast<BYTE>(code), static_cast<BYTE>(code >> 8),
            1, 1, 1, 2, 3, 0, 0};
}
const Bytes kEndpoint = {7, 5, 0x81, 3, 8, 0, 10};

TEST(FindExtensionUnit, ConfigurationDescriptors) {
    struct Case {
        const char* what;
        Bytes config;
        int expected;
    } cases[] = {
        {"the maker's unit after the header", Config({kInterface, kHeader, Unit(8, 6, 0x7A4B)}),
         6},
        {"subtype 9", Config({kInterface, kHeader, kInputTerminal, Unit(9, 12, 0x7A4B)}), 12},
        {"the first of two units", Config({kInterface, Unit(8, 4, 0x7A4B), Unit(8, 5, 0x7A4B)}),
         4},
        {"another vendor's unit", Config({kInterface, kHeader, Unit(8, 6, 0x1234)}), -1},
        {"another vendor's unit before the maker's",
         Config({kInterface, Unit(8, 3, 0x1234), Unit(8, 6, 0x7A4B)}), 6},
        {"no interface", Config({kHeader, Unit(8, 6, 0x7A4B)}), -1},
        {"an endpoint before the unit",
         Config({kInterface, kHeader, kEndpoint, Unit(8, 6, 0x7A4B)}), -1},
        {"a second interface before the unit",
         Config({kInterface, kHeader, kInterface, Unit(8, 6, 0x7A4B)}), -1},
        {"a descriptor of length 0", Config({kInterface, {0, 0x24, 0, 0, 0, 0}}), -1},
        // Short class-specific descriptors are stepped over; only bLength 0 ends the search.
        {"a descriptor of length 5", Config({kInterface, {5, 0x24, 1, 0, 1}, Unit(8, 6, 0x7A4B)}),
         6},
        {"a descriptor of length 2", Config({kInterface, {2, 0x24}, Unit(9, 7, 0x7A4B)}), 7},
        {"a short unit-like descriptor",
         Config({kInterface, {5, 0x24, 8, 3, 0x4B}, Unit(8, 6, 0x7A4B)}), 6},
        {"a short descriptor of another type", Config({kInterface, {2, 5}, Unit(8, 6, 0x7A4B)}),
         -1},
        {"a unit cut by wTotalLength", Config({kInterface, kHeader, Unit(8, 6, 0x7A4B)}, -7), -1},
        {"a descriptor one byte past the end",
         Config({kInterface, kHeader, Unit(8, 6, 0x7A4B)}, -1), -1},
        {"only the configuration descriptor", Config({}), -1},
    };
    for (const auto& c : cases) {
        // A buffer of exactly wTotalLength bytes, as the probe allocates it.
        std::unique_ptr<BYTE[]> exact(new BYTE[c.config.size()]);
        std::memcpy(exact.get(), c.config.data(), c.config.size());
        EXPECT_EQ(UsbDev_FindExtensionUnit(exact.get()), c.expected) << c.what;
    }
    // A null descriptor gives -1 rather than a read.
    EXPECT_EQ(UsbDev_FindExtensionUnit(nullptr), -1);
}

TEST(StringDescriptor, TextOnlyFromAWellFormedDescriptor) {
    struct Case {
        const char* what;
        Bytes data;
        DWORD returned;
        bool ok;
        std::wstring text;
    } cases[] = {
        {"four characters", {10, 3, 'K', 0, 'A', 0, '3', 0, '1', 0}, 10, true, L"KA31"},
        {"an empty string", {2, 3}, 2, true, L""},
        {"an odd length keeps whole characters", {7, 3, 'K', 0, 'A', 0, 'X'}, 7, true, L"KA"},
        {"more returned than the descriptor", {4, 3, 'A', 0, 'B', 0}, 6, true, L"A"},
        {"a character beyond Latin-1", {4, 3, 0xAC, 0x20}, 4, true, L"\u20AC"},
        {"a surrogate pair is one character", {6, 3, 0x3C, 0xD8, 0xB5, 0xDF}, 6, true,
         L"\U0001F3B5"},
        {"a lone surrogate", {6, 3, 0x3C, 0xD8, 'A', 0}, 6, true, L"\uFFFDA"},
        {"the wrong type", {10, 2, 'K', 0, 'A', 0, '3', 0, '1', 0}, 10, false, L"kept"},
        {"bLength past the bytes returned", {10, 3, 'K', 0, 'A', 0, '3', 0}, 8, false, L"kept"},
        {"bLength 1", {1, 3}, 2, false, L"kept"},
        {"bLength 0", {0, 3}, 2, false, L"kept"},
        {"one byte returned", {2}, 1, false, L"kept"},
        {"nothing returned", {}, 0, false, L"kept"},
    };
    for (const auto& c : cases) {
        // At least one byte is allocated so that the empty case still passes a real buffer; the
        // copy is skipped when there is nothing to copy.
        std::unique_ptr<BYTE[]> exact(new BYTE[std::max<size_t>(c.data.size(), 1)]);
        if (!c.data.empty()) std::memcpy(exact.get(), c.data.data(), c.data.size());
        std::wstring text = L"kept";
        EXPECT_EQ(UsbDev_StringFromDescriptor(exact.get(), c.returned, text), c.ok) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(AncestorWalk, HubIdsGiveTheClassAndTheStop) {
    struct Case {
        const wchar_t* id;
        DWORD hubClass;
        bool stop;
    } cases[] = {
        {L"USB\\ROOT_HUB30\\4&1A2B&0&0", 3, true},
        {L"usb\\root_hub30\\4&1a2b&0&0", 3, true},
        {L"USB\\ROOT_HUB20\\4&1A2B&0&0", 2, true},
        {L"USB\\ROOT_HUB\\4&1A2B&0&0", 1, true},
        {L"USB\\ROOT_HUB_FL30\\5&0&0", 3, true},
        {L"USB\\VIA_ROOT_HUB\\5&0&0", 3, true},
        {L"USB\\ASMEDIAUSBD_HUB\\5&0&0", 3, true},
        {L"TIUSBD_HUB\\ROOT\\0", 3, true},
        {L"IWSEPAL\\VRHUB\\1", 2, true},
        {L"VMUSB\\HUB\\1", 1, true},
        {L"USB\\VID_1E31&PID_0610\\5&2A&0&3", 1, false},
        {L"PCI\\VEN_1E31&DEV_7A10\\3&11&0&A0", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbDev_HubClassOf(c.id), c.hubClass) << c.id;
        EXPECT_EQ(UsbDev_IsWalkStop(c.id), c.stop) << c.id;
    }
}

TEST(CapabilityRecord, CopiesAreDeep) {
    CamDevCaps source{};
    source.extUnitId = 6;
    source.extUnitFound = 1;
    std::memcpy(source.statusBlock + CAMDEV_SIGNATURE_OFFSET, kCamDevSignature, 8);
    const Bytes config = Config({kInterface, kHeader, Unit(8, 6, 0x7A4B)});
    source.configDescriptor = static_cast<BYTE*>(std::malloc(config.size()));
    std::memcpy(source.configDescriptor, config.data(), config.size());

    CamDevCaps copy{};
    ASSERT_TRUE(CamDevCaps_Copy(&source, &copy));
    ASSERT_NE(copy.configDescriptor, nullptr);
    // The copy owns its own descriptor buffer, not the source pointer.
    EXPECT_NE(copy.configDescriptor, source.configDescriptor);
    EXPECT_EQ(Bytes(copy.configDescriptor, copy.configDescriptor + config.size()), config);
    EXPECT_EQ(copy.extUnitId, 6u);
    EXPECT_EQ(std::memcmp(copy.statusBlock, source.statusBlock, sizeof copy.statusBlock), 0);

    // Freeing the source nulls its pointer and leaves the copy's bytes readable.
    CamDevCaps_FreeConfigBuffer(&source);
    EXPECT_EQ(source.configDescriptor, nullptr);
    EXPECT_EQ(UsbDev_FindExtensionUnit(copy.configDescriptor), 6);  // still its own bytes
    // Copying a record onto itself succeeds, and a null source or target fails.
    EXPECT_TRUE(CamDevCaps_Copy(&copy, &copy));
    EXPECT_FALSE(CamDevCaps_Copy(nullptr, &copy));
    EXPECT_FALSE(CamDevCaps_Copy(&copy, nullptr));
    CamDevCaps_FreeConfigBuffer(&copy);
}

}  // namespace

// Twin chips (equal VID, PID and REV) beside other chips on 3 to 5 ports, in several orders, for
// the tests that choose each row of the dialog's device list in turn and start a run on it; and
// the flash of every chip, to tell which one a run wrote.
#pragma once
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/devlib_fixture.h"

namespace twintest {

struct Order {
    const char* name;
    std::vector<std::pair<const char*, unsigned>> chips;  // PID and port, in the machine's order
};

// Test failures name the order.
inline void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }

inline const std::vector<Order>& Orders() {
    static const std::vector<Order> orders = {
        {"TwinsFirst", {{"0001", 1}, {"0001", 2}, {"0002", 3}}},
        {"TwinsLastOnFallingPorts", {{"0002", 3}, {"0001", 2}, {"0001", 1}}},
        {"TwoPairsOnFivePorts", {{"0001", 4}, {"0002", 1}, {"0001", 5}, {"0002", 2}, {"0001", 3}}},
    };
    return orders;
}

// Chips that boot from a blank 64 KiB serial flash, each with a serial number of its own.
inline std::vector<nlohmann::json> Chips(const Order& order) {
    std::vector<nlohmann::json> chips;
    for (const auto& chip : order.chips) {
        nlohmann::json device =
            devlibtest::Chip(chip.second, "KA31300000" + std::to_string(chip.second));
        device["pid"] = chip.first;
        device["registers"] = {{"C2A8", 8}};
        chips.push_back(device);
    }
    return chips;
}

// The device-list text of a chip of the order.
inline std::wstring EntryText(const Order& order, size_t chip) {
    const std::string pid = order.chips[chip].first;
    return L"VID_7A4C&PID_" + std::wstring(pid.begin(), pid.end()) + L"&REV_0100";
}

// The serial flash of each chip of the machine, byte for byte.
inline std::vector<std::string> Flashes(sim::Machine& machine, size_t chips) {
    std::vector<std::string> flashes;
    for (size_t i = 0; i < chips; ++i) {
        std::ifstream in(machine.DeviceFolder(i) + "/spi.bin", std::ios::binary);
        flashes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return flashes;
}

// The chips whose flash differs between two readings.
inline std::vector<size_t> Changed(const std::vector<std::string>& before,
                                   const std::vector<std::string>& after) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] != after[i]) changed.push_back(i);
    }
    return changed;
}

}  // namespace twintest

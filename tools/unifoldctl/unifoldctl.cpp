// Control program for simulated machines: create one, list and show its devices, plug and unplug
// them, read and write their memories directly, set faults and show the transfer log.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device_place.h"
#include "sim/json_file.h"
#include "sim/machine.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace {

// Printed unchanged by the help command; every command it names needs a matching branch in Run,
// either create or an entry of the handlers table.
const char kUsage[] =
    "usage: unifoldctl [--machine DIR] COMMAND\n"
    "commands:\n"
    "  create [FILE]                         create the default machine, or the one FILE "
    "describes\n"
    "  list                                  one line per device\n"
    "  show                                  the whole machine\n"
    "  plug N | unplug N                     attach or detach device N\n"
    "  read N KIND OFFSET LENGTH [FILE]      dump memory bytes (hexadecimal, or raw into FILE)\n"
    "  write N KIND OFFSET FILE              store FILE's bytes in the memory as they are\n"
    "  fill N KIND BYTE                      set every byte of the memory\n"
    "  resize N KIND SIZE                    give the memory a new size, in machine.json and\n"
    "                                        its file (cut, or grown with blank cells)\n"
    "  fault N JSON                          add a fault to device N\n"
    "  clear-faults N                        remove every fault of device N\n"
    "  log [--clear]                         print (or empty) the transfer log\n"
    "KIND is spi, nor, eeprom8, eeprom16 or otp; numbers are decimal or 0x hexadecimal.\n"
    "DIR defaults to $UNIFOLD_MACHINE, else the folder \"machine\" beside the program.\n";

// Bad command line: the message, then a hint at the usage; exit code 2.
struct UsageError {
    // Printed after "unifoldctl: " by main, which then exits with code 2.
    std::string message;
    bool hint = false;  // the command line's shape is wrong: point at the command list
};

using Args = std::vector<std::string>;

// Checks only the argument count after the command name (and after --machine DIR) has been
// removed. Example: "plug" alone has size 0 < 1, so it throws "expected: plug N" with the hint
// set.
void NeedArgs(const Args& args, size_t least, size_t most, const char* form) {
    if (args.size() < least || args.size() > most) {
        throw UsageError{std::string("expected: ") + form, true};
    }
}

// Parses through sim::ParseUnsigned and turns both a parse failure and an excess over max into
// usage errors without the hint. Example: Number("0x100", "byte", 0xFF) parses to 256, which is
// above 255, so it throws "byte: 0x100 is above 255". Callers narrow the result only after this
// bound.
uint64_t Number(const std::string& text, const char* what, uint64_t max) {
    const auto value = sim::ParseUnsigned(text);
    if (!value) throw UsageError{std::string(what) + ": \"" + text + "\" is not a number"};
    if (*value > max) {
        throw UsageError{std::string(what) + ": " + text + " is above " + std::to_string(max)};
    }
    return *value;
}

// Device numbers are zero-based. The 0xFFFF cap bounds the value before the cast to size_t, and
// the count check then limits it to the machine, so a machine of 3 devices takes 0, 1 and 2.
size_t DeviceIndex(const sim::Machine& machine, const std::string& text) {
    const auto index = static_cast<size_t>(Number(text, "device", 0xFFFF));
    const size_t count = machine.DeviceCount();
    if (index >= count) {
        throw UsageError{"device " + text + ": no such device (the machine has " +
                         std::to_string(count) + ")"};
    }
    return index;
}

// Only the five names in the message parse, and anything else is a usage error.
sim::MemoryKind KindArg(const std::string& text) {
    const auto kind = sim::ParseMemoryKind(text);
    if (!kind) {
        throw UsageError{"\"" + text +
                         "\" is not a memory kind (spi, nor, eeprom8, eeprom16, otp)"};
    }
    return *kind;
}

// The kind must parse and the device must have a memory of that kind. On a miss the message lists
// the kinds the device's config does hold, for example "device 1 has no otp memory (it has spi,
// eeprom8)".
sim::Memory& MemoryArg(sim::Machine& machine, size_t device, const std::string& text) {
    sim::Memory* memory = machine.FindMemory(device, KindArg(text));
    if (!memory) {
        std::string kinds;
        for (const auto& m : machine.Device(device).memories) {
            kinds += std::string(kinds.empty() ? "" : ", ") + sim::MemoryKindName(m.kind);
        }
        throw UsageError{"device " + std::to_string(device) + " has no " + text +
                         " memory (it has " + (kinds.empty() ? "none" : kinds) + ")"};
    }
    return *memory;
}

// Offset and length must lie inside the memory.
void CheckRange(const sim::Memory& memory, uint64_t offset, uint64_t length) {
    // Written as two comparisons so that Size() - offset cannot wrap and offset + length is never
    // computed. Example: with a size of 4096, offset 4000 and length 200 fail because 200 > 96. An
    // offset equal to the size with length 0 passes.
    if (offset > memory.Size() || length > memory.Size() - offset) {
        throw UsageError{"range 0x" + sim::HexText(offset, 1) + "+" + std::to_string(length) +
                         " lies outside the " + sim::MemoryKindName(memory.Kind()) + " memory of " +
                         std::to_string(memory.Size()) + " bytes"};
    }
}

// A failure here is a MachineError rather than a UsageError, so main exits with 1.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw sim::MachineError(path + ": cannot read");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Produces text such as "spi:4096 eeprom8:256" from the device's config, or "none" when the device
// has no memories.
std::string MemoriesText(const sim::DeviceConfig& device) {
    std::string text;
    for (const auto& m : device.memories) {
        text += std::string(text.empty() ? "" : " ") + sim::MemoryKindName(m.kind) + ":" +
                std::to_string(m.size);
    }
    return text.empty() ? "none" : text;
}

// Runs before any machine is opened, because the folder need not hold one yet. A null result from
// ReadJsonFile is treated as an unreadable file. Config errors are rethrown with the file name in
// front, and both cases end in exit code 1.
int Create(const std::string& folder, const Args& args) {
    NeedArgs(args, 0, 1, "create [FILE]");
    sim::MachineConfig config = sim::DefaultMachineConfig();
    if (!args.empty()) {
        const auto value = sim::ReadJsonFile(args[0], nlohmann::json());
        if (value.is_null()) throw sim::MachineError(args[0] + ": cannot read");
        try {
            config = sim::ParseMachineConfig(value);
        } catch (const sim::MachineError& e) {
            throw sim::MachineError(args[0] + ": " + e.what());
        }
    }
    auto machine = sim::Machine::Create(folder, config);
    std::cout << "created machine " << machine->Folder() << " with " << config.devices.size()
              << " device(s)\n";
    return 0;
}

// The first column is the same zero-based N that the other commands take.
int List(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 0, 0, "list");
    const auto config = machine.Config();
    for (size_t i = 0; i < config.devices.size(); ++i) {
        const auto& d = config.devices[i];
        std::cout << i << "  " << d.IdText() << "  " << d.chip << "  "
                  << (d.plugged ? "plugged" : "unplugged") << "  " << MemoriesText(d) << "\n";
    }
    return 0;
}

// Combines the stored config (identity, memories, faults) with machine.State(i), which supplies
// the mode, registers and values, for each device.
int Show(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 0, 0, "show");
    const auto config = machine.Config();
    std::cout << "machine: " << machine.Folder() << "\n"
              << "windows: " << config.windows.version << " " << config.windows.processor << "\n"
              << "time_scale: " << config.timeScale << "\n"
              << "log_transfers: " << (config.logTransfers ? "yes" : "no") << "\n";
    for (size_t i = 0; i < config.devices.size(); ++i) {
        const auto& d = config.devices[i];
        const auto state = machine.State(i);
        std::cout << "device " << i << ": " << d.IdText() << "\n"
                  << "  chip: " << d.chip << ", id bytes " << sim::HexText(d.chipId[0], 2) << " "
                  << sim::HexText(d.chipId[1], 2) << "\n"
                  << "  manufacturer: " << d.manufacturer << "\n"
                  << "  product: " << d.product << "\n"
                  << "  serial: " << d.serial << "\n"
                  << "  location: " << d.location << ", port " << d.port << "\n"
                  << "  plugged: " << (d.plugged ? "yes" : "no") << "\n"
                  << "  mode: " << sim::DeviceModeName(state.mode) << "\n"
                  << "  memories: " << MemoriesText(d) << "\n";
        std::cout << "  registers:";
        // Each register prints as a 4-digit hexadecimal address and a 2-digit hexadecimal byte;
        // with no registers the line ends in " none".
        for (const auto& [address, byte] : state.registers) {
            std::cout << " " << sim::HexText(address, 4) << "=" << sim::HexText(byte, 2);
        }
        std::cout << (state.registers.empty() ? " none\n" : "\n");
        for (const auto& [name, value] : state.values) {
            std::cout << "  value " << name << " = " << value << "\n";
        }
        std::cout << "  faults:" << (d.faults.empty() ? " none" : "") << "\n";
        for (const auto& fault : d.faults) {
            std::cout << "    " << sim::FaultToJson(fault).dump() << "\n";
        }
    }
    return 0;
}

// Only plugging is checked. The device is marked plugged on a local copy of the config, and
// DeviceInPlaceOf is asked whether another device or a hub already holds its place. That copy is
// never stored; only SetPlugged changes the machine. Unplugging always goes straight through.
int Plug(sim::Machine& machine, const Args& args, bool plugged) {
    NeedArgs(args, 1, 1, plugged ? "plug N" : "unplug N");
    const size_t device = DeviceIndex(machine, args[0]);
    if (plugged) {
        sim::MachineConfig config = machine.Config();
        config.devices[device].plugged = true;
        if (const auto other = sim::DeviceInPlaceOf(config, device)) {
            const std::string by = std::to_string(other->device);
            throw UsageError{"cannot plug device " + std::to_string(device) + ": its place (port " +
                             std::to_string(config.devices[device].port) + ", location path " +
                             sim::DeviceLocationPath(config, device) + ") is taken by " +
                             (other->why == "hub" ? "the hub in front of device " + by
                                                  : "device " + by + "; unplug it first")};
        }
    }
    machine.SetPlugged(device, plugged);
    std::cout << "device " << device << (plugged ? " plugged\n" : " unplugged\n");
    return 0;
}

// Offset and length are capped at 32 bits so that the uint32_t casts keep their values, and
// CheckRange keeps them inside the memory before the buffer of length bytes is filled.
int Read(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 4, 5, "read N KIND OFFSET LENGTH [FILE]");
    const size_t device = DeviceIndex(machine, args[0]);
    sim::Memory& memory = MemoryArg(machine, device, args[1]);
    const uint64_t offset = Number(args[2], "offset", 0xFFFFFFFF);
    const uint64_t length = Number(args[3], "length", 0xFFFFFFFF);
    CheckRange(memory, offset, length);
    std::vector<uint8_t> bytes(length);
    memory.Read(static_cast<uint32_t>(offset), static_cast<uint32_t>(length), bytes.data());
    // With FILE the raw bytes replace the file's contents, and a failed write or flush ends in
    // exit code 1.
    if (args.size() == 5) {
        std::ofstream out(args[4], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(length));
        if (!out.flush()) throw sim::MachineError(args[4] + ": cannot write");
        std::cout << "read " << length << " bytes into " << args[4] << "\n";
        return 0;
    }
    // Prints 16 bytes per line, each line starting with its 8-digit memory address. Example:
    // offset 0x10 and length 20 give a line at 00000010 with 16 bytes and a line at 00000020 with
    // 4 bytes.
    for (uint64_t line = 0; line < length; line += 16) {
        std::cout << sim::HexText(offset + line, 8) << " ";
        for (uint64_t i = line; i < length && i < line + 16; ++i) {
            std::cout << " " << sim::HexText(bytes[i], 2);
        }
        std::cout << "\n";
    }
    return 0;
}

// The length is the file's size, so an empty file writes nothing but still needs an offset no
// larger than the memory's size. The bytes go in through Poke.
int Write(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 4, 4, "write N KIND OFFSET FILE");
    const size_t device = DeviceIndex(machine, args[0]);
    sim::Memory& memory = MemoryArg(machine, device, args[1]);
    const uint64_t offset = Number(args[2], "offset", 0xFFFFFFFF);
    const std::string bytes = ReadFileBytes(args[3]);
    CheckRange(memory, offset, bytes.size());
    memory.Poke(static_cast<uint32_t>(offset), static_cast<uint32_t>(bytes.size()),
                reinterpret_cast<const uint8_t*>(bytes.data()));
    std::cout << "wrote " << bytes.size() << " bytes at 0x" << sim::HexText(offset, 1) << "\n";
    return 0;
}

// Covers the whole memory regardless of its size; the 0xFF bound keeps the uint8_t cast exact.
int Fill(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 3, 3, "fill N KIND BYTE");
    const size_t device = DeviceIndex(machine, args[0]);
    sim::Memory& memory = MemoryArg(machine, device, args[1]);
    const auto byte = static_cast<uint8_t>(Number(args[2], "byte", 0xFF));
    memory.Fill(byte);
    std::cout << "filled " << memory.Size() << " bytes with 0x" << sim::HexText(byte, 2) << "\n";
    return 0;
}

// The kind is parsed on its own, not through MemoryArg, so no existing memory of that kind is
// checked for here; ResizeMemory decides that. The upper bound on the size depends on the kind.
int Resize(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 3, 3, "resize N KIND SIZE");
    const size_t device = DeviceIndex(machine, args[0]);
    const sim::MemoryKind kind = KindArg(args[1]);
    const auto size = static_cast<uint32_t>(Number(args[2], "size", sim::MemoryMaxSize(kind)));
    machine.ResizeMemory(device, kind, size);
    std::cout << "device " << device << " " << sim::MemoryKindName(kind) << ": " << size
              << " bytes\n";
    return 0;
}

// Both bad JSON syntax and a fault that ParseFault rejects become usage errors (exit 2). The echo
// shows the fault as FaultToJson writes it back, not the text as it was typed.
int AddFault(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 2, 2, "fault N JSON");
    const size_t device = DeviceIndex(machine, args[0]);
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(args[1]);
    } catch (const nlohmann::json::exception&) {
        throw UsageError{"fault: \"" + args[1] + "\" is not JSON"};
    }
    sim::Fault fault;
    try {
        fault = sim::ParseFault(value, "fault");
    } catch (const sim::MachineError& e) {
        throw UsageError{e.what()};
    }
    machine.AddFault(device, fault);
    std::cout << "device " << device << ": fault " << sim::FaultToJson(fault).dump() << "\n";
    return 0;
}

int ClearFaults(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 1, 1, "clear-faults N");
    const size_t device = DeviceIndex(machine, args[0]);
    machine.ClearFaults(device);
    std::cout << "device " << device << ": no faults\n";
    return 0;
}

// The only option accepted is "--clear"; without arguments the stored lines are printed one per
// line.
int Log(sim::Machine& machine, const Args& args) {
    NeedArgs(args, 0, 1, "log [--clear]");
    if (args.size() == 1) {
        if (args[0] != "--clear") throw UsageError{"log: unknown option \"" + args[0] + "\""};
        machine.Log().Clear();
        std::cout << "transfer log cleared\n";
        return 0;
    }
    for (const auto& line : machine.Log().Lines()) std::cout << line << "\n";
    return 0;
}

// --machine is recognised only as the very first argument. help is answered before the folder is
// resolved, so it works without any machine.
int Run(Args args) {
    std::string folder;
    if (!args.empty() && args[0] == "--machine") {
        if (args.size() < 2) throw UsageError{"--machine needs a folder", true};
        folder = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) throw UsageError{"no command", true};
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    // The default folder is looked up only when --machine was not given, and before create, which
    // makes the machine in it.
    if (folder.empty()) folder = sim::MachineFolder();
    if (command == "create") return Create(folder, args);

    using Handler = int (*)(sim::Machine&, const Args&);
    // The plug and unplug lambdas capture nothing, so they convert to the plain Handler pointer
    // type.
    const std::pair<const char*, Handler> handlers[] = {
        {"list", List},
        {"show", Show},
        {"plug", [](sim::Machine& m, const Args& a) { return Plug(m, a, true); }},
        {"unplug", [](sim::Machine& m, const Args& a) { return Plug(m, a, false); }},
        {"read", Read},
        {"write", Write},
        {"fill", Fill},
        {"resize", Resize},
        {"fault", AddFault},
        {"clear-faults", ClearFaults},
        {"log", Log},
    };
    for (const auto& [name, handler] : handlers) {
        if (command != name) continue;
        // The machine is opened only once the name has matched, so an unknown command is reported
        // without touching the folder.
        auto machine = sim::Machine::OpenExisting(folder);
        return handler(*machine, args);
    }
    throw UsageError{"unknown command \"" + command + "\"", true};
}

}  // namespace

// UsageError does not derive from std::exception, so it reaches only the first handler (exit 2
// with the optional hint). Every other standard exception exits with 1.
int main(int argc, char** argv) {
    try {
        return Run(Args(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "unifoldctl: " << e.message << "\n";
        if (e.hint) std::cerr << "(unifoldctl help lists the commands)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "unifoldctl: " << e.what() << "\n";
        return 1;
    }
}

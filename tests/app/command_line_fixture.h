// Runs of the command-line mode against a simulated machine of their own: a program folder and a
// machine folder in a temporary folder, the machine's clock fast and its local time fixed,
// and firmware images made by the image builder program built beside the program.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/temp_folder.h"
#include "sim/machine.h"

namespace testutil {

// The local time every run of these tests sees.
inline constexpr char kFixedLocalTime[] = "2026-05-04 08:09:10";
inline constexpr char kFixedStamp[] = "2026-05-04,       08:09:10,         ";

// A program built beside the program under test (the image builder, the control tool).
inline std::string BuiltTool(const std::string& name) {
    return (std::filesystem::path(UNIFOLD_PATH).parent_path() / name).string();
}

// Runs a shell command; its exit code, or -1 when it did not exit.
inline int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Where two byte strings first differ (the shorter length when one is the other's start), or -1:
// memory images are compared by this, so a failure names an offset instead of printing them.
// Every memory file of a machine folder, by its path (the extension unit's record left out).
inline std::map<std::string, std::string> MemoryFiles(const std::string& machine) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine + "/devices")) {
        if (entry.path().extension() == ".bin" && entry.path().filename() != "xu.bin")
            files[entry.path().string()] = ReadBytes(entry.path().string());
    }
    return files;
}

inline long FirstDifference(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// A machine with the default chip (VKM3130 family, VID 7A4C, PID 0001, 1 MiB of SPI flash). Its
// clock runs at a hundredth of real time: a chip that a run reset is back for the next run.
inline sim::MachineConfig FastMachineConfig() {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0.01;
    config.extra["local_time"] = kFixedLocalTime;
    return config;
}

// Runs the program copied into folder as ./unifold, in that folder, on the machine: standard
// output and error go to out.txt and err.txt there, and a run that hangs is stopped after
// limitSeconds (exit code 124). Its exit code.
inline int RunProgramIn(const TempFolder& folder, const std::string& machine,
                        const std::string& arguments, int limitSeconds = 60) {
    return Shell("cd '" + folder.Path() + "' && UNIFOLD_MACHINE='" + machine + "' timeout " +
                 std::to_string(limitSeconds) + " ./unifold " + arguments +
                 " >out.txt 2>err.txt");
}

// The sample image of the default chip, as the build makes it, with further mkimage options.
inline std::string MakeImage(const TempFolder& folder, const std::string& name,
                             const std::string& options = "") {
    const std::string path = folder.Path() + "/" + name;
    const std::string command =
        "'" + BuiltTool("unifold-mkimage") +
        "' --chip-code 21 --config-address 0xF000 --tag-address 0xEFFE --memory spi "
        "--vid 7A4C --pid 0001 --rev 0100 --manufacturer 'Kestrup Audio' "
        "--product 'USB Audio Codec' --version 1.001.3130-0002.0000 " +
        options + " -o '" + path + "' >/dev/null";
    if (Shell(command) != 0) return std::string();
    return path;
}

}  // namespace testutil

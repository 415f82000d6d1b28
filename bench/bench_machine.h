// A simulated machine of a benchmark's own: made from a description in a fresh temporary folder,
// named by UNIFOLD_MACHINE while the object lives, and removed with it.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "sim/machine.h"

class BenchMachineFolder {
public:
    explicit BenchMachineFolder(const sim::MachineConfig& config) {
        std::string pattern = std::filesystem::temp_directory_path().string() +
                              "/unifold-bench-XXXXXX";
        if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a temporary folder");
        folder_ = pattern;
        setenv("UNIFOLD_MACHINE", (folder_ + "/machine").c_str(), 1);
        sim::Machine::Create(folder_ + "/machine", config);
    }
    ~BenchMachineFolder() {
        unsetenv("UNIFOLD_MACHINE");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    BenchMachineFolder(const BenchMachineFolder&) = delete;
    BenchMachineFolder& operator=(const BenchMachineFolder&) = delete;

private:
    std::string folder_;
};

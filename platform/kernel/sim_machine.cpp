/*
 * Keeps one sim::Machine per machine folder, and a cached copy of the Windows profile read from
 * that folder's machine.json, both guarded by one mutex. Platform_Machine looks up the machine of
 * the current folder, or opens it. Platform_Windows stats machine.json and, when the file is
 * missing, opens the machine so that its default gets written. It parses the file again only when
 * its path, inode or modification time differs from the cached ones.
 */
#include "platform/kernel/sim_machine.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/machine_folder.h"

namespace {

std::mutex g_lock;

// Allocated once and never freed, so machines and the references handed out outlive static
// destruction. Entries are keyed by folder and never removed.
std::map<std::string, std::unique_ptr<sim::Machine>>& Machines() {
    static auto* machines = new std::map<std::string, std::unique_ptr<sim::Machine>>;
    return *machines;
}

// The profile last read, and the identity of the machine.json it came from (a rewrite replaces
// the file, so its inode changes).
struct CachedProfile {
    std::string file;
    ino_t inode = 0;
    int64_t mtimeNs = -1;
    sim::WindowsConfig windows;
};

CachedProfile& Cache() {
    static auto* cache = new CachedProfile;
    return *cache;
}

sim::Machine& MachineLocked(const std::string& folder) {
    auto& slot = Machines()[folder];
    if (!slot) slot = sim::Machine::Open(folder);
    return *slot;
}

}  // namespace

sim::Machine& Platform_Machine() {
    const std::string folder = sim::MachineFolder();
    std::lock_guard<std::mutex> guard(g_lock);
    return MachineLocked(folder);
}

sim::WindowsConfig Platform_Windows() {
    const std::string folder = sim::MachineFolder();
    const std::string file = folder + "/machine.json";
    std::lock_guard<std::mutex> guard(g_lock);
    struct stat info;
    if (stat(file.c_str(), &info) != 0) {
        MachineLocked(folder);  // creates the default machine
        if (stat(file.c_str(), &info) != 0) return sim::WindowsConfig();
    }
    // Nanoseconds since the epoch: tv_sec 2 and tv_nsec 5 give 2000000005, so two writes within
    // one second can still be told apart.
    const int64_t mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                            info.st_mtim.tv_nsec;
    CachedProfile& cache = Cache();
    if (cache.file != file || cache.inode != info.st_ino || cache.mtimeNs != mtimeNs) {
        const nlohmann::json value = sim::ReadJsonFile(file, nlohmann::json());
        sim::MachineConfig config;
        try {
            config = sim::ParseMachineConfig(value);
        } catch (const sim::MachineError& e) {
            throw sim::MachineError(file + ": " + e.what());  // the message names the file
        }
        // The cache is updated only after a successful parse, so after an error the next call
        // reads the file again.
        cache.file = file;
        cache.inode = info.st_ino;
        cache.mtimeNs = mtimeNs;
        cache.windows = config.windows;
    }
    return cache.windows;
}

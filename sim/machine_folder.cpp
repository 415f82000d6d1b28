/*
 * Works out the host paths the simulated machine uses. The program path is cached once under
 * g_lock: it comes from /proc/self/exe unless SetProgramPath set it first. The machine folder is
 * UNIFOLD_MACHINE made absolute, or "machine" beside the program, and drive_c sits inside it.
 */
#include "sim/machine_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace sim {
namespace {

std::mutex g_lock;
std::string g_programPath;

std::string ExePath() {
    char buf[4096];
    // readlink writes no terminating null, so the length it returns bounds the string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // On failure the program folder becomes "/".
    if (n <= 0) return "/unifold";
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string ProgramPath() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Setting an empty path makes the next call read /proc/self/exe again.
    if (g_programPath.empty()) g_programPath = ExePath();
    return g_programPath;
}

void SetProgramPath(const std::string& hostPath) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_programPath = hostPath;
}

std::string ProgramFolder() {
    return std::filesystem::path(ProgramPath()).parent_path().string();
}

std::string MachineFolder() {
    const char* env = std::getenv("UNIFOLD_MACHINE");
    if (env && *env) return std::filesystem::absolute(env).lexically_normal().string();
    return ProgramFolder() + "/machine";
}

std::string DriveCFolder() {
    std::string folder = MachineFolder() + "/drive_c";
    std::error_code ec;
    // A creation error is ignored and the path is returned anyway.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

}  // namespace sim

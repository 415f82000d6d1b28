#include "platform/kernel/process_life.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fields of /proc/<pid>/stat after the command name: [0] is the state, [19] the start time.
std::vector<std::string> StatFields(uint64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t paren = text.rfind(')');
    std::vector<std::string> fields;
    if (paren == std::string::npos) return fields;
    std::istringstream rest(text.substr(paren + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

bool IsRunningState(const std::string& state) {
    return state != "Z" && state != "X" && state != "x";
}

uint64_t StartOf(const std::vector<std::string>& fields) {
    if (fields.size() <= 19) return 0;
    return std::strtoull(fields[19].c_str(), nullptr, 10);
}

}  // namespace

ProcessIdentity Process_Self() {
    static std::mutex lock;
    static ProcessIdentity self;
    std::lock_guard<std::mutex> guard(lock);
    const uint64_t pid = static_cast<uint64_t>(getpid());
    if (self.pid != pid) self = ProcessIdentity{pid, StartOf(StatFields(pid))};
    return self;
}

bool Process_IsAlive(const ProcessIdentity& process) {
    if (process.pid == 0) return false;
    const std::vector<std::string> fields = StatFields(process.pid);
    return fields.size() > 19 && IsRunningState(fields[0]) && StartOf(fields) == process.start;
}

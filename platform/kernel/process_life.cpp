/*
 * Tells whether a host process or thread still runs by reading its /proc stat file. StatFields
 * splits the fields after the command name and StartOf takes the start time from them. A process
 * counts as alive only while its state is neither zombie nor dead and its start time equals the
 * recorded one, so a reused pid is not taken for the old process.
 */
#include "platform/kernel/process_life.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fields of a /proc stat file after the command name: [0] is the state, [19] the start time.
std::vector<std::string> StatFields(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')'
    // marks its end.
    const size_t paren = text.rfind(')');
    std::vector<std::string> fields;
    // A missing or unreadable file leaves the text empty and gives no fields.
    if (paren == std::string::npos) return fields;
    std::istringstream rest(text.substr(paren + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

bool IsRunningState(const std::string& state) {
    return state != "Z" && state != "X" && state != "x";
}

uint64_t StartOf(const std::vector<std::string>& fields) {
    // Fewer than 20 fields give a start time of 0.
    if (fields.size() <= 19) return 0;
    return std::strtoull(fields[19].c_str(), nullptr, 10);
}

}  // namespace

ProcessIdentity Process_Self() {
    static std::mutex lock;
    static ProcessIdentity self;
    std::lock_guard<std::mutex> guard(lock);
    const uint64_t pid = static_cast<uint64_t>(getpid());
    // Recomputed whenever getpid changes, so a forked child does not keep its parent's identity.
    if (self.pid != pid) self = ProcessIdentity{pid, StartOf(StatFields("/proc/" + std::to_string(pid) + "/stat"))};
    return self;
}

bool Process_IsAlive(const ProcessIdentity& process) {
    // The default identity, pid 0, is never alive.
    if (process.pid == 0) return false;
    const std::vector<std::string> fields =
        StatFields("/proc/" + std::to_string(process.pid) + "/stat");
    return fields.size() > 19 && IsRunningState(fields[0]) && StartOf(fields) == process.start;
}

bool Process_ThreadIsAlive(uint64_t pid, uint64_t tid) {
    const std::vector<std::string> fields =
        StatFields("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    // A thread has no start time to compare, so only its state is checked.
    return !fields.empty() && IsRunningState(fields[0]);
}

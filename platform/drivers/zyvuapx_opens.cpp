/*
 * Keeps the RefCount registry value in step with a per-machine JSON file of open counts per
 * process, so the opens of processes that ended can be taken off the count. Each public call holds
 * the machine lock while it reads the records, drops ended processes and lowers RefCount by their
 * opens, applies its own change, and writes the records back. Records are [pid, start, opens]
 * arrays, and a process is matched by pid and start together.
 */
#include "platform/drivers/zyvuapx_opens.h"

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/drivers/zyvuapx.h"
#include "sim/json_file.h"
#include "sim/machine.h"

namespace zyvuapx {
namespace {

using nlohmann::json;

constexpr char kRefCount[] = "RefCount";

std::string OpensFile(const sim::Machine& machine) {
    return machine.Folder() + "/zyvuapx_opens.json";
}

// One process and how many of its ZyvUapx handles are open.
struct Holder {
    ProcessIdentity process;
    uint64_t opens = 0;
};

// The records as stored; a record that cannot be read names no process.
std::vector<Holder> ReadHolders(const sim::Machine& machine) {
    std::vector<Holder> holders;
    const json records = sim::ReadJsonFile(OpensFile(machine), json::array());
    // A top-level value that is not an array yields no holders at all.
    if (!records.is_array()) return holders;
    for (const json& record : records) {
        if (!record.is_array() || record.size() != 3 || !record[0].is_number_unsigned() ||
            !record[1].is_number_unsigned() || !record[2].is_number_unsigned()) {
            continue;
        }
        holders.push_back(
            {{record[0].get<uint64_t>(), record[1].get<uint64_t>()}, record[2].get<uint64_t>()});
    }
    return holders;
}

void WriteHolders(const sim::Machine& machine, const std::vector<Holder>& holders) {
    json records = json::array();
    for (const Holder& holder : holders) {
        // Holders at zero opens are left out, so a process whose last handle closed leaves no
        // record.
        if (holder.opens == 0) continue;
        records.push_back({holder.process.pid, holder.process.start, holder.opens});
    }
    sim::WriteJsonFile(OpensFile(machine), records);
}

// Takes n off "RefCount" where the value exists (a service removed meanwhile keeps no key).
void Lower(sim::Machine& machine, uint64_t n) {
    auto& registry = machine.RegistryStore();
    // Nothing happens for n 0 or when the value is absent, so a decrement never recreates
    // RefCount.
    if (n == 0 || !registry.Dword(kZyvUapxServiceKey, kRefCount)) return;
    registry.AddToDword(kZyvUapxServiceKey, kRefCount, -static_cast<int64_t>(n));
}

// Drops the ended processes from holders and their opens from "RefCount"; true when any went.
bool DropEnded(sim::Machine& machine, std::vector<Holder>& holders) {
    uint64_t ended = 0;
    std::vector<Holder> live;
    for (const Holder& holder : holders) {
        // e.g. holders A (2 opens, alive) and B (3 opens, ended) leave [A] and lower RefCount by
        // 3.
        if (Process_IsAlive(holder.process)) {
            live.push_back(holder);
        } else {
            ended += holder.opens;
        }
    }
    // With nothing dropped there is no registry change, and the false result lets DropEndedOpens
    // skip rewriting the file.
    if (live.size() == holders.size()) return false;
    Lower(machine, ended);
    holders.swap(live);
    return true;
}

Holder* Find(std::vector<Holder>& holders, const ProcessIdentity& process) {
    for (Holder& holder : holders) {
        if (holder.process.pid == process.pid && holder.process.start == process.start) {
            return &holder;
        }
    }
    return nullptr;
}

}  // namespace

void CountOpen(sim::Machine& machine) {
    std::lock_guard<sim::MachineLock> guard(machine.Lock());
    std::vector<Holder> holders = ReadHolders(machine);
    // Ended holders are dropped on every open as well, so their records do not pile up.
    DropEnded(machine, holders);
    const ProcessIdentity self = Process_Self();
    if (Holder* holder = Find(holders, self)) {
        ++holder->opens;
    } else {
        holders.push_back({self, 1});
    }
    // RefCount and the records change together under the same lock.
    machine.RegistryStore().AddToDword(kZyvUapxServiceKey, kRefCount, 1);
    WriteHolders(machine, holders);
}

void CountClose(sim::Machine& machine, const ProcessIdentity& owner) {
    std::lock_guard<sim::MachineLock> guard(machine.Lock());
    std::vector<Holder> holders = ReadHolders(machine);
    DropEnded(machine, holders);
    Holder* holder = Find(holders, owner);
    // A close with no record, for instance one already dropped as ended, changes nothing, so one
    // open is never taken off RefCount twice.
    if (holder && holder->opens > 0) {
        --holder->opens;
        Lower(machine, 1);
    }
    WriteHolders(machine, holders);
}

void DropEndedOpens(sim::Machine& machine) {
    std::lock_guard<sim::MachineLock> guard(machine.Lock());
    std::vector<Holder> holders = ReadHolders(machine);
    // The file is rewritten only when a holder went.
    if (DropEnded(machine, holders)) WriteHolders(machine, holders);
}

}  // namespace zyvuapx

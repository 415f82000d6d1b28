// The simulated machine's service database: one record per service, with the numbers the Service
// Control Manager uses (type 1 kernel driver, start 3 demand, error control 0 ignore; states 1
// stopped, 2 start pending, 3 stop pending, 4 running). Names match without regard to case.
// Stored in services.json, every call one locked step.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine_lock.h"

namespace sim {

enum class ServiceState : uint32_t {
    stopped = 1,
    start_pending = 2,
    stop_pending = 3,
    running = 4
};

struct ServiceRecord {
    std::string name;
    std::string displayName;
    std::string binaryPath;
    uint32_t type = 1;
    uint32_t startType = 3;
    uint32_t errorControl = 0;
    ServiceState state = ServiceState::stopped;
    // Deleted while it runs: goes when it stops.
    bool deletePending = false;
    // What a kernel driver loaded when it last started: the binary path as it was resolved, and
    // for a driver image the platform knows, its processor and file version ("" otherwise).
    std::string loadedFile;
    std::string loadedProcessor;
    std::string loadedVersion;
};

class Services {
public:
    Services(std::string file, std::shared_ptr<MachineLock> lock);

    std::optional<ServiceRecord> Find(const std::string& name) const;
    std::vector<ServiceRecord> List() const;
    // False when a service of the name exists.
    bool Create(const ServiceRecord& record);
    // Changes the record in one step; false when there is none.
    bool Update(const std::string& name, const std::function<void(ServiceRecord&)>& change);
    bool SetState(const std::string& name, ServiceState state);
    bool Remove(const std::string& name);

private:
    std::string file_;
    std::shared_ptr<MachineLock> lock_;
};

}  // namespace sim

// The machine's transfer log: one line per control transfer (or any event a layer wants to keep),
// appended by every process of the machine to transfers.log.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sim/machine_lock.h"

namespace sim {

class TransferLog {
public:
    TransferLog(std::string file, std::shared_ptr<MachineLock> lock);

    // Appends line (a line end is added; line ends inside become spaces).
    void Append(const std::string& line);
    std::vector<std::string> Lines() const;
    void Clear();

private:
    std::string file_;
    std::shared_ptr<MachineLock> lock_;
};

}  // namespace sim

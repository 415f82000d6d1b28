// The one exception of the simulated machine: a machine folder that cannot be read or written, or a
// machine description that does not make sense. The message names the file or key at fault.
#pragma once
#include <stdexcept>
#include <string>

namespace sim {

class MachineError : public std::runtime_error {
public:
    explicit MachineError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace sim

// For the platform's own entry points only: runs a body and ends the process as
// Platform_MachineFailed does when the machine fails inside it.
#pragma once
#include "platform/kernel/machine_failure.h"
#include "sim/machine_error.h"

template <typename Body>
auto Platform_GuardMachine(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const sim::MachineError& e) {
        Platform_MachineFailed(e.what());
    }
}

// Who holds the proxy driver's device open. Windows closes the handles of a process when it ends,
// so the driver's "RefCount" never keeps the opens of a process that is gone, however it ended.
// The stand-in counts each open and close in "RefCount" and, beside it, per process (id and start
// time) in <machine>/zyvuapx_opens.json: [[pid, start, opens], ...]. Before the count is read or
// changed, the opens of processes that have ended are taken off it. Every step runs under the
// machine lock.
#pragma once
#include "platform/kernel/process_life.h"

namespace sim {
class Machine;
}

namespace zyvuapx {

// One more open by the calling process.
void CountOpen(sim::Machine& machine);
// One open less of owner (a live process closing its handle).
void CountClose(sim::Machine& machine, const ProcessIdentity& owner);
// Takes the opens of ended processes off "RefCount".
void DropEndedOpens(sim::Machine& machine);

}  // namespace zyvuapx

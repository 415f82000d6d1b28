// Host processes named so that a reused process id is not taken for the process that had it: the
// id together with the start time the kernel keeps for it (/proc/<pid>/stat). Stand-ins whose
// machine-wide records name processes use it to tell which of them still run.
#pragma once
#include <cstdint>

struct ProcessIdentity {
    uint64_t pid = 0;
    uint64_t start = 0;  // in clock ticks since boot
};

// The calling process (a child of fork gets its own).
ProcessIdentity Process_Self();
// Runs (not ended, not a zombie) and is the process that started at that time.
bool Process_IsAlive(const ProcessIdentity& process);
// The thread tid of process pid runs (not ended, not a zombie).
bool Process_ThreadIsAlive(uint64_t pid, uint64_t tid);

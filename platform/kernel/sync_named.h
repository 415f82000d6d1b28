// Named events and mutexes, shared by every process of the simulated machine. Each name has a
// small state file in <machine>/objects/ (the kind, the processes holding handles to it, the
// event's state or the mutex's owner process, thread and count), read and changed under an flock
// of that file. A name lives while some live process holds a handle to it. Waits look at the file
// again every few wall milliseconds; a mutex whose owner process or thread has ended is abandoned
// to the next wait. "Local\" names are the plain names; "Global\" names are names of their own.
// Unnamed objects stay in the process (sync.cpp).
#pragma once
#include <string>

#include "platform/kernel/sync.h"

// Both set 183 when the name existed (the creation arguments are then ignored), 6 when the name
// belongs to an object of the other kind, 206 for a name longer than MAX_PATH.
HANDLE NamedSync_CreateEvent(bool manualReset, bool initialState, const std::wstring& name);
HANDLE NamedSync_CreateMutex(bool initialOwner, const std::wstring& name);
// 2 when no live process holds the name.
HANDLE NamedSync_OpenEvent(const std::wstring& name);
HANDLE NamedSync_OpenMutex(const std::wstring& name);

// For handles of named objects: true when the handle is one, with the call's result in result.
bool NamedSync_SetEvent(HANDLE handle, BOOL& result);
bool NamedSync_ResetEvent(HANDLE handle, BOOL& result);
bool NamedSync_ReleaseMutex(HANDLE handle, BOOL& result);

// Abandons the named mutexes that the calling thread owns (its end).
void NamedSync_ThreadEnded();

// Threads that use the global objects (the worker, the wake-up thread) must have ended before
// the main dialog object goes away and before shut-down frees those objects. Whoever starts such a
// thread registers it here right after the start; the end of the dialog mode and shut-down post
// WM_QUIT to each one still running and wait until it has ended, answering the messages it sends
// to the waiting thread's windows meanwhile. A thread without a message loop must be stopped by
// its owner before then.
#pragma once

class CWinThread;

// Keeps a handle of its own to the thread, so the thread object may delete itself meanwhile.
void ShutdownJoin_Add(CWinThread* thread);
// Asks every registered thread to quit and waits for all of them; the list is empty afterwards.
void ShutdownJoin_All();

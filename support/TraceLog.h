// Trace lines of the system's operations: "(thread-tick):Class::Method:> message", built in one
// shared buffer under a lock, filtered by category, written to Log.txt only while file logging is
// on. A line holds 511 characters; a longer message is cut, and one that ends in LF still ends
// its line in CR LF.
// Lines asked for before TraceLog_Init or after TraceLog_Close are dropped.
#pragma once
#include "platform/kernel/thread.h"
#include "platform/kernel/types.h"

enum TraceCategory : DWORD {
    TRACE_UI = 1,      // the command line and the main dialog
    TRACE_FLOW = 2,    // device flows, memory programmers, the worker thread
    TRACE_OTP = 4,     // detail of the OTP write engine
};

struct CTraceScope {
    const wchar_t* name;
    BOOL entered;
    DWORD category;
    ~CTraceScope();
};

extern DWORD g_TraceMask;
extern BOOL g_TraceToFile;
extern BOOL g_TraceReady;
extern HANDLE g_TraceFile;
extern CRITICAL_SECTION g_TraceLock;
extern wchar_t g_TraceLine[512];

void TraceLog(CTraceScope* scope, const wchar_t* format, ...);
void TraceLogRaw(CTraceScope* scope, const wchar_t* format, ...);
void TraceLog_Init();
// Nothing in the system switches file logging on. Tests (and a build that wants a log file) call
// this after TraceLog_Init: it opens Log.txt beside the program for appending, creating it when
// missing, and sets g_TraceToFile. FALSE when the file does not open.
BOOL TraceLog_OpenFile();
// Shut-down: flush and close Log.txt when open, then delete the lock.
void TraceLog_Close();

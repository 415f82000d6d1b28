// The command-line mode: parsing, console output, Result.txt and the operation it runs.
#pragma once
#include "platform/mfc/cstring.h"
#include "worker/StatusReport.h"

// Through its CPortLocation base it keeps the opened device's location when no dialog exists.
class CParseArg : public CPortLocation {
public:
    CParseArg() = default;

    // 1 when the command line names an operation to run, else 0.
    int Parse_Arg(CString commandLine);
    void Attach_Console();
    void Print_Line(CString text);
    // 1 when the device, the image and the chip type are ready for the operation.
    int Prepare_Device();
    int Excute_Arg();
};

extern CParseArg* g_ParseArg;

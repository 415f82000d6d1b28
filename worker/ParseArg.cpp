#include "worker/ParseArg.h"

#include <cstdio>

#include "worker/StatusReport.h"

CParseArg* g_ParseArg = nullptr;

// Placeholders until the command-line mode is built: no operation runs and the exit code says so.
int CParseArg::Parse_Arg(CString) {
    std::fputs("unifold: the command-line mode is not available yet\n", stderr);
    g_LastStatus = 41500;
    return 0;
}

void CParseArg::Attach_Console() {}
void CParseArg::Print_Line(CString) {}
int CParseArg::Prepare_Device() { return 0; }
int CParseArg::Excute_Arg() { return 0; }

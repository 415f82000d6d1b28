// The command-line mode: parsing, console output, Result.txt and the operation it runs.
#pragma once

class CParseArg {
public:
    CParseArg() = default;
};

extern CParseArg* g_ParseArg;

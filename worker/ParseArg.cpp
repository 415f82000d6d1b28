#include "worker/ParseArg.h"

CParseArg* g_ParseArg = nullptr;

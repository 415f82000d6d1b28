// Process-wide state that start-up sets and the other layers read.
#pragma once
#include "platform/kernel/types.h"

extern int g_CustomizeUI;   // run mode: 6 from start-up on
extern BOOL g_CmdLineMode;  // 1 while the command-line mode runs

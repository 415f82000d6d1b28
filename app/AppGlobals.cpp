/*
 * Defines the two run-mode globals with their start values.
 */
#include "app/AppGlobals.h"

int g_CustomizeUI = 0;
BOOL g_CmdLineMode = FALSE;

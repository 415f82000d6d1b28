// The device access API: the flat DevLib_ functions through which the flows reach the one current
// device.
#pragma once

// Starts the library (COM, the extension-unit mutex, the proxy driver); called once at start-up
// with the "Debug Log" and "Lib Type" settings.
int DevLib_Init(int debugLog, int libType);
// Stops the library; called once at shut-down with "Lib Type".
int DevLib_Uninit(int libType);

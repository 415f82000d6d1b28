#include "device/DevLib.h"

// Placeholders: the device access API fills these with the library's start and end.
int DevLib_Init(int, int) { return 0; }
int DevLib_Uninit(int) { return 0; }

// The checks that the silent writes of the EEPROM and OTP leaves make before their download: the
// file loaded, its configuration block parsed, its chip code that of the chip ini. Each failure
// posts its id and writes the pair of raw trace lines "----------------: " and the failure text.
#pragma once
#include "configblock/EepromConfigInfo.h"
#include "platform/mfc/cstring.h"
#include "support/TraceLog.h"

// The pair of raw trace lines of a failure.
void TraceFailurePair(CTraceScope& scope, const wchar_t* line);

// The record's image path becomes file and the image is loaded; FALSE with 41530 when it is not.
BOOL LoadSilentImage(CEepromConfigInfo& info, const CString& file, CTraceScope& scope);

// The loaded image parses (else 41531) and is made for the current chip (else 41715).
BOOL CheckSilentImage(CEepromConfigInfo& info, CTraceScope& scope);

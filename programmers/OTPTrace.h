// The trace scope of the OTP engine's steps: "START --->>>" when entered, "EXIT <<<---" when
// left.
#pragma once
#include "support/TraceLog.h"

inline CTraceScope OTPStepScope(const wchar_t* name, DWORD category = TRACE_OTP) {
    CTraceScope start{name, FALSE, category};
    TraceLog(&start, L"START --->>>\n");
    return CTraceScope{name, TRUE, category};
}

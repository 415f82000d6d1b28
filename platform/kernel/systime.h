// The local date and time of the simulated machine. It follows the host's local time unless the
// machine fixes it (machine.json `local_time`), so files stamped with it come out the same in
// every run of a test.
#pragma once
#include "platform/kernel/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;  // 0 Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

void GetLocalTime(LPSYSTEMTIME time);

// The sample-rate dialog object: made at start-up with rate mask 0 and never shown.
#pragma once
#include "platform/kernel/types.h"

class CSampleRateDlg {
public:
    DWORD m_uRateMask = 0;
};

extern CSampleRateDlg* g_pSampleRateDlg;

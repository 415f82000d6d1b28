#include "app/SampleRateDlg.h"

CSampleRateDlg* g_pSampleRateDlg = nullptr;

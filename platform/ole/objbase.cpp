/*
 * Counts COM initialisation per thread: the first call on a thread gives S_OK, later calls give
 * S_FALSE, and CoUninitialize never takes the count below zero.
 */
#include "platform/ole/objbase.h"

namespace {

thread_local int t_initCount = 0;

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID reserved, DWORD) {
    if (reserved) return E_INVALIDARG;
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

int Com_ThreadInitCount() { return t_initCount; }

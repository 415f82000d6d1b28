// Text helpers of the shell's light-weight utility library.
#pragma once
#include "platform/kernel/types.h"

// The first place where find occurs in text, letters compared without regard to case; null when
// it does not occur or either text is null. An empty find matches at the start.
PWSTR StrStrIW(LPCWSTR text, LPCWSTR find);

#include "platform/kernel/locale.h"

#include "platform/kernel/thread.h"

namespace {

constexpr LANGID kUserLanguage = 0x0409;

thread_local LANGID t_uiLanguage = kUserLanguage;
thread_local LCID t_locale = MAKELCID(kUserLanguage, SORT_DEFAULT);

}  // namespace

LANGID SetThreadUILanguage(LANGID language) {
    t_uiLanguage = language ? language : kUserLanguage;
    return t_uiLanguage;
}

LANGID GetThreadUILanguage() { return t_uiLanguage; }

BOOL SetThreadLocale(LCID locale) {
    if (locale == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = locale;
    return TRUE;
}

LCID GetThreadLocale() { return t_locale; }

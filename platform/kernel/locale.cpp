/*
 * Keeps each thread's UI language and locale in thread_local variables that start as US English
 * with default sorting. The system language is read on each call from the machine configuration's
 * extra keys.
 */
#include "platform/kernel/locale.h"

#include <cstdio>

#include "platform/kernel/sim_machine.h"
#include "platform/kernel/thread.h"
#include "sim/json_file.h"
#include "sim/machine.h"
#include "sim/machine_error.h"

namespace {

constexpr LANGID kUserLanguage = 0x0409;

thread_local LANGID t_uiLanguage = kUserLanguage;
// MAKELCID(0x0409, 0) is 0x00000409: the sort goes in the high word, the language in the low.
thread_local LCID t_locale = MAKELCID(kUserLanguage, SORT_DEFAULT);

}  // namespace

LANGID SetThreadUILanguage(LANGID language) {
    // 0 resets the thread to the user's language; the return is what is now stored.
    t_uiLanguage = language ? language : kUserLanguage;
    return t_uiLanguage;
}

LANGID GetThreadUILanguage() { return t_uiLanguage; }

LANGID GetSystemDefaultLangID() {
    const sim::MachineConfig config = Platform_Machine().Config();
    const auto it = config.extra.find("system_language");
    // Without the key the answer is 0x0409.
    if (it == config.extra.end()) return kUserLanguage;
    // Checked when the machine read machine.json.
    return static_cast<LANGID>(sim::JsonUnsigned(*it, "system_language", 0xFFFF));
}

BOOL SetThreadLocale(LCID locale) {
    if (locale == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = locale;
    return TRUE;
}

LCID GetThreadLocale() { return t_locale; }

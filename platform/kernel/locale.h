// The language of a thread: its UI language (Windows 6.0 and later) and its locale. Texts here do
// not depend on them; they are kept per thread so that callers read back what they set.
#pragma once
#include "platform/kernel/types.h"

typedef WORD LANGID;
typedef DWORD LCID;

#define SORT_DEFAULT 0x0
#define MAKELCID(lang, sort) ((LCID)((((DWORD)(WORD)(sort)) << 16) | (DWORD)(WORD)(lang)))

// Until a thread sets its own, both answer the user's language, US English (0x0409).
// SetThreadUILanguage returns the language set; 0 asks for the user's language.
LANGID SetThreadUILanguage(LANGID language);
LANGID GetThreadUILanguage();
// The language of the machine's system locale: the machine key system_language (a number or "0x"
// text), else US English (0x0409).
LANGID GetSystemDefaultLangID();
// FALSE with 87 for locale 0.
BOOL SetThreadLocale(LCID locale);
LCID GetThreadLocale();

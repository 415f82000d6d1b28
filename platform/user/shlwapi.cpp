/*
 * StrStrIW searches for find at each place in text in turn, comparing characters after towupper,
 * so the result depends on the C locale's case mapping.
 */
#include "platform/user/shlwapi.h"

#include <cwctype>

namespace {

bool SameLetter(wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); }

}  // namespace

PWSTR StrStrIW(LPCWSTR text, LPCWSTR find) {
    if (!text || !find) return nullptr;
    // A match needs every character of find to be consumed. Reaching text's terminator without a
    // match ends the search.
    for (LPCWSTR start = text;; ++start) {
        LPCWSTR t = start;
        LPCWSTR f = find;
        while (*f && *t && SameLetter(*t, *f)) {
            ++t;
            ++f;
        }
        if (!*f) return const_cast<PWSTR>(start);
        if (!*start) return nullptr;
    }
}

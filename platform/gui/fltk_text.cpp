/*
 * Turns view texts into FLTK label strings by escaping FLTK's markup characters one at a time. It
 * also decides when a text needs the CJK font and converts LOGFONTW heights to FLTK pixel sizes.
 */
#include "platform/gui/fltk_text.h"

#include <cmath>

#include "platform/kernel/strconv.h"

std::string FltkMenuLabel(const std::wstring& text) {
    std::string label;
    for (wchar_t ch : text) {
        if (ch == L'&') label += '&';
        if (ch == L'@') label += '@';
        label += WideToUtf8(std::wstring(1, ch));
    }
    return label;
}

std::string FltkLabel(const std::wstring& text) {
    std::string label;
    for (wchar_t ch : text) {
        if (ch == L'@') label += '@';
        label += WideToUtf8(std::wstring(1, ch));
    }
    return label;
}

bool FltkNeedsCjkFont(const std::wstring& text) {
    for (wchar_t ch : text) {
        const unsigned code = static_cast<unsigned>(ch);
        if ((code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xAC00 && code <= 0xD7AF) ||
            (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFF00 && code <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

int FltkFontSize(LONG logHeight) {
    // A cell height holds about 1/8 of internal leading above the characters.
    const double characters = logHeight < 0 ? -logHeight : logHeight * 7.0 / 8.0;
    // Scaled by 7/6: -11 gives 11 * 7 / 6 = 12.83, rounded to 13; +16 gives 14 for the characters,
    // then 16. Results under 6, including those from 0, become 13.
    const int size = static_cast<int>(std::lround(characters * 7.0 / 6.0));
    return size < 6 ? 13 : size;
}

// Texts and fonts as the FLTK view hands them to FLTK (kept free of FLTK so tests reach them).
#pragma once
#include <string>

#include "platform/kernel/types.h"

// The label of a raw menu item (one not made by Fl_Menu_::add, which reads '/', '\' and a leading
// '_' as menu syntax): '&' would mark a shortcut and '@' start a symbol; both are doubled to show
// as typed.
std::string FltkMenuLabel(const std::wstring& text);
// A widget label: '@' would start a symbol ('&' stays the shortcut mark, as on buttons there).
std::string FltkLabel(const std::wstring& text);
// Whether the text needs the CJK font.
bool FltkNeedsCjkFont(const std::wstring& text);
// The FLTK pixel size for a LOGFONTW height (negative: character height; positive: cell
// height), scaled as the dialog layout is (8 points: 13 pixels).
int FltkFontSize(LONG logHeight);

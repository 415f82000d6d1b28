// Texts and fonts as the FLTK view hands them to FLTK (kept free of FLTK so tests reach them).
#pragma once
#include <string>

#include "platform/kernel/types.h"

// A menu item label for Fl_Menu_::add: '/' would open a submenu, '&' mark a shortcut, '\' escape,
// a leading '_' draw a divider and '@' start a symbol; all are escaped to show as typed.
std::string FltkMenuLabel(const std::wstring& text);
// A widget label: '@' would start a symbol ('&' stays the shortcut mark, as on buttons there).
std::string FltkLabel(const std::wstring& text);
// Whether the text needs the CJK font.
bool FltkNeedsCjkFont(const std::wstring& text);
// The FLTK pixel size for a LOGFONTW height (negative: character height; positive: cell
// height), scaled as the dialog layout is (8 points: 13 pixels).
int FltkFontSize(LONG logHeight);

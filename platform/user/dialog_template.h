// Dialog templates: a text resource of type "DIALOG" per dialog (resources/dialogs/), read into the
// dialog's title, font, size and controls. Sizes and positions are in dialog units.
//
//   dialog 146
//   title "USB Audio FW Update Tool"
//   font 8 "MS Shell Dlg"
//   size 336 134
//   style sysmenu minimizebox
//   #       class     id    text      x   y   cx   cy  styles
//   control button    1003  "Start"   262 5   67   30  default
//
// Lines starting with '#' are comments. Texts are UTF-8 in double quotes (\" and \\ escape).
// Classes: static, button, checkbox, groupbox, edit, combobox, progress, icon. An id of -1 is a
// control that is never asked for by id. Styles: hidden, disabled, border, vscroll, readonly,
// multiline, autohscroll, number, center, right, default, sort, dropdownlist.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/types.h"

// Window styles.
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_SYSMENU 0x00080000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_CENTER 0x0800L
// Control styles (their meaning depends on the class).
#define SS_CENTER 0x0001L
#define SS_RIGHT 0x0002L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_AUTOCHECKBOX 0x0003L
#define BS_GROUPBOX 0x0007L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L

enum class ControlKind {
    static_text,
    button,
    check_box,
    group_box,
    edit,
    combo_box,
    progress,
    icon,
};

struct ControlTemplate {
    ControlKind kind = ControlKind::static_text;
    int id = -1;
    std::wstring text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = WS_VISIBLE;
};

struct DialogTemplate {
    UINT id = 0;
    std::wstring title;
    std::wstring fontFace = L"MS Shell Dlg";
    int pointSize = 8;
    int cx = 0, cy = 0;  // dialog units
    DWORD style = WS_CAPTION | WS_SYSMENU;
    std::vector<ControlTemplate> controls;
};

// Reads a template's text; false with a message naming the line when it does not parse.
bool DialogTemplate_Parse(const std::string& utf8, DialogTemplate* out, std::string* error);
// The "DIALOG" resource of the id; false (with 1814) when there is none or it does not parse.
bool DialogTemplate_Load(UINT id, DialogTemplate* out);

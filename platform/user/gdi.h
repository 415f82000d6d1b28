// Drawing objects as the dialogs use them: colours, solid brushes, fonts by their LOGFONTW, the
// drawing context a colour handler sets its colours on, icons and rectangles. Nothing is drawn
// here; the views read what the objects describe.
#pragma once
#include "platform/kernel/types.h"
#include "platform/user/message.h"

typedef DWORD COLORREF;
#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))
#define CLR_INVALID 0xFFFFFFFF

struct HGDIOBJ__;
typedef HGDIOBJ__* HGDIOBJ;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HFONT__;
typedef HFONT__* HFONT;
struct HDC__;
typedef HDC__* HDC;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

struct SIZE {
    LONG cx;
    LONG cy;
};

#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define DEFAULT_CHARSET 1

struct LOGFONTW {
    LONG lfHeight;  // negative: the character height in pixels; positive: the cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTW LOGFONT;
typedef LOGFONTW* LPLOGFONTW;

// System colours.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
DWORD GetSysColor(int index);
// A solid brush of the system colour that is never deleted.
HBRUSH GetSysColorBrush(int index);

// Stock objects.
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define DEFAULT_GUI_FONT 17
HGDIOBJ GetStockObject(int index);

HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* font);
// The LOGFONTW of a font (size sizeof(LOGFONTW)); returns the bytes written, 0 for no font.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
// Stock objects stay; FALSE for a handle that is not an object.
BOOL DeleteObject(HGDIOBJ object);

// The drawing context of a colour handler: text colour, background colour and mode.
#define TRANSPARENT 1
#define OPAQUE 2
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// Icons: a handle for the resource id (the views draw a plain program icon).
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
int GetSystemMetrics(int index);

int MulDiv(int number, int numerator, int denominator);

// ---- For the dialog layer and its views ----

// The colour of a solid brush (system colour brushes included); false for a hollow brush, a
// stock brush of no colour or a handle that is not a brush.
bool Gdi_BrushColor(HBRUSH brush, COLORREF* color);
// The description of a font; false when the handle is not a live font.
bool Gdi_FontInfo(HFONT font, LOGFONTW* info);

// A drawing context that lives on the caller's stack while a colour handler runs.
struct GdiContext {
    COLORREF text = 0;
    COLORREF background = RGB(255, 255, 255);
    int mode = OPAQUE;
    HDC Handle() { return reinterpret_cast<HDC>(this); }
};

/*
 * Keeps brushes and fonts in one mutex-guarded table keyed by handle values. A handle is just a
 * number that Find turns back into a copy of the object's description. Stock and system-colour
 * objects are added once on first use and flagged so that DeleteObject leaves them. A
 * drawing-context handle is the address of a caller's GdiContext, and the colour setters write
 * straight into it. Colours are stored as 24-bit RGB; icons, metrics and MulDiv are computed
 * without the table.
 */
#include "platform/user/gdi.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/thread.h"

namespace {

enum class ObjectType { brush, font };

struct GdiObject {
    ObjectType type = ObjectType::brush;
    bool stock = false;
    bool hollow = false;  // a brush that paints nothing
    COLORREF color = 0;
    LOGFONTW font{};
};

// Objects by handle; handles are counted up and never reused, so a stale handle finds nothing.
struct ObjectTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, GdiObject> objects;
    // Handles step by 4 from here, so the first one handed out is 0x20004.
    uintptr_t next = 0x20000;
};

ObjectTable& Table() {
    // Allocated once and never freed, so the table is still there during static destruction.
    static ObjectTable* table = new ObjectTable;
    return *table;
}

uintptr_t AddLocked(const GdiObject& object) {
    ObjectTable& table = Table();
    // The counter only grows, so an erased handle's number is never handed out again and later
    // lookups of it fail.
    table.next += 4;
    table.objects[table.next] = object;
    return table.next;
}

uintptr_t Add(const GdiObject& object) {
    std::lock_guard<std::mutex> guard(Table().lock);
    return AddLocked(object);
}

// Copies the object out under the lock, so the caller reads its copy after the lock is released.
bool Find(const void* handle, GdiObject* out) {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto it = Table().objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == Table().objects.end()) return false;
    *out = it->second;
    return true;
}

GdiObject StockBrush(COLORREF color, bool hollow = false) {
    GdiObject object;
    object.stock = true;
    object.hollow = hollow;
    object.color = color;
    return object;
}

// The stock and system-colour objects, made once.
struct StockObjects {
    uintptr_t white, black, hollow, guiFont;
    std::unordered_map<int, uintptr_t> sysBrushes;

    // One lock covers all nine additions; they use AddLocked because Add would take the same lock
    // again.
    StockObjects() {
        std::lock_guard<std::mutex> guard(Table().lock);
        white = AddLocked(StockBrush(RGB(255, 255, 255)));
        black = AddLocked(StockBrush(RGB(0, 0, 0)));
        hollow = AddLocked(StockBrush(0, true));
        GdiObject font;
        font.type = ObjectType::font;
        font.stock = true;
        // Following the LOGFONTW field note, -11 is a character height of 11 pixels.
        font.font.lfHeight = -11;
        font.font.lfWeight = FW_NORMAL;
        font.font.lfCharSet = DEFAULT_CHARSET;
        // The LOGFONTW starts zeroed, so copying at most LF_FACESIZE - 1 characters leaves the
        // last slot as the terminator.
        std::wcsncpy(font.font.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
        guiFont = AddLocked(font);
        // Only these five indexes get a brush; GetSysColorBrush returns null for any other.
        for (int index : {COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNFACE, COLOR_GRAYTEXT,
                          COLOR_BTNTEXT}) {
            sysBrushes[index] = AddLocked(StockBrush(GetSysColor(index)));
        }
    }
};

const StockObjects& Stock() {
    static const StockObjects* stock = new StockObjects;
    return *stock;
}

GdiContext* Context(HDC dc) { return reinterpret_cast<GdiContext*>(dc); }

}  // namespace

DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    // Any index not listed falls through to black.
    default: return RGB(0, 0, 0);
    }
}

HBRUSH GetSysColorBrush(int index) {
    const auto& brushes = Stock().sysBrushes;
    auto it = brushes.find(index);
    return it == brushes.end() ? nullptr : reinterpret_cast<HBRUSH>(it->second);
}

HGDIOBJ GetStockObject(int index) {
    const StockObjects& stock = Stock();
    switch (index) {
    case WHITE_BRUSH: return reinterpret_cast<HGDIOBJ>(stock.white);
    case BLACK_BRUSH: return reinterpret_cast<HGDIOBJ>(stock.black);
    case NULL_BRUSH: return reinterpret_cast<HGDIOBJ>(stock.hollow);
    case DEFAULT_GUI_FONT: return reinterpret_cast<HGDIOBJ>(stock.guiFont);
    default: return nullptr;
    }
}

HBRUSH CreateSolidBrush(COLORREF color) {
    GdiObject object;
    // The top byte is dropped: 0xFF0000FF is stored as 0x000000FF.
    object.color = color & 0x00FFFFFF;
    return reinterpret_cast<HBRUSH>(Add(object));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    GdiObject object;
    object.type = ObjectType::font;
    object.font = *font;
    // Forces a terminator even when the caller filled all LF_FACESIZE characters.
    object.font.lfFaceName[LF_FACESIZE - 1] = L'\0';
    return reinterpret_cast<HFONT>(Add(object));
}

int GetObjectW(HGDIOBJ handle, int size, LPVOID out) {
    GdiObject object;
    // Brushes have no description here, so they give 0 just as an unknown handle does.
    if (!Find(handle, &object) || object.type != ObjectType::font) return 0;
    // A null buffer asks only for the size needed.
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(out, &object.font, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
}

BOOL DeleteObject(HGDIOBJ handle) {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto it = Table().objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == Table().objects.end()) return FALSE;
    // Stock objects are found and reported as deleted, but they stay in the table, so their
    // handles keep working.
    if (!it->second.stock) Table().objects.erase(it);
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    // A non-null dc is taken as the address of a GdiContext, so it must come from
    // GdiContext::Handle on a context that is still alive.
    if (!dc) return CLR_INVALID;
    const COLORREF old = Context(dc)->text;
    Context(dc)->text = color & 0x00FFFFFF;
    return old;
}

COLORREF GetTextColor(HDC dc) { return dc ? Context(dc)->text : CLR_INVALID; }

COLORREF SetBkColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    const COLORREF old = Context(dc)->background;
    Context(dc)->background = color & 0x00FFFFFF;
    return old;
}

COLORREF GetBkColor(HDC dc) { return dc ? Context(dc)->background : CLR_INVALID; }

int SetBkMode(HDC dc, int mode) {
    // Any mode other than these two is refused with 0, the same value GetBkMode gives for a null
    // dc.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int old = Context(dc)->mode;
    Context(dc)->mode = mode;
    return old;
}

int GetBkMode(HDC dc) { return dc ? Context(dc)->mode : 0; }

// The instance is ignored and only the low 16 bits of the id count: id 100 gives handle 0x10064.
HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    // One icon per resource id; the handle is the id, moved away from null.
    return reinterpret_cast<HICON>(0x10000 + (reinterpret_cast<uintptr_t>(name) & 0xFFFF));
}

// Draws nothing; it reports success for any non-null icon.
BOOL DrawIcon(HDC, int, int, HICON icon) { return icon ? TRUE : FALSE; }

int GetSystemMetrics(int index) {
    switch (index) {
    // The screen has a fixed size; metrics not listed are 0.
    case SM_CXSCREEN: return 1280;
    case SM_CYSCREEN: return 1024;
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
    }
}

int MulDiv(int number, int numerator, int denominator) {
    // A zero denominator returns -1 before any division takes place.
    if (denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(number) * numerator;
    // Rounds half away from zero, as Windows does.
    const int64_t half = (denominator < 0 ? -denominator : denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    // Example: MulDiv(7, 1, 2) has product 7, half 1, magnitude 8 and quotient 4; MulDiv(-7, 1, 2)
    // runs the same way and gets its sign back, giving -4.
    const int64_t magnitude = (product < 0 ? -product : product) + half;
    const int64_t quotient = magnitude / (denominator < 0 ? -denominator : denominator);
    return static_cast<int>(negative ? -quotient : quotient);
}

bool Gdi_BrushColor(HBRUSH brush, COLORREF* color) {
    GdiObject object;
    // The white and black stock brushes and the system-colour brushes pass with their colour; the
    // hollow stock brush fails.
    if (!Find(brush, &object) || object.type != ObjectType::brush || object.hollow) return false;
    if (color) *color = object.color;
    return true;
}

bool Gdi_FontInfo(HFONT font, LOGFONTW* info) {
    GdiObject object;
    if (!Find(font, &object) || object.type != ObjectType::font) return false;
    if (info) *info = object.font;
    return true;
}

/*
 * Implements the drawing-object wrappers. A CGdiObject holds at most one handle and deletes it
 * unless it was detached first. CFont::FromHandle hands out borrowed wrappers that never delete.
 */
#include "platform/mfc/cgdi.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>

BOOL CGdiObject::Attach(HGDIOBJ handle) {
    // Refuses a null handle, and refuses a second handle while one is already held.
    if (!handle || m_hObject) return FALSE;
    m_hObject = handle;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ handle = m_hObject;
    m_hObject = nullptr;
    return handle;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    // The handle is cleared even when the delete fails, so it is never deleted twice.
    m_hObject = nullptr;
    return deleted;
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* font) {
    return Attach(reinterpret_cast<HGDIOBJ>(CreateFontIndirectW(font)));
}

BOOL CFont::CreatePointFont(int pointSize, LPCWSTR face, CDC*) {
    LOGFONTW font{};
    // Tenths of a point are converted to pixels at 96 DPI, rounded by MulDiv: 90 gives 12. The
    // negative sign asks for that character height.
    font.lfHeight = -MulDiv(pointSize, 96, 720);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    if (face) std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&font);
}

int CFont::GetLogFont(LOGFONTW* font) const {
    return GetObjectW(m_hObject, sizeof(LOGFONTW), font);
}

CFont* CFont::FromHandle(HFONT font) {
    if (!font) return nullptr;
    static std::mutex lock;
    // The map is never deleted, so every wrapper lives until the process ends and one handle
    // always maps to the same wrapper.
    static auto* wrappers = new std::unordered_map<HFONT, std::unique_ptr<CFont>>;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<CFont>& wrapper = (*wrappers)[font];
    if (!wrapper) {
        // A subclass that never deletes the handle it shows.
        struct Borrowed : CFont {
            // Detach clears the handle before the base destructor runs, so the borrowed font is
            // not deleted.
            ~Borrowed() override { Detach(); }
        };
        wrapper.reset(new Borrowed);
        wrapper->m_hObject = reinterpret_cast<HGDIOBJ>(font);
    }
    return wrapper.get();
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    return Attach(reinterpret_cast<HGDIOBJ>(::CreateSolidBrush(color)));
}

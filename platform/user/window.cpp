/*
 * The window and dialog-control functions work on the dialog model. DialogModel_Read and
 * DialogModel_Edit find a handle and pass its dialog, plus the control or null when the handle is
 * the dialog itself. An Edit callback returns whether anything changed, and the call's own result
 * says whether the handle was found. Control messages enter through Control_Message. Text, enable
 * and click messages go to the window functions; the rest go through StateMessage to the combo,
 * progress or edit handler for the control's kind, which reports changes through a flag. Focus is
 * only a per-thread handle, not stored in the model.
 */
#include "platform/user/window.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/user/dialog_model.h"

namespace {

// Holds whatever handle SetFocus was given, unchecked, and is separate for each thread.
thread_local HWND t_focus = nullptr;

const WORD kClicked = 0;  // the BN_CLICKED notification

// The origin of a window's client area in screen pixels.
POINT ClientOrigin(const DialogState& dialog, const ControlState* control) {
    const RECT client = dialog.ClientRect();
    // A control's rect is relative to its dialog's client area. A client at (100, 50) and a
    // control at left 10, top 20 give origin (110, 70).
    if (!control) return POINT{client.left, client.top};
    return POINT{client.left + control->rect.left, client.top + control->rect.top};
}

// The text of the item, or "" when index is not an item.
std::wstring ItemText(const ControlState& combo, int index) {
    // Negative or too-large indexes give an empty text.
    return index >= 0 && index < static_cast<int>(combo.items.size()) ? combo.items[index] : L"";
}

void Select(ControlState& combo, int index) {
    // Keeps the shown text in step with the selection; -1 clears both.
    combo.curSel = index;
    combo.text = ItemText(combo, index);
}

// Compares characters after towlower; when one string is a prefix of the other, the shorter sorts
// first, so "ab" comes before "abc".
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Puts an item at index (the selection keeps pointing at its item); returns the index.
int InsertItem(ControlState& combo, int index, const std::wstring& text) {
    // The caller must pass an index from 0 to the item count. With curSel 2, an insert at 1 moves
    // it to 3, an insert at 3 leaves it, and -1 stays -1.
    combo.items.insert(combo.items.begin() + index, text);
    combo.itemData.insert(combo.itemData.begin() + index, 0);
    if (combo.curSel >= index) ++combo.curSel;
    return index;
}

int SortedPlace(const ControlState& combo, const std::wstring& text) {
    int index = 0;
    // The new item goes after every item that is equal or smaller, so equal texts keep the order
    // they were added in. Adding "b" to {"a", "B", "c"} gives place 2.
    while (index < static_cast<int>(combo.items.size()) &&
           CompareNoCase(combo.items[index], text) <= 0) {
        ++index;
    }
    return index;
}

int CopyText(const std::wstring& text, LPWSTR buffer, int max) {
    if (!buffer || max <= 0) return 0;
    // The text is cut to max - 1 characters plus the terminator, and the count is returned without
    // it: "hello" with max 3 gives "he" and 2.
    const int n = std::min(static_cast<int>(text.size()), max - 1);
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = L'\0';
    return n;
}

LRESULT ComboMessage(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam, bool* changed) {
    const int count = static_cast<int>(c.items.size());
    // Going through INT_PTR turns (WPARAM)-1 into -1.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const bool inRange = index >= 0 && index < count;
    const auto text = [&] {
        // A null lParam counts as an empty string.
        return std::wstring(lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
    };
    switch (message) {
    case CB_ADDSTRING:
        *changed = true;
        // With CBS_SORT the item goes to its sorted place, otherwise to the end; the index used is
        // returned.
        return InsertItem(c, (c.style & CBS_SORT) ? SortedPlace(c, text()) : count, text());
    case CB_INSERTSTRING:
        // -1 and count both append; other indexes outside 0..count fail without a change.
        if (index < -1 || index > count) return CB_ERR;
        *changed = true;
        return InsertItem(c, index == -1 ? count : index, text());
    case CB_DELETESTRING:
        if (!inRange) return CB_ERR;
        c.items.erase(c.items.begin() + index);
        c.itemData.erase(c.itemData.begin() + index);
        // Deleting the selected item clears the selection, and a selection below it moves up one
        // place.
        if (c.curSel == index) Select(c, -1);
        else if (c.curSel > index) --c.curSel;
        *changed = true;
        // The number of items left.
        return count - 1;
    case CB_RESETCONTENT:
        c.items.clear();
        c.itemData.clear();
        Select(c, -1);
        *changed = true;
        return 0;
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return c.curSel;
    case CB_SETCURSEL:
        *changed = c.curSel != (inRange ? index : -1);
        Select(c, inRange ? index : -1);
        return inRange ? index : CB_ERR;
    case CB_GETLBTEXT:
        if (!inRange || !lParam) return CB_ERR;
        std::copy(c.items[index].begin(), c.items[index].end(), reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[c.items[index].size()] = L'\0';
        return static_cast<LRESULT>(c.items[index].size());
    case CB_GETLBTEXTLEN: return inRange ? static_cast<LRESULT>(c.items[index].size()) : CB_ERR;
    case CB_GETITEMDATA: return inRange ? static_cast<LRESULT>(c.itemData[index]) : CB_ERR;
    case CB_SETITEMDATA:
        if (!inRange) return CB_ERR;
        c.itemData[index] = static_cast<ULONG_PTR>(lParam);
        return 0;
    case CB_FINDSTRINGEXACT:
        // The search starts after index and wraps round; any negative index starts at item 0. With
        // 3 items and index 1 the order is 2, 0, 1. With no items the loop does not run.
        for (int k = 1; k <= count; ++k) {
            const int at = ((index < 0 ? -1 : index) + k) % count;
            if (CompareNoCase(c.items[at], text()) == 0) return at;
        }
        return CB_ERR;
    default: return 0;
    }
}

LRESULT ProgressMessage(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam,
                        bool* changed) {
    // Holds the position within the current bounds.
    const auto clamp = [&](int value) { return std::max(c.lower, std::min(c.upper, value)); };
    const int old = c.pos;
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        const LRESULT previous = MAKELONG(c.lower, c.upper);
        if (message == PBM_SETRANGE) {
            // PBM_SETRANGE packs two 16-bit bounds into lParam, read as unsigned; PBM_SETRANGE32
            // takes full ints from wParam and lParam.
            c.lower = LOWORD(lParam);
            c.upper = HIWORD(lParam);
        } else {
            c.lower = static_cast<int>(wParam);
            c.upper = static_cast<int>(lParam);
        }
        // The position is pulled into the new range.
        c.pos = clamp(c.pos);
        *changed = true;
        return previous;
    }
    case PBM_GETRANGE:
        if (lParam) *reinterpret_cast<PBRANGE*>(lParam) = PBRANGE{c.lower, c.upper};
        // A nonzero wParam asks for the lower bound, zero for the upper.
        return wParam ? c.lower : c.upper;
    // SETPOS, DELTAPOS and STEPIT break out to the common end, which returns the old position.
    case PBM_SETPOS: c.pos = clamp(static_cast<int>(wParam)); break;
    case PBM_DELTAPOS: c.pos = clamp(c.pos + static_cast<int>(wParam)); break;
    case PBM_SETSTEP: {
        const int previous = c.step;
        c.step = static_cast<int>(wParam);
        return previous;
    }
    case PBM_STEPIT:
        c.pos += c.step;
        // With range 0..100, step 10 and pos 95, the position becomes 105, then 0 + 5 = 5.
        if (c.pos > c.upper) c.pos = c.lower + (c.pos - c.upper);  // starts over
        c.pos = clamp(c.pos);
        break;
    case PBM_GETPOS: return c.pos;
    default: return 0;
    }
    *changed = c.pos != old;
    return old;
}

LRESULT EditMessage(ControlState& c, UINT message, WPARAM wParam, LPARAM lParam, bool* changed) {
    const int length = static_cast<int>(c.text.size());
    switch (message) {
    case EM_GETSEL:
        // Each out pointer is written only when it is given.
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = c.selStart;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = c.selEnd;
        return MAKELONG(c.selStart, c.selEnd);
    case EM_SETSEL: {
        int start = static_cast<int>(static_cast<INT_PTR>(wParam));
        int end = static_cast<int>(lParam);
        // A start of -1 collapses the selection onto its end and leaves the text alone.
        if (start == -1) {
            start = end = c.selEnd;  // only takes the selection away
        } else {
            // An end of -1 means the end of the text. In "hello", (4, 1) becomes 1..4 and (0, -1)
            // becomes 0..5.
            if (end == -1) end = length;
            start = std::max(0, std::min(start, length));
            end = std::max(0, std::min(end, length));
            if (start > end) std::swap(start, end);
        }
        c.selStart = start;
        c.selEnd = end;
        return 0;
    }
    case EM_SCROLLCARET: return TRUE;
    case EM_REPLACESEL: {
        const std::wstring text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        // With text "abcd", selection 1..3 and "X", the text becomes "aXd" and the caret sits at
        // 2..2.
        c.text.replace(c.selStart, c.selEnd - c.selStart, text);
        c.selStart = c.selEnd = c.selStart + static_cast<int>(text.size());
        *changed = true;
        return 0;
    }
    case EM_SETREADONLY:
        c.style = wParam ? (c.style | ES_READONLY) : (c.style & ~ES_READONLY);
        *changed = true;
        return TRUE;
    default: return 0;
    }
}

// The messages that change or read a control's state.
LRESULT StateMessage(DialogState& dialog, ControlState& c, UINT message, WPARAM wParam,
                     LPARAM lParam, bool* changed) {
    // Font and check messages work on every kind of control. Combo and progress messages reach
    // their handler only for that kind and give 0 for others. An edit control gets every remaining
    // message.
    switch (message) {
    case WM_SETFONT:
        c.font = reinterpret_cast<HFONT>(wParam);
        *changed = true;
        return 0;
    case WM_GETFONT:
        // A control without its own font reports its dialog's font.
        return reinterpret_cast<LRESULT>(c.font ? c.font : dialog.font);
    case BM_GETCHECK: return c.check;
    case BM_SETCHECK:
        *changed = c.check != static_cast<int>(wParam);
        c.check = static_cast<int>(wParam);
        return 0;
    }
    // Messages numbered from CB_ADDSTRING to CB_FINDSTRINGEXACT belong to the combo handler.
    if (message >= CB_ADDSTRING && message <= CB_FINDSTRINGEXACT) {
        if (c.kind != ControlKind::combo_box) return 0;
        return ComboMessage(c, message, wParam, lParam, changed);
    }
    if (message >= PBM_SETRANGE && message <= PBM_GETPOS) {
        if (c.kind != ControlKind::progress) return 0;
        return ProgressMessage(c, message, wParam, lParam, changed);
    }
    if (c.kind == ControlKind::edit) return EditMessage(c, message, wParam, lParam, changed);
    return 0;
}

// A button click as the control would make it: an automatic check box turns over, then the
// dialog is told. Nothing happens to a button a person could not click.
LRESULT Click(HWND control) {
    HWND dialog = nullptr;
    int id = 0;
    // dialog stays null for a missing, hidden or disabled control or a disabled dialog, so no
    // notice is posted for them. Other kinds are still reported but report no change of state.
    DialogModel_Edit(control, [&](DialogState& d, ControlState* c) {
        if (!c || !c->Visible() || !c->Enabled() || !d.Enabled()) return false;
        dialog = d.hwnd;
        id = c->id;
        if (c->kind != ControlKind::check_box) return false;
        c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        return true;
    });
    if (dialog) {
        // The notice is posted after the model edit returns. Its wParam holds the control id in
        // the low word and BN_CLICKED in the high word, and lParam holds the control.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, kClicked),
                     reinterpret_cast<LPARAM>(control));
    }
    return 0;
}

}  // namespace

// The text sets a dialog's title or a control's text. For a combo box it must exactly match an
// item, with case counted, and that item is selected; otherwise the call is FALSE. Other controls
// get the text and a selection of 0..0.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    const std::wstring value = text ? text : L"";
    BOOL result = TRUE;
    const bool found = DialogModel_Edit(hwnd, [&](DialogState& d, ControlState* c) {
        if (!c) {
            // Setting the same title reports no change but still succeeds.
            if (d.title == value) return false;
            d.title = value;
            return true;
        }
        if (c->kind == ControlKind::combo_box) {
            const auto it = std::find(c->items.begin(), c->items.end(), value);
            if (it == c->items.end()) {
                result = FALSE;
                return false;
            }
            Select(*c, static_cast<int>(it - c->items.begin()));
            return true;
        }
        if (c->text == value) return false;
        c->text = value;
        c->selStart = c->selEnd = 0;
        return true;
    });
    // An unknown handle is FALSE.
    return found ? result : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max) {
    int copied = 0;
    // The buffer is emptied first, so an unknown handle leaves "" and returns 0.
    if (buffer && max > 0) buffer[0] = L'\0';
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        copied = CopyText(c ? c->text : d.title, buffer, max);
    });
    return copied;
}

int GetWindowTextLengthW(HWND hwnd) {
    int length = 0;
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        length = static_cast<int>((c ? c->text : d.title).size());
    });
    return length;
}

BOOL ShowWindow(HWND hwnd, int command) {
    bool wasVisible = false;
    // Returns the visibility before the call. Any command other than SW_HIDE shows the window;
    // only a dialog is marked minimized or restored.
    DialogModel_Edit(hwnd, [&](DialogState& d, ControlState* c) {
        DWORD& style = c ? c->style : d.style;
        wasVisible = (style & WS_VISIBLE) != 0;
        const DWORD before = style;
        const bool minimizedBefore = d.minimized;
        if (command == SW_HIDE) {
            style &= ~WS_VISIBLE;
        } else {
            style |= WS_VISIBLE;
            if (!c && (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED)) d.minimized = true;
            if (!c && (command == SW_RESTORE || command == SW_SHOWNORMAL)) d.minimized = false;
        }
        return style != before || d.minimized != minimizedBefore;
    });
    return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled = false;
    DialogModel_Edit(hwnd, [&](DialogState& d, ControlState* c) {
        DWORD& style = c ? c->style : d.style;
        wasDisabled = (style & WS_DISABLED) != 0;
        style = enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED);
        // A change is reported only when the state flips: it was disabled and is enabled, or the
        // other way round.
        return wasDisabled == static_cast<bool>(enable);
    });
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    bool visible = false;
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        // A control counts as visible only while its dialog is visible too.
        visible = d.Visible() && (!c || c->Visible());
    });
    return visible ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    bool enabled = false;
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        enabled = c ? c->Enabled() : d.Enabled();
    });
    return enabled ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    bool minimized = false;
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        // Controls are never minimized.
        minimized = !c && d.minimized;
    });
    return minimized ? TRUE : FALSE;
}

LONG GetWindowLongW(HWND hwnd, int index) {
    LONG value = 0;
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        // Other indexes give 0, and so does GWL_ID for a dialog.
        if (index == GWL_STYLE) value = static_cast<LONG>(c ? c->style : d.style);
        if (index == GWL_ID) value = c ? c->id : 0;
    });
    return value;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    // The repaint flag is not used.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

// The z-order handle is not used. A move keeps the size and a resize keeps the top-left corner;
// negative sizes become 0. For rect {10, 10, 110, 60}, a move to (0, 0) with size 50 by 20 gives
// {0, 0, 50, 20}.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    return DialogModel_Edit(hwnd, [&](DialogState& d, ControlState* c) {
        RECT& rect = c ? c->rect : d.windowRect;
        const RECT before = rect;
        if (!(flags & SWP_NOMOVE)) {
            const int width = rect.right - rect.left, height = rect.bottom - rect.top;
            rect = RECT{x, y, x + width, y + height};
        }
        if (!(flags & SWP_NOSIZE)) {
            rect.right = rect.left + std::max(0, cx);
            rect.bottom = rect.top + std::max(0, cy);
        }
        DWORD& style = c ? c->style : d.style;
        const DWORD styleBefore = style;
        if (flags & SWP_SHOWWINDOW) style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW) style &= ~WS_VISIBLE;
        return before.left != rect.left || before.top != rect.top ||
               before.right != rect.right || before.bottom != rect.bottom || style != styleBefore;
    }) ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    return DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        if (!c) {
            *rect = d.windowRect;
            return;
        }
        // The control's client-relative rect is shifted by the dialog's client origin into screen
        // pixels.
        const POINT origin = ClientOrigin(d, nullptr);
        *rect = RECT{origin.x + c->rect.left, origin.y + c->rect.top, origin.x + c->rect.right,
                     origin.y + c->rect.bottom};
    }) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    return DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        // A client rect always starts at 0, 0, and its width and height are never negative.
        const RECT r = c ? c->rect : d.ClientRect();
        *rect = RECT{0, 0, std::max<LONG>(0, r.right - r.left),
                     std::max<LONG>(0, r.bottom - r.top)};
    }) ? TRUE : FALSE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    if (!point) return FALSE;
    return DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        // A control's origin already includes its offset inside the dialog.
        const POINT origin = ClientOrigin(d, c);
        point->x -= origin.x;
        point->y -= origin.y;
    }) ? TRUE : FALSE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    if (!point) return FALSE;
    return DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        const POINT origin = ClientOrigin(d, c);
        point->x += origin.x;
        point->y += origin.y;
    }) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, LPCRECT, BOOL) {
    // Asks the view to draw again: colours are asked anew when it does.
    return DialogModel_Edit(hwnd, [](DialogState&, ControlState*) { return true; }) ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

HWND GetDlgItem(HWND dialog, int id) {
    // Only a dialog handle is searched; a control handle or an unknown id gives null and
    // ERROR_CONTROL_ID_NOT_FOUND.
    HWND found = nullptr;
    DialogModel_Read(dialog, [&](const DialogState& d, const ControlState* c) {
        if (c) return;
        if (const ControlState* control = d.Find(id)) found = control->hwnd;
    });
    if (!found) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return found;
}

int GetDlgCtrlID(HWND control) {
    int id = 0;
    DialogModel_Read(control, [&](const DialogState&, const ControlState* c) {
        if (c) id = c->id;
    });
    return id;
}

HWND GetParent(HWND hwnd) {
    HWND parent = nullptr;
    DialogModel_Read(hwnd, [&](const DialogState& d, const ControlState* c) {
        // Only controls have a parent; a dialog gives null.
        if (c) parent = d.hwnd;
    });
    return parent;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max) {
    // The buffer is emptied first, so a missing control leaves "".
    if (buffer && max > 0) buffer[0] = L'\0';
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(GetWindowTextW(control, buffer, max)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // When signed, the bits are shown as an int: 0xFFFFFFFF gives "-1".
    const std::wstring text = isSigned ? std::to_wstring(static_cast<int>(value))
                                       : std::to_wstring(value);
    return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    HWND control = GetDlgItem(dialog, id);
    if (!control) return 0;
    // One extra character leaves room for the terminator; the string is then cut to the characters
    // actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(GetWindowTextW(control, &text[0], static_cast<int>(text.size())));
    // Leading blanks are skipped, but any other character, trailing blanks included, fails the
    // whole number with 0. A minus sign is allowed only when signed.
    size_t i = text.find_first_not_of(L' ');
    if (i == std::wstring::npos) return 0;
    const bool negative = isSigned && text[i] == L'-';
    if (negative) ++i;
    if (i >= text.size()) return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return 0;
        value = value * 10 + static_cast<unsigned>(text[i] - L'0');
        // The check after each digit keeps value at most 0xFFFFFFFF * 10 + 9, well inside 64 bits.
        // Signed input allows up to 2147483648, for "-2147483648".
        if (value > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
    }
    // "2147483648" without a sign is too large for a signed result.
    if (isSigned && !negative && value > 0x7FFFFFFFull) return 0;
    if (translated) *translated = TRUE;
    // A negative value is returned as its two's-complement bits, so "-1" gives 0xFFFFFFFF.
    return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) return FALSE;
    // Succeeds whenever the control exists, even if the check state was already set.
    Control_Message(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(Control_Message(control, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    // A missing control gives 0.
    return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!rect) return FALSE;
    // Converts dialog units to pixels with x scaled by baseX/4 and y by baseY/8. With baseX 8 and
    // baseY 16, a left and top of 10 become 20 and 20. A control handle uses its dialog's bases.
    return DialogModel_Read(dialog, [&](const DialogState& d, const ControlState*) {
        *rect = RECT{MulDiv(rect->left, d.baseX, 4), MulDiv(rect->top, d.baseY, 8),
                     MulDiv(rect->right, d.baseX, 4), MulDiv(rect->bottom, d.baseY, 8)};
    }) ? TRUE : FALSE;
}

HWND SetFocus(HWND hwnd) {
    // Any handle is stored and the previous one returned; nothing is checked against the model.
    HWND previous = t_focus;
    t_focus = hwnd;
    return previous;
}

HWND GetFocus() { return t_focus; }

LRESULT Control_Message(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    // These messages reuse the window functions, so they also work on a dialog handle: WM_SETTEXT
    // there sets the title.
    switch (message) {
    case WM_SETTEXT: return SetWindowTextW(control, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
        return GetWindowTextW(control, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return GetWindowTextLengthW(control);
    case WM_ENABLE: return EnableWindow(control, static_cast<BOOL>(wParam));
    case BM_CLICK: return Click(control);
    }
    LRESULT result = 0;
    DialogModel_Edit(control, [&](DialogState& d, ControlState* c) {
        // Messages to a dialog handle, or to an unknown handle, give 0 without a change.
        if (!c) return false;
        bool changed = false;
        result = StateMessage(d, *c, message, wParam, lParam, &changed);
        return changed;
    });
    return result;
}

LRESULT ControlWndProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    // Every message goes straight to Control_Message.
    return Control_Message(control, message, wParam, lParam);
}

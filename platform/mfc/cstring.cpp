/*
 * Implements CString over its std::wstring. Searches return -1 rather than npos, substring and
 * insertion indexes are clamped into the text, and null character-set or text arguments act as
 * empty.
 */
#include "platform/mfc/cstring.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"

namespace {

// The default set for TrimLeft and TrimRight when they are called without characters: space, tab,
// CR, LF, VT and FF.
const wchar_t kBlanks[] = L" \t\r\n\v\f";

// Case-blind comparison folds to lower case, so "_" sorts before letters as on Windows.
wchar_t FoldLower(wchar_t ch) { return static_cast<wchar_t>(std::towlower(ch)); }

}  // namespace

// A null pointer gives empty text and never reaches AnsiToWide.
CString::CString(const char* text) : s_(text ? AnsiToWide(text) : L"") {}

wchar_t* CString::GetBuffer(int minLength) {
    // Only grows: a smaller minLength keeps the current text and length.
    if (minLength > GetLength()) s_.resize(minLength);
    return &s_[0];
}

wchar_t* CString::GetBufferSetLength(int length) {
    // A negative length gives an empty string, and characters added by resize are nulls.
    s_.resize(length > 0 ? length : 0);
    return &s_[0];
}

void CString::ReleaseBuffer(int newLength) {
    // wcsnlen is bounded by the string's size, so a buffer the caller never null-terminated still
    // gives a length; a newLength above the current length is ignored, since this only shortens.
    if (newLength < 0) newLength = static_cast<int>(wcsnlen(s_.c_str(), s_.size()));
    if (newLength < GetLength()) s_.resize(newLength);
}

void CString::FormatV(const wchar_t* format, va_list args) { s_ = FormatWideV(format, args); }

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // Appends the formatted text directly; going through FormatV would replace the whole string.
    s_ += FormatWideV(format, args);
    va_end(args);
}

BOOL CString::LoadString(UINT id) {
    const wchar_t* text = nullptr;
    // A zero buffer size asks for a pointer to the table's own text, and exactly length characters
    // are then copied rather than read up to a null.
    int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0) return FALSE;
    s_.assign(text, length);
    return TRUE;
}

int CString::Compare(const wchar_t* other) const {
    int r = s_.compare(other ? other : L"");
    // Folds the sign of std::wstring::compare to exactly -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const wchar_t* other) const {
    const wchar_t* a = s_.c_str();
    const wchar_t* b = other ? other : L"";
    for (;; ++a, ++b) {
        wchar_t ca = FoldLower(*a), cb = FoldLower(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        // Both strings ended together; a shorter string meets its null first and so sorts first.
        if (!ca) return 0;
    }
}

int CString::Find(wchar_t ch, int start) const {
    if (start < 0 || start > GetLength()) return -1;
    size_t pos = s_.find(ch, start);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const wchar_t* sub, int start) const {
    if (!sub || start < 0 || start > GetLength()) return -1;
    size_t pos = s_.find(sub, start);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(wchar_t ch) const {
    size_t pos = s_.rfind(ch);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const wchar_t* chars) const {
    size_t pos = s_.find_first_of(chars ? chars : L"");
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(s_.substr(0, count));
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    // count is clamped first, so size minus count stays within the text.
    return CString(s_.substr(s_.size() - count));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    // Example: "abcdef".Mid(2) clamps count 6 to 4 and gives "cdef".
    count = std::clamp(count, 0, GetLength() - first);
    return CString(s_.substr(first, count));
}

CString CString::SpanIncluding(const wchar_t* chars) const {
    size_t n = s_.find_first_not_of(chars ? chars : L"");
    return CString(n == std::wstring::npos ? s_ : s_.substr(0, n));
}

CString CString::SpanExcluding(const wchar_t* chars) const {
    size_t n = s_.find_first_of(chars ? chars : L"");
    return CString(n == std::wstring::npos ? s_ : s_.substr(0, n));
}

CString CString::Tokenize(const wchar_t* delimiters, int& start) const {
    // Example with delimiters "," on "a,,b": start 0 gives "a" and start 2; the run of delimiters
    // is then skipped, giving "b" and start 5; the next call is past the end and gives empty text
    // and start -1.
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    const wchar_t* delims = delimiters ? delimiters : L"";
    size_t from = s_.find_first_not_of(delims, start);
    if (from == std::wstring::npos) {
        start = -1;
        return CString();
    }
    size_t to = s_.find_first_of(delims, from);
    if (to == std::wstring::npos) to = s_.size();
    // start moves past the delimiter that ended the token, or to one past the end.
    start = static_cast<int>(to) + 1;
    return CString(s_.substr(from, to - from));
}

CString& CString::MakeUpper() {
    for (auto& ch : s_) ch = static_cast<wchar_t>(std::towupper(ch));
    return *this;
}

CString& CString::MakeLower() {
    for (auto& ch : s_) ch = static_cast<wchar_t>(std::towlower(ch));
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(s_.begin(), s_.end());
    return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(const wchar_t* chars) { return TrimRight(chars).TrimLeft(chars); }

CString& CString::TrimLeft(const wchar_t* chars) {
    size_t n = s_.find_first_not_of(chars ? chars : kBlanks);
    s_.erase(0, n == std::wstring::npos ? s_.size() : n);
    return *this;
}

CString& CString::TrimRight(const wchar_t* chars) {
    size_t n = s_.find_last_not_of(chars ? chars : kBlanks);
    // When every character is trimmed, npos makes erase clear the whole string.
    s_.erase(n == std::wstring::npos ? 0 : n + 1);
    return *this;
}

int CString::Replace(wchar_t oldCh, wchar_t newCh) {
    int count = 0;
    for (auto& ch : s_) {
        if (ch == oldCh) {
            ch = newCh;
            ++count;
        }
    }
    return count;
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
    // An empty search text would match everywhere, so it replaces nothing and returns 0.
    if (!oldText || !*oldText) return 0;
    const std::wstring from(oldText), to(newText ? newText : L"");
    int count = 0;
    // The next search starts after the inserted text: replacing "a" by "aa" in "aaa" gives
    // "aaaaaa" and 3, and the new letters are not matched again.
    for (size_t pos = s_.find(from); pos != std::wstring::npos; pos = s_.find(from, pos + to.size())) {
        s_.replace(pos, from.size(), to);
        ++count;
    }
    return count;
}

int CString::Remove(wchar_t ch) {
    size_t before = s_.size();
    s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
    return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, wchar_t ch) {
    index = std::clamp(index, 0, GetLength());
    s_.insert(s_.begin() + index, ch);
    return GetLength();
}

int CString::Insert(int index, const wchar_t* text) {
    index = std::clamp(index, 0, GetLength());
    s_.insert(index, text ? text : L"");
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index < 0) index = 0;
    // erase stops at the end, so "abc".Delete(1, 10) leaves "a" and returns 1; an index at or past
    // the end changes nothing.
    if (index < GetLength() && count > 0) s_.erase(index, count);
    return GetLength();
}

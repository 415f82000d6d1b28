// CString: the MFC wide string, with the methods the system uses.
#pragma once
#include <cstdarg>
#include <string>

#include "platform/kernel/types.h"

// A value type around the std::wstring s_. Null text arguments count as empty text, and lengths
// and indexes are ints.
class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : s_(text ? text : L"") {}
    // text must hold at least length characters; any nulls inside those characters are kept.
    CString(const wchar_t* text, int length) : s_(text ? std::wstring(text, length) : L"") {}
    CString(const std::wstring& text) : s_(text) {}
    explicit CString(const char* text);  // from the ANSI code page
    // A repeat of zero or less gives empty text.
    CString(wchar_t ch, int repeat = 1) : s_(repeat > 0 ? repeat : 0, ch) {}

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    // Indexes are checked by std::wstring::at, which throws std::out_of_range outside 0 to length
    // - 1.
    wchar_t GetAt(int index) const { return s_.at(index); }
    void SetAt(int index, wchar_t ch) { s_.at(index) = ch; }
    wchar_t operator[](int index) const { return s_.at(index); }
    // The pointer stays valid only until the text is next changed or the object is destroyed.
    operator const wchar_t*() const { return s_.c_str(); }
    const wchar_t* GetString() const { return s_.c_str(); }
    const std::wstring& Str() const { return s_; }

    // A writable buffer of at least minLength characters; ReleaseBuffer(-1) ends the text at its
    // first null, ReleaseBuffer(n) at n characters.
    wchar_t* GetBuffer(int minLength = 0);
    // Sets the length to exactly length, cutting the text or padding it with nulls, whereas
    // GetBuffer only grows.
    wchar_t* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);
    void AppendFormat(const wchar_t* format, ...);
    BOOL LoadString(UINT id);  // from the string table

    // Null clears the text.
    CString& operator=(const wchar_t* text) { s_ = text ? text : L""; return *this; }
    CString& operator=(wchar_t ch) { s_.assign(1, ch); return *this; }
    CString& operator+=(const CString& other) { s_ += other.s_; return *this; }
    CString& operator+=(const wchar_t* text) { if (text) s_ += text; return *this; }
    CString& operator+=(wchar_t ch) { s_ += ch; return *this; }
    void Append(const wchar_t* text) { *this += text; }
    void AppendChar(wchar_t ch) { s_ += ch; }

    int Compare(const wchar_t* other) const;
    // Compares character by character after towlower, so the result follows the folded code
    // values.
    int CompareNoCase(const wchar_t* other) const;

    int Find(wchar_t ch, int start = 0) const;
    int Find(const wchar_t* sub, int start = 0) const;
    int ReverseFind(wchar_t ch) const;
    int FindOneOf(const wchar_t* chars) const;

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanIncluding(const wchar_t* chars) const;
    CString SpanExcluding(const wchar_t* chars) const;
    // Call first with start 0 and stop once start is -1; each call returns the next token and
    // advances start.
    CString Tokenize(const wchar_t* delimiters, int& start) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(const wchar_t* chars);
    CString& TrimLeft(const wchar_t* chars = nullptr);
    CString& TrimRight(const wchar_t* chars = nullptr);
    int Replace(wchar_t oldCh, wchar_t newCh);
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    int Remove(wchar_t ch);
    // Insert and Delete return the new length, and Insert clamps index into 0 to the length.
    int Insert(int index, wchar_t ch);
    int Insert(int index, const wchar_t* text);
    int Delete(int index, int count = 1);

    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.s_ + (b ? b : L"")); }
    friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? a : L"") + b.s_); }
    friend CString operator+(const CString& a, wchar_t b) { return CString(a.s_ + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.s_ == (b ? b : L""); }
    friend bool operator==(const wchar_t* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
    // Ordinal order of code values, usable as the key order of ordered containers.
    friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

private:
    std::wstring s_;
};

// The wide name is the same class.
typedef CString CStringW;

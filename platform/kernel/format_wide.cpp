// The wide printf engine of strconv.h. It follows the Windows wide-format rules, which differ from
// C's: %s is a wide string and %S a narrow one, "l" is 32 bits, %p prints all 16 hex digits, and
// the 0 flag pads strings and characters too. Floating-point numbers are rendered by snprintf.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/kernel/strconv.h"

namespace {

// Bits of Field::flags, one for each flag character; several can be set at once.
enum Flag : unsigned { kLeft = 1, kPlus = 2, kBlank = 4, kZero = 8, kAlternate = 16 };

// Length modifiers after parsing: I64 and ll give kLong64, I32 and l give kLong32, and I, z, j and
// t give kPointer, which is read as 64 bits.
enum class Size { kDefault, kChar, kShort, kLong32, kLong64, kPointer, kLongDouble, kWide };

// One parsed conversion: ParseField fills it, and Convert hands it to the routine for its
// conversion character.
struct Field {
    unsigned flags = 0;
    int width = 0;
    int precision = -1;  // -1: none given
    Size size = Size::kDefault;
    wchar_t conversion = 0;
};

// Reads a decimal number of a format and moves past it; large values are held at a bound.
int ReadNumber(const wchar_t*& p) {
    int value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        // Once value reaches 100000000, further digits are skipped, so "1234567890" reads as
        // 123456789 and the result stays within an int.
        if (value < 100000000) value = value * 10 + (*p - L'0');
    }
    return value;
}

class Formatter {
public:
    // The formatter consumes its own copy of the arguments and ends it in the destructor.
    explicit Formatter(va_list args) { va_copy(args_, args); }
    ~Formatter() { va_end(args_); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    std::wstring Run(const wchar_t* format);

private:
    const wchar_t* ParseField(const wchar_t* p, Field& field);
    void Convert(const Field& field);
    void Pad(const Field& field, const std::wstring& body, const std::wstring& prefix = L"");
    void Integer(const Field& field);
    void Pointer(const Field& field);
    void Floating(const Field& field);
    void String(const Field& field);
    void Character(const Field& field);
    void Count(const Field& field);

    va_list args_;
    std::wstring out_;
};

// Plain characters are copied straight to out_; each '%' starts a field that is parsed and then
// printed, copied as %, or copied back as written. A null format yields an empty string.
std::wstring Formatter::Run(const wchar_t* format) {
    if (format == nullptr) return out_;
    for (const wchar_t* p = format; *p;) {
        if (*p != L'%') {
            out_ += *p++;
            continue;
        }
        // start keeps the '%' so that an unknown conversion can be copied with its flags and
        // width.
        const wchar_t* start = p;
        Field field;
        p = ParseField(p + 1, field);
        if (field.conversion == 0) break;  // a lone '%' at the end prints nothing
        if (field.conversion == L'%') {
            out_ += L'%';
        } else if (std::wcschr(L"diuoxXcCsSpeEfFgGaAn", field.conversion)) {
            Convert(field);
        } else {
            out_.append(start, p);  // an unknown conversion is copied as written
        }
    }
    return out_;
}

// Reads flags, width, precision and length modifier in that order, and returns the position after
// the conversion character, or the terminating null if the format ends.
const wchar_t* Formatter::ParseField(const wchar_t* p, Field& field) {
    for (;; ++p) {
        // Flags may come in any order. A '0' here is a flag, so in "%010d" the loop takes the 0
        // and the width is 10.
        if (*p == L'-') field.flags |= kLeft;
        else if (*p == L'+') field.flags |= kPlus;
        else if (*p == L' ') field.flags |= kBlank;
        else if (*p == L'0') field.flags |= kZero;
        else if (*p == L'#') field.flags |= kAlternate;
        else break;
    }
    if (*p == L'*') {
        field.width = va_arg(args_, int);
        if (field.width < 0) {
            field.flags |= kLeft;
            // A negative '*' width means left-justify with its magnitude; INT_MIN cannot be
            // negated, so it becomes 0.
            field.width = field.width == -2147483647 - 1 ? 0 : -field.width;
        }
        ++p;
    } else {
        field.width = ReadNumber(p);
    }
    if (*p == L'.') {
        ++p;
        // A '.' with no digits is a precision of 0.
        field.precision = 0;
        if (*p == L'*') {
            field.precision = va_arg(args_, int);
            // A negative '*' precision counts as none given.
            if (field.precision < 0) field.precision = -1;
            ++p;
        } else {
            field.precision = ReadNumber(p);
        }
    }
    // The two-letter and three-letter forms are tested before their one-letter prefixes, so "I64"
    // is not taken as a bare "I".
    if (p[0] == L'h' && p[1] == L'h') { field.size = Size::kChar; p += 2; }
    else if (p[0] == L'h') { field.size = Size::kShort; ++p; }
    else if (p[0] == L'l' && p[1] == L'l') { field.size = Size::kLong64; p += 2; }
    else if (p[0] == L'l') { field.size = Size::kLong32; ++p; }
    else if (p[0] == L'w') { field.size = Size::kWide; ++p; }
    else if (p[0] == L'L') { field.size = Size::kLongDouble; ++p; }
    else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') { field.size = Size::kLong64; p += 3; }
    else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') { field.size = Size::kLong32; p += 3; }
    else if (p[0] == L'I' || p[0] == L'z' || p[0] == L'j' || p[0] == L't') {
        field.size = Size::kPointer;
        ++p;
    }
    field.conversion = *p;
    // At the end of the format the null is not passed, so Run sees conversion 0 and stops.
    return *p ? p + 1 : p;
}

// Every other letter that Run accepts (d, i, u, o, x, X) reaches Integer.
void Formatter::Convert(const Field& field) {
    switch (field.conversion) {
    case L'p': Pointer(field); break;
    case L's': case L'S': String(field); break;
    case L'c': case L'C': Character(field); break;
    case L'n': Count(field); break;
    case L'e': case L'E': case L'f': case L'F': case L'g': case L'G': case L'a': case L'A':
        Floating(field);
        break;
    default: Integer(field); break;
    }
}

// Width padding: blanks on the left, blanks on the right with '-', or zeros between the prefix
// (sign, 0x) and the body with '0'.
void Formatter::Pad(const Field& field, const std::wstring& body, const std::wstring& prefix) {
    // Example: "%#06x" of 31 gives prefix "0x" and body "1f", so 2 zeros fill the gap and the
    // output is "0x001f".
    const size_t length = prefix.size() + body.size();
    const size_t fill = field.width > 0 && static_cast<size_t>(field.width) > length
                            ? static_cast<size_t>(field.width) - length
                            : 0;
    if (field.flags & kLeft) {
        out_ += prefix;
        out_ += body;
        out_.append(fill, L' ');
    } else if (field.flags & kZero) {
        out_ += prefix;
        out_.append(fill, L'0');
        out_ += body;
    } else {
        out_.append(fill, L' ');
        out_ += prefix;
        out_ += body;
    }
}

// Reads the argument at the size the modifier gives, builds the digits of its magnitude, then adds
// precision zeros, sign or radix prefix, and padding.
void Formatter::Integer(const Field& field) {
    const wchar_t c = field.conversion;
    const bool isSigned = c == L'd' || c == L'i';
    unsigned long long magnitude = 0;
    bool negative = false;
    if (isSigned) {
        long long value = 0;
        switch (field.size) {
        case Size::kLong64: case Size::kPointer: value = va_arg(args_, long long); break;
        // Short and char arguments arrive promoted to int and are narrowed back, so 65535 printed
        // with %hd is -1.
        case Size::kShort: value = static_cast<short>(va_arg(args_, int)); break;
        case Size::kChar: value = static_cast<signed char>(va_arg(args_, int)); break;
        default: value = va_arg(args_, int); break;
        }
        negative = value < 0;
        // Negating in unsigned arithmetic keeps the magnitude of LLONG_MIN exact.
        magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
    } else {
        switch (field.size) {
        case Size::kLong64: case Size::kPointer:
            magnitude = va_arg(args_, unsigned long long);
            break;
        case Size::kShort: magnitude = static_cast<unsigned short>(va_arg(args_, int)); break;
        case Size::kChar: magnitude = static_cast<unsigned char>(va_arg(args_, int)); break;
        default: magnitude = va_arg(args_, unsigned int); break;
        }
    }
    const unsigned radix = c == L'o' ? 8 : (c == L'x' || c == L'X') ? 16 : 10;
    const wchar_t* digits = c == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring body;
    // Digits are collected from the lowest up and then reversed; a magnitude of 0 yields no digit
    // here.
    for (unsigned long long v = magnitude; v != 0; v /= radix) body += digits[v % radix];
    body.assign(body.rbegin(), body.rend());
    // The precision is the least number of digits; 0 with a precision of 0 prints no digit.
    const size_t least = field.precision < 0 ? 1 : static_cast<size_t>(field.precision);
    // Example: "%.3d" of 7 pads the body to "007".
    if (body.size() < least) body.insert(0, least - body.size(), L'0');
    std::wstring prefix;
    if (negative) prefix = L"-";
    else if (isSigned && (field.flags & kPlus)) prefix = L"+";
    else if (isSigned && (field.flags & kBlank)) prefix = L" ";
    // Zero gets no alternate form. In octal a leading 0 is added only when the precision zeros did
    // not already supply one.
    if ((field.flags & kAlternate) && magnitude != 0) {
        if (radix == 16) prefix = c == L'X' ? L"0X" : L"0x";
        if (radix == 8 && body[0] != L'0') body.insert(0, 1, L'0');
    }
    Field padding = field;
    // With a precision, the 0 flag no longer pads, so "%08.3d" of 42 gives five blanks and then
    // "042".
    if (field.precision >= 0) padding.flags &= ~static_cast<unsigned>(kZero);
    Pad(padding, body, prefix);
}

// Pointers are pointer-sized upper-case hexadecimal with all their digits and no prefix.
void Formatter::Pointer(const Field& field) {
    const unsigned long long value = reinterpret_cast<uintptr_t>(va_arg(args_, void*));
    // The body always has two digits per pointer byte, e.g. 0x1f is "000000000000001F" with 8-byte
    // pointers.
    std::wstring body(sizeof(void*) * 2, L'0');
    unsigned long long v = value;
    for (size_t i = body.size(); i-- > 0; v >>= 4) body[i] = L"0123456789ABCDEF"[v & 15];
    Field padding = field;
    // Width pads a pointer with blanks only.
    padding.flags &= ~static_cast<unsigned>(kZero);
    Pad(padding, body);
}

// Builds a narrow format such as "%-+*.*Lf" from the field and lets snprintf do all the rendering,
// width and flags included. Width and precision go in as '*' arguments, and a precision of -1 is
// read by snprintf as none given.
void Formatter::Floating(const Field& field) {
    char format[32];
    char* f = format;
    *f++ = '%';
    if (field.flags & kLeft) *f++ = '-';
    if (field.flags & kPlus) *f++ = '+';
    if (field.flags & kBlank) *f++ = ' ';
    if (field.flags & kZero) *f++ = '0';
    if (field.flags & kAlternate) *f++ = '#';
    *f++ = '*';
    *f++ = '.';
    *f++ = '*';
    if (field.size == Size::kLongDouble) *f++ = 'L';
    *f++ = static_cast<char>(field.conversion);
    *f = '\0';
    char small[128];
    std::string text;
    int n = 0;
    if (field.size == Size::kLongDouble) {
        const long double value = va_arg(args_, long double);
        n = std::snprintf(small, sizeof small, format, field.width, field.precision, value);
        // The first call returns the full length; when it did not fit the 128-byte buffer, a
        // second call formats into text sized n + 1, and resize(n) then drops the null.
        if (n >= static_cast<int>(sizeof small)) {
            text.resize(n + 1);
            std::snprintf(&text[0], text.size(), format, field.width, field.precision, value);
        }
    } else {
        const double value = va_arg(args_, double);
        n = std::snprintf(small, sizeof small, format, field.width, field.precision, value);
        if (n >= static_cast<int>(sizeof small)) {
            text.resize(n + 1);
            std::snprintf(&text[0], text.size(), format, field.width, field.precision, value);
        }
    }
    // An encoding error from snprintf adds nothing.
    if (n < 0) return;
    if (text.empty()) text.assign(small, n);
    else text.resize(n);
    for (char ch : text) out_ += static_cast<wchar_t>(static_cast<unsigned char>(ch));
}

// %s, %ls, %ws and %lS are wide; %S, %hs and %hS narrow (from the ANSI code page).
void Formatter::String(const Field& field) {
    // Example: %S with no modifier is narrow, %lS and %wS are wide, and %hs is narrow.
    const bool narrow = field.size == Size::kShort ||
                        (field.conversion == L'S' && field.size != Size::kLong32 &&
                         field.size != Size::kWide);
    // The precision caps the characters scanned, so text need not be terminated within it.
    const size_t limit = field.precision < 0 ? static_cast<size_t>(-1)
                                            : static_cast<size_t>(field.precision);
    std::wstring body;
    if (narrow) {
        const char* text = va_arg(args_, const char*);
        if (text == nullptr) text = "(null)";
        size_t n = 0;
        while (n < limit && text[n]) ++n;
        // Narrow text is cut before conversion, so the precision counts bytes, not wide
        // characters.
        body = AnsiToWide(std::string(text, n));
    } else {
        const wchar_t* text = va_arg(args_, const wchar_t*);
        if (text == nullptr) text = L"(null)";
        size_t n = 0;
        while (n < limit && text[n]) ++n;
        body.assign(text, n);
    }
    Pad(field, body);
}

// %c, %lc and %wc are wide; %C, %hc and %hC narrow.
void Formatter::Character(const Field& field) {
    const bool narrow = field.size == Size::kShort ||
                        (field.conversion == L'C' && field.size != Size::kLong32 &&
                         field.size != Size::kWide);
    // Characters arrive promoted to int.
    const int value = va_arg(args_, int);
    wchar_t ch = static_cast<wchar_t>(value);
    // A narrow character converts its one byte and keeps the first wide character of the result.
    if (narrow) ch = AnsiToWide(std::string(1, static_cast<char>(value)))[0];
    Pad(field, std::wstring(1, ch));
}

// Stores the number of wide characters output so far into an integer of the size the modifier
// names; a null target is skipped.
void Formatter::Count(const Field& field) {
    void* target = va_arg(args_, void*);
    if (target == nullptr) return;
    const long long count = static_cast<long long>(out_.size());
    switch (field.size) {
    case Size::kShort: *static_cast<short*>(target) = static_cast<short>(count); break;
    case Size::kChar: *static_cast<signed char*>(target) = static_cast<signed char>(count); break;
    case Size::kLong64: case Size::kPointer: *static_cast<long long*>(target) = count; break;
    default: *static_cast<int*>(target) = static_cast<int>(count); break;
    }
}

}  // namespace

// Each call uses a fresh formatter, so its output starts empty.
std::wstring FormatWideV(const wchar_t* format, va_list args) {
    Formatter formatter(args);
    return formatter.Run(format);
}

std::wstring FormatWide(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FormatWideV(format, args);
    va_end(args);
    return text;
}

// Copies at most cap - 1 characters and always adds a null. Example: cap 4 and "hello" leave "hel"
// and return 3. A null buffer or cap 0 returns 0 without formatting.
size_t FormatWideToBuffer(wchar_t* buffer, size_t cap, const wchar_t* format, va_list args) {
    if (buffer == nullptr || cap == 0) return 0;
    const std::wstring text = FormatWideV(format, args);
    const size_t n = text.size() < cap ? text.size() : cap - 1;
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
    return n;
}

/*
 * Parses and prints the unsigned numbers of the machine files and folds case only for the ASCII
 * letters A to Z, so all other bytes, UTF-8 included, compare exactly.
 */
#include "sim/text.h"

#include <cstdio>

namespace sim {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<uint64_t> ParseHexDigits(std::string_view text) {
    // Sixteen digits at most, so the four-bit shifts never lose bits. "7A4C" gives 0x7A4C, while
    // an empty text or any non-hex character gives nothing.
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return value;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
    // The prefix needs a digit after it, so "0x" alone falls to the decimal loop and fails on 'x'.
    // Nineteen decimal digits always fit in 64 bits, and twenty are refused even when the value
    // would fit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseHexDigits(text.substr(2));
    }
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::string HexText(uint64_t value, int digits) {
    char buf[32];
    // digits is a minimum width only: wider values print all their digits.
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so texts of different lengths are never copied.
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

}  // namespace sim

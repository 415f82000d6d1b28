// Small text helpers of the machine files: numbers written as decimal or "0x" hexadecimal text,
// hexadecimal fields of fixed width, and comparisons without regard to ASCII case.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// "123" or "0x7B" (also "0X7b"); nothing else, no sign, no spaces.
std::optional<uint64_t> ParseUnsigned(std::string_view text);
// Plain hexadecimal digits ("7A4C"), 1 to 16 of them.
std::optional<uint64_t> ParseHexDigits(std::string_view text);
// Upper-case hexadecimal, zero-padded to digits.
std::string HexText(uint64_t value, int digits);

std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace sim

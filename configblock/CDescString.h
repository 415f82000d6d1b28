// The string items: byte 2 the string's own length n (its 2-byte head included), byte 3 the
// USB descriptor type, then n - 2 ANSI characters without a terminator.
#pragma once
#include <string>

#include "configblock/CDescriptor.h"

constexpr BYTE kDescTypeStringManu = 1;
constexpr BYTE kDescTypeStringProd = 2;
constexpr BYTE kDescTypeStringSN = 3;
constexpr BYTE kDescTypeStringUBistName = 6;
constexpr BYTE kDescTypeStringIAD = 7;

constexpr size_t kDescStringMaxText = 53;
constexpr BYTE kUsbStringDescriptorType = 3;

class CDescString : public CDescriptor {
public:
    // A string item of the given DescType with an empty text.
    explicit CDescString(BYTE descType) : CDescriptor(descType) {}

    // Takes n and the descriptor type, and as much of the text as n, the item and the
    // 53-byte field hold; FALSE only when the framing is broken.
    BOOL Parse(const BYTE* item, size_t avail) override;
    // An item read and not given a new text writes its own bytes again; otherwise n, the
    // descriptor type and the text (FALSE when n is outside 2..55).
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override
    {
        return !m_ownBytes.empty() && !m_textSet ? m_length : m_stringLength + 2u;
    }
    const char* ClassName() const override { return "CDescString"; }

    // Sets the text (ANSI bytes) and the string length; FALSE when it is longer than 53 bytes.
    BOOL SetText(const char* text, size_t length);
    BOOL SetText(const std::string& text) { return SetText(text.data(), text.size()); }
    std::string Text() const;

    BYTE m_stringLength = 2;
    BYTE m_descriptorType = kUsbStringDescriptorType;
    char m_text[kDescStringMaxText + 1] = {};

private:
    bool m_textSet = false;  // SetText since the item was read
    size_t m_textLength = 0;
};

class CDescStringManu : public CDescString {
public:
    CDescStringManu() : CDescString(kDescTypeStringManu) {}
    const char* ClassName() const override { return "CDescStringManu"; }
};

class CDescStringProd : public CDescString {
public:
    CDescStringProd() : CDescString(kDescTypeStringProd) {}
    const char* ClassName() const override { return "CDescStringProd"; }
};

class CDescStringSN : public CDescString {
public:
    CDescStringSN() : CDescString(kDescTypeStringSN) {}
    const char* ClassName() const override { return "CDescStringSN"; }
};

class CDescStringUBistName : public CDescString {
public:
    CDescStringUBistName() : CDescString(kDescTypeStringUBistName) {}
    const char* ClassName() const override { return "CDescStringUBistName"; }
};

class CDescStringIAD : public CDescString {
public:
    CDescStringIAD() : CDescString(kDescTypeStringIAD) {}
    const char* ClassName() const override { return "CDescStringIAD"; }
};

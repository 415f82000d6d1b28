// Items with one fixed length whose payload is a row of plain fields: each class gives its
// layout as a short format, and the fields are decoded to values in the layout's byte order.
//
// Format: '<' or '>' makes the fields that follow little- or big-endian; B, H and I are fields
// of 1, 2 and 4 bytes; "Ns" is a run of N raw bytes; a count before B, H or I repeats the field;
// "N(...)" repeats a group (no nesting). ">H8s3H" is a u16 BE, 8 raw bytes and three u16 BE.
#pragma once
#include <array>

#include "configblock/CDescriptor.h"

struct DescField {
    BYTE offset = 0;  // from the item's first byte
    BYTE size = 0;
    bool bigEndian = false;
    bool raw = false;  // a run of bytes rather than a number
};

class DescLayout {
public:
    static constexpr size_t kMaxFields = 32;
    static constexpr size_t kMaxPayload = 64;

    // Throws std::logic_error on a malformed format (a fault in the class table).
    explicit DescLayout(const char* format);

    size_t FieldCount() const { return m_count; }
    const DescField& Field(size_t index) const { return m_fields.at(index); }
    size_t PayloadLength() const { return m_payload; }
    size_t ItemLength() const { return m_payload + 2; }

private:
    void Add(char code, size_t count, bool bigEndian);

    std::array<DescField, kMaxFields> m_fields{};
    size_t m_count = 0;
    size_t m_payload = 0;
};

class CDescFixed : public CDescriptor {
public:
    CDescFixed(BYTE descType, const char* className, const char* format);

    // Reads the fields from the item's first bytes, whatever its length (zeros past a short
    // item's end); FALSE only when the framing is broken.
    BOOL Parse(const BYTE* item, size_t avail) override;
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override { return FixedLength(m_layout.ItemLength()); }
    const char* ClassName() const override { return m_className; }

    const DescLayout& Layout() const { return m_layout; }
    size_t FieldCount() const { return m_layout.FieldCount(); }
    // The value of a numeric field (0 for a raw run).
    DWORD Field(size_t index) const { return m_values.at(index); }
    // Sets a numeric field, cut to its width.
    void SetField(size_t index, DWORD value);
    // The bytes of a raw run, Layout().Field(index).size of them.
    const BYTE* FieldBytes(size_t index) const;
    BYTE* FieldBytes(size_t index);

private:
    DescLayout m_layout;
    const char* m_className;
    std::array<DWORD, DescLayout::kMaxFields> m_values{};
    std::array<BYTE, DescLayout::kMaxPayload> m_raw{};  // raw runs at their payload offsets
};

// One line per item class of this kind: its name, DescType and layout.
#define UNIFOLD_FIXED_DESC(Name, descType, format)               \
    class Name : public CDescFixed {                             \
    public:                                                      \
        Name() : CDescFixed(descType, #Name, format) {}          \
    }

// The base of every configuration-block item, and the reader of an item's framing that a walk
// over a block uses to step from one item to the next.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/kernel/types.h"

// Chip codes whose items have their own classes.
constexpr BYTE kChipCode3110 = 17;
constexpr BYTE kChipCode3130 = 21;
constexpr BYTE kChipCode3140 = 24;
constexpr BYTE kChipCode3150 = 25;
constexpr BYTE kChipCode3160 = 26;

// The DescType of the small cache-code item, the only one written in the escape form.
constexpr BYTE kDescTypeSmallCachecode = 39;

// How an item's header is laid out: the normal form (byte 0 length, byte 1 type), the escape
// form (FF E7, then the real length as u16 LE) and the ten-bit form of the chip-17 codec scripts
// (byte 0 the low bits of the length, byte 1 its bits 8-9 in bits 6-7 above a six-bit type).
enum class DescFraming : BYTE { Normal, Escape, TenBit };

struct DescFrame {
    BYTE type = 0;            // the DescType to make the item's class by
    size_t length = 0;        // the whole item; 0 marks the end of the items
    DescFraming framing = DescFraming::Normal;
};

// True for the codec-script types, which chip code 17 frames with a ten-bit length.
bool IsCodecScriptType(BYTE type, BYTE chipCode);

// The two bytes (length, type) an item needs to be read as an item; a shorter one is stepped over.
constexpr size_t kDescHeaderLength = 2;

// Reads the framing of the item at item, of which avail bytes belong to the block. FALSE when
// the length runs past avail (or an escape header is cut). A length of 0 is the end-of-items
// mark: TRUE with frame.length 0. A length below the item header is framing all the same: a
// walk steps over it.
BOOL ReadDescFrame(const BYTE* item, size_t avail, BYTE chipCode, DescFrame& frame);

class CDescriptor {
public:
    explicit CDescriptor(BYTE descType = 0) : m_descType(descType) {}
    virtual ~CDescriptor() = default;

    // Reads the item whose first byte is item; avail is the number of block bytes from there
    // on. FALSE only when the framing is broken (the header does not fit, or the length is
    // below the header's or runs past avail); nothing past the item is read. Fields the item
    // is too short for read as 0. The base reads the header (normal or escape form).
    virtual BOOL Parse(const BYTE* item, size_t avail);
    // Writes the item at dest, where room bytes are free, and sets its length to what it
    // wrote. FALSE when the item has nothing to write or does not fit.
    virtual BOOL Emit(BYTE* dest, size_t room) = 0;
    // The number of bytes Emit would write now.
    virtual size_t EmitLength() const = 0;
    virtual const char* ClassName() const = 0;

    bool IsEscapeForm() const { return m_longLength != 0; }

    DWORD m_payloadLength = 0;  // the length less the item header
    WORD m_reserved = 0;
    WORD m_length = 0;          // the whole length as framed (the real one for the escape form)
    WORD m_longLength = 0;      // the real length of an escape-form item, else 0
    BYTE m_descType = 0;
    BYTE m_flag = 0;

protected:
    // Copied only as part of a whole subclass object, never sliced through the base.
    CDescriptor(const CDescriptor&) = default;
    CDescriptor& operator=(const CDescriptor&) = default;

    // Parse for classes with one table length: reads the header and keeps the item's own
    // bytes, zero-padded to the table length, so the fields come from the item's first bytes
    // whatever its length. The bytes to read the fields from; null when the framing is broken.
    const BYTE* ParseFixed(const BYTE* item, size_t avail, size_t tableLength);
    // The length such an item writes: its own when it was read, else the table length.
    size_t FixedLength(size_t tableLength) const
    {
        return m_ownBytes.empty() ? tableLength : m_length;
    }
    // Emit for those classes: starts from the item's own bytes, lets putFields write the fields
    // at the table's offsets, and copies the item's own length out, so bytes past the table
    // length stay and fields past a short item's end are dropped.
    template <class PutFields>
    BOOL EmitFixed(BYTE* dest, size_t room, size_t tableLength, PutFields putFields);
    // Writes the normal header: byte 0 the length, byte 1 the type.
    void EmitHeader(BYTE* dest) const;

    // The bytes the item was read from (padded where a class reads past a short item's end);
    // empty for an item made here.
    std::vector<BYTE> m_ownBytes;
};

template <class PutFields>
BOOL CDescriptor::EmitFixed(BYTE* dest, size_t room, size_t tableLength, PutFields putFields)
{
    size_t length = FixedLength(tableLength);
    if (room < length)
        return FALSE;
    std::vector<BYTE> bytes = m_ownBytes;
    bytes.resize(std::max(length, tableLength), 0);
    putFields(bytes.data());
    m_length = static_cast<WORD>(length);
    EmitHeader(bytes.data());
    std::copy(bytes.begin(), bytes.begin() + length, dest);
    return TRUE;
}

// The base of every configuration-block item, and the reader of an item's framing that a walk
// over a block uses to step from one item to the next.
#pragma once
#include <cstddef>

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

// Reads the framing of the item at item, of which avail bytes belong to the block. FALSE when
// the header does not fit, or the length is shorter than the header or runs past avail. A
// length of 0 is the end-of-items mark: TRUE with frame.length 0.
BOOL ReadDescFrame(const BYTE* item, size_t avail, BYTE chipCode, DescFrame& frame);

class CDescriptor {
public:
    explicit CDescriptor(BYTE descType = 0) : m_descType(descType) {}
    virtual ~CDescriptor() = default;

    // Reads the item whose first byte is item; avail is the number of block bytes from there
    // on. FALSE when the item is malformed or would run past avail; nothing past avail is read.
    // The base reads the header (normal or escape form) and checks its length.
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

    // Parse for classes with one fixed length and type in the normal form.
    BOOL ParseFixed(const BYTE* item, size_t avail, size_t length);
    // Writes the normal header: byte 0 the length, byte 1 the type.
    void EmitHeader(BYTE* dest) const;
};

/*
 * Turns a class's layout format into a table of fields, then moves those fields between an item's
 * bytes and an array of values. ExpandGroups unrolls the N(...) groups, the DescLayout constructor
 * walks the result while tracking byte order and counts, and Add places fields at running offsets
 * after the 2-byte header. CDescFixed's Parse and Emit go through the base's ParseFixed and
 * EmitFixed, keeping numeric fields in m_values and raw runs in m_raw.
 */
#include "configblock/CDescFixed.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "configblock/ByteOrder.h"

namespace {

// Writes out every "N(...)" group N times.
std::string ExpandGroups(const std::string& format)
{
    std::string out;
    // Example: "<2(BH)s" becomes "<BHBHs"; everything outside a group is copied unchanged.
    for (size_t i = 0; i < format.size();) {
        size_t digits = i;
        while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits])))
            ++digits;
        if (digits > i && digits < format.size() && format[digits] == '(') {
            // The first ')' closes the group, so a group inside a group is not expanded correctly.
            size_t close = format.find(')', digits);
            if (close == std::string::npos)
                throw std::logic_error("unclosed group in item layout " + format);
            size_t count = std::stoul(format.substr(i, digits - i));
            std::string inner = format.substr(digits + 1, close - digits - 1);
            for (size_t k = 0; k < count; ++k)
                out += inner;
            i = close + 1;
        } else {
            // No group starts here, so this copies any count digits together with the one
            // character after them, for example "3H" as it stands.
            out.append(format, i, digits - i + 1);
            i = digits + 1;
        }
    }
    return out;
}

size_t FieldSize(char code)
{
    switch (code) {
    case 'B': return 1;
    case 'H': return 2;
    case 'I': return 4;
    // A size of 0 marks an unknown code, and Add rejects it.
    default: return 0;
    }
}

}  // namespace

DescLayout::DescLayout(const char* format)
{
    std::string text = ExpandGroups(format);
    bool bigEndian = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '<' || c == '>') {
            // The byte order holds for all following fields until the next '<' or '>'. It starts
            // out little-endian.
            bigEndian = c == '>';
            ++i;
            continue;
        }
        size_t count = 1;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t used = 0;
            // used is the number of digits read, so i moves past the count to the code it applies
            // to.
            count = std::stoul(text.substr(i), &used);
            i += used;
            if (i >= text.size())
                throw std::logic_error("count without a field in item layout " + text);
        }
        Add(text[i++], count, bigEndian);
    }
}

void DescLayout::Add(char code, size_t count, bool bigEndian)
{
    bool raw = code == 's';
    size_t size = raw ? count : FieldSize(code);
    size_t fields = raw ? 1 : count;
    if (size == 0 || m_count + fields > kMaxFields || m_payload + size * fields > kMaxPayload)
        throw std::logic_error(std::string("bad field in item layout: ") + code);
    for (size_t k = 0; k < fields; ++k) {
        DescField& f = m_fields[m_count++];
        // Offsets include the 2-byte header. For ">H8s3H" the fields sit at 2, 4 (eight bytes),
        // 12, 14 and 16, giving a payload of 16 and an ItemLength of 18.
        f.offset = static_cast<BYTE>(2 + m_payload);
        f.size = static_cast<BYTE>(size);
        f.bigEndian = bigEndian;
        f.raw = raw;
        m_payload += size;
    }
}

CDescFixed::CDescFixed(BYTE descType, const char* className, const char* format)
    : CDescriptor(descType), m_layout(format), m_className(className)
{
}

BOOL CDescFixed::Parse(const BYTE* item, size_t avail)
{
    // ParseFixed pads the item to ItemLength, so a field past a short item's end reads as zeros.
    const BYTE* bytes = ParseFixed(item, avail, m_layout.ItemLength());
    if (!bytes)
        return FALSE;
    for (size_t i = 0; i < m_layout.FieldCount(); ++i) {
        const DescField& f = m_layout.Field(i);
        const BYTE* p = bytes + f.offset;
        if (f.raw) {
            // The raw bytes go into m_raw, and the numeric value for that slot stays 0.
            std::memcpy(FieldBytes(i), p, f.size);
            m_values[i] = 0;
        } else if (f.size == 1) {
            m_values[i] = *p;
        } else if (f.size == 2) {
            m_values[i] = f.bigEndian ? ReadU16BE(p) : ReadU16LE(p);
        } else {
            m_values[i] = f.bigEndian ? ReadU32BE(p) : ReadU32LE(p);
        }
    }
    return TRUE;
}

BOOL CDescFixed::Emit(BYTE* dest, size_t room)
{
    // EmitFixed writes only the item's own length, so fields past a short item's end are dropped.
    return EmitFixed(dest, room, m_layout.ItemLength(), [this](BYTE* bytes) {
        for (size_t i = 0; i < m_layout.FieldCount(); ++i) {
            const DescField& f = m_layout.Field(i);
            BYTE* p = bytes + f.offset;
            if (f.raw)
                std::memcpy(p, FieldBytes(i), f.size);
            else if (f.size == 1)
                *p = static_cast<BYTE>(m_values[i]);
            else if (f.size == 2)
                f.bigEndian ? WriteU16BE(p, WORD(m_values[i])) : WriteU16LE(p, WORD(m_values[i]));
            else
                f.bigEndian ? WriteU32BE(p, m_values[i]) : WriteU32LE(p, m_values[i]);
        }
    });
}

void CDescFixed::SetField(size_t index, DWORD value)
{
    const DescField& f = m_layout.Field(index);
    if (f.raw)
        return;
    // Width 4 is taken whole because shifting 1u by 32 is undefined. For a 2-byte field, 0x12345
    // becomes 0x2345.
    m_values.at(index) = f.size == 4 ? value : value & ((1u << (8 * f.size)) - 1);
}

const BYTE* CDescFixed::FieldBytes(size_t index) const
{
    // m_raw is indexed by payload offset, so the 2 header bytes are subtracted.
    return m_raw.data() + (m_layout.Field(index).offset - 2);
}

BYTE* CDescFixed::FieldBytes(size_t index)
{
    return m_raw.data() + (m_layout.Field(index).offset - 2);
}

/*
 * Builds a raw memory image from an ImageRecipe in a fixed order. The memory kind's traits choose
 * the storage byte, where the block stands and the size limits. MakeBlock writes the header and
 * items through the block container. The image is then sized and filled with 0xFF, gets its SPI
 * code and tag, has the block copied in, and last receives the version bytes after checks against
 * the block, the cache data and the tag. Each failed check sets error and returns false, and the
 * caller's image stays empty because BuildImage clears it first and swaps in the result only on
 * success.
 */
#include "tools/imagebuilder/ImageBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "configblock/CDescCommon.h"
#include "configblock/CDescContainer.h"
#include "configblock/CDescHeaderItems.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/CDescString.h"

namespace imagebuilder {
namespace {

struct KindTraits {
    BYTE storageType;
    bool blockAtStart;
    DWORD defaultSize;
    DWORD maxSize;
};

// SPI and any unlisted value fall through to the last return; blockAtStart is false only there,
// because the SPI block stands at the configuration address.
KindTraits Traits(MemoryKind kind)
{
    switch (kind) {
    case MemoryKind::Eeprom8: return {0x11, true, 0x100, 0x100};
    case MemoryKind::Eeprom16: return {0x12, true, 0x800, 0x10000};
    case MemoryKind::Otp: return {0x60, true, 0x4000, 0x4000};
    case MemoryKind::Spi: break;
    }
    return {0x55, false, 0x10000, 0x1000000};
}

constexpr DWORD kOtpCodeLimit = 0x3F60;
constexpr DWORD kOtpPartHead = 15;
// The offset of the cache data in an OTP block, used only in PlaceVersion's message to say how
// many cache bytes the version bytes need.
constexpr DWORD kOtpCacheData = kOtpPartHead + kSmallCachecodeHeader;
constexpr BYTE kOtpVariant = 2;
constexpr BYTE kTag[2] = {0x55, 0xAA};

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Half-open ranges, so ranges that only touch do not overlap: [0,2) and [2,4) give 2 < 2, false.
bool Overlaps(DWORD begin1, DWORD end1, DWORD begin2, DWORD end2)
{
    return begin1 < end2 && begin2 < end1;
}

// The block header as the writer takes it; false for header items the kind cannot carry.
bool MakeHeader(const ImageRecipe& wanted, const KindTraits& traits, CDescHeader& header,
                std::string& error)
{
    bool otp = wanted.memory == MemoryKind::Otp;
    if (wanted.chipCode > 31) {
        error = "the chip code must be below 32";
        return false;
    }
    // An explicit variant wins even for OTP, so a given 0 stays 0; only an absent variant takes 2
    // for OTP.
    BYTE variant = wanted.variant.value_or(otp ? kOtpVariant : 0);
    if (variant > 7) {
        error = "the variant must be below 8";
        return false;
    }
    if (wanted.bankCopy && wanted.chipCode != kChipCode3150 && wanted.chipCode != kChipCode3160) {
        error = "BankCopyInfo belongs to chip codes 25 and 26 only";
        return false;
    }
    header.m_storageType = traits.storageType;
    header.m_variant = variant;
    header.m_chipCode = wanted.chipCode;
    header.m_appVersion = wanted.appVersion;
    // EEPInfo is always present, while BankCopyInfo and ForceUpdateInfo appear only when the
    // recipe holds a value.
    header.m_bEEPInfo = TRUE;
    header.m_eepInfo = wanted.eepInfo;
    header.m_bBankCopyInfo = wanted.bankCopy.has_value();
    header.m_bankCopyInfo = wanted.bankCopy.value_or(0);
    header.m_bForceUpdateInfo = wanted.forceUpdate.has_value();
    header.m_forceUpdateInfo = wanted.forceUpdate.value_or(0);
    return true;
}

bool AddString(CDescContainer& writer, BYTE type, const std::string& text, const char* what,
               std::string& error)
{
    // An empty text adds no item and is not an error.
    if (text.empty())
        return true;
    CDescString item(type);
    // A failure of SetText or AddDesc is reported as a text that is too long.
    if (!item.SetText(text) || !writer.AddDesc(&item)) {
        error = std::string("the ") + what + " text is longer than " +
                std::to_string(kDescStringMaxText) + " bytes";
        return false;
    }
    return true;
}

// The block with its code blob; cacheData receives where the cache data lies in it.
bool MakeBlock(const ImageRecipe& wanted, const KindTraits& traits, Bytes& block, DWORD& length,
               DWORD& cacheData, std::string& error)
{
    CDescHeader header;
    if (!MakeHeader(wanted, traits, header, error))
        return false;
    CDescContainer writer;
    writer.BuildHeader(header, TRUE);
    cacheData = 0;
    if (!wanted.cache.empty()) {
        CDescSmallCachecode cache;
        // The running length before the cache item is added, plus the item's own header, is where
        // the cache data starts inside the block; 0 means there is no cache item.
        cacheData = writer.RunningLength() + static_cast<DWORD>(kSmallCachecodeHeader);
        if (!cache.SetData(wanted.cache.data(), wanted.cache.size()) || !writer.AddDesc(&cache)) {
            error = "the cache data is longer than " + std::to_string(kSmallCachecodeMaxData) +
                    " bytes";
            return false;
        }
    }
    if (!AddString(writer, kDescTypeStringManu, wanted.manufacturer, "manufacturer", error) ||
        !AddString(writer, kDescTypeStringProd, wanted.product, "product", error) ||
        !AddString(writer, kDescTypeStringSN, wanted.serial, "serial-number", error) ||
        !AddString(writer, kDescTypeStringIAD, wanted.iad, "interface", error))
        return false;
    CDescVIDPID ids;
    ids.m_vendorId = wanted.vid;
    ids.m_productId = wanted.pid;
    ids.m_revision = wanted.rev;
    writer.AddDesc(&ids);

    // The SPI code stands before the block; the other kinds keep it as the block's code blob.
    size_t blob = 0;
    // For SPI the code is not part of the block; PlaceSpiParts writes it at offset 0 of the image.
    if (traits.blockAtStart && !wanted.code.empty()) {
        CDescCodeInfo info;
        blob = wanted.code.size();
        if (!info.SetCode(wanted.code.data(), blob) || !writer.AddDesc(&info)) {
            error = "the code blob is longer than 65535 bytes";
            return false;
        }
    }
    // The buffer gets the container's slack beyond the expected size and is cut back to the real
    // output length afterwards.
    block.assign(writer.RunningLength() + blob + CDescContainer::kOutputSlack, 0xFF);
    if (!writer.OutputBlock(block.data(), block.size())) {
        error = "the configuration block with its code blob is longer than 65535 bytes";
        return false;
    }
    block.resize(writer.OutputLength());
    // The length without the code blob; BuildImage takes the total, blob included, from
    // block.size().
    length = writer.RunningLength();
    return true;
}

DWORD ImageSize(const ImageRecipe& wanted, const KindTraits& traits, DWORD blockTotal)
{
    // An explicit size is used as given, even when too small; BuildImage rejects that later with
    // its fit check.
    if (wanted.size)
        return wanted.size;
    DWORD size = traits.defaultSize;
    if (traits.blockAtStart && blockTotal > size)
        size = (blockTotal + 0xFF) & ~DWORD(0xFF);
    return size;
}

// Code and tag of an SPI image around its block.
bool PlaceSpiParts(const ImageRecipe& wanted, const ImageLayout& layout, Bytes& image,
                   std::string& error)
{
    DWORD size = static_cast<DWORD>(image.size());
    DWORD codeEnd = static_cast<DWORD>(wanted.code.size());
    DWORD tagEnd = wanted.tagAddress + sizeof kTag;
    // The code fills offsets 0 to codeEnd, so it must end at or before the block's offset.
    if (codeEnd > layout.blockOffset) {
        error = "the code (" + std::to_string(codeEnd) + " bytes) runs into the block at " +
                Hex(layout.blockOffset);
        return false;
    }
    // The second test also catches a tag address near the DWORD maximum, where tagEnd wraps to a
    // small number.
    if (tagEnd > size || wanted.tagAddress >= size) {
        error = "the tag address " + Hex(wanted.tagAddress) + " is outside the image";
        return false;
    }
    DWORD blockEnd = layout.blockOffset + layout.blockTotal;
    // With the defaults the tag covers 0xEFFE and 0xEFFF, which touches the block at 0xF000
    // without overlapping it.
    if (Overlaps(wanted.tagAddress, tagEnd, 0, codeEnd) ||
        Overlaps(wanted.tagAddress, tagEnd, layout.blockOffset, blockEnd)) {
        error = "the tag address " + Hex(wanted.tagAddress) + " lies in the code or the block";
        return false;
    }
    std::copy(wanted.code.begin(), wanted.code.end(), image.begin());
    std::memcpy(&image[wanted.tagAddress], kTag, sizeof kTag);
    return true;
}

// The version bytes go where the readers take them, never over the block's own bytes; in an
// OTP image they must lie in the cache data, the only code the OTP keeps.
bool PlaceVersion(const ImageRecipe& wanted, const ImageLayout& layout, DWORD cacheData,
                  Bytes& image, std::string& error)
{
    if (!wanted.version)
        return true;
    DWORD size = static_cast<DWORD>(image.size());
    // A 256-byte eeprom8 image fails here, since the version bytes at 283 would end at 291.
    DWORD begin = layout.versionOffset, end = begin + 8;
    if (end > size) {
        error = "an image of " + std::to_string(size) + " bytes has no room for the version " +
                "bytes at " + std::to_string(begin);
        return false;
    }
    DWORD dataBegin = layout.blockOffset + cacheData;
    DWORD dataEnd = cacheData ? dataBegin + static_cast<DWORD>(wanted.cache.size()) : 0;
    // The version bytes count as inside the cache data only when all eight lie within it. An OTP
    // block at 0 with a 1 KiB cache starting at offset c covers them when c is at most 283.
    bool inCache = cacheData && begin >= dataBegin && end <= dataEnd;
    if (wanted.memory == MemoryKind::Otp && !inCache) {
        error = "in an OTP image the version bytes at " + std::to_string(begin) +
                " must lie in the cache data (give at least " +
                std::to_string(end - kOtpCacheData) + " bytes of it)";
        return false;
    }
    // The test uses blockLength, not blockTotal, so the version bytes may land in the code blob of
    // the non-SPI kinds but never in the header or items.
    DWORD blockEnd = layout.blockOffset + layout.blockLength;
    if (!inCache && Overlaps(begin, end, layout.blockOffset, blockEnd)) {
        error = "the version bytes at " + std::to_string(begin) +
                " would overwrite the configuration block";
        return false;
    }
    if (wanted.memory == MemoryKind::Spi &&
        Overlaps(begin, end, wanted.tagAddress, wanted.tagAddress + sizeof kTag)) {
        error = "the version bytes at " + std::to_string(begin) + " would overwrite the tag";
        return false;
    }
    std::copy(wanted.version->begin(), wanted.version->end(), image.begin() + begin);
    return true;
}

}  // namespace

bool BuildImage(const ImageRecipe& wanted, Bytes& image, std::string& error, ImageLayout* layoutOut)
{
    image.clear();
    KindTraits traits = Traits(wanted.memory);
    Bytes block;
    ImageLayout layout;
    DWORD cacheData = 0;
    if (!MakeBlock(wanted, traits, block, layout.blockLength, cacheData, error))
        return false;
    layout.blockTotal = static_cast<DWORD>(block.size());
    // SPI places the block at the recipe's configuration address; every other kind places it at
    // offset 0.
    layout.blockOffset = traits.blockAtStart ? 0 : wanted.configAddress;

    DWORD size = ImageSize(wanted, traits, layout.blockTotal);
    if (size > traits.maxSize) {
        error = "the image size " + Hex(size) + " exceeds the memory's " + Hex(traits.maxSize);
        return false;
    }
    // The sum is taken in 64 bits so a large configuration address cannot wrap past the check.
    if (uint64_t(layout.blockOffset) + layout.blockTotal > size) {
        error = "the configuration block (" + std::to_string(layout.blockTotal) +
                " bytes at " + Hex(layout.blockOffset) + ") does not fit an image of " +
                Hex(size) + " bytes";
        return false;
    }
    if (wanted.memory == MemoryKind::Otp && layout.blockLength + kOtpPartHead > kOtpCodeLimit) {
        error = "the two OTP parts of the block do not fit the OTP's code area";
        return false;
    }
    // The offset depends on the final image size: the 64 KiB SPI default gives 4108, a 16 KiB OTP
    // image gives 283.
    layout.versionOffset = size < kLargeImageSize ? kSmallVersionOffset : kLargeVersionOffset;

    Bytes built(size, 0xFF);
    if (wanted.memory == MemoryKind::Spi && !PlaceSpiParts(wanted, layout, built, error))
        return false;
    // The block goes in after the SPI code and tag, which PlaceSpiParts has already checked for
    // overlap with it.
    std::copy(block.begin(), block.end(), built.begin() + layout.blockOffset);
    if (!PlaceVersion(wanted, layout, cacheData, built, error))
        return false;
    // The built image reaches the caller only here, after every check has passed.
    image.swap(built);
    if (layoutOut)
        *layoutOut = layout;
    return true;
}

std::optional<MemoryKind> MemoryKindByName(const std::string& name)
{
    // Names must match exactly in lower case; "SPI" gives no kind.
    if (name == "spi")
        return MemoryKind::Spi;
    if (name == "eeprom8")
        return MemoryKind::Eeprom8;
    if (name == "eeprom16")
        return MemoryKind::Eeprom16;
    if (name == "otp")
        return MemoryKind::Otp;
    return std::nullopt;
}

std::optional<VersionBytes> ParseVersionBytes(const std::string& text)
{
    std::string digits;
    // Separators may stand anywhere and are dropped; any other character rejects the whole text.
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != '.' && c != '-' && c != ':' && c != ' ')
            return std::nullopt;
    }
    // Exactly sixteen digits are needed, so "00:11" gives no value.
    if (digits.size() != 16)
        return std::nullopt;
    VersionBytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

Bytes MakeFillerCode(size_t length, DWORD seed)
{
    Bytes code(length);
    // The seed sets a 32-bit xorshift state, so the same seed and length always give the same
    // bytes; length 0 gives an empty vector.
    DWORD state = seed * 2654435761u + 0x9E3779B9u;
    for (BYTE& b : code) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each step keeps bits 8 to 15 of the new state.
        b = static_cast<BYTE>(state >> 8);
    }
    return code;
}

}  // namespace imagebuilder

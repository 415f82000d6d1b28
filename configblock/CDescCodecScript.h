// The codec-script items of chip code 17, in the ten-bit form: a script of s bytes from byte 2
// and a trailing u16 BE value in the last two bytes; the length is s + 4, at most 1023.
#pragma once
#include <vector>

#include "configblock/CDescriptor.h"

constexpr size_t kCodecScriptMaxLength = 1019;
constexpr WORD kCodecScriptDefaultTrailer = 100;

class CDescCodecScript : public CDescriptor {
public:
    // FALSE unless the length is at least 2, fits avail and the type is the class's. An item
    // of 2 or 3 bytes has no script and no trailer, and is written back as it was read.
    BOOL Parse(const BYTE* item, size_t avail) override;
    // FALSE when the script is longer than 1019 bytes.
    BOOL Emit(BYTE* dest, size_t room) override;
    size_t EmitLength() const override
    {
        return m_ownBytes.empty() ? m_script.size() + 4 : m_ownBytes.size();
    }

    std::vector<BYTE> m_script;
    WORD m_trailer = kCodecScriptDefaultTrailer;

protected:
    explicit CDescCodecScript(BYTE descType) : CDescriptor(descType) {}
};

#define UNIFOLD_CODEC_SCRIPT_DESC(Name, descType)                        \
    class Name : public CDescCodecScript {                               \
    public:                                                              \
        Name() : CDescCodecScript(descType) {}                           \
        const char* ClassName() const override { return #Name; }         \
    }

UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecCommonSetting, 27);
UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecStartInSetting, 28);
UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecCloseInSetting, 29);
UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecStartOutSetting, 30);
UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecCloseOutSetting, 31);
UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecCloseAllSetting, 32);
UNIFOLD_CODEC_SCRIPT_DESC(CDescI2SCodecSuspendSetting, 33);

#undef UNIFOLD_CODEC_SCRIPT_DESC

/*
 * Maps a descriptor type and chip code to a newly allocated item object. The common types are
 * tried first under any chip code. Then a chip-specific table is tried, chosen by chip code. Every
 * other pair becomes a CDescDummy, so a caller always gets an object.
 */
#include "configblock/DescFactory.h"

#include "configblock/CDescChip17.h"
#include "configblock/CDescChip21.h"
#include "configblock/CDescCodecScript.h"
#include "configblock/CDescCommon.h"
#include "configblock/CDescDummy.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/CDescString.h"

namespace {

CDescriptor* CreateCommon(BYTE descType)
{
    // The common types are checked before any chip table, so the same type code in a chip table
    // would never be reached.
    switch (descType) {
    case kDescTypeStringManu: return new CDescStringManu;
    case kDescTypeStringProd: return new CDescStringProd;
    case kDescTypeStringSN: return new CDescStringSN;
    case kDescTypeVIDPID: return new CDescVIDPID;
    case kDescTypeStringUBistName: return new CDescStringUBistName;
    case kDescTypeStringIAD: return new CDescStringIAD;
    case kDescTypeCodeInfo: return new CDescCodeInfo;
    default: return nullptr;
    }
}

// Consulted only when the chip code is kChipCode3110; the cases are raw type codes.
CDescriptor* CreateChip17(BYTE descType)
{
    switch (descType) {
    case 8: return new CDescI2S0_3110;
    case 9: return new CDescI2S0Channel;
    case 10: return new CDescI2S1_3110;
    case 11: return new CDescI2S1Channel;
    case 12: return new CDescI2SCodec0Setting;
    case 16: return new CDescI2SCodec1Setting;
    case 27: return new CDescI2SCodecCommonSetting;
    case 28: return new CDescI2SCodecStartInSetting;
    case 29: return new CDescI2SCodecCloseInSetting;
    case 30: return new CDescI2SCodecStartOutSetting;
    case 31: return new CDescI2SCodecCloseOutSetting;
    case 32: return new CDescI2SCodecCloseAllSetting;
    case 33: return new CDescI2SCodecSuspendSetting;
    case 47: return new CDescEndPointType;
    case 48: return new CDescI2SEPAVolumeSetting;
    case 49: return new CDescI2SEPBVolumeSetting;
    case 50: return new CDescI2SEPCVolumeSetting;
    case 51: return new CDescI2SEPDVolumeSetting;
    case 52: return new CDescI2SEPGVolumeSetting;
    case 53: return new CDescI2SEPHVolumeSetting;
    case 54: return new CDescI2SEPIVolumeSetting;
    case 55: return new CDescI2SEPJVolumeSetting;
    case 56: return new CDescI2SCodec0InMuteSetting;
    case 57: return new CDescI2SCodec0OutMuteSetting;
    case 58: return new CDescI2SCodec1MuteSetting;
    default: return nullptr;
    }
}

// Consulted only for kChipCode3130 and kChipCode3140; kDescTypeSmallCachecode yields the cache
// item that DescBlock places specially.
CDescriptor* CreateChip21(BYTE descType)
{
    switch (descType) {
    case 14: return new CDescSLB;
    case kDescTypeSmallCachecode: return new CDescSmallCachecode;
    case 64: return new CDescUACTop;
    case 65: return new CDescEPAInfo;
    case 66: return new CDescEPBInfo;
    case 67: return new CDescEPCInfo;
    case 68: return new CDescEPGInfo;
    case 69: return new CDescEPHInfo;
    case 70: return new CDescEPIInfo;
    case 71: return new CDescInterCodecInfo;
    case 72: return new CDescInterSPDIFInfo;
    case 73: return new CDescInterUartInfo;
    case 74: return new CDescGPIODrivingInfo;
    default: return nullptr;
    }
}

}  // namespace

CDescriptor* CreateDescriptor(BYTE descType, BYTE chipCode)
{
    CDescriptor* item = CreateCommon(descType);
    if (!item && chipCode == kChipCode3110)
        item = CreateChip17(descType);
    if (!item && (chipCode == kChipCode3130 || chipCode == kChipCode3140))
        item = CreateChip21(descType);
    // The dummy keeps descType, so an unknown item still reports its type and can be written back.
    return item ? item : new CDescDummy(descType);
}

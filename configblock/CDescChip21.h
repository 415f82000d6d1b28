// The fixed-length items of chip codes 21 and 24: the SLB record (little-endian) and the
// audio-class and interface records (big-endian). Their small cache-code item is in
// CDescSmallCachecode.h.
#pragma once
#include "configblock/CDescFixed.h"

#define UNIFOLD_EP_INFO_LONG ">BHB4HHB"
#define UNIFOLD_EP_INFO_SHORT ">BHB4HH"

UNIFOLD_FIXED_DESC(CDescSLB, 14, "<BBIHBBBH");
UNIFOLD_FIXED_DESC(CDescUACTop, 64, ">H8s3H");
UNIFOLD_FIXED_DESC(CDescEPAInfo, 65, UNIFOLD_EP_INFO_LONG);
UNIFOLD_FIXED_DESC(CDescEPBInfo, 66, UNIFOLD_EP_INFO_LONG);
UNIFOLD_FIXED_DESC(CDescEPCInfo, 67, UNIFOLD_EP_INFO_LONG);
UNIFOLD_FIXED_DESC(CDescEPGInfo, 68, UNIFOLD_EP_INFO_SHORT);
UNIFOLD_FIXED_DESC(CDescEPHInfo, 69, UNIFOLD_EP_INFO_SHORT);
UNIFOLD_FIXED_DESC(CDescEPIInfo, 70, UNIFOLD_EP_INFO_SHORT);
UNIFOLD_FIXED_DESC(CDescInterCodecInfo, 71, "12s");
UNIFOLD_FIXED_DESC(CDescInterSPDIFInfo, 72, "6s");
UNIFOLD_FIXED_DESC(CDescInterUartInfo, 73, ">4sI");
UNIFOLD_FIXED_DESC(CDescGPIODrivingInfo, 74, "10s");

#undef UNIFOLD_EP_INFO_LONG
#undef UNIFOLD_EP_INFO_SHORT

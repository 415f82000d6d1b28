// The flow layer between the SPI flash steps and the ROM open.
#pragma once
#include "flow/MpFlow2.h"

class CMpFlow3 : public CMpFlow2 {};

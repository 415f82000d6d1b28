// OTP memory-info leaf and the OTP write-engine layers.
#pragma once
#include "configblock/EepromConfigInfo.h"

class CMpFlow_OTP : public CEepromConfigInfo {};
class COTPConfigInfo : public CMpFlow_OTP {};
class COTPInfo : public COTPConfigInfo {};
class COTPInfo_USB : public COTPInfo {};

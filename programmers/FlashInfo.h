// SPI and NOR flash memory-info leaves and the flash layers they share.
#pragma once
#include "configblock/EepromConfigInfo.h"

class CMpFlow_Flash : public CEepromConfigInfo {};
class CFlashConfigInfo : public CMpFlow_Flash {};
class CFlashInfo : public CFlashConfigInfo {};

class CSPIFlashInfo_USB : public CFlashInfo {};
class CNORFlashInfo_USB : public CFlashInfo {};

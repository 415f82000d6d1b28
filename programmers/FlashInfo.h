// SPI flash memory-info leaf and the flash layers it shares with the NOR leaf.
#pragma once
#include "configblock/EepromConfigInfo.h"

class CMpFlow_Flash : public CEepromConfigInfo {};
class CFlashConfigInfo : public CMpFlow_Flash {};
class CFlashInfo : public CFlashConfigInfo {};

class CSPIFlashInfo_USB : public CFlashInfo {};

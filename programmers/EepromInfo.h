// I2C EEPROM memory-info leaves (8-bit and 16-bit addresses).
#pragma once
#include "configblock/EepromConfigInfo.h"

class CEepromInfo : public CEepromConfigInfo {};
class CEepromInfo16_USB : public CEepromInfo {};
class CEepromInfo8_USB : public CEepromInfo {};

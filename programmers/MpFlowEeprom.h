// The EEPROM update-sequence layer, first below CDevFlow in every memory-info leaf.
#pragma once
#include "flow/DevFlow.h"

class CMpFlow_Eeprom : public CDevFlow {};

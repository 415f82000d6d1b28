// NOR flash memory-info leaf.
#pragma once
#include "programmers/FlashInfo.h"

class CNORFlashInfo_USB : public CFlashInfo {};

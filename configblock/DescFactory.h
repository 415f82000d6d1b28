// Makes the item class for a DescType under a chip code.
#pragma once
#include "configblock/CDescriptor.h"

// A new item, owned by the caller: the string, VIDPID and CodeInfo classes under any chip code;
// the chip-17 classes under chip code 17; the chip-21/24 classes under 21 and 24; a CDescDummy
// for every other pair. The header items are recognised by their place in the block, not here.
CDescriptor* CreateDescriptor(BYTE descType, BYTE chipCode);

// The simulated machine this process runs on, for the platform's stand-ins. The machine is the one
// of sim::MachineFolder(), opened (and created with the default when missing) on first use; when
// the folder changes (a test points UNIFOLD_MACHINE elsewhere) the next call opens the new one.
// Machines opened before stay open, so references handed out stay good.
#pragma once
#include "sim/machine.h"

sim::Machine& Platform_Machine();
// The Windows profile of the machine; read again whenever machine.json has changed.
sim::WindowsConfig Platform_Windows();

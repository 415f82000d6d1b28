// Where the simulated machine lives: the folder named by UNIFOLD_MACHINE, else "machine" beside
// the program.
#pragma once
#include <string>

namespace sim {

// The host folder of the machine (not created here).
std::string MachineFolder();
// The host folder of the machine's C: drive, created on first use.
std::string DriveCFolder();
// The host folder of the program (the folder of /proc/self/exe, or the one a test set).
std::string ProgramFolder();
// Tests move the program: the host path of the program file.
void SetProgramPath(const std::string& hostPath);
std::string ProgramPath();

}  // namespace sim

// The program's entry on the host: it turns the argument vector into the Windows command line,
// hands it to the platform and runs the application object.
#pragma once
#include <string>
#include <vector>

struct ProgramCommandLine {
    std::wstring commandLine;  // the program's path in quotes, then the arguments
    std::wstring arguments;    // the arguments alone, as the application object gets them
};

// The arguments (without the program itself), quoted where Windows would need it. An argument
// that starts with "/" is a host path, existing or not, and becomes its Z: form so that a host
// path may be typed; "/forcerestart" in any letter case stays a switch.
ProgramCommandLine BuildProgramCommandLine(const std::vector<std::string>& arguments);

// One argument as it stands in a Windows command line.
std::wstring QuoteCommandLineArgument(const std::wstring& argument);

// Sets the command line, runs the application object; the process exit code.
int RunProgram(int argc, char** argv);

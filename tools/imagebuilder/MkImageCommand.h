// The command line of unifold-mkimage, as a function the program and the tests call.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace imagebuilder {

// Runs the program on its arguments (the program name left out). Exit codes: 0 done, 1 a file
// could not be read or written or the image does not hold together, 2 bad usage.
int RunMkImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace imagebuilder

// unifold-mkimage: makes firmware images (.kfw) for the chips and memories the tool updates.
#include <iostream>

#include "tools/imagebuilder/MkImageCommand.h"

int main(int argc, char** argv)
{
    return imagebuilder::RunMkImage(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr);
}

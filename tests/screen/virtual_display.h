// A virtual X display of the test's own (Xvfb on a display number it picks itself), so the real
// windows are shown, read back and kept as pictures without a desktop; and the pictures:
// - VirtualDisplay: starts Xvfb and points DISPLAY at it while it lives; Ready() is false, with
//   the reason, when no Xvfb can be started.
// - Picture: RGB pixels read back from a shown window, compared and saved as PNG (through
//   ImageMagick's convert when it is there, else as PPM).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace screentest {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Why() const { return why_; }

private:
    pid_t server_ = -1;
    bool ready_ = false;
    std::string why_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3

    bool operator==(const Picture& o) const {
        return width == o.width && height == o.height && rgb == o.rgb;
    }
    // Pixels that are not the colour of the top-left one (the background of a text).
    int Inked() const;
    // Writes path + ".png" (or ".ppm" without convert); the file written.
    std::string Save(const std::string& path) const;
};

// The one display of the test program: FLTK keeps its connection to the first server it opened
// for the life of the process, so every window test of the program shows on the same server.
// Started on first use, stopped when the program ends.
VirtualDisplay& SharedDisplay();

// Runs a program with its arguments and waits for it; its exit code, -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace screentest

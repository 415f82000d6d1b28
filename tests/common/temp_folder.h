// Small fixtures for tests that touch files:
// - TempFolder: a fresh host folder, removed with everything in it when the object goes away.
// - ScopedMachine: points UNIFOLD_MACHINE at a fresh machine folder while it lives, so C:, the
//   machine's shares and its state stay inside the test.
// - ScopedCurrentFolder: sets the platform's current folder and restores the old one.
#pragma once
#include <string>

namespace testutil {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }  // host path without a final slash
    std::wstring WinPath() const;                        // the same as Z:\...
    std::wstring WinPath(const std::wstring& name) const;  // WinPath() + "\" + name

    // Writes bytes to a file below the folder (making its folders); returns its host path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // The bytes of a file below the folder; empty when it cannot be read.
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};

class ScopedMachine {
public:
    ScopedMachine();
    ~ScopedMachine();
    const std::string& Path() const { return path_; }  // the machine folder (not created)

private:
    TempFolder folder_;
    std::string path_;
    bool hadOld_ = false;
    std::string old_;
};

class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::wstring& windowsPath);
    ~ScopedCurrentFolder();

private:
    std::wstring old_;
};

}  // namespace testutil

/*
 * Implements the file fixtures. TempFolder makes a uniquely named folder under TMPDIR (or /tmp
 * when TMPDIR is unset or empty) and removes it with its content. ScopedMachine owns such a folder
 * and points UNIFOLD_MACHINE at a "machine" path inside it for its lifetime.
 */
#include "common/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/kernel/file.h"
#include "platform/kernel/path.h"

namespace fs = std::filesystem;

namespace testutil {

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/unifold-test-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a temporary folder");
    // canonical resolves symbolic links in the base, so Path() holds the folder's real location.
    path_ = fs::canonical(pattern).string();
}

TempFolder::~TempFolder() {
    // Give write permission back first, so a read-only folder cannot keep its content.
    std::error_code ec;
    // The error_code overloads stop the walk at the first error instead of throwing, which a
    // destructor must not do.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped, so permissions outside the temporary folder are never
        // changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

std::wstring TempFolder::WinPath() const { return Path_FromHost(path_); }

std::wstring TempFolder::WinPath(const std::wstring& name) const {
    return WinPath() + L"\\" + name;
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
    fs::path file = fs::path(path_) / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

std::string TempFolder::Read(const std::string& name) const {
    std::ifstream in(fs::path(path_) / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// folder_ is declared before path_, so it already exists when path_ is built from it; the machine
// folder itself is not created.
ScopedMachine::ScopedMachine() : path_(folder_.Path() + "/machine") {
    // An existing value, even an empty one, is restored later rather than unset.
    if (const char* old = std::getenv("UNIFOLD_MACHINE")) {
        hadOld_ = true;
        old_ = old;
    }
    setenv("UNIFOLD_MACHINE", path_.c_str(), 1);
}

ScopedMachine::~ScopedMachine() {
    if (hadOld_) {
        setenv("UNIFOLD_MACHINE", old_.c_str(), 1);
    } else {
        unsetenv("UNIFOLD_MACHINE");
    }
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::wstring& windowsPath)
    : old_(Path_GetCurrent()) {
    // On failure the constructor throws, so the destructor never runs and the current folder stays
    // as it was.
    if (!SetCurrentDirectoryW(windowsPath.c_str())) {
        throw std::runtime_error("cannot enter the folder");
    }
}

ScopedCurrentFolder::~ScopedCurrentFolder() { Path_SetCurrent(old_); }

}  // namespace testutil

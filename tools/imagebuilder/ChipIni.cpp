/*
 * Parses a chip-type ini text line by line, remembering the current section and keeping only the
 * six section and key pairs that ChipIniInfo holds; all other lines are skipped. ReadChipIniFile
 * loads a whole file and hands its text to ParseChipIni, failing only when the file cannot be
 * opened.
 */
#include "tools/imagebuilder/ChipIni.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace imagebuilder {
namespace {

std::string Trim(const std::string& text)
{
    // Strips blanks, tabs and the carriage returns of CRLF files from both ends, so "  ab \r"
    // gives "ab"; a line of only such characters gives an empty string.
    size_t begin = text.find_first_not_of(" \t\r");
    size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

DWORD Number(const std::string& text)
{
    // Base 0 reads "0x" as hexadecimal and a leading 0 as octal; text that is not a number gives
    // 0.
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

ChipIniInfo ParseChipIni(const std::string& text)
{
    ChipIniInfo info;
    std::istringstream lines(text);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        // A header needs at least "[]"; keys that come before any header have an empty section and
        // match nothing.
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // Lines without '=' are skipped; the key ends at the first '=', so a value may itself
        // contain '='.
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = Lower(Trim(line.substr(0, equals)));
        std::string value = Trim(line.substr(equals + 1));
        // A key that appears again overwrites the earlier value.
        if (section == "tarnwell config" && key == "ic name")
            info.icName = value;
        else if (section == "tarnwell config" && key == "def bin")
            info.defBin = value;
        else if (section == "camera_register_00" && key == "chipinfo")
            info.chipCode = static_cast<BYTE>(Number(value));
        else if (section == "vendor info m1" && key == "configaddress")
            info.configAddress = Number(value);
        else if (section == "vendor info m1" && key == "configsize")
            info.configSize = Number(value);
        else if (section == "vendor info m1" && key == "tagaddress")
            info.tagAddress = Number(value);
    }
    return info;
}

bool ReadChipIniFile(const std::string& path, ChipIniInfo& info, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the chip ini " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    info = ParseChipIni(text.str());
    return true;
}

}  // namespace imagebuilder

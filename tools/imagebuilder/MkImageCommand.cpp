/*
 * Command-line front end. RunMkImage sends empty arguments and help to the usage text,
 * "--builtin-set" to MakeBuiltinSet, and everything else to MakeOneImage. MakeOneImage turns the
 * options into a name-to-value map, then into an ImageRecipe, builds the image, writes it and
 * prints a one-line summary. Bad options throw UsageError, which only RunMkImage catches, printing
 * the message with the usage text and returning 2. Failures to read, build or write return 1 with
 * the message, and success returns 0.
 */
#include "tools/imagebuilder/MkImageCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "tools/imagebuilder/BuiltinImages.h"
#include "tools/imagebuilder/ChipIni.h"
#include "tools/imagebuilder/ImageBuilder.h"

namespace fs = std::filesystem;

namespace imagebuilder {
namespace {

constexpr char kUsage[] =
    "usage: unifold-mkimage [OPTIONS] -o FILE\n"
    "       unifold-mkimage --builtin-set CHIP_INI_FOLDER OUT_FOLDER\n"
    "Makes a firmware image (.kfw). Numbers are decimal or 0x hexadecimal; ids are hexadecimal.\n"
    "  -o, --output FILE        the image file to write\n"
    "  --chip-ini FILE          chip code, ConfigAddress and TagAddress from a chip-type ini\n"
    "  --chip-code N            the block's chip code (overrides the chip ini)\n"
    "  --memory KIND            spi (default), eeprom8, eeprom16 or otp\n"
    "  --config-address N       spi: where the block stands (default 0xF000)\n"
    "  --tag-address N          spi: where the tag bytes 55 AA stand (default 0xEFFE)\n"
    "  --size N                 image size (default: 64 KiB spi, 256 eeprom8, 2 KiB eeprom16,\n"
    "                           16 KiB otp)\n"
    "  --variant N              the header's variant bits (default 0, otp 2)\n"
    "  --app-version N          HWAPVersion's application version (default 0x1060)\n"
    "  --eep-info N             EEPInfo value (default 0)\n"
    "  --force-update N         add ForceUpdateInfo with this value\n"
    "  --bank-copy N            add BankCopyInfo with this value (chip codes 25 and 26)\n"
    "  --version V              the eight firmware version bytes, 16 hex digits, e.g.\n"
    "                           1.234.5678-9ABC.DEF0\n"
    "  --vid ID --pid ID --rev ID   the USB ids (default 7A4B 0001 0100)\n"
    "  --manufacturer T --product T --serial T --iad T   string items (none when not given)\n"
    "  --code FILE | --code-size N    code: spi at offset 0 (default 8 KiB of stand-in code),\n"
    "                           other kinds a code blob after the items (default none)\n"
    "  --cache FILE | --cache-size N  data of the small cache-code item (default: 1 KiB of\n"
    "                           stand-in code for otp, none otherwise)\n";

// Default code and cache sizes: 8 KiB of filler code for SPI and 1 KiB of filler cache data for
// OTP.
constexpr size_t kDefaultSpiCode = 0x2000;
constexpr size_t kDefaultOtpCache = 0x400;

struct UsageError {
    std::string message;
};

std::optional<DWORD> Number(const std::string& text, DWORD max)
{
    // Rejects a leading '-' before strtoull can turn a negative number into a huge unsigned value.
    if (text.empty() || text[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Trailing characters or a value above max reject the text: "--chip-code 32" fails against 31,
    // and an overflowing number parses as the largest value and fails too. Base 0 reads "0x10" as
    // 16 and "010" as 8.
    if (*end != '\0' || value > max)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

std::optional<WORD> HexId(std::string text)
{
    // The prefix is stripped only when digits follow, so "0x" alone keeps its 'x' and is rejected.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    // One to four hexadecimal digits: "7a4b" gives 0x7A4B, while "12345" is rejected.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<WORD>(std::strtoul(text.c_str(), nullptr, 16));
}

bool ReadBytes(const std::string& path, Bytes& bytes, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    // Reads the whole file; an empty file gives empty bytes without an error.
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool WriteBytes(const std::string& path, const Bytes& bytes, std::string& error)
{
    std::error_code ignored;
    fs::path parent = fs::path(path).parent_path();
    // Errors from creating the parent folders are ignored; a folder that is still missing makes
    // the open fail, and that is reported below.
    if (!parent.empty())
        fs::create_directories(parent, ignored);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The stream state also reflects a failed open, since writing to an unopened stream fails.
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The options by name, each with its value; the last of a repeated option counts.
std::map<std::string, std::string> Options(const std::vector<std::string>& args)
{
    static const char* const known[] = {
        "--output", "--chip-ini", "--chip-code", "--memory", "--config-address",
        "--tag-address", "--size", "--variant", "--app-version", "--eep-info",
        "--force-update", "--bank-copy", "--version", "--vid", "--pid", "--rev",
        "--manufacturer", "--product", "--serial", "--iad", "--code", "--code-size",
        "--cache", "--cache-size"};
    std::map<std::string, std::string> options;
    for (size_t i = 0; i < args.size(); ++i) {
        // Every option takes the next argument as its value, and "-o" is the only short form. A
        // bare argument is reported as an unknown option.
        std::string name = args[i] == "-o" ? "--output" : args[i];
        if (std::find(std::begin(known), std::end(known), name) == std::end(known))
            throw UsageError{"unknown option " + args[i]};
        if (i + 1 >= args.size())
            throw UsageError{args[i] + " needs a value"};
        options[name] = args[++i];
    }
    return options;
}

// An absent option gives the fallback; a present one must parse within max, which keeps the value
// inside T for each use here.
template <class T>
T NumberOption(const std::map<std::string, std::string>& options, const std::string& name,
               DWORD max, T fallback)
{
    auto found = options.find(name);
    if (found == options.end())
        return fallback;
    auto value = Number(found->second, max);
    if (!value)
        throw UsageError{name + " takes a number up to " + std::to_string(max) + ", not " +
                         found->second};
    return static_cast<T>(*value);
}

WORD IdOption(const std::map<std::string, std::string>& options, const std::string& name,
              WORD fallback)
{
    auto found = options.find(name);
    if (found == options.end())
        return fallback;
    auto value = HexId(found->second);
    if (!value)
        throw UsageError{name + " takes four hexadecimal digits, not " + found->second};
    return *value;
}

std::string Text(const std::map<std::string, std::string>& options, const std::string& name)
{
    auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
}

// Code or cache data from a file, a size of stand-in code, or the default size.
bool Content(const std::map<std::string, std::string>& options, const std::string& name,
             size_t defaultSize, DWORD seed, Bytes& bytes, std::string& error)
{
    // A file and a size for the same content cannot both be given.
    if (options.count(name) && options.count(name + "-size"))
        throw UsageError{name + " and " + name + "-size exclude each other"};
    if (options.count(name))
        return ReadBytes(options.at(name), bytes, error);
    // Without either option the default size is used, which may be 0 and gives no bytes.
    size_t size = NumberOption<size_t>(options, name + "-size", 0xFFFFFF, defaultSize);
    bytes = MakeFillerCode(size, seed);
    return true;
}

// The wanted from the options; false (with error) when a file cannot be read.
bool MakeRecipe(const std::map<std::string, std::string>& options, ImageRecipe& wanted,
              std::string& error)
{
    // The chip ini is read first so that explicit options below can override its values.
    if (options.count("--chip-ini")) {
        ChipIniInfo chip;
        if (!ReadChipIniFile(options.at("--chip-ini"), chip, error))
            return false;
        wanted.chipCode = chip.chipCode.value_or(wanted.chipCode);
        // Both addresses are taken as they are, so an ini without those keys sets them to 0.
        wanted.configAddress = chip.configAddress;
        wanted.tagAddress = chip.tagAddress;
    }
    if (options.count("--memory")) {
        auto kind = MemoryKindByName(options.at("--memory"));
        if (!kind)
            throw UsageError{"--memory takes spi, eeprom8, eeprom16 or otp"};
        wanted.memory = *kind;
    }
    // An option is limited to 31, but a chip code from the ini is not checked here; MakeHeader
    // rejects values above 31.
    wanted.chipCode = NumberOption<BYTE>(options, "--chip-code", 31, wanted.chipCode);
    wanted.configAddress =
        NumberOption<DWORD>(options, "--config-address", 0xFFFFFF, wanted.configAddress);
    wanted.tagAddress = NumberOption<DWORD>(options, "--tag-address", 0xFFFFFF, wanted.tagAddress);
    wanted.size = NumberOption<DWORD>(options, "--size", 0x1000000, 0);
    // The variant is set only when given, so BuildImage's OTP default of 2 still applies
    // otherwise.
    if (options.count("--variant"))
        wanted.variant = NumberOption<BYTE>(options, "--variant", 7, 0);
    wanted.appVersion = NumberOption<WORD>(options, "--app-version", 0xFFFF, wanted.appVersion);
    wanted.eepInfo = NumberOption<BYTE>(options, "--eep-info", 0xFF, 0);
    if (options.count("--force-update"))
        wanted.forceUpdate = NumberOption<BYTE>(options, "--force-update", 0xFF, 0);
    if (options.count("--bank-copy"))
        wanted.bankCopy = NumberOption<BYTE>(options, "--bank-copy", 0xFF, 0);
    if (options.count("--version")) {
        wanted.version = ParseVersionBytes(options.at("--version"));
        if (!wanted.version)
            throw UsageError{"--version takes 16 hexadecimal digits, not " +
                             options.at("--version")};
    }
    wanted.vid = IdOption(options, "--vid", wanted.vid);
    wanted.pid = IdOption(options, "--pid", wanted.pid);
    wanted.rev = IdOption(options, "--rev", wanted.rev);
    wanted.manufacturer = Text(options, "--manufacturer");
    wanted.product = Text(options, "--product");
    wanted.serial = Text(options, "--serial");
    wanted.iad = Text(options, "--iad");

    bool spi = wanted.memory == MemoryKind::Spi;
    // The default SPI code stops at the block: a configuration address of 0x1000 gives 4 KiB of
    // code instead of 8 KiB.
    size_t defaultCode = spi ? std::min<size_t>(kDefaultSpiCode, wanted.configAddress) : 0;
    size_t defaultCache = wanted.memory == MemoryKind::Otp ? kDefaultOtpCache : 0;
    // The cache seed is the chip code plus 0x100, so the filler code and cache bytes differ; the
    // second call runs only when the first succeeds.
    return Content(options, "--code", defaultCode, wanted.chipCode, wanted.code, error) &&
           Content(options, "--cache", defaultCache, wanted.chipCode + 0x100u, wanted.cache, error);
}

// Gives back the name that MemoryKindByName accepts for each kind.
const char* KindName(MemoryKind kind)
{
    switch (kind) {
    case MemoryKind::Eeprom8: return "eeprom8";
    case MemoryKind::Eeprom16: return "eeprom16";
    case MemoryKind::Otp: return "otp";
    case MemoryKind::Spi: break;
    }
    return "spi";
}

int MakeOneImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::map<std::string, std::string> options = Options(args);
    // The output file is checked before any input file is read.
    if (!options.count("--output"))
        throw UsageError{"no output file (-o FILE)"};
    ImageRecipe wanted;
    std::string error;
    Bytes image;
    ImageLayout layout;
    // Stops at the first failure, so error holds the message of the step that failed.
    if (!MakeRecipe(options, wanted, error) || !BuildImage(wanted, image, error, &layout) ||
        !WriteBytes(options.at("--output"), image, error)) {
        err << "unifold-mkimage: " << error << "\n";
        return 1;
    }
    char summary[256];
    // The block size shown is blockTotal, which includes any code blob; snprintf cuts the line at
    // 255 characters.
    std::snprintf(summary, sizeof summary,
                  "%s: %s image of %zu bytes, chip code %u, block of %u bytes at 0x%X, "
                  "VID %04X PID %04X\n",
                  options.at("--output").c_str(), KindName(wanted.memory), image.size(),
                  unsigned(wanted.chipCode), unsigned(layout.blockTotal),
                  unsigned(layout.blockOffset), unsigned(wanted.vid), unsigned(wanted.pid));
    out << summary;
    return 0;
}

}  // namespace

int RunMkImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    try {
        // Help is recognized only as the first argument; no arguments print the usage to err and
        // return 2, while help prints it to out and returns 0.
        if (args.empty() || args[0] == "--help" || args[0] == "-h") {
            (args.empty() ? err : out) << kUsage;
            return args.empty() ? 2 : 0;
        }
        if (args[0] == "--builtin-set") {
            // The folder form takes exactly two more arguments and no options.
            if (args.size() != 3)
                throw UsageError{"--builtin-set takes CHIP_INI_FOLDER OUT_FOLDER"};
            std::string error;
            if (!MakeBuiltinSet(args[1], args[2], error)) {
                err << "unifold-mkimage: " << error << "\n";
                return 1;
            }
            return 0;
        }
        return MakeOneImage(args, out, err);
    } catch (const UsageError& usage) {
        err << "unifold-mkimage: " << usage.message << "\n" << kUsage;
        return 2;
    }
}

}  // namespace imagebuilder

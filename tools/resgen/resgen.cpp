// Compiles resources/ into a C++ source: resources.txt lists "TYPE ID FILE" lines (FILE relative to
// the folder), strings.txt lists "ID<TAB>TEXT" lines of UTF-8 text with \n \r \t \\ escapes.
// Lines starting with '#' and empty lines are skipped in both.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

// UTF-8 to code points, emitted as \x escapes of a wide literal.
std::string WideLiteral(const std::string& utf8) {
    std::string out = "L\"";
    for (size_t i = 0; i < utf8.size();) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        int extra = 0;
        if (c >= 0xF0) { cp = c & 0x07; extra = 3; }
        else if (c >= 0xE0) { cp = c & 0x0F; extra = 2; }
        else if (c >= 0xC0) { cp = c & 0x1F; extra = 1; }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (cp == '\\' && i < utf8.size()) {
            char e = utf8[i++];
            cp = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : static_cast<unsigned char>(e);
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\x%X\" L\"", cp);
        out += buf;
    }
    return out + "\"";
}

// Appends one array per "TYPE ID FILE" line of the manifest (FILE relative to folder) to out and
// its table entry to entries; false after a message on a line that does not resolve.
bool AddResources(const std::string& manifest, const std::string& folder, bool required,
                  std::ostringstream& out, std::vector<std::string>& entries) {
    bool ok = false;
    const std::string text = ReadAll(manifest, ok);
    if (!ok && required) {
        std::cerr << "resgen: cannot read " << manifest << "\n";
        return false;
    }
    for (const std::string& line : Lines(text)) {
        std::istringstream fields(line);
        std::string type, id, file;
        fields >> type >> id >> file;
        bool found = false;
        const std::string bytes = ReadAll(folder + "/" + file, found);
        if (!found || type.empty() || id.empty()) {
            std::cerr << "resgen: bad resource line: " << line << "\n";
            return false;
        }
        const size_t n = entries.size();
        out << "static const unsigned char r" << n << "[] = {";
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
        }
        if (bytes.empty()) out << "0";
        out << "};\n";
        entries.push_back("{L\"" + type + "\", " + id + ", r" + std::to_string(n) + ", " +
                          std::to_string(bytes.size()) + "}");
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// resgen RESOURCE_FOLDER OUTPUT.cpp [MANIFEST...]: further manifests list files made at build
// time, each relative to its manifest's folder.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: resgen RESOURCE_FOLDER OUTPUT.cpp [MANIFEST...]\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::ostringstream out;
    out << "// Generated from resources/ by resgen. Do not edit.\n"
           "#include \"platform/kernel/resource.h\"\n\n";

    std::vector<std::string> entries;
    // A missing resources.txt has always counted as an empty list.
    if (!AddResources(folder + "/resources.txt", folder, false, out, entries)) return 1;
    for (int i = 3; i < argc; ++i) {
        if (!AddResources(argv[i], FolderOf(argv[i]), true, out, entries)) return 1;
    }
    out << "\nextern const ResourceEntry g_ResourceTable[] = {\n";
    for (const auto& e : entries) out << "    " << e << ",\n";
    out << "    {nullptr, 0, nullptr, 0}};\n";
    out << "extern const size_t g_ResourceCount = " << entries.size() << ";\n\n";

    bool ok = false;
    out << "extern const StringEntry g_StringTable[] = {\n";
    size_t strings = 0;
    for (const std::string& line : Lines(ReadAll(folder + "/strings.txt", ok))) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            std::cerr << "resgen: bad string line: " << line << "\n";
            return 1;
        }
        out << "    {" << line.substr(0, tab) << ", " << WideLiteral(line.substr(tab + 1)) << "},\n";
        ++strings;
    }
    out << "    {0, nullptr}};\n";
    out << "extern const size_t g_StringCount = " << strings << ";\n";

    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}

/*
 * Parses INI text, from a file (ReadFile) or a string (ParseText), into parallel vectors.
 * m_sectionNames and m_sections share indexes, and inside a section keys and values share indexes.
 * A lookup goes from section name to index to key index, applies FoldCase to both sides, and takes
 * the first match; when either part is missing it returns the caller's default. The integer
 * getters pass their default through text and back, so one path serves both kinds. Key lines
 * before any header land in a section named by the empty string, created on first use.
 */
#include "support/IniFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "support/FileUtil.h"
#include "support/Settings.h"

namespace {

// Room for any int written with "%d".
constexpr size_t kIntTextSize = 2048;

std::string IntToText(int value) {
    char buffer[kIntTextSize];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

// strtol with automatic base, narrowed to 32 bits: values outside the range saturate.
int TextToInt(const std::string& text) {
    // Base 0 reads "0x10" as 16 and "010" as 8, stops at the first bad character ("12ab" gives
    // 12), and gives 0 for text with no number. Where long is 32 bits, strtol already saturates
    // and these checks never fire.
    long value = std::strtol(text.c_str(), nullptr, 0);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Tab (0x09) and a UTF-8 byte-order mark (0xEF) both fail this test, so a line starting with
// either stops the parse.
bool IsPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

// Hands each line of a file to onLine (line feeds end lines, the last line needs none); stops
// early when onLine returns false. A file that cannot be opened has no lines.
template <typename OnLine>
void ForEachFileLine(const CString& path, OnLine onLine) {
    // Shared for writing, so a file another handle has open can still be read. OPEN_EXISTING means
    // a missing file yields no lines.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string line;
    char chunk[4096];
    DWORD got = 0;
    bool more = true;
    // Reading stops on a read error or at end of file. A line split across chunks is joined
    // because line carries over between chunks.
    while (more && ::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got && more; ++i) {
            if (chunk[i] != '\n') {
                line += chunk[i];
                continue;
            }
            more = onLine(line);
            line.clear();
        }
    }
    // The return value is not needed here; this is the final line.
    if (more && !line.empty()) onLine(line);
    CloseHandle(file);
}

}  // namespace

// By default a repeated key overwrites the earlier value, and names compare without regard to A to
// Z case.
CIniFile::CIniFile(CString path)
    : m_allowDuplicateKeys(false), m_caseFolding(true), m_path(std::move(path)) {}

CIniFile::~CIniFile() = default;

void CIniFile::SetPath(CString path) { m_path = std::move(path); }

// Content already held is kept and added to, so the result is true whenever any section exists
// afterwards, including one from an earlier parse. Lines before a failing line stay parsed.
bool CIniFile::ReadFile() {
    std::string currentSection;
    bool failed = false;
    ForEachFileLine(m_path, [&](const std::string& line) {
        failed = !ParseLine(line, currentSection);
        return !failed;
    });
    return !failed && !m_sections.empty();
}

// Splits on LF and skips empty segments. For "a\nb" it parses "a", then "b", and stops when start
// reaches 4. Each line is converted to ANSI on its own, and the CR of a CR LF is removed in
// ParseLine.
bool CIniFile::ParseText(CString text) {
    const std::wstring& wide = text.Str();
    std::string currentSection;
    size_t start = 0;
    while (start <= wide.size()) {
        size_t end = wide.find(L'\n', start);
        if (end == std::wstring::npos) end = wide.size();
        if (end > start) {
            std::string line = CStringToAnsi(CString(wide.substr(start, end - start)));
            if (!ParseLine(line, currentSection)) return false;
        }
        start = end + 1;
    }
    return !m_sections.empty();
}

// One line of INI text. The first of ; # [ = decides what the line is. Returns false when the
// line's first byte is not printable ASCII: the parse stops there.
bool CIniFile::ParseLine(std::string line, std::string& currentSection) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return true;

    unsigned char first = static_cast<unsigned char>(line[0]);
    if (!IsPrintableAscii(first)) {
        // Prints the byte as signed, so 0xEF shows as "Failing on char -17".
        std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(first)));
        std::fflush(stdout);
        return false;
    }

    // Nothing is trimmed: "Bus Type = USB" gives the key "Bus Type " and the value " USB". The
    // first marker wins, so "k=v;x" keeps "v;x" as the value and "a;b=c" is a comment. A line with
    // no marker is a key with an empty value.
    size_t mark = line.find_first_of(";#[=");
    if (mark == std::string::npos) {
        SetValue(currentSection, line, std::string(), true);
    } else if (line[mark] == '[') {
        // The last ']' closes the header, so "[a]b]" names "a]b". A header without ']' is ignored,
        // and later keys stay in the previous section.
        size_t close = line.rfind(']');
        if (close != std::string::npos && close > mark) {
            currentSection = line.substr(mark + 1, close - mark - 1);
            // A repeated header adds a second entry, but SetValue finds the first one, so the
            // repeated section's keys merge into the first and the second stays empty.
            AddSection(currentSection);
        }
    } else if (line[mark] == '=') {
        // Duplicates are off by default, so a key repeated in one section keeps its last value.
        SetValue(currentSection, line.substr(0, mark), line.substr(mark + 1), true);
    } else {
        std::string comment = line.substr(mark + 1);
        if (m_sections.empty()) {
            m_headerComments.push_back(comment);
        } else {
            AddSectionComment(currentSection, comment);
        }
    }
    return true;
}

int CIniFile::FindSection(std::string section) {
    std::string wanted = FoldCase(section);
    for (size_t i = 0; i < m_sectionNames.size(); ++i) {
        if (FoldCase(m_sectionNames[i]) == wanted) return static_cast<int>(i);
    }
    return -1;
}

int CIniFile::FindKey(int sectionIndex, std::string key) {
    // The double cast turns -1 or any other negative index into a huge value, so one comparison
    // rejects both negative and too-large indexes.
    if (m_sections.empty() || static_cast<size_t>(static_cast<unsigned>(sectionIndex)) >=
                                  m_sections.size()) {
        return -1;
    }
    const std::vector<std::string>& keys = m_sections[sectionIndex].keys;
    std::string wanted = FoldCase(key);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (FoldCase(keys[i]) == wanted) return static_cast<int>(i);
    }
    return -1;
}

// Pushes onto both vectors so their indexes stay aligned. Existing names are not checked.
int CIniFile::AddSection(std::string section) {
    m_sections.emplace_back();
    m_sectionNames.push_back(std::move(section));
    return static_cast<int>(m_sectionNames.size()) - 1;
}

// With create false, a missing section or key gives false. With duplicates allowed, the value is
// appended, and lookups still return the first one.
bool CIniFile::SetValue(std::string section, std::string key, std::string value, bool create) {
    int sectionIndex = FindSection(section);
    if (sectionIndex == -1) {
        if (!create) return false;
        sectionIndex = AddSection(section);
    }
    IniSection& target = m_sections[sectionIndex];
    int keyIndex = FindKey(sectionIndex, key);
    if (keyIndex == -1) {
        if (!create) return false;
    } else if (!m_allowDuplicateKeys) {
        target.values[keyIndex] = std::move(value);
        return true;
    }
    target.keys.push_back(std::move(key));
    target.values.push_back(std::move(value));
    return true;
}

bool CIniFile::SetValueInt(std::string section, std::string key, int value) {
    if (!g_SettingsIni) return false;
    return g_SettingsIni->SetValue(std::move(section), std::move(key), IntToText(value), true);
}

std::string CIniFile::GetValue(std::string section, std::string key, std::string defaultValue) {
    return GetValueAt(FindSection(std::move(section)), std::move(key), std::move(defaultValue));
}

// A missing key returns the default's text, so 5 comes back as "5", then 5. A present but
// non-numeric value such as "abc" gives 0, not the default.
int CIniFile::GetValueInt(int defaultValue, std::string section, std::string key) {
    return TextToInt(GetValue(std::move(section), std::move(key), IntToText(defaultValue)));
}

std::string CIniFile::GetValueAt(int sectionIndex, std::string key, std::string defaultValue) {
    int keyIndex = FindKey(sectionIndex, std::move(key));
    if (keyIndex == -1) return defaultValue;
    return m_sections[sectionIndex].values[keyIndex];
}

int CIniFile::GetValueIntAt(int sectionIndex, int defaultValue, std::string key) {
    return TextToInt(GetValueAt(sectionIndex, std::move(key), IntToText(defaultValue)));
}

// m_path and the two flags are kept.
void CIniFile::Clear() {
    m_sections.clear();
    m_sectionNames.clear();
    m_headerComments.clear();
}

bool CIniFile::AddSectionComment(std::string section, std::string comment) {
    int sectionIndex = FindSection(std::move(section));
    if (sectionIndex == -1) return false;
    m_sections[sectionIndex].comments.push_back(std::move(comment));
    return true;
}

// Only A to Z are folded, as the C locale's tolower does, whatever locale the process runs in.
std::string CIniFile::FoldCase(std::string text) {
    // With folding off, names must match exactly.
    if (!m_caseFolding) return text;
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The system's one reader of INI text: an ordered list of sections, each an ordered list of
// key/value pairs, with first-match lookups and caller-supplied defaults. Never writes a file.
#pragma once
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"

struct IniSection {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<std::string> comments;
};

class CIniFile {
public:
    explicit CIniFile(CString path = CString());
    virtual ~CIniFile();

    void SetPath(CString path);
    bool ReadFile();
    bool ParseText(CString text);

    int FindSection(std::string section);
    int FindKey(int sectionIndex, std::string key);
    int AddSection(std::string section);
    bool SetValue(std::string section, std::string key, std::string value, bool create);
    // Writes into g_SettingsIni whatever object it is called through.
    static bool SetValueInt(std::string section, std::string key, int value);
    std::string GetValue(std::string section, std::string key, std::string defaultValue);
    int GetValueInt(int defaultValue, std::string section, std::string key);
    std::string GetValueAt(int sectionIndex, std::string key, std::string defaultValue);
    int GetValueIntAt(int sectionIndex, int defaultValue, std::string key);
    void Clear();
    bool AddSectionComment(std::string section, std::string comment);
    std::string FoldCase(std::string text);

    // Read access for the chip-type ini set and tests.
    int SectionCount() const { return static_cast<int>(m_sections.size()); }
    const std::string& SectionName(int index) const { return m_sectionNames[index]; }
    const IniSection& Section(int index) const { return m_sections[index]; }
    const std::vector<std::string>& HeaderComments() const { return m_headerComments; }

protected:
    bool m_allowDuplicateKeys;
    bool m_caseFolding;
    CString m_path;
    std::vector<IniSection> m_sections;
    std::vector<std::string> m_sectionNames;
    std::vector<std::string> m_headerComments;

private:
    bool ParseLine(std::string line, std::string& currentSection);
};

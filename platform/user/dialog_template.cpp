/*
 * Turns the text of a "DIALOG" resource into a DialogTemplate. DialogTemplate_Parse splits each
 * line into words with Words and hands them to ParseLine. ParseLine fills the template field named
 * by the first word or, for a control line, appends one ParseControl result. Style words are
 * looked up in the fixed tables and applied bit by bit with ApplyStyles. Parsing fills a local
 * copy, so the caller's template changes only when every line and the final size check pass, and
 * DialogTemplate_Load then stamps the resource id onto the result.
 */
#include "platform/user/dialog_template.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"

namespace {

// A style word's effect: bits to add, then bits to remove; "hidden" is the only word with bits to
// remove, taking WS_VISIBLE out of the default.
struct Style {
    DWORD set;
    DWORD clear;
};

// Keyed by the words a control line may end with; a word missing here fails the whole template.
const std::map<std::string, Style>& ControlStyles() {
    static const std::map<std::string, Style> styles = {
        {"hidden", {0, WS_VISIBLE}},
        {"disabled", {WS_DISABLED, 0}},
        {"border", {WS_BORDER, 0}},
        {"vscroll", {WS_VSCROLL, 0}},
        {"readonly", {ES_READONLY, 0}},
        {"multiline", {ES_MULTILINE, 0}},
        {"autohscroll", {ES_AUTOHSCROLL, 0}},
        {"number", {ES_NUMBER, 0}},
        {"center", {SS_CENTER, 0}},
        {"right", {SS_RIGHT, 0}},
        {"default", {BS_DEFPUSHBUTTON, 0}},
        {"sort", {CBS_SORT, 0}},
        {"dropdownlist", {CBS_DROPDOWNLIST, 0}},
    };
    return styles;
}

const std::map<std::string, Style>& DialogStyles() {
    static const std::map<std::string, Style> styles = {
        {"sysmenu", {WS_SYSMENU, 0}},
        {"minimizebox", {WS_MINIMIZEBOX, 0}},
        {"center", {DS_CENTER, 0}},
    };
    return styles;
}

const std::map<std::string, ControlKind>& Classes() {
    static const std::map<std::string, ControlKind> classes = {
        {"static", ControlKind::static_text}, {"button", ControlKind::button},
        {"checkbox", ControlKind::check_box}, {"groupbox", ControlKind::group_box},
        {"edit", ControlKind::edit},          {"combobox", ControlKind::combo_box},
        {"progress", ControlKind::progress},  {"icon", ControlKind::icon},
    };
    return classes;
}

// Splits a line into words; a quoted text is one word, kept with a leading '"' so that an empty
// text stays a word. False for an unterminated quote.
bool Words(const std::string& line, std::vector<std::string>* words) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // Words are split only on spaces and tabs, so a quote opens a text only at the start of a
        // word; inside an unquoted word such as ab"c it is an ordinary character.
        if (line[i] == '"') {
            word = "\"";
            for (++i;; ++i) {
                if (i >= line.size()) return false;
                if (line[i] == '\\' && i + 1 < line.size()) {
                    word += line[++i];
                } else if (line[i] == '"') {
                    ++i;
                    break;
                } else {
                    word += line[i];
                }
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words->push_back(word);
    }
    return true;
}

// The leading '"' kept by Words is the only mark of a text, so "" still counts as a text while an
// unquoted 5 never does.
bool IsText(const std::string& word) { return !word.empty() && word[0] == '"'; }

std::wstring Text(const std::string& word) { return Utf8ToWide(word.substr(1)); }

// Base 0 lets std::stoi read a 0x prefix as hex and a leading 0 as octal: "0x10" gives 16, "010"
// gives 8, "-1" gives -1. "12px" stops after 2 of its 4 characters and is refused, and words that
// throw (non-numeric or out of range) are refused too.
bool Number(const std::string& word, int* value) {
    if (word.empty() || IsText(word)) return false;
    size_t used = 0;
    try {
        *value = std::stoi(word, &used, 0);
    } catch (...) {
        return false;
    }
    return used == word.size();
}

bool ApplyStyles(const std::map<std::string, Style>& known, const std::vector<std::string>& words,
                 size_t first, DWORD* style, std::string* bad) {
    for (size_t i = first; i < words.size(); ++i) {
        auto it = known.find(words[i]);
        if (it == known.end()) {
            *bad = "unknown style " + words[i];
            return false;
        }
        *style = (*style | it->second.set) & ~it->second.clear;
    }
    return true;
}

// One "control" line: class id text x y cx cy styles...
bool ParseControl(const std::vector<std::string>& w, ControlTemplate* control, std::string* bad) {
    // w[0] is the word "control", so eight words are exactly class, id, text and the four numbers,
    // with no styles.
    if (w.size() < 8) {
        *bad = "a control needs class, id, text and four numbers";
        return false;
    }
    auto kind = Classes().find(w[1]);
    if (kind == Classes().end()) {
        *bad = "unknown class " + w[1];
        return false;
    }
    control->kind = kind->second;
    if (!Number(w[2], &control->id) || !IsText(w[3]) || !Number(w[4], &control->x) ||
        !Number(w[5], &control->y) || !Number(w[6], &control->cx) ||
        !Number(w[7], &control->cy)) {
        *bad = "bad id, text or rectangle";
        return false;
    }
    control->text = Text(w[3]);
    // Each control starts from visible, plus its button style for check and group boxes, and the
    // style words then add to or take from that base.
    control->style = WS_VISIBLE;
    if (control->kind == ControlKind::check_box) control->style |= BS_AUTOCHECKBOX;
    if (control->kind == ControlKind::group_box) control->style |= BS_GROUPBOX;
    return ApplyStyles(ControlStyles(), w, 8, &control->style, bad);
}

// w is never empty here: the caller skips blank lines, and Words gives at least one word for any
// other line. Repeated keys overwrite, so a second title replaces the first; style lines add to
// the default caption and system-menu bits, and each control line appends one control.
bool ParseLine(const std::vector<std::string>& w, DialogTemplate* out, std::string* bad) {
    const std::string& key = w[0];
    int a = 0, b = 0;
    if (key == "dialog" && w.size() == 2 && Number(w[1], &a)) {
        out->id = static_cast<UINT>(a);
    } else if (key == "title" && w.size() == 2 && IsText(w[1])) {
        out->title = Text(w[1]);
    } else if (key == "font" && w.size() == 3 && Number(w[1], &a) && IsText(w[2]) && a > 0) {
        out->pointSize = a;
        out->fontFace = Text(w[2]);
    } else if (key == "size" && w.size() == 3 && Number(w[1], &a) && Number(w[2], &b)) {
        out->cx = a;
        out->cy = b;
    } else if (key == "style") {
        return ApplyStyles(DialogStyles(), w, 1, &out->style, bad);
    } else if (key == "control") {
        ControlTemplate control;
        if (!ParseControl(w, &control, bad)) return false;
        out->controls.push_back(control);
    } else {
        *bad = "unknown or malformed line";
        return false;
    }
    return true;
}

}  // namespace

bool DialogTemplate_Parse(const std::string& utf8, DialogTemplate* out, std::string* error) {
    DialogTemplate parsed;
    std::istringstream in(utf8);
    int number = 0;
    // number counts every line, blank and comment lines included, so a message names the line as
    // it stands in the text.
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Drops the carriage return of CRLF text so that it does not become part of the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // '#' starts a comment only as a line's first non-blank character; later on a line it is
        // an ordinary word and fails as an unknown style.
        if (first == std::string::npos || line[first] == '#') continue;
        std::vector<std::string> words;
        std::string bad;
        if (!Words(line, &words)) {
            bad = "unterminated text";
        } else if (ParseLine(words, &parsed, &bad)) {
            continue;
        }
        if (error) *error = "line " + std::to_string(number) + ": " + bad;
        return false;
    }
    // The size line is the only one required; without it, or with a zero or negative number, the
    // template is refused.
    if (parsed.cx <= 0 || parsed.cy <= 0) {
        if (error) *error = "the dialog has no size";
        return false;
    }
    *out = std::move(parsed);
    return true;
}

bool DialogTemplate_Load(UINT id, DialogTemplate* out) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"DIALOG");
    HGLOBAL data = found ? LoadResource(nullptr, found) : nullptr;
    const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    if (!bytes) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    std::string error;
    // The text is taken by the resource's size, so it needs no terminating zero.
    if (!DialogTemplate_Parse(std::string(bytes, SizeofResource(nullptr, found)), out, &error)) {
        std::fprintf(stderr, "dialog template %u: %s\n", id, error.c_str());
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    // The id used to find the resource replaces any id a "dialog" line gave.
    out->id = id;
    return true;
}

// Dialog templates: the text format, its errors, and the program's own templates with the
// controls their dialogs rely on.
#include <gtest/gtest.h>

#include <string>

#include "gui/test_dialog.h"
#include "platform/kernel/thread.h"
#include "platform/user/dialog_template.h"

namespace guitest {
namespace {

TEST(DialogTemplateTest, ReadsTitleFontSizeAndControls) {
    const DialogTemplate t = Template(
        "# a comment\n"
        "dialog 77\r\n"
        "title \"Say \\\"hi\\\" \xE5\xAF\x86\\\\\"\n"
        "  font 9 \"Tahoma\"\n"
        "size 120 60\n"
        "style sysmenu center\n"
        "control edit 5 \"\" 1 2 30 12 readonly border hidden\n"
        "control static -1 \"x # y\" 0 0 10 8\n"
        "control checkbox 0x10 \"On\" 3 4 5 6 disabled\n");
    EXPECT_EQ(t.id, 77u);
    EXPECT_EQ(t.title, L"Say \"hi\" \x5BC6\\");
    EXPECT_EQ(t.fontFace, L"Tahoma");
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.cx, 120);
    EXPECT_EQ(t.cy, 60);
    // Style words on the style line set their window bits.
    EXPECT_EQ(t.style & (WS_SYSMENU | DS_CENTER), static_cast<DWORD>(WS_SYSMENU | DS_CENTER));
    ASSERT_EQ(t.controls.size(), 3u);
    const ControlTemplate& edit = t.controls[0];
    EXPECT_EQ(edit.kind, ControlKind::edit);
    EXPECT_EQ(edit.id, 5);
    EXPECT_EQ(edit.text, L"");
    // hidden leaves WS_VISIBLE clear, while readonly and border set their own bits.
    EXPECT_EQ(edit.style & (ES_READONLY | WS_BORDER | WS_VISIBLE),
              static_cast<DWORD>(ES_READONLY | WS_BORDER));
    EXPECT_EQ(t.controls[1].id, -1);
    EXPECT_EQ(t.controls[1].text, L"x # y");
    // Ids may be written in hex: 0x10 reads as 16.
    EXPECT_EQ(t.controls[2].id, 16);
    // The low four bits of a button style are its type, and checkbox gives BS_AUTOCHECKBOX.
    // Without hidden the control is visible, and disabled adds WS_DISABLED.
    EXPECT_EQ(t.controls[2].style & (WS_DISABLED | WS_VISIBLE | 0x0F),
              static_cast<DWORD>(WS_DISABLED | WS_VISIBLE | BS_AUTOCHECKBOX));
}

TEST(DialogTemplateTest, NamesTheLineThatDoesNotParse) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"size 10 10\ncontrol slider 1 \"\" 0 0 1 1\n", "line 2: unknown class slider"},
        {"size 10 10\ncontrol edit 1 \"\" 0 0 1 1 shiny\n", "line 2: unknown style shiny"},
        {"size 10 10\ncontrol edit x \"\" 0 0 1 1\n", "line 2: bad id, text or rectangle"},
        {"size 10 10\ncontrol edit 1 text 0 0 1 1\n", "line 2: bad id, text or rectangle"},
        {"size 10 10\ncontrol edit 1 \"\" 0 0 1\n", "line 2: a control needs"},
        {"title \"open\n", "line 1: unterminated text"},
        {"size 10\n", "line 1: unknown or malformed line"},
        {"font 0 \"Tahoma\"\nsize 10 10\n", "line 1: unknown or malformed line"},
        {"dialog 1\n", "the dialog has no size"},
        {"size 10 10\nstyle wobbly\n", "line 2: unknown style wobbly"},
    };
    for (const Row& row : rows) {
        DialogTemplate t;
        std::string error;
        EXPECT_FALSE(DialogTemplate_Parse(row.text, &t, &error)) << row.text;
        // rfind from position 0 matches only at the start, so this is a prefix test and the
        // message may continue after the expected part.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.text << " -> " << error;
    }
}

// The controls of the program's templates that the dialogs reach by id.
TEST(DialogTemplateTest, TheProgramsTemplatesHaveTheirControls) {
    struct Row {
        UINT dialog;
        int id;
        ControlKind kind;
        const wchar_t* text;
        bool visible;
    };
    const Row rows[] = {
        {146, 1000, ControlKind::edit, L"", true},
        {146, 1031, ControlKind::progress, L"", true},
        {146, 1003, ControlKind::button, L"Start", true},
        {146, 1030, ControlKind::static_text, L"Ver: ", true},
        {146, 1189, ControlKind::static_text, L"Status: ", true},
        {146, 1033, ControlKind::static_text, L"", true},
        {146, 1016, ControlKind::static_text, L"N/A", true},
        {146, 1001, ControlKind::button, L"Browser", false},
        {146, 1004, ControlKind::button, L"Get Version", true},
        {146, 1069, ControlKind::static_text, L"N/A", true},
        {146, 1028, ControlKind::static_text, L"", true},
        {146, 1071, ControlKind::static_text, L"Total", false},
        {146, 1009, ControlKind::edit, L"", false},
        {146, 1011, ControlKind::static_text, L"Left:", false},
        {146, 1050, ControlKind::combo_box, L"", true},
        {146, 1143, ControlKind::static_text, L"N/A:", true},
        {146, 1137, ControlKind::edit, L"", true},
        {146, 1188, ControlKind::static_text, L"N/A", true},
        {100, 1000, ControlKind::static_text, L"Tarnwell, Version 1.0", true},
        {100, IDOK, ControlKind::button, L"OK", true},
        {100, 1001, ControlKind::edit, L"", true},
        {3031, 1137, ControlKind::edit, L"", true},
        {3031, IDOK, ControlKind::button, L"OK", true},
        {3031, IDCANCEL, ControlKind::button, L"Cancel", true},
        {3028, 1180, ControlKind::check_box, L"192K", true},
        {3028, 1183, ControlKind::check_box, L"44.1K", true},
        {3028, 1188, ControlKind::check_box, L"11.025K", true},
        {3028, 1189, ControlKind::check_box, L"8K", true},
    };
    for (const Row& row : rows) {
        DialogTemplate t;
        ASSERT_TRUE(DialogTemplate_Load(row.dialog, &t)) << row.dialog;
        const ControlTemplate* found = nullptr;
        for (const ControlTemplate& control : t.controls) {
            // The last control with the id wins, so the rows expect each id to appear once per
            // template.
            if (control.id == row.id) found = &control;
        }
        ASSERT_NE(found, nullptr) << row.dialog << " " << row.id;
        EXPECT_EQ(found->kind, row.kind) << row.dialog << " " << row.id;
        EXPECT_EQ(found->text, row.text) << row.dialog << " " << row.id;
        // Visibility compares only the WS_VISIBLE bit of the style.
        EXPECT_EQ((found->style & WS_VISIBLE) != 0, row.visible) << row.dialog << " " << row.id;
    }

    struct Frame {
        UINT dialog;
        const wchar_t* title;
        int cx, cy;
    };
    // Sizes are in dialog units as written in each template, and every frame uses 8-point MS Shell
    // Dlg.
    const Frame frames[] = {{146, L"USB Audio FW Update Tool", 336, 134},
                            {100, L"About Tarnwell", 300, 150},
                            {3028, L"SampleRate", 253, 91},
                            {3031, L"\x8BF7\x8F38\x5165\x5BC6\x78BC\x624D\x80FD\x9032\x884C"
                                   L"\x4E8C\x6B21\x71D2\x9304",
                             287, 29}};
    for (const Frame& frame : frames) {
        DialogTemplate t;
        ASSERT_TRUE(DialogTemplate_Load(frame.dialog, &t));
        EXPECT_EQ(t.title, frame.title) << frame.dialog;
        EXPECT_EQ(t.cx, frame.cx) << frame.dialog;
        EXPECT_EQ(t.cy, frame.cy) << frame.dialog;
        EXPECT_EQ(t.fontFace, L"MS Shell Dlg") << frame.dialog;
        EXPECT_EQ(t.pointSize, 8) << frame.dialog;
    }
    // The device list is a sorted drop-down list; the image line cannot be typed in.
    DialogTemplate main;
    // The main template is loaded again to check the style bits of four of its controls by id.
    ASSERT_TRUE(DialogTemplate_Load(146, &main));
    for (const ControlTemplate& control : main.controls) {
        if (control.id == 1050) {
            EXPECT_EQ(control.style & (CBS_SORT | CBS_DROPDOWNLIST),
                      static_cast<DWORD>(CBS_SORT | CBS_DROPDOWNLIST));
        }
        if (control.id == 1000) {
            EXPECT_TRUE(control.style & ES_READONLY);
        }
        if (control.id == 1137) {
            EXPECT_TRUE(control.style & WS_DISABLED);
        }
        if (control.id == 1016) {
            EXPECT_TRUE(control.style & SS_CENTER);
        }
    }
}

TEST(DialogTemplateTest, AMissingTemplateIsNotFound) {
    DialogTemplate t;
    // Clearing the last error first means a stale code left by an earlier call cannot satisfy the
    // check below.
    SetLastError(0);
    EXPECT_FALSE(DialogTemplate_Load(4242, &t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
}  // namespace guitest

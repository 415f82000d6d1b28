// A dialog made without a loop, driven from the test thread as a person would drive it: input
// through the headless view, the handlers of the message map, data exchange, combo box order,
// progress and edit state, colours and fonts, places in pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/test_dialog.h"
#include "platform/gui/headless_view.h"
#include "platform/user/messagebox.h"

namespace guitest {
namespace {

// Each test gets its own dialog, created from TestTemplate before the test body runs. Members are
// built in declaration order, so views exists before dialog is created and is destroyed after it.
class DialogTest : public testing::Test {
protected:
    // An ASSERT in SetUp stops the test when creation fails, so no test body ever runs against a
    // dialog without a window.
    void SetUp() override { ASSERT_TRUE(dialog.CreateIndirect(TestTemplate())); }

    // Dispatches what is queued and gives the events recorded since the last call.
    std::vector<std::string> Pumped() {
        headless::Pump();
        std::vector<std::string> events;
        // Swapping with an empty vector returns the recorded events and clears dialog.events in
        // one step, so each call reports only what happened since the previous call.
        events.swap(dialog.events);
        return events;
    }

    HeadlessDialogs views;
    TestDialog dialog;
};

typedef std::vector<std::string> Events;

TEST_F(DialogTest, InputReachesTheMapOnlyWhereAPersonCouldGiveIt) {
    // The first pump delivers only the init event from creation. The two items are added
    // afterwards so that selecting index 1 below is in range.
    EXPECT_EQ(Pumped(), Events({"init"}));
    dialog.m_combo.AddString(L"first");
    dialog.m_combo.AddString(L"second");

    EXPECT_TRUE(headless::Click(dialog, kGo));
    EXPECT_TRUE(headless::Click(dialog, kCheck));  // was checked by the exchange at start
    EXPECT_TRUE(headless::Select(dialog, kCombo, 1));
    EXPECT_TRUE(headless::Type(dialog, kEdit, L"typed"));
    // The handlers see each control as it was after its own input.
    EXPECT_EQ(Pumped(), Events({"go", "check 0", "select 1", "change"}));
    // The edit holds the typed text itself, not only the handler's record of a change.
    EXPECT_EQ(headless::Read(dialog, kEdit).text, L"typed");

    // From here on, every input is refused: a hidden control, a static, an unknown id, index 2
    // when only 0 and 1 exist, a disabled button, any control of a disabled dialog, and a
    // read-only edit.
    EXPECT_FALSE(headless::Click(dialog, kHidden));
    EXPECT_FALSE(headless::Click(dialog, kResult));      // a static is not a button
    EXPECT_FALSE(headless::Click(dialog, 4711));         // no such control
    EXPECT_FALSE(headless::Select(dialog, kCombo, 2));   // past the items
    // Disabling the one button refuses clicks on it. Disabling the whole dialog then refuses its
    // other controls too. Re-enabling the dialog leaves the read-only flag as the only reason Type
    // fails below.
    dialog.GetDlgItem(kGo)->EnableWindow(FALSE);
    EXPECT_FALSE(headless::Click(dialog, kGo));
    dialog.EnableWindow(FALSE);
    EXPECT_FALSE(headless::Click(dialog, kCheck));
    dialog.EnableWindow(TRUE);
    static_cast<CEdit*>(dialog.GetDlgItem(kEdit))->SetReadOnly(TRUE);
    EXPECT_FALSE(headless::Type(dialog, kEdit, L"again"));
    // None of the refused inputs reached a handler. The check box keeps the unchecked state from
    // the one accepted click, and the edit keeps its earlier text.
    EXPECT_EQ(Pumped(), Events());
    EXPECT_EQ(headless::Read(dialog, kCheck).check, BST_UNCHECKED);
    EXPECT_EQ(headless::Read(dialog, kEdit).text, L"typed");
}

TEST_F(DialogTest, KeysAndTheCloseBoxBecomeTheDialogsCommands) {
    // Drains the init event, so the expectations that follow see only the command each key
    // produced.
    Pumped();
    EXPECT_TRUE(headless::PressEnter(dialog));  // no default button: IDOK
    EXPECT_EQ(Pumped(), Events({"ok"}));
    EXPECT_TRUE(headless::PressEscape(dialog));
    EXPECT_EQ(Pumped(), Events({"cancel"}));
    EXPECT_TRUE(headless::CloseBox(dialog));  // WM_CLOSE without a handler: IDCANCEL
    EXPECT_EQ(Pumped(), Events({"cancel"}));

    // With a default button, Enter clicks it.
    TestDialog withDefault;
    // A fresh template with BS_DEFPUSHBUTTON added to its first control. The "go" expected below
    // shows that this control is kGo.
    DialogTemplate t = TestTemplate();
    t.controls[0].style |= BS_DEFPUSHBUTTON;
    ASSERT_TRUE(withDefault.CreateIndirect(t));
    EXPECT_TRUE(headless::PressEnter(withDefault));
    // withDefault is not the fixture's dialog, so Pumped() cannot be used. Its events are read
    // directly after a pump, and they still include its own init.
    headless::Pump();
    EXPECT_EQ(withDefault.events, Events({"init", "go"}));
}

TEST_F(DialogTest, ComboBoxesInsertWhereTheyAreTold) {
    struct Step {
        bool insert;  // InsertString at index, else AddString
        int index;
        const wchar_t* text;
        int result;
    };
    struct Case {
        int id;
        std::vector<Step> steps;
        std::vector<std::wstring> items;
    };
    // Unsorted trace: b is added at 0 and a at 1. Inserting c at 0 gives c b a, index -1 appends d
    // at 3, and e at 2 gives c b e a d. Index 6 is past the count of 5, so it returns CB_ERR and
    // changes nothing. Sorted trace: VID_1 lands before VID_2 at 0, vid_3 at 2, vid_1 compares
    // equal to VID_1 and goes after it at 1, and ZZ is forced to 1.
    const Case cases[] = {
        {kCombo,
         {{false, 0, L"b", 0}, {false, 0, L"a", 1}, {true, 0, L"c", 0}, {true, -1, L"d", 3},
          {true, 2, L"e", 2}, {true, 6, L"x", CB_ERR}},
         {L"c", L"b", L"e", L"a", L"d"}},
        // Sorted without regard to case, equal texts after the ones there; an insert goes
        // where it is told even in a sorted box.
        {kSorted,
         {{false, 0, L"VID_2", 0}, {false, 0, L"VID_1", 0}, {false, 0, L"vid_3", 2},
          {false, 0, L"vid_1", 1}, {true, 1, L"ZZ", 1}},
         {L"VID_1", L"ZZ", L"vid_1", L"VID_2", L"vid_3"}},
    };
    for (const Case& c : cases) {
        auto* combo = static_cast<CComboBox*>(dialog.GetDlgItem(c.id));
        // Empties whatever an earlier case or init put there, so the returned indices start from
        // an empty list.
        combo->ResetContent();
        for (const Step& step : c.steps) {
            const int result = step.insert ? combo->InsertString(step.index, step.text)
                                           : combo->AddString(step.text);
            // Only the first wide character, narrowed, labels a failure.
            EXPECT_EQ(result, step.result) << c.id << " " << std::string(step.text, step.text + 1);
        }
        EXPECT_EQ(headless::Read(dialog, c.id).items, c.items) << c.id;
        ASSERT_EQ(combo->GetCount(), static_cast<int>(c.items.size()));
        CString text;
        // Reading the last item through GetLBText checks that the control agrees with the headless
        // reading.
        combo->GetLBText(combo->GetCount() - 1, text);
        EXPECT_EQ(text.Str(), c.items.back());
    }
}

TEST_F(DialogTest, ComboSelectionFollowsItsItem) {
    CComboBox& combo = dialog.m_combo;
    for (const wchar_t* text : {L"zero", L"one", L"two"}) combo.AddString(text);
    // Three adds alone leave nothing selected.
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    EXPECT_EQ(headless::Read(dialog, kCombo).text, L"one");  // a list box's text: the selection

    // Inserting before the selected item shifts it: "one" moves from 1 to 2, and deleting index 0
    // moves it back to 1.
    combo.InsertString(0, L"new");
    EXPECT_EQ(combo.GetCurSel(), 2);
    combo.DeleteString(0);
    EXPECT_EQ(combo.GetCurSel(), 1);
    // FindStringExact ignores case, so TWO finds "two" at 2, but it needs the whole text, so the
    // prefix tw is not found.
    EXPECT_EQ(combo.FindStringExact(-1, L"TWO"), 2);
    EXPECT_EQ(combo.FindStringExact(-1, L"tw"), CB_ERR);
    // Deletes "one", the item that is currently selected.
    combo.DeleteString(1);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);  // the selected item went

    combo.SetCurSel(0);
    // An out-of-range SetCurSel fails and also drops the selection that index 0 had.
    EXPECT_EQ(combo.SetCurSel(5), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    // The text starts non-empty, so the check below proves that GetLBText with the bad index 9
    // cleared it rather than leaving it as it was.
    CString text = L"old";
    combo.GetLBText(9, text);
    EXPECT_TRUE(text.IsEmpty());
    combo.SetCurSel(0);
    // ResetContent drops the selection together with the items, so the reading's text becomes
    // empty.
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(headless::Read(dialog, kCombo).text, L"");
}

TEST_F(DialogTest, DataExchangeGoesBothWays) {
    // OnInitDialog put the members into the controls.
    EXPECT_EQ(headless::Read(dialog, kEdit).text, L"start");
    // The member 7 appears in the edit as its decimal text.
    EXPECT_EQ(headless::Read(dialog, kNumber).text, L"7");
    EXPECT_EQ(headless::Read(dialog, kCheck).check, BST_CHECKED);
    EXPECT_EQ(dialog.GetDlgItem(kCombo), &dialog.m_combo);  // bound by DDX_Control

    // The inputs go only to the controls. The members change only when UpdateData(TRUE) copies the
    // controls back.
    headless::Type(dialog, kEdit, L"typed");
    // Spaces around the sign and digits are accepted and give -42.
    headless::Type(dialog, kNumber, L"  -42 ");
    // The click clears the check that the initial exchange set.
    headless::Click(dialog, kCheck);
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_text, L"typed");
    EXPECT_EQ(dialog.m_number, -42);
    EXPECT_EQ(dialog.m_check, BST_UNCHECKED);

    dialog.m_text = L"from member";
    dialog.m_number = 12345;
    // Copying members to controls writes the new text and number. m_check stays as it was read
    // back, unchecked.
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(headless::Read(dialog, kEdit).text, L"from member");
    EXPECT_EQ(headless::Read(dialog, kNumber).text, L"12345");
}

TEST_F(DialogTest, ANumberThatDoesNotParseFailsTheExchangeWithABox) {
    // Each text must fail: a trailing letter, empty text, a space after the sign, 2^32, one past
    // INT32_MAX, and hex notation.
    for (const wchar_t* text : {L"12x", L"", L"- 4", L"4294967296", L"2147483648", L"0x10"}) {
        // Drops boxes left by earlier inputs, so each pass counts only the box from its own
        // exchange.
        views.TakeBoxes();
        dialog.m_number = 7;
        dialog.m_text = L"kept";
        headless::Type(dialog, kEdit, L"changed");
        headless::Type(dialog, kNumber, text);
        EXPECT_FALSE(dialog.UpdateData(TRUE)) << std::string(text, text + 1);
        // A failed exchange leaves the number member at its earlier 7.
        EXPECT_EQ(dialog.m_number, 7);
        const std::vector<HeadlessBox> boxes = views.TakeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, L"Please enter an integer.");
    }
    // The lowest int32 is accepted even though one past the highest is refused above.
    headless::Type(dialog, kNumber, L"-2147483648");
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_number, INT32_MIN);
}

TEST_F(DialogTest, ColoursComeFromTheDialogsHandler) {
    const COLORREF green = RGB(0, 255, 0), red = RGB(255, 0, 0), black = RGB(0, 0, 0);
    const COLORREF face = GetSysColor(COLOR_BTNFACE), white = RGB(255, 255, 255);
    struct Row {
        int id;
        const wchar_t* text;
        COLORREF foreground;
        COLORREF background;
    };
    // The result static is green only for the exact text PASS, so lower-case pass is red. The
    // status static turns its text red for the failure text but not for hp or empty text. A plain
    // edit is black on white.
    const Row rows[] = {
        {kResult, L"PASS", black, green},     {kResult, L"FAIL", black, red},
        {kResult, L"N/A", black, red},        {kResult, L"pass", black, red},
        {kStatus, L"HP check failed", red, face}, {kStatus, L"hp", black, face},
        {kStatus, L"", black, face},          {kEdit, L"plain", black, white},
    };
    for (const Row& row : rows) {
        // The wide text is not streamed into the trace, so the id and the text length identify the
        // row instead.
        SCOPED_TRACE(testing::Message() << row.id << " " << CString(row.text).GetLength());
        dialog.SetDlgItemText(row.id, row.text);
        const ControlColors colors = headless::Read(dialog, row.id).colors;
        EXPECT_EQ(colors.text, row.foreground);
        EXPECT_EQ(colors.background, row.background);
    }
    // A read-only edit is drawn on the dialog face.
    static_cast<CEdit*>(dialog.GetDlgItem(kEdit))->SetReadOnly(TRUE);
    // The expected face is the same COLOR_BTNFACE that the status rows use as background.
    EXPECT_EQ(headless::Read(dialog, kEdit).colors.background, face);
}

TEST_F(DialogTest, AFontGivenToOneControlChangesOnlyThatControl) {
    // Before any change, the static reports the template font: height -11 and normal weight.
    ControlReading result = headless::Read(dialog, kResult);
    EXPECT_EQ(result.fontFace, L"MS Shell Dlg");
    EXPECT_EQ(result.fontHeight, -11);
    EXPECT_EQ(result.fontWeight, FW_NORMAL);

    LOGFONTW font{};
    // GetLogFont returns the byte count it filled, so a full LOGFONTW confirms the copy is
    // complete before it is modified.
    ASSERT_EQ(dialog.GetDlgItem(kResult)->GetFont()->GetLogFont(&font),
              static_cast<int>(sizeof(LOGFONTW)));
    // Only height and weight change; the face name stays as copied.
    font.lfHeight = -24;
    font.lfWeight = FW_BOLD;
    CFont large;
    ASSERT_TRUE(large.CreateFontIndirect(&font));
    dialog.GetDlgItem(kResult)->SetFont(&large);

    result = headless::Read(dialog, kResult);
    EXPECT_EQ(result.fontFace, L"MS Shell Dlg");
    EXPECT_EQ(result.fontHeight, -24);
    EXPECT_EQ(result.fontWeight, FW_BOLD);
    // The status static still reports -11, so SetFont on one control left its sibling alone.
    EXPECT_EQ(headless::Read(dialog, kStatus).fontHeight, -11);
    dialog.GetDlgItem(kResult)->SetFont(nullptr);  // before the font object goes
}

TEST_F(DialogTest, PlacesAreInPixelsOfTheTemplateFont) {
    // For this font, dialog units map to pixels as follows. Across, 4 and 8 become 7 and 14, which
    // is 1.75 pixels per unit. Down, 8 and 16 become 15 and 30, which is 1.875 pixels per unit.
    RECT units{4, 8, 8, 16};
    dialog.MapDialogRect(&units);
    EXPECT_EQ(units.left, 7);
    EXPECT_EQ(units.top, 15);
    EXPECT_EQ(units.right, 14);
    EXPECT_EQ(units.bottom, 30);
    // With those factors and rounding: left 5 gives 8.75, so 9. Right is 5+40 = 45, giving 78.75,
    // so 79. Top 5 gives 9.375, so 9. Bottom is 5+14 = 19, giving 35.6, so 36.
    const RECT go = headless::Read(dialog, kGo).rect;  // 5, 5, 40, 14 in units
    EXPECT_EQ(go.left, 9);
    EXPECT_EQ(go.top, 9);
    EXPECT_EQ(go.right, 79);
    EXPECT_EQ(go.bottom, 36);
    // The client area is checked apart from the outer rectangle, which GetWindowRect and
    // MoveWindow on the dialog use below.
    EXPECT_EQ(headless::ClientSize(dialog).cx, 350);
    EXPECT_EQ(headless::ClientSize(dialog).cy, 225);

    // The main dialog's moves: a control by its screen rectangle turned into client pixels, the
    // dialog by its outer rectangle.
    CRect rect;
    dialog.GetDlgItem(kStatus)->GetWindowRect(&rect);
    dialog.ScreenToClient(&rect);
    EXPECT_EQ(rect, headless::Read(dialog, kStatus).rect);
    // Moving the status static 35 pixels up and reading it back shows that MoveWindow on a control
    // takes client coordinates.
    rect.OffsetRect(0, -35);
    dialog.GetDlgItem(kStatus)->MoveWindow(&rect);
    EXPECT_EQ(CRect(headless::Read(dialog, kStatus).rect), rect);
    CRect outer;
    dialog.GetWindowRect(&outer);
    // Taking 40 off the outer height takes 40 off the client height, from 225 to 185, and leaves
    // the width at 350.
    dialog.MoveWindow(outer.left, outer.top, outer.Width(), outer.Height() - 40);
    EXPECT_EQ(headless::ClientSize(dialog).cy, 185);
    EXPECT_EQ(headless::ClientSize(dialog).cx, 350);
    // SWP_NOMOVE keeps the position, so restoring the size gives back exactly the outer rectangle
    // read before.
    dialog.SetWindowPos(nullptr, 0, 0, outer.Width(), outer.Height(), SWP_NOMOVE | SWP_NOZORDER);
    CRect again;
    dialog.GetWindowRect(&again);
    EXPECT_EQ(again, outer);
    // SWP_NOSIZE keeps the button at 70 by 27 pixels (79-9 and 36-9), so moving it to 1, 2 gives
    // 1, 2, 71, 29. SWP_HIDEWINDOW hides it in the same call.
    dialog.GetDlgItem(kGo)->SetWindowPos(nullptr, 1, 2, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
    const ControlReading go2 = headless::Read(dialog, kGo);
    EXPECT_EQ(CRect(go2.rect), CRect(1, 2, 71, 29));
    EXPECT_FALSE(go2.visible);
}

TEST_F(DialogTest, ProgressStaysWithinItsRange) {
    auto* progress = static_cast<CProgressCtrl*>(dialog.GetDlgItem(kProgress));
    struct Row {
        int lower, upper, set, shown;
    };
    // Positions outside the range are clamped: 140 shows 100, -5 shows 0, and 5 in 10..20 shows
    // 10. A range below zero keeps -20 as set.
    const Row rows[] = {{0, 100, 42, 42}, {0, 100, 140, 100}, {0, 100, -5, 0},
                        {10, 20, 5, 10},  {-50, 50, -20, -20}};
    for (const Row& row : rows) {
        progress->SetRange32(row.lower, row.upper);
        progress->SetPos(row.set);
        EXPECT_EQ(headless::Read(dialog, kProgress).pos, row.shown) << row.set;
        EXPECT_EQ(progress->GetPos(), row.shown);
    }
    progress->SetRange(0, 100);
    progress->SetPos(95);
    progress->SetStep(10);
    progress->StepIt();
    // 95 + 10 = 105 passes the upper bound 100. The expected 5 is that overshoot counted again
    // from the lower bound 0.
    EXPECT_EQ(progress->GetPos(), 5);  // past the end it starts over
}

TEST_F(DialogTest, ReplacingTheSelectionAppendsLineByLine) {
    // How the about box fills its notice: select all, then replace the selection line by line.
    auto* edit = static_cast<CEdit*>(dialog.GetDlgItem(kEdit));
    // Selecting 0 to -1 covers the whole text, so the first ReplaceSel replaces the exchanged
    // "start".
    edit->SetSel(0, -1);
    // After each replacement the selection collapses to just after the inserted text, so the next
    // call appends.
    edit->ReplaceSel(L"  one\r\n");
    edit->ReplaceSel(L"  two\r\n");
    edit->ReplaceSel(L"  three");
    EXPECT_EQ(headless::Read(dialog, kEdit).text, L"  one\r\n  two\r\n  three");
    // Indices 2 to 5 select "one" after the two leading spaces. Replacing it with "1" leaves the
    // caret at 3, the end of the insert.
    edit->SetSel(2, 5);
    edit->ReplaceSel(L"1");
    EXPECT_EQ(headless::Read(dialog, kEdit).text, L"  1\r\n  two\r\n  three");
    int start = 0, end = 0;
    edit->GetSel(start, end);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 3);
}

TEST_F(DialogTest, TheTemplatesHiddenControlAndDestroyedDialogLeaveNoWindows) {
    EXPECT_FALSE(headless::Read(dialog, kHidden).visible);
    // A control hidden by its template becomes visible on ShowWindow.
    dialog.GetDlgItem(kHidden)->ShowWindow(SW_SHOW);
    EXPECT_TRUE(headless::Read(dialog, kHidden).visible);
    // The raw handle is taken before DestroyWindow, so it can still be tested after the dialog and
    // its children are gone.
    const HWND control = ::GetDlgItem(dialog.m_hWnd, kGo);
    ASSERT_TRUE(IsWindow(control));
    dialog.DestroyWindow();
    EXPECT_FALSE(IsWindow(control));
    EXPECT_EQ(dialog.m_combo.m_hWnd, nullptr);  // the bound control let go of its window
}

}  // namespace
}  // namespace guitest

/*
 * Shows each dialog as an FLTK window built from a model snapshot, with one widget per control in
 * snapshot order. Apply keeps the window in step with the model: it builds a Shown record for each
 * control and changes a widget only when that record differs from the one last applied. Widget
 * callbacks hand clicks, selections, typing, Enter, Escape and closing to DialogInput, and put the
 * widget back when the input is refused. The first thread to open the display owns every window;
 * other threads reach it through Fl::awake, or through UiThread_Call for message boxes.
 */
#include "platform/gui/fltk_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gui/fltk_text.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/cdialog.h"
#include "platform/mfc/dialog_view.h"
#include "platform/user/dialog_input.h"
#include "platform/user/dialog_model.h"
#include "platform/user/messagebox.h"
#include "platform/user/ui_thread.h"

namespace {

// The thread that opened the display and shows every window; 0 before.
std::atomic<DWORD> g_uiThread{0};
// Views open now; a dialog opened over another is modal.
int g_openViews = 0;

// Font slots after FLTK's built-in faces, named in FltkView_OpenDisplay; ChooseFont and
// FltkMessageBox pick them for CJK text.
const Fl_Font kCjkFont = FL_FREE_FONT;
const Fl_Font kCjkBoldFont = FL_FREE_FONT + 1;

// Installed as the message queue's wake hook. Only a post to the UI thread wakes the FLTK loop.
void WakeHook(DWORD threadId) {
    if (threadId == g_uiThread.load()) Fl::awake();
}

Fl_Color ToFl(COLORREF color) {
    return fl_rgb_color(GetRValue(color), GetGValue(color), GetBValue(color));
}

// Part of Shown, so a change of font alone makes Apply set the widget again.
struct FontChoice {
    Fl_Font face = FL_HELVETICA;
    int size = 13;
    bool operator==(const FontChoice& o) const { return face == o.face && size == o.size; }
};

// A font for the text: bold from the weight, the CJK font for CJK text.
FontChoice ChooseFont(HFONT font, const std::wstring& text) {
    // Zeroed first, so if Gdi_FontInfo fills nothing, weight 0 is not bold and height 0 gives size
    // 13.
    LOGFONTW info{};
    Gdi_FontInfo(font, &info);
    // Semibold (600) and heavier count as bold.
    const bool bold = info.lfWeight >= FW_SEMIBOLD;
    FontChoice choice;
    choice.size = FltkFontSize(info.lfHeight);
    if (FltkNeedsCjkFont(text)) {
        choice.face = bold ? kCjkBoldFont : kCjkFont;
    } else {
        choice.face = bold ? FL_HELVETICA_BOLD : FL_HELVETICA;
    }
    return choice;
}

// A static text drawn as typed: no symbols, no shortcut marks. It paints its whole rectangle
// first, in its own colour or the dialog's, as a Windows static control does: a new text is then
// drawn over nothing of the old one.
class StaticText : public Fl_Box {
public:
    StaticText(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { box(FL_NO_BOX); }

    void draw() override {
        const Fl_Color face = parent() ? parent()->color() : FL_BACKGROUND_COLOR;
        // filled comes from Apply: a control whose background differs from the dialog's paints its
        // own colour. Otherwise the parent's colour covers the old text.
        draw_box(FL_FLAT_BOX, filled ? color() : face);
        fl_font(labelfont(), labelsize());
        fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
        // Inset one pixel on each side, clipped to the box, with symbols off.
        fl_draw(text.c_str(), x() + 1, y(), w() - 2, h(),
                alignment | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP, nullptr, 0);
    }

    std::string text;
    Fl_Align alignment = FL_ALIGN_LEFT | FL_ALIGN_TOP;
    bool filled = false;
};

// A group box: an engraved frame with its title over the top edge.
class GroupFrame : public Fl_Box {
public:
    GroupFrame(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { box(FL_NO_BOX); }

    void draw() override {
        fl_font(labelfont(), labelsize());
        // The frame starts half a label size down, so the title straddles its top edge: size 13
        // puts the frame 6 pixels down.
        const int half = labelsize() / 2;
        draw_box(FL_ENGRAVED_FRAME, x(), y() + half, w(), h() - half, color());
        int tw = 0, th = 0;
        fl_measure(text.c_str(), tw, th, 0);
        // A strip in the dialog colour behind the title hides the frame line there. It starts at x
        // + 6, 2 pixels left of the text, and is 4 pixels wider than the text.
        fl_color(parent() ? parent()->color() : FL_BACKGROUND_COLOR);
        fl_rectf(x() + 6, y(), tw + 4, labelsize() + 2);
        fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
        fl_draw(text.c_str(), x() + 8, y(), tw, labelsize() + 2, FL_ALIGN_LEFT, nullptr, 0);
    }

    std::string text;
};

// The program's icon: a plain badge.
class ProgramIcon : public Fl_Box {
public:
    ProgramIcon(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}

    void draw() override {
        // A circle of the smaller side, so a box that is not square still gets a round badge, with
        // text a third of that side high.
        const int side = std::min(w(), h());
        fl_color(fl_rgb_color(30, 90, 170));
        fl_pie(x(), y(), side, side, 0, 360);
        fl_color(FL_WHITE);
        fl_font(FL_HELVETICA_BOLD, side / 3);
        fl_draw("FW", x(), y(), side, side, FL_ALIGN_CENTER, nullptr, 0);
    }
};

// The dialog's window: Enter is the dialog's Enter when no control takes it.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int w, int h, HWND dialog) : Fl_Double_Window(w, h), dialog_(dialog) {}

    // FL_SHORTCUT reaches the window when the focused widget did not use the key; returning 1
    // stops Enter from going any further.
    int handle(int event) override {
        if (event == FL_SHORTCUT &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            DialogInput_Enter(dialog_);
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }

    HWND Dialog() const { return dialog_; }

private:
    HWND dialog_;
};

// What a control shows; a widget is set anew only when this changes.
struct Shown {
    std::wstring text;
    bool visible = false, enabled = false;
    RECT rect{};
    FontChoice font;
    COLORREF fg = 0, bg = 0;
    bool filled = false;
    DWORD style = 0;
    std::vector<std::wstring> items;
    int curSel = -1, check = 0, pos = 0, lower = 0, upper = 0;

    bool operator==(const Shown& o) const {
        return text == o.text && visible == o.visible && enabled == o.enabled &&
               rect.left == o.rect.left && rect.top == o.rect.top &&
               rect.right == o.rect.right && rect.bottom == o.rect.bottom && font == o.font &&
               fg == o.fg && bg == o.bg && filled == o.filled && style == o.style &&
               items == o.items && curSel == o.curSel && check == o.check && pos == o.pos &&
               lower == o.lower && upper == o.upper;
    }
};

// One per control, in snapshot order. Its address is the callbacks' data, so it must not move;
// items_ holds it by unique_ptr.
struct Item {
    HWND hwnd = nullptr;
    ControlKind kind = ControlKind::static_text;
    Fl_Widget* widget = nullptr;
    Shown shown;
    // False until the first ApplyShown, so the first Apply sets every widget even if its Shown
    // equals the default.
    bool applied = false;
    // A combo box's rows as FLTK menu items and their labels, kept while the choice shows them.
    std::vector<std::string> labels;
    // The choice points into both the menu and the labels, so they must outlive its use of this
    // menu.
    std::vector<Fl_Menu_Item> menu;
};

// Gives the choice one raw menu item per row, rows with equal texts included: Fl_Menu_::add
// would merge equal labels into one item and read '/', '\' and a leading '_' as menu syntax.
void SetRows(Fl_Choice* choice, Item& item, const std::vector<std::wstring>& rows) {
    // The choice lets go of the old menu before the vectors it points into are rebuilt.
    choice->menu(nullptr);
    item.labels.clear();
    for (const std::wstring& row : rows) item.labels.push_back(FltkMenuLabel(row));
    // The extra zeroed item ends the menu: three rows give four items.
    item.menu.assign(item.labels.size() + 1, Fl_Menu_Item{});  // the last one ends the menu
    for (size_t i = 0; i < item.labels.size(); ++i) item.menu[i].text = item.labels[i].c_str();
    choice->menu(item.menu.data());
}

void ClickCallback(Fl_Widget* widget, void* data) {
    Item* item = static_cast<Item*>(data);
    // Fl_Check_Button has already toggled itself when this runs, so a refused click is undone
    // here. A refused push button has nothing to undo.
    if (!DialogInput_Click(item->hwnd) && item->kind == ControlKind::check_box) {
        auto* box = static_cast<Fl_Check_Button*>(widget);
        box->value(!box->value());  // the click did not count: back as it was
    }
}

void SelectCallback(Fl_Widget* widget, void* data) {
    Item* item = static_cast<Item*>(data);
    auto* choice = static_cast<Fl_Choice*>(widget);
    // A refused selection goes back to the last applied row, or to no row if none was selected.
    if (!DialogInput_Select(item->hwnd, choice->value())) {
        if (item->shown.curSel >= 0) {
            choice->value(item->shown.curSel);
        } else {
            choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
        }
    }
}

void TypeCallback(Fl_Widget* widget, void* data) {
    Item* item = static_cast<Item*>(data);
    auto* input = static_cast<Fl_Input_*>(widget);
    // Runs on every change. Refused text is put back to the text last applied.
    if (!DialogInput_Type(item->hwnd, Utf8ToWide(input->value()))) {
        input->value(WideToUtf8(item->shown.text).c_str());
    }
}

void WindowCallback(Fl_Widget* widget, void*) {
    auto* window = static_cast<DialogWindow*>(widget);
    // FLTK calls the window callback for both Escape and the close box. Both go to the dialog
    // rather than FLTK hiding the window, so the dialog decides whether it closes.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        DialogInput_Escape(window->Dialog());
    } else {
        DialogInput_Close(window->Dialog());
    }
}

Fl_Widget* MakeWidget(const ControlState& c, Item* item) {
    // The control's rectangle is used unchanged as FLTK pixels.
    const int x = c.rect.left, y = c.rect.top;
    const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
    switch (c.kind) {
    case ControlKind::button: {
        auto* button = new Fl_Button(x, y, w, h);
        button->callback(&ClickCallback, item);
        return button;
    }
    case ControlKind::check_box: {
        auto* box = new Fl_Check_Button(x, y, w, h);
        box->callback(&ClickCallback, item);
        return box;
    }
    case ControlKind::group_box: return new GroupFrame(x, y, w, h);
    case ControlKind::edit: {
        const bool multiline = (c.style & ES_MULTILINE) != 0;
        Fl_Input_* input;
        // Read-only edits get no callback, since there is no typing to forward.
        if (c.style & ES_READONLY) {
            input = multiline ? static_cast<Fl_Input_*>(new Fl_Multiline_Output(x, y, w, h))
                              : new Fl_Output(x, y, w, h);
        } else {
            input = multiline ? static_cast<Fl_Input_*>(new Fl_Multiline_Input(x, y, w, h))
                              : new Fl_Input(x, y, w, h);
            // Each keystroke is forwarded, not only leaving the field.
            input->when(FL_WHEN_CHANGED);
            input->callback(&TypeCallback, item);
        }
        if (multiline) input->wrap(1);
        // Only a WS_BORDER edit gets a sunken frame.
        input->box((c.style & WS_BORDER) ? FL_DOWN_BOX : FL_FLAT_BOX);
        return input;
    }
    case ControlKind::combo_box: {
        auto* choice = new Fl_Choice(x, y, w, h);
        choice->callback(&SelectCallback, item);
        return choice;
    }
    case ControlKind::progress: {
        auto* progress = new Fl_Progress(x, y, w, h);
        progress->selection_color(fl_rgb_color(6, 176, 37));
        progress->color(fl_rgb_color(230, 230, 230));
        return progress;
    }
    case ControlKind::icon: return new ProgramIcon(x, y, w, h);
    case ControlKind::static_text:
    default: return new StaticText(x, y, w, h);
    }
}

// Sets a widget from what its control shows now.
void ApplyShown(Item& item, const Shown& s) {
    Fl_Widget* w = item.widget;
    // Every property is set each time, since Apply calls this only when something in Shown
    // changed.
    w->resize(s.rect.left, s.rect.top, s.rect.right - s.rect.left, s.rect.bottom - s.rect.top);
    if (s.visible) w->show(); else w->hide();
    if (s.enabled) w->activate(); else w->deactivate();
    w->labelfont(s.font.face);
    w->labelsize(s.font.size);
    w->labelcolor(ToFl(s.fg));
    switch (item.kind) {
    case ControlKind::static_text: {
        auto* text = static_cast<StaticText*>(w);
        text->text = WideToUtf8(s.text);
        // SS_CENTER wins over SS_RIGHT. Centred text is also centred vertically; the other
        // alignments sit at the top.
        text->alignment = (s.style & SS_CENTER) ? FL_ALIGN_CENTER
                          : (s.style & SS_RIGHT) ? (FL_ALIGN_RIGHT | FL_ALIGN_TOP)
                                                 : (FL_ALIGN_LEFT | FL_ALIGN_TOP);
        text->filled = s.filled;
        text->color(ToFl(s.bg));
        break;
    }
    case ControlKind::group_box: static_cast<GroupFrame*>(w)->text = WideToUtf8(s.text); break;
    case ControlKind::button: w->copy_label(FltkLabel(s.text).c_str()); break;
    case ControlKind::check_box:
        w->copy_label(FltkLabel(s.text).c_str());
        static_cast<Fl_Check_Button*>(w)->value(s.check == BST_CHECKED);
        break;
    case ControlKind::edit: {
        auto* input = static_cast<Fl_Input_*>(w);
        const std::string value = WideToUtf8(s.text);
        // An equal text is left alone, so an input the user is typing in is not reset when the
        // model echoes it.
        if (value != input->value()) input->value(value.c_str());
        input->textfont(s.font.face);
        input->textsize(s.font.size);
        input->textcolor(ToFl(s.fg));
        input->color(ToFl(s.bg));
        break;
    }
    case ControlKind::combo_box: {
        auto* choice = static_cast<Fl_Choice*>(w);
        // Rows are rebuilt only on the first apply or when they differ from the rows last applied.
        if (!item.applied || s.items != item.shown.items) SetRows(choice, item, s.items);
        // A selection outside the rows' range shows no row.
        if (s.curSel >= 0 && static_cast<size_t>(s.curSel) < s.items.size()) {
            choice->value(s.curSel);
        } else {
            choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
        }
        choice->textfont(s.font.face);
        choice->textsize(s.font.size);
        choice->color(ToFl(s.bg));
        break;
    }
    case ControlKind::progress: {
        auto* progress = static_cast<Fl_Progress*>(w);
        progress->minimum(static_cast<float>(s.lower));
        // An empty or reversed range is widened to one: lower 0 and upper 0 give a range of 0 to
        // 1.
        progress->maximum(static_cast<float>(s.upper > s.lower ? s.upper : s.lower + 1));
        progress->value(static_cast<float>(s.pos));
        break;
    }
    default: break;
    }
    w->redraw();
}

class FltkDialogView : public DialogView {
public:
    // Deletes the window if Close was never called; the widgets go with it.
    ~FltkDialogView() override { delete window_; }

    void Open(CDialog& dialog) override {
        DialogState model;
        // Without a snapshot no window is made, and Sync and Close then do nothing.
        if (!DialogModel_Snapshot(dialog.m_hWnd, &model)) return;
        const RECT client = model.ClientRect();
        window_ = new DialogWindow(client.right - client.left, client.bottom - client.top,
                                   dialog.m_hWnd);
        window_->begin();
        for (const ControlState& control : model.controls) {
            auto item = std::make_unique<Item>();
            item->hwnd = control.hwnd;
            item->kind = control.kind;
            item->widget = MakeWidget(control, item.get());
            items_.push_back(std::move(item));
        }
        window_->end();
        window_->callback(&WindowCallback);
        // Centred on the screen there is (the model's screen is a fixed size).
        window_->position((Fl::w() - window_->w()) / 2, (Fl::h() - window_->h()) / 2);
        // A dialog opened while another view is open is modal; the first one is not.
        if (g_openViews > 0) window_->set_modal();
        ++g_openViews;
        // Applied before show, so the first frame already shows the controls' state.
        Apply(dialog, model);
        window_->show();
        // A change made on another thread (a worker filling a list) wakes the loop to show it.
        DialogModel_SetChangeHook(dialog.m_hWnd, [] {
            // Changes made on the UI thread need no wake, because its loop is the one running.
            if (GetCurrentThreadId() != g_uiThread.load()) Fl::awake();
        });
    }

    void Sync(CDialog& dialog) override {
        DialogState model;
        if (!window_ || !DialogModel_Snapshot(dialog.m_hWnd, &model)) return;
        Apply(dialog, model);
        // Draws the changes now rather than at the loop's next turn.
        Fl::flush();
    }

    // Milliseconds to seconds: 250 waits up to 0.25 s, and less if an event comes.
    void Wait(DWORD ms) override { Fl::wait(ms / 1000.0); }

    void Close(CDialog& dialog) override {
        if (!window_) return;
        // The hook is removed first, so a worker's later change does not wake the loop for a
        // window that is gone.
        DialogModel_SetChangeHook(dialog.m_hWnd, nullptr);
        window_->hide();
        delete window_;
        window_ = nullptr;
        // Cleared after the window: the widgets went with it, and the Items only pointed at them.
        items_.clear();
        --g_openViews;
        Fl::flush();
    }

private:
    void Apply(CDialog& dialog, const DialogState& model) {
        if (model.title != title_) {
            title_ = model.title;
            window_->copy_label(WideToUtf8(title_).c_str());
        }
        const RECT client = model.ClientRect();
        const int w = client.right - client.left, h = client.bottom - client.top;
        if (w != window_->w() || h != window_->h()) window_->size(w, h);
        // The dialog's own background is the face; controls with any other background are drawn
        // filled.
        const COLORREF face = dialog.GetControlColors(dialog.m_hWnd).background;
        if (window_->color() != ToFl(face)) {
            window_->color(ToFl(face));
            window_->redraw();
        }
        // Controls are matched to items by index, so this relies on the snapshot listing the
        // controls in the same order as at Open. Controls beyond either count are skipped.
        for (size_t i = 0; i < items_.size() && i < model.controls.size(); ++i) {
            const ControlState& c = model.controls[i];
            Item& item = *items_[i];
            const ControlColors colors = dialog.GetControlColors(c.hwnd);
            Shown s;
            s.text = c.text;
            s.visible = c.Visible();
            s.enabled = c.Enabled();
            s.rect = c.rect;
            std::wstring sample = c.text;
            // Combo rows join the sample, so CJK in any row picks the CJK font.
            for (const std::wstring& entry : c.items) sample += entry;
            // A control without its own font uses the dialog's.
            s.font = ChooseFont(c.font ? c.font : model.font, sample);
            s.fg = colors.text;
            s.bg = colors.background;
            s.filled = colors.background != face;
            s.style = c.style;
            s.items = c.items;
            s.curSel = c.curSel;
            s.check = c.check;
            s.pos = c.pos;
            s.lower = c.lower;
            s.upper = c.upper;
            // After its first apply, an unchanged control is skipped.
            if (item.applied && s == item.shown) continue;
            ApplyShown(item, s);
            item.shown = s;
            item.applied = true;
        }
        // The window follows the dialog's visibility.
        if (model.Visible() && !window_->shown()) window_->show();
        if (!model.Visible() && window_->shown()) window_->hide();
    }

    DialogWindow* window_ = nullptr;
    std::vector<std::unique_ptr<Item>> items_;
    std::wstring title_;
};

// Boxes asked on the display's thread show there; from other threads they are handed to the
// running dialog loop; with none running they become a line on standard error.
int AskFltkBox(HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
    // Starts as the default and is kept when the box is only printed.
    int answer = MessageBox_DefaultAnswer(type);
    const auto show = [&] { answer = FltkMessageBox(text, caption, type); };
    if (GetCurrentThreadId() == g_uiThread.load()) {
        show();
    } else if (!UiThread_Call(show)) {
        // With no dialog loop, the box becomes one line on standard error, with CR and LF turned
        // into spaces: "Title" and "a\nb" print "Title: a b".
        std::string line = WideToUtf8(caption + L": " + text);
        for (char& ch : line) {
            if (ch == '\r' || ch == '\n') ch = ' ';
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return answer;
}

std::unique_ptr<DialogView> MakeView(std::string* reason) {
    if (!FltkView_OpenDisplay(reason)) return nullptr;
    return std::unique_ptr<DialogView>(new FltkDialogView);
}

// Linking this view makes it the program's.
const bool kInstalled = (DialogView_SetFactory(&MakeView), true);

}  // namespace

bool FltkView_OpenDisplay(std::string* reason) {
    // The mutex makes the check and the claim of g_uiThread one step for threads that race here.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const DWORD self = GetCurrentThreadId();
    const DWORD owner = g_uiThread.load();
    // A later call from the owning thread succeeds without connecting again.
    if (owner == self) return true;
    if (owner != 0) {
        if (reason) *reason = "the windows belong to another thread";
        return false;
    }
    if (!FltkView_ConnectDisplay(reason)) return false;
    Fl::lock();  // lets other threads wake the loop with Fl::awake
    Fl::scheme("gtk+");
    Fl::background(240, 240, 240);
    // The first character of the name is FLTK's style: ' ' regular, 'B' bold.
    Fl::set_font(kCjkFont, " WenQuanYi Micro Hei");
    Fl::set_font(kCjkBoldFont, "BWenQuanYi Micro Hei");
    // Set before the hooks are installed, so WakeHook and AskFltkBox compare against the owner
    // from their first call.
    g_uiThread = self;
    MessageQueue_SetWakeHook(&WakeHook);
    MessageBox_SetHandler(&AskFltkBox);
    return true;
}

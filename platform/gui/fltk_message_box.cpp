// The message box of the FLTK view.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gui/fltk_text.h"
#include "platform/gui/fltk_view.h"
#include "platform/kernel/strconv.h"
#include "platform/mfc/cdialog.h"
#include "platform/user/messagebox.h"

namespace {

// A button's answer id, returned when it is pressed, and its caption.
struct ButtonKind {
    int id;
    const char* label;
};

// The buttons of a box type, left to right.
std::vector<ButtonKind> Buttons(UINT type) {
    const ButtonKind ok{IDOK, "OK"}, cancel{IDCANCEL, "Cancel"}, abort{IDABORT, "Abort"},
        retry{IDRETRY, "Retry"}, ignore{IDIGNORE, "Ignore"}, yes{IDYES, "Yes"}, no{IDNO, "No"},
        tryAgain{10, "Try Again"}, next{11, "Continue"};
    // Only the low four bits pick the buttons; any value not listed, MB_OK included, gives OK
    // alone.
    switch (type & 0x0F) {
    case MB_OKCANCEL: return {ok, cancel};
    case MB_ABORTRETRYIGNORE: return {abort, retry, ignore};
    case MB_YESNOCANCEL: return {yes, no, cancel};
    case MB_YESNO: return {yes, no};
    case MB_RETRYCANCEL: return {retry, cancel};
    case 6: return {cancel, tryAgain, next};
    default: return {ok};
    }
}

// The icon's sign and colour.
void IconOf(UINT type, const char** sign, Fl_Color* color) {
    // Bits 4 to 7 pick the icon; no icon bits, or a value not listed, leave sign null, so
    // FltkMessageBox draws no icon.
    switch (type & 0xF0) {
    case MB_ICONHAND: *sign = "X"; *color = fl_rgb_color(200, 30, 30); break;
    case MB_ICONQUESTION: *sign = "?"; *color = fl_rgb_color(30, 90, 170); break;
    case MB_ICONEXCLAMATION: *sign = "!"; *color = fl_rgb_color(230, 170, 0); break;
    case MB_ICONASTERISK: *sign = "i"; *color = fl_rgb_color(30, 90, 170); break;
    default: *sign = nullptr; *color = FL_BLACK; break;
    }
}

// A filled circle in the icon colour with the sign centred in white. The sign is two thirds of the
// box height, which is 24 pixels for the 36-pixel box used below.
class IconBox : public Fl_Box {
public:
    IconBox(int x, int y, int w, int h, const char* sign, Fl_Color color)
        : Fl_Box(x, y, w, h), sign_(sign), color_(color) {}

    void draw() override {
        fl_color(color_);
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        fl_font(FL_HELVETICA_BOLD, h() * 2 / 3);
        fl_draw(sign_, x(), y(), w(), h(), FL_ALIGN_CENTER, nullptr, 0);
    }

private:
    const char* sign_;
    Fl_Color color_;
};

class TextBox : public Fl_Box {
public:
    TextBox(int x, int y, int w, int h, std::string text) : Fl_Box(x, y, w, h), text_(text) {}

    // Draws the text itself with symbols off (the last argument), so an '@' in a message shows as
    // typed, wrapped inside the box.
    void draw() override {
        fl_font(labelfont(), labelsize());
        fl_color(FL_BLACK);
        fl_draw(text_.c_str(), x(), y(), w(), h(),
                FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP, nullptr, 0);
    }

private:
    std::string text_;
};

// The window to hide and the answer chosen. id stays 0 until a button, Escape or the close box
// gives one.
struct Answer {
    Fl_Window* window;
    int id = 0;
};

struct ButtonData {
    Answer* answer;
    int id;
};

// Records the button's id and hides the window, which ends the wait loop in FltkMessageBox.
void ButtonCallback(Fl_Widget*, void* data) {
    auto* button = static_cast<ButtonData*>(data);
    button->answer->id = button->id;
    button->answer->window->hide();
}

// Escape and the close box: Cancel when the box has one, OK for a box with OK alone.
int EscapeAnswer(const std::vector<ButtonKind>& buttons) {
    for (const ButtonKind& b : buttons) {
        if (b.id == IDCANCEL) return IDCANCEL;
    }
    // 0 means Escape and the close box do nothing, as for a Yes/No box, which has no Cancel.
    return buttons.size() == 1 && buttons[0].id == IDOK ? IDOK : 0;
}

// CR LF pairs and lone CRs both become LF for fl_measure and fl_draw: "a\r\nb\rc" gives "a\nb\nc".
std::string LinesOf(const std::wstring& text) {
    std::wstring lines;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        lines += text[i] == L'\r' ? L'\n' : text[i];
    }
    return WideToUtf8(lines);
}

}  // namespace

int FltkMessageBox(const std::wstring& text, const std::wstring& caption, UINT type) {
    const std::vector<ButtonKind> buttons = Buttons(type);
    // CJK in either the text or the caption picks FL_FREE_FONT for the body.
    const bool cjk = FltkNeedsCjkFont(text + caption);
    const Fl_Font font = cjk ? FL_FREE_FONT : FL_HELVETICA;
    const int size = 14;
    const std::string body = LinesOf(text);

    fl_font(font, size);
    // fl_measure wraps at the 480 passed in and returns the text's size; the box is then made at
    // least 120 by 40.
    int textW = 480, textH = 0;
    fl_measure(body.c_str(), textW, textH, 0);
    textW = std::max(textW, 120);
    textH = std::max(textH, 40);
    const int buttonW = 86, buttonH = 28, gap = 8;
    // Each button takes its width plus a gap, with one more gap at the end. Three buttons give 3 *
    // 94 + 8 = 290, so the window is at least 310 wide.
    const int buttonsW = static_cast<int>(buttons.size()) * (buttonW + gap) + gap;
    const int width = std::max(textW + 90, buttonsW + 20);
    const int height = textH + 40 + buttonH + 24;

    Fl_Double_Window window(width, height);
    window.box(FL_UP_BOX);  // stands out from the dialog under it, with or without a frame
    const std::string title = WideToUtf8(caption);
    window.label(title.c_str());
    Answer answer{&window, 0};
    const char* sign = nullptr;
    Fl_Color color = FL_BLACK;
    IconOf(type, &sign, &color);
    if (sign) new IconBox(18, 20, 36, 36, sign, color);
    auto* textBox = new TextBox(70, 20, textW, textH, body);
    textBox->labelfont(font);
    textBox->labelsize(size);

    // Bits 8 to 11 give the default button's index; that button is an Fl_Return_Button and takes
    // Enter. An index past the last button, such as 0x200 on a Yes/No box, falls back to the first
    // button.
    size_t defaultIndex = (type & 0xF00) >> 8;
    if (defaultIndex >= buttons.size()) defaultIndex = 0;
    // Sized before the loop so the pointers handed to the callbacks stay valid; data, escape and
    // answer live as long as the window.
    std::vector<ButtonData> data(buttons.size());
    // The buttons sit at the right: for three, the first starts at width - 282 and the last ends 8
    // pixels from the edge.
    int x = width - buttonsW + gap;
    const int y = height - buttonH - 12;
    for (size_t i = 0; i < buttons.size(); ++i) {
        data[i] = ButtonData{&answer, buttons[i].id};
        Fl_Button* button = i == defaultIndex
                                ? new Fl_Return_Button(x, y, buttonW, buttonH, buttons[i].label)
                                : new Fl_Button(x, y, buttonW, buttonH, buttons[i].label);
        button->callback(&ButtonCallback, &data[i]);
        x += buttonW + gap;
    }
    window.end();
    ButtonData escape{&answer, EscapeAnswer(buttons)};
    window.callback(
        [](Fl_Widget*, void* d) {
            auto* e = static_cast<ButtonData*>(d);
            // Only a nonzero escape answer closes the box; otherwise the window stays up.
            if (e->id) ButtonCallback(nullptr, d);
        },
        &escape);
    window.position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
    window.set_modal();
    window.show();

    // The dialogs' messages keep coming while the box waits, as under a real box.
    bool pumping = true;
    // Waits in 0.1-second steps. Once AfxPumpDialogMessages returns FALSE, it is not called again
    // for this box.
    while (window.shown()) {
        Fl::wait(0.1);
        if (pumping) pumping = AfxPumpDialogMessages() != FALSE;
    }
    // A window hidden without any answer gives the type's default answer.
    return answer.id ? answer.id : MessageBox_DefaultAnswer(type);
}

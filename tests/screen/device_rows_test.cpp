// The device list of the real window with twin chips (equal VID, PID and REV) beside other chips
// on 3 to 5 ports: the window's choice shows one row per chip, and each row picked in it in turn,
// then Start, writes its own chip and no other. A picture of the window after each pick is kept
// in build/screenshots/rows/<order>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/twin_chips.h"
#include "platform/kernel/strconv.h"
#include "platform/user/dialog_input.h"
#include "screen/watched_dialog.h"

// FLTK's headers come last: the X headers below them define names such as None.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

namespace {

template <class Widget>
Widget* FindWidget(Fl_Window* window, const std::function<bool(Widget*)>& wanted) {
    for (int i = 0; i < window->children(); ++i) {
        auto* widget = dynamic_cast<Widget*>(window->child(i));
        if (widget && wanted(widget)) return widget;
    }
    return nullptr;
}

screentest::Picture ReadWindow(Fl_Window* window) {
    window->make_current();
    screentest::Picture picture;
    picture.width = window->w();
    picture.height = window->h();
    uchar* pixels = fl_read_image(nullptr, 0, 0, picture.width, picture.height);
    if (pixels) picture.rgb.assign(pixels, pixels + picture.width * picture.height * 3);
    delete[] pixels;
    return picture;
}

// The main dialog in its real window; after each message it handles, step looks at the window.
class SteppedDialog : public CKestrup_Unifold_ZyvproxyDlg {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        const LRESULT result = CKestrup_Unifold_ZyvproxyDlg::WindowProc(message, wParam, lParam);
        Fl_Window* window = Fl::first_window();
        if (!stepping_ && m_hWnd && ContinueModal() && window && window->shown()) {
            stepping_ = true;
            UpdateWindow();  // the window shows the dialog's state now
            if (step(window)) DialogInput_Escape(m_hWnd);
            stepping_ = false;
        }
        return result;
    }

    std::function<bool(Fl_Window*)> step;  // true: done, the dialog closes

private:
    bool stepping_ = false;
};

class DeviceRowsTest : public screentest::WindowRunTest,
                       public ::testing::WithParamInterface<twintest::Order> {
protected:
    void SetUp() override {
        if (!Display().Ready()) GTEST_SKIP() << Display().Why();
        SetUpDialog(L"CheckVIDPID_INI=1\r\nDisable Reboot Check=1\r\n");
    }
};

TEST_P(DeviceRowsTest, EachRowPickedInTheWindowWritesOnlyItsOwnChip) {
    const twintest::Order& order = GetParam();
    const size_t chips = order.chips.size();
    Start(twintest::Chips(order));
    const std::string folder = std::string(UNIFOLD_SCREENSHOTS) + "/rows/" + order.name;
    std::filesystem::create_directories(folder);

    std::vector<std::string> before = twintest::Flashes(Machine(), chips);
    std::vector<size_t> written;  // the chip each row wrote
    enum { pick, start, finish } phase = pick;
    bool pickHandled = false;  // the dialog has taken the pick (it is busy until answered)
    SteppedDialog dialog;
    int offers = 0;  // restarts of Windows offered after a pass, each answered No
    dialog.step = [&](Fl_Window* window) {
        const auto labelled = [](const char* text) {
            return [text](Fl_Button* b) { return b->label() && std::string(b->label()) == text; };
        };
        if (Fl_Button* no = FindWidget<Fl_Button>(window, labelled("No"))) {
            no->do_callback();
            ++offers;
            return false;
        }
        auto* choice = FindWidget<Fl_Choice>(window, [](Fl_Choice*) { return true; });
        auto* startButton = FindWidget<Fl_Button>(window, labelled("Start"));
        if (phase == start && dialog.m_bBusy) pickHandled = true;
        if (!choice || !startButton || !startButton->active()) return false;
        const int row = static_cast<int>(written.size());
        switch (phase) {
        case pick: {
            EXPECT_EQ(choice->size() - 1, static_cast<int>(chips)) << "one menu row per chip";
            for (size_t i = 0; i < chips && i + 1 < static_cast<size_t>(choice->size()); ++i) {
                // "&&" shows one "&"; the texts are the device texts as built.
                const std::string label = choice->menu()[i].label();
                EXPECT_EQ(label.find("VID_7A4C&&PID_000"), 0u) << label;
            }
            choice->value(row);
            choice->do_callback();  // as FLTK does when a person picks the row
            phase = start;
            pickHandled = false;
            return false;
        }
        case start:
            if (!pickHandled) return false;
            EXPECT_EQ(choice->value(), row);
            ReadWindow(window).Save(folder + "/row-" + std::to_string(row));
            startButton->do_callback();
            phase = finish;
            return false;
        case finish: {
            CString result, status;
            dialog.GetDlgItemText(IDC_STATIC_RESULT, result);
            dialog.GetDlgItemText(IDC_STATIC_STATUS, status);
            if (status != L"Download Succeed" || !dialog.m_bDeviceReady) return false;
            EXPECT_EQ(result.Str(), L"PASS");
            const std::vector<std::string> after = twintest::Flashes(Machine(), chips);
            const std::vector<size_t> changed = twintest::Changed(before, after);
            EXPECT_EQ(changed.size(), 1u) << "row " << row;
            if (changed.empty()) return true;
            CString text;
            dialog.m_comboDevice.GetLBText(row, text);
            EXPECT_EQ(text.Str(), twintest::EntryText(order, changed[0]));
            EXPECT_EQ(choice->value(), row) << "the window keeps the choice";
            written.push_back(changed[0]);
            before = after;
            phase = pick;
            return written.size() == chips;
        }
        }
        return false;
    };
    Run(dialog, std::chrono::minutes(4));
    ASSERT_EQ(written.size(), chips);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(std::unique(written.begin(), written.end()), written.end()) << "a chip written twice";
    // The boards that offer a restart are the chips of the other PID, one offer each.
    const auto offersRestart = [](const auto& chip) { return chip.first == std::string("0002"); };
    EXPECT_EQ(offers, std::count_if(order.chips.begin(), order.chips.end(), offersRestart));
}

INSTANTIATE_TEST_SUITE_P(Orders, DeviceRowsTest, ::testing::ValuesIn(twintest::Orders()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

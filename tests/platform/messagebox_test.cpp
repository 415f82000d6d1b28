// The message box service: default answers, scripted answers with their record, the installed
// handler, and the standard-error line when nobody can be asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/user/messagebox.h"

namespace {

// Fixture that clears the handler and the script both before and after each test, so a handler or
// leftover answers from one test cannot answer the boxes of the next.
class MessageBoxTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Both steps are needed: a handler outranks the script, so clearing only the script would
    // still leave an earlier handler answering.
    static void Reset() {
        MessageBox_SetHandler(nullptr);
        MessageBox_StopScript();
    }
};

TEST_F(MessageBoxTest, DefaultAnswerIsTheDefaultButtonOfTheType) {
    struct Row {
        UINT type;
        int answer;
    };
    // The default answer comes from the button set and the default-button bits; a default button
    // past the last one falls back to the first, so MB_YESNO | MB_DEFBUTTON3 gives IDYES. Icon and
    // topmost bits do not change the answer.
    const Row rows[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK},  // past the last button: the first
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, IDNO},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},
        {MB_RETRYCANCEL | MB_ICONERROR | MB_TOPMOST, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
    };
    for (const Row& row : rows) {
        // On failure, the type is printed in hex to show which row broke.
        EXPECT_EQ(MessageBox_DefaultAnswer(row.type), row.answer) << std::hex << row.type;
    }
}

// Two scripted answers serve the first two boxes. The third box gets the default of its own type
// (MB_YESNO | MB_DEFBUTTON2 gives IDNO), and the fourth gets IDOK.
TEST_F(MessageBoxTest, ScriptAnswersInOrderAndRecordsEveryBox) {
    MessageBox_Script({IDNO, IDRETRY});
    EXPECT_EQ(MessageBoxW(nullptr, L"Erase?", L"Flash", MB_YESNO), IDNO);
    EXPECT_EQ(AfxMessageBox(L"Again?", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(AfxMessageBox(L"Sure?", MB_YESNO | MB_DEFBUTTON2), IDNO);  // script used up
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDOK);

    // Taking the record also empties it, which is why the second call further down returns
    // nothing.
    const std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].text, L"Erase?");
    EXPECT_EQ(asked[0].caption, L"Flash");
    EXPECT_EQ(asked[0].type, UINT(MB_YESNO));
    EXPECT_EQ(asked[0].answer, IDNO);
    // AfxMessageBox passes no caption and is recorded with "Unifold". A MessageBoxW with null text
    // and caption is recorded as empty text with the caption "Error".
    EXPECT_EQ(asked[1].caption, L"Unifold");
    EXPECT_EQ(asked[2].text, L"Sure?");
    EXPECT_EQ(asked[2].answer, IDNO);
    EXPECT_EQ(asked[3].text, L"");
    EXPECT_EQ(asked[3].caption, L"Error");
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
}

// Boxes the handler answers are not recorded and leave the script untouched. Once the handler is
// removed, the still-unused IDNO answers the same box.
TEST_F(MessageBoxTest, HandlerTakesPrecedenceOverTheScript) {
    std::wstring seen;
    MessageBox_SetHandler([&](HWND, const std::wstring& text, const std::wstring& caption,
                              UINT type) {
        seen = caption + L"|" + text;
        return type == MB_YESNO ? IDYES : IDCANCEL;
    });
    MessageBox_Script({IDNO});
    EXPECT_EQ(AfxMessageBox(L"Go?", MB_YESNO), IDYES);
    EXPECT_EQ(seen, L"Unifold|Go?");
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
    MessageBox_SetHandler(nullptr);
    EXPECT_EQ(AfxMessageBox(L"Go?", MB_YESNO), IDNO);
}

// With neither script nor handler, each box writes one "caption: text" line to standard error and
// returns its type's default. CR, LF and CR LF each become one space, so "Line one\r\nLine
// two\nthree\r" prints as "Line one Line two three ".
TEST_F(MessageBoxTest, WithoutScriptOneLineOnStandardError) {
    testing::internal::CaptureStderr();
    const int answer = MessageBoxW(nullptr, L"Line one\r\nLine two\nthree\r", L"Unifold",
                                   MB_OKCANCEL | MB_DEFBUTTON2);
    const int second = AfxMessageBox(L"Create Directory (C:\\x\\) : Failed !");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(second, IDOK);
    EXPECT_EQ(err, "Unifold: Line one Line two three \n"
                   "Unifold: Create Directory (C:\\x\\) : Failed !\n");
}

// 400 distinct answers (1000 to 1399) are shared by 8 threads. The sorted union equals the script
// only if each answer was handed out exactly once, and the record must hold all 400 boxes.
TEST_F(MessageBoxTest, BoxesFromManyThreadsEachTakeOneAnswer) {
    const int threads = 8, perThread = 50;
    std::vector<int> answers;
    for (int i = 0; i < threads * perThread; ++i) answers.push_back(1000 + i);
    MessageBox_Script(answers);
    std::vector<std::vector<int>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &got] {
            for (int i = 0; i < perThread; ++i) got[t].push_back(AfxMessageBox(L"?", MB_OK));
        });
    }
    for (auto& worker : workers) worker.join();
    std::vector<int> all;
    for (const auto& list : got) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, answers);
    EXPECT_EQ(MessageBox_TakeAsked().size(), answers.size());
}

}  // namespace

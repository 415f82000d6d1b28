// Trace lines: format, category filter, the bounds of the shared line, and Log.txt.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_folder.h"
#include "platform/kernel/file.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"
#include "support/TraceLog.h"

namespace fs = std::filesystem;

namespace {

// Element count of g_TraceLine, so a full line is kLineCap - 1 characters plus its terminator.
const size_t kLineCap = sizeof g_TraceLine / sizeof g_TraceLine[0];

// The logger started with the program (and so Log.txt) in a fresh folder.
class TraceLogTest : public ::testing::Test {
protected:
    // The program path points into the temp folder so that Log.txt is looked for there;
    // TraceLog_Init runs after that change.
    void SetUp() override {
        oldProgram_ = sim::ProgramPath();
        sim::SetProgramPath(temp_.Path() + "/unifold");
        TraceLog_Init();
    }
    // Tests that close the logger themselves call TraceLog_Init again, so this close always has a
    // started logger to end.
    void TearDown() override {
        TraceLog_Close();
        sim::SetProgramPath(oldProgram_);
    }

    std::wstring Line() const { return std::wstring(g_TraceLine); }
    // Fills the shared line with a marker, so a call that writes nothing leaves it unchanged.
    void FillLine(wchar_t ch) {
        std::wmemset(g_TraceLine, ch, kLineCap - 1);
        g_TraceLine[kLineCap - 1] = L'\0';
    }
    std::wstring LogPath() const { return temp_.WinPath(L"Log.txt"); }

    testutil::TempFolder temp_;
    std::string oldProgram_;
};

// "(<thread in upper-case hex>-<tick>):"; the tick lies between the two given.
::testing::AssertionResult HasPrefix(const std::wstring& line, DWORD thread, DWORD before,
                                     DWORD after, size_t* length) {
    std::wstring head = FormatWide(L"(%X-", thread);
    if (line.compare(0, head.size(), head) != 0) {
        return ::testing::AssertionFailure() << "no thread part " << WideToUtf8(head);
    }
    size_t end = line.find(L"):", head.size());
    if (end == std::wstring::npos) return ::testing::AssertionFailure() << "no \"):\"";
    long tick = std::wcstol(line.substr(head.size(), end - head.size()).c_str(), nullptr, 10);
    // The tick must lie within the GetTickCount readings taken just before and after the logging
    // call.
    if (tick < static_cast<int>(before) || tick > static_cast<int>(after)) {
        return ::testing::AssertionFailure() << "tick " << tick << " outside " << before << ".."
                                             << after;
    }
    *length = end + 2;
    return ::testing::AssertionSuccess();
}

// Logs through a thread whose id shows letters in hexadecimal, so the case of %X is seen.
DWORD LogOnLetteredThread(CTraceScope* scope, const wchar_t* message, DWORD* before,
                          DWORD* after) {
    // Thread ids come from the system, so up to 200 threads are tried until one id shows a letter.
    // Only that thread logs and records the ticks around its call.
    for (int attempt = 0; attempt < 200; ++attempt) {
        DWORD id = 0;
        std::thread worker([&] {
            id = GetCurrentThreadId();
            if (FormatWide(L"%X", id).find_first_of(L"ABCDEF") == std::wstring::npos) return;
            *before = GetTickCount();
            TraceLog(scope, L"%s", message);
            *after = GetTickCount();
        });
        worker.join();
        if (FormatWide(L"%X", id).find_first_of(L"ABCDEF") != std::wstring::npos) return id;
    }
    // All 200 attempts gave ids with digits only; the caller then sees id 0.
    ADD_FAILURE() << "no thread id with a hexadecimal letter";
    return 0;
}

TEST_F(TraceLogTest, LineFormat) {
    CTraceScope scope{L"CParseArg::LoadICTypeIni", TRUE, TRACE_UI};
    // The cases show that only a LF at the very end becomes CR LF: "a\nb" keeps its inner LF, and
    // a trailing "\r\n" becomes "\r\r\n". TraceLogRaw writes the message with no prefix or name.
    struct Case {
        bool raw;
        const wchar_t* format;
        int value;
        std::wstring stored;  // after the prefix, name and ":> " of a full line
    } cases[] = {
        {false, L"Load File Data Fail!\n", 0, L"Load File Data Fail!\r\n"},
        {false, L"Fail --- Invalid parameter!\r\n", 0, L"Fail --- Invalid parameter!\r\r\n"},
        {false, L"v1.CodeType %x v2.CodeType %X\n", 0x1a, L"v1.CodeType 1a v2.CodeType 1A\r\n"},
        {false, L"count %d", -5, L"count -5"},
        {false, L"\n", 0, L"\r\n"},
        {false, L"", 0, L""},
        {false, L"a\nb", 0, L"a\nb"},
        {true, L"----------------: ", 0, L"----------------: "},
        {true, L"Load File Data Fail!\n", 0, L"Load File Data Fail!\r\n"},
        {true, L"%d\n", 7, L"7\r\n"},
        {true, L"", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.format));
        FillLine(L'#');
        DWORD before = GetTickCount();
        if (c.raw) {
            // value is passed twice to fill the case with two specifiers; formats with fewer
            // specifiers ignore the extras.
            TraceLogRaw(&scope, c.format, c.value, c.value);
        } else {
            TraceLog(&scope, c.format, c.value, c.value);
        }
        DWORD after = GetTickCount();
        std::wstring line = Line();
        if (c.raw) {
            EXPECT_EQ(line, c.stored);
            continue;
        }
        size_t prefix = 0;
        ASSERT_TRUE(HasPrefix(line, GetCurrentThreadId(), before, after, &prefix));
        EXPECT_EQ(line.substr(prefix), L"CParseArg::LoadICTypeIni:> " + c.stored);
    }
    // Pins the length of the raw separator that the file test writes without a line end.
    EXPECT_EQ(std::wstring(L"----------------: ").size(), 18u);
}

// %X can show its case only on an id with a letter, so the line comes from LogOnLetteredThread.
TEST_F(TraceLogTest, ThreadIdIsUpperCaseHex) {
    CTraceScope scope{L"CDevFlow::DEV_CloseDevice", FALSE, TRACE_FLOW};
    DWORD before = 0, after = 0;
    DWORD id = LogOnLetteredThread(&scope, L"START --->>>\n", &before, &after);
    size_t prefix = 0;
    ASSERT_TRUE(HasPrefix(Line(), id, before, after, &prefix));
    EXPECT_EQ(Line().substr(prefix), L"CDevFlow::DEV_CloseDevice:> START --->>>\r\n");
}

// Only a scope built with TRUE writes an exit line when it ends; the FALSE scope leaves the marker
// untouched.
TEST_F(TraceLogTest, ScopeEndsWithExitLineWhenEntered) {
    FillLine(L'#');
    { CTraceScope quiet{L"CMpFlow::Quiet", FALSE, TRACE_FLOW}; }
    EXPECT_EQ(Line(), std::wstring(kLineCap - 1, L'#'));
    { CTraceScope loud{L"CMpFlow::Loud", TRUE, TRACE_FLOW}; }
    std::wstring line = Line();
    std::wstring tail = L"):CMpFlow::Loud:> EXIT <<<---\r\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

// A line is written only when the scope's category has a bit set in g_TraceMask. Mask 7 passes OTP
// while 3 drops it, 5 drops FLOW while 2 passes it, and 0 drops UI. TraceLog and TraceLogRaw
// follow the same rule.
TEST_F(TraceLogTest, CategoryMask) {
    struct Case {
        DWORD category;
        DWORD mask;
        bool logged;
    } cases[] = {
        {TRACE_OTP, 7, true},  {TRACE_OTP, 3, false}, {TRACE_UI, 1, true},
        {TRACE_FLOW, 5, false}, {TRACE_FLOW, 2, true}, {TRACE_UI, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "category " << c.category << " mask " << c.mask);
        g_TraceMask = c.mask;
        CTraceScope scope{L"COTPInfo::Write", FALSE, c.category};
        for (bool raw : {false, true}) {
            FillLine(L'#');
            if (raw) {
                TraceLogRaw(&scope, L"line\n");
            } else {
                TraceLog(&scope, L"line\n");
            }
            if (c.logged) {
                EXPECT_EQ(Line().substr(Line().size() - 6), L"line\r\n");
            } else {
                EXPECT_EQ(Line(), std::wstring(kLineCap - 1, L'#'));
            }
        }
    }
}

// Every case fills or overflows the line, so each result is exactly kLineCap - 1 (511) characters.
TEST_F(TraceLogTest, LineStaysInsideTheBuffer) {
    CTraceScope scope{L"CFlashInfo::Download", FALSE, TRACE_FLOW};
    // The length of prefix, name and ":> " on this thread.
    TraceLog(&scope, L"");
    // head is measured on this thread rather than fixed, since the prefix holds the thread id and
    // the tick.
    const size_t head = Line().size();
    const std::wstring x509(509, L'x');
    // When a message ending in LF is cut, it is shortened so that CR LF still ends the line. For
    // example, 510 x plus LF would need 512 characters, so 509 x plus CR LF fill the 511. A
    // message with no LF is simply cut.
    struct Case {
        bool raw;
        std::wstring message;
        std::wstring ending;  // the last characters of the line, which is 511 long
    } cases[] = {
        {true, std::wstring(510, L'x') + L"\n", L"xx\r\n"},  // fills it: CR LF cut one earlier
        {true, x509 + L"\n", L"xx\r\n"},                    // one short of full
        {true, std::wstring(600, L'x') + L"\n", L"xx\r\n"},  // cut, but keeps its line end
        {true, std::wstring(600, L'x'), L"xxxx"},            // cut, and it had no line end
        {true, std::wstring(508, L'x') + L"\r\n", L"x\r\r\n"},  // only the last LF changes
        {false, std::wstring(kLineCap - 1 - head - 1, L'y') + L"\n", L"yy\r\n"},
        {false, std::wstring(511, L'y') + L"\n", L"yy\r\n"},
        {false, std::wstring(700, L'y'), L"yyyy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.raw ? "raw " : "") << c.message.size());
        // The terminator slot is overwritten too, so the check on the last element proves the
        // logger wrote it.
        std::wmemset(g_TraceLine, L'#', kLineCap);
        if (c.raw) {
            TraceLogRaw(&scope, L"%s", c.message.c_str());
        } else {
            TraceLog(&scope, L"%s", c.message.c_str());
        }
        ASSERT_EQ(g_TraceLine[kLineCap - 1], L'\0');
        std::wstring line = Line();
        ASSERT_EQ(line.size(), kLineCap - 1);
        EXPECT_EQ(line.substr(line.size() - c.ending.size()), c.ending);
    }
}

// ---------------------------------------------------------------------------------------------
// Log.txt

TEST_F(TraceLogTest, InitDoesNotCreateTheLogFile) {
    // Init alone, and a line logged after it, create no file. File output stays off until
    // TraceLog_OpenFile, the mask starts at 7 and the logger reports ready.
    TraceLog_Init();
    CTraceScope scope{L"CParseArg::Excute_Arg", TRUE, TRACE_UI};
    TraceLog(&scope, L"START --->>>\n");
    EXPECT_FALSE(fs::exists(temp_.Path() + "/Log.txt"));
    EXPECT_EQ(g_TraceToFile, FALSE);
    EXPECT_EQ(g_TraceMask, 7u);
    EXPECT_EQ(g_TraceReady, TRUE);
}

// An existing read-only Log.txt has the attribute cleared and keeps its contents.
TEST_F(TraceLogTest, InitMakesAReadOnlyLogWritable) {
    temp_.Write("Log.txt", "old lines");
    ASSERT_TRUE(SetFileAttributesW(LogPath().c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(GetFileAttributesW(LogPath().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    TraceLog_Init();
    EXPECT_EQ(GetFileAttributesW(LogPath().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(temp_.Read("Log.txt"), "old lines");
}

// Log.txt gets UTF-16 little-endian text with no byte order mark. The character above U+FFFF
// becomes a surrogate pair, LF becomes CR LF, and the raw separator has no line end. Lines written
// with file output off or with a masked category add nothing.
TEST_F(TraceLogTest, FileGetsUtf16LittleEndianLines) {
    ASSERT_TRUE(TraceLog_OpenFile());
    CTraceScope scope{L"CDevFlow::Dump", FALSE, TRACE_FLOW};
    TraceLogRaw(&scope, L"A\u00E9\u20AC\U0001F600\n");
    g_TraceToFile = FALSE;
    TraceLogRaw(&scope, L"not written\n");
    g_TraceToFile = TRUE;
    g_TraceMask = TRACE_UI;
    TraceLogRaw(&scope, L"masked\n");
    g_TraceMask = TRACE_UI | TRACE_FLOW | TRACE_OTP;
    TraceLogRaw(&scope, L"----------------: ");
    // The logger is ended before the file is read; Init again gives TearDown a logger to close.
    TraceLog_Close();
    TraceLog_Init();  // the fixture closes again

    std::string expected("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0", 14);
    for (char ch : std::string("----------------: ")) expected += std::string{ch, '\0'};
    EXPECT_EQ(temp_.Read("Log.txt"), expected);
}

TEST_F(TraceLogTest, LinesFromTwoThreadsStayWhole) {
    // Two threads log 300 lines each into the file. Every line ended by CR LF must carry one
    // thread's name and that thread's next number, so a split line or a line mixed with the other
    // thread shows up as a mismatch.
    ASSERT_TRUE(TraceLog_OpenFile());
    const int kLines = 300;
    auto log = [](const wchar_t* name) {
        CTraceScope scope{name, FALSE, TRACE_FLOW};
        for (int i = 0; i < kLines; ++i) TraceLog(&scope, L"value %d\n", i);
    };
    std::thread a(log, L"CWorker::A"), b(log, L"CWorker::B");
    a.join();
    b.join();
    TraceLog_Close();
    TraceLog_Init();

    std::string bytes = temp_.Read("Log.txt");
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::wstring text;
    // Byte pairs are joined low byte first into UTF-16 units.
    for (size_t i = 0; i < bytes.size(); i += 2) {
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    int next[2] = {0, 0};
    size_t start = 0;
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        std::wstring line = text.substr(start, end - start);
        // "):CWorker::" is 11 characters, so name + 11 is the thread letter and name + 12 starts
        // ":> value".
        size_t name = line.find(L"):CWorker::");
        ASSERT_NE(name, std::wstring::npos) << WideToUtf8(line);
        int who = line[name + 11] == L'A' ? 0 : 1;
        EXPECT_EQ(line.substr(name + 12), FormatWide(L":> value %d", next[who]++));
    }
    // No text may follow the last CR LF.
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// Runs outside the fixture: after Close, both calls must leave the shared line as it was set, here
// "####".
TEST(TraceLogLifetime, LinesOutsideTheLoggersLifeAreDropped) {
    CTraceScope scope{L"CParseArg::Parse_Arg", FALSE, TRACE_UI};
    TraceLog_Init();
    TraceLog_Close();
    std::wmemset(g_TraceLine, L'#', 4);
    g_TraceLine[4] = L'\0';
    TraceLog(&scope, L"after shut-down\n");
    TraceLogRaw(&scope, L"after shut-down\n");
    EXPECT_EQ(std::wstring(g_TraceLine), L"####");
}

}  // namespace

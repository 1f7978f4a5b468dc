/*
 * Tests Logger's pure helpers, buildLine, Escape and split, on fixed inputs, then its write calls
 * by capturing standard output through googletest. Each written line is header fields in angle
 * brackets followed by the message. CaptureMessage therefore cuts the message after the function
 * field, and the threaded test checks that no line holds another line's header.
 */
#include "util/logger.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// struct tm counts years from 1900 and months from 0, so the arguments are shifted to match.
struct tm LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct LineCase
{
    const char* name;
    struct tm time;
    const char* file;
    int line;
    const char* function;
    const char* tag;
    const char* expected;
};

TEST(LoggerLine, BuildsEveryPieceInOrderWithEmptyZeroFields)
{
    // Fields are not zero-padded, and a zero hour, minute, second or line prints as nothing, so
    // 9:00:05 shows as 9::5. The file shows only its last non-empty path piece.
    const LineCase cases[] = {
        {"afternoon", LocalTime(2026, 3, 3, 14, 7, 30), "/src/util/logger.cpp", 42, "write", Logger::kInfoTag,
         "<2026-3-3 14:7:30><Info><logger.cpp><42><write>msg"},
        {"nine o'clock", LocalTime(2026, 12, 31, 9, 0, 5), "a/b.cpp", 7, "f", Logger::kWarnTag,
         "<2026-12-31 9::5><Warn><b.cpp><7><f>msg"},
        {"midnight", LocalTime(2026, 1, 1, 0, 0, 0), "x.cpp", 1, "g", Logger::kErrorTag,
         "<2026-1-1 ::><Error><x.cpp><1><g>msg"},
        {"line zero", LocalTime(2026, 1, 2, 3, 4, 5), "x.cpp", 0, "g", Logger::kDebugTag,
         "<2026-1-2 3:4:5><Debug><x.cpp><><g>msg"},
        {"path without slash", LocalTime(2026, 1, 2, 3, 4, 5), "plain.cpp", 9, "h", Logger::kInfoTag,
         "<2026-1-2 3:4:5><Info><plain.cpp><9><h>msg"},
        {"path ending in slash", LocalTime(2026, 1, 2, 3, 4, 5), "/src/util//", 9, "h", Logger::kInfoTag,
         "<2026-1-2 3:4:5><Info><util><9><h>msg"},
        {"only slashes", LocalTime(2026, 1, 2, 3, 4, 5), "///", 9, "h", Logger::kInfoTag,
         "<2026-1-2 3:4:5><Info><><9><h>msg"},
        {"function as passed", LocalTime(2026, 1, 2, 3, 4, 5), "x.cpp", 9, "CQueue::push()", Logger::kInfoTag,
         "<2026-1-2 3:4:5><Info><x.cpp><9><CQueue::push()>msg"},
    };
    for (const LineCase& c : cases)
    {
        EXPECT_EQ(Logger::buildLine(c.time, c.file, c.line, c.function, c.tag, "msg"), c.expected) << c.name;
    }
}

TEST(LoggerEscape, OutsideTextCannotEndOrForgeALine)
{
    // Printable ASCII passes. Newline, return and tab become backslash letters, a backslash is
    // doubled, and other bytes below 0x20 or from 0x7F up become \x with two upper-case hex
    // digits.
    const struct
    {
        std::string text;
        std::string shown;
    } cases[] = {
        {"server.example-1:8080", "server.example-1:8080"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0bell\a\x1B[2J", 13), "nul\\x00bell\\x07\\x1B[2J"},
        {"\x7F\xC3\xA9", "\\x7F\\xC3\\xA9"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Logger::Escape(c.text), c.shown);
    }
}

TEST(LoggerSplit, DropsEmptyPieces)
{
    // Every character of the second argument is a separator, and empty pieces between separators
    // are dropped.
    EXPECT_EQ(Logger::split("//a//b/c/", "/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Logger::split("a,b;;c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(Logger::split("///", "/").empty());
    EXPECT_TRUE(Logger::split("", "/").empty());
}

// The message part of the last line written to standard output.
std::string CaptureMessage(const std::function<void()>& write)
{
    testing::internal::CaptureStdout();
    write();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    // Drops the newline and keeps what follows the function field, which every caller names f.
    out.pop_back(); // end of line
    return out.substr(out.find("><f>") + 4);
}

TEST(LoggerWrite, FormatAndReadyForms)
{
    Logger* log = Logger::GetInstance();
    EXPECT_EQ(CaptureMessage([&] { log->logInfo("/p/x.cpp", 3, "f", "n=%d s=%s", 5, "ok"); }), "n=5 s=ok");
    // The string form prints its text as it is and ignores extra arguments; the format form below
    // turns %% into %.
    EXPECT_EQ(CaptureMessage([&] { log->logWarn("/p/x.cpp", 3, "f", std::string("100% ready"), 1, 2); }),
              "100% ready");
    EXPECT_EQ(CaptureMessage([&] { log->logError("/p/x.cpp", 3, "f", "%%"); }), "%");
    const std::string longText(3000, 'z');
    // Formatted text is cut at kMaxMessage characters.
    EXPECT_EQ(CaptureMessage([&] { log->logDebug("/p/x.cpp", 3, "f", "%s", longText.c_str()); }),
              std::string(Logger::kMaxMessage, 'z'));
    // A ready message is not cut.
    EXPECT_EQ(CaptureMessage([&] { log->logDebug("/p/x.cpp", 3, "f", longText); }), longText);
}

TEST(LoggerWrite, LinesOfConcurrentThreadsStayWhole)
{
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
            {
                Logger::GetInstance()->logInfo("/p/x.cpp", 1, "f", "thread %d line %d end", t, i);
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string middle = "><Info><x.cpp><1><f>thread ";
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        const auto at = line.find(middle);
        ASSERT_NE(at, std::string::npos) << line;
        // The last '<' in the line must be the one opening the function field. middle is 27
        // characters long, so at + 27 - 10 = at + 17 points at that '<'.
        ASSERT_EQ(line.rfind('<'), at + middle.size() - 10) << line; // no other line's start inside
        int t = -1, i = -1;
        char tail[8] = {};
        ASSERT_EQ(sscanf(line.c_str() + at + middle.size(), "%d line %d %7s", &t, &i, tail), 3) << line;
        ASSERT_STREQ(tail, "end") << line;
        ASSERT_EQ(line.back(), 'd') << line;
        ++count;
    }
    // 4 threads of 200 lines each, all whole.
    EXPECT_EQ(count, 800);
}

} // namespace

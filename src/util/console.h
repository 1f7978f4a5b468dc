#ifndef KYV_UTIL_CONSOLE_H
#define KYV_UTIL_CONSOLE_H

#include <string>

// Lines for the people watching a program's standard output ("<LEVEL>\t<Tag>\t..."
// lines, the logger's are time-stamped and have their own home). Each write goes
// out whole in one call and is flushed at once, so lines of several threads never
// mix and a test reading the output sees them as they happen.
class CConsoleOut
{
public:
    // The text as it stands.
    static void Write(const std::string& text);
    // The text and an end of line.
    static void Line(const std::string& text);
    // printf form, as long as the text needs; no end of line is added.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // "<level>\t<tag>\ttext" and an end of line.
    static void Tagged(const char* level, const char* tag, const std::string& text);
};

#endif

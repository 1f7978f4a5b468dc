/*
 * Writes text to standard output with one fwrite and a flush per call; Line and Tagged build the
 * whole line first.
 */
#include "util/console.h"

#include <cstdarg>
#include <cstdio>

void CConsoleOut::Write(const std::string& text)
{
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

void CConsoleOut::Line(const std::string& text)
{
    Write(text + '\n');
}

void CConsoleOut::Printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    // The first pass only measures, so the second needs the copy made above; an empty result or an
    // error writes nothing.
    const int size = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (size > 0)
    {
        std::string text(static_cast<size_t>(size) + 1, '\0');
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(size));
        Write(text);
    }
    va_end(again);
}

void CConsoleOut::Tagged(const char* level, const char* tag, const std::string& text)
{
    Line(std::string("<") + level + ">\t<" + tag + ">\t" + text);
}

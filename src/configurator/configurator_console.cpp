/*
 * Writes configurator console lines to stdout and flushes after each one, so they show at once.
 * Hex returns an empty string for lengths of zero or less.
 */
#include "configurator/configurator_console.h"

#include "util/data_convert_util.h"

#include <cstdarg>
#include <cstdio>

namespace ConfiguratorConsole {

void Line(const std::string& text)
{
    std::string line = text;
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

void Printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // One vsnprintf pass uses up a va_list, so the copy serves the second, writing pass after the
    // first has measured the size.
    va_copy(again, arguments);
    const int size = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (size > 0)
    {
        std::string line(static_cast<size_t>(size) + 1, '\0');
        vsnprintf(&line[0], line.size(), format, again);
        line.resize(static_cast<size_t>(size));
        fwrite(line.data(), 1, line.size(), stdout);
        fflush(stdout);
    }
    va_end(again);
}

std::string Hex(const unsigned char* bytes, int length)
{
    return length > 0 ? CDataConvertUtil::BytesToHexString(bytes, length) : std::string();
}

} // namespace ConfiguratorConsole

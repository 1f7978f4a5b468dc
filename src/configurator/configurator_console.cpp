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
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    std::string line = text;
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

std::string Hex(const unsigned char* bytes, int length)
{
    return length > 0 ? CDataConvertUtil::BytesToHexString(bytes, length) : std::string();
}

} // namespace ConfiguratorConsole

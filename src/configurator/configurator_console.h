#ifndef KYV_CONFIGURATOR_CONFIGURATOR_CONSOLE_H
#define KYV_CONFIGURATOR_CONFIGURATOR_CONSOLE_H

#include <string>

// Console lines of the configurator stack ("<LEVEL>\t<Configurator>\t..."):
// each goes out whole in one write and is flushed at once, so lines of
// several threads never mix and a test reading the daemon's output sees them
// as they happen.
namespace ConfiguratorConsole {

constexpr const char* kInfo = "<INFO>\t<Configurator>\t";
constexpr const char* kInof = "<INOF>\t<Configurator>\t";
constexpr const char* kDebug = "<DEBUG>\t<Configurator>\t";
constexpr const char* kError = "<ERROR>\t<Configurator>\t";

// Writes the text and an end of line.
void Line(const std::string& text);
// printf form, as long as the line needs.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Upper-case hexadecimal, two digits per byte, no separators.
std::string Hex(const unsigned char* bytes, int length);
inline std::string Hex(const char* bytes, int length)
{
    return Hex(reinterpret_cast<const unsigned char*>(bytes), length);
}

} // namespace ConfiguratorConsole

#endif

#ifndef KYV_CONFIGURATOR_CONFIGURATOR_CONSOLE_H
#define KYV_CONFIGURATOR_CONFIGURATOR_CONSOLE_H

// The heads of the configurator stack's console lines
// ("<LEVEL>\t<Configurator>\t..."), written through CConsoleOut.
namespace ConfiguratorConsole {

constexpr const char* kInfo = "<INFO>\t<Configurator>\t";
constexpr const char* kInof = "<INOF>\t<Configurator>\t";
constexpr const char* kDebug = "<DEBUG>\t<Configurator>\t";
constexpr const char* kError = "<ERROR>\t<Configurator>\t";
constexpr const char* kWarn = "<WARN>\t<Configurator>\t";

} // namespace ConfiguratorConsole

#endif

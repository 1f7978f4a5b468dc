// The service's side of the classic and new forms (send-protocol below 21):
// the server's answer on a one-shot exchange carries its request, which the
// classic dispatcher answers on the same connection.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <string>

int CConfiguratorApi::Unpackage(char* data, int& length, char* reply, int& replyLength)
{
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) +
                      "Receive datas: " + CDataConvertUtil::BytesToHexString(data, length));
    // The request's kind matters to nobody here.
    int kind = 0;
    const int result = m_config_protocol->Unpackage(data, length, kind, reply, replyLength);
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + "Length: " + std::to_string(replyLength) +
                      " Return datas: " + CDataConvertUtil::BytesToHexString(reply, replyLength > 0 ? replyLength : 0));
    return result;
}

// Framed setting requests: the scan-data destination, the gateway settings
// the store keeps (radio close mode, auto-or-normal mode, network mode) and
// the module requests that become records of module frames (work mode,
// terminal commands, base station status, self-check interval, power).
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/gateway_settings.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "net/net_protocol/netprotocol15.1/module_requests.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <string>

namespace {

using Log = CModuleRecord::Log;
using module_requests::EEntryRequest;

// Views the server's bytes as unsigned so that length and port bytes read as 0 to 255.
const unsigned char* Bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

// The server's bytes, or none: a null payload holds nothing.
int LengthOf(const char* payload, int length)
{
    return payload != nullptr ? length : 0;
}

// Log lines handed to module_requests for the records it builds; both are logged to the console.
const module_requests::STexts kThroughTexts = {"Push back receive KYV-Lora datas:",
                                               "Through Push back receive KYV-Lora datas:", Log::Console,
                                               Log::Console};
const module_requests::SEntryTexts kWorkModeTexts = {
    {"Push back receive KYV-Lora datas:", "Slave Push back receive KYV-Lora datas:", Log::Console, Log::Console},
    {}};
const module_requests::SEntryTexts kEntryTexts = {kThroughTexts, {}};
const module_requests::STerminalForm kTerminalForm = {kThroughTexts, true};

// Scan-data destination: text length, text, port, send period.
constexpr int kDestinationMinimum = 10;
constexpr int kAddressField = 256;
constexpr int kPortBytes = 2;
constexpr int kPeriodBytes = 2;
// Server address texts: at most a host name's 253 bytes.
constexpr unsigned kMaxServerAddress = 253;

} // namespace

// Master records may always be queued; slave records only while the slave is served.
bool CConfigProtocol::MayQueue(bool slave, int kind)
{
    if (!slave || kyv_lora_api::SlaveServed())
    {
        return true;
    }
    // A slave nobody serves would never run it: the server learns at once,
    // and nothing waits in a queue that is never drained.
    CConsoleOut::Printf("%sSlave module not served: record of kind %d dropped\n", ConfiguratorConsole::kWarn, kind);
    FailRecord(1, kind);
    return false;
}

void CConfigProtocol::QueueRecords(std::vector<CModuleRecord>& records)
{
    for (CModuleRecord& record : records)
    {
        // Each record is checked on its own, so a request may queue its master records while its
        // slave records are dropped and failed.
        if (MayQueue(!record.Master(), record.Kind()))
        {
            record.Push();
        }
    }
}

int CConfigProtocol::QueueEntries(module_requests::EEntryRequest request, const module_requests::SEntryTexts& texts,
                                  const char* payload, int length)
{
    std::vector<CModuleRecord> records;
    // Whatever records Entries built are queued, whatever result it returns.
    const int result = module_requests::Entries(request, Bytes(payload), LengthOf(payload, length), texts, records);
    QueueRecords(records);
    return result;
}

// Payload layout: byte 0 is the text length, then the address text, 2 port bytes and 2 period
// bytes. For example, a 5-byte text needs 1 + 5 + 2 + 2 = 10 payload bytes.
int CConfigProtocol::UnpackageKyvLoraSendDestination(const char* payload, const int& length)
{
    const int n = LengthOf(payload, length);
    if (n < kDestinationMinimum)
    {
        return -1;
    }
    const unsigned char* p = Bytes(payload);
    // The length byte is read as signed, so values of 0x80 and above are negative and rejected; an
    // accepted text is therefore at most 127 bytes and always fits the 256-byte field.
    const int textLength = static_cast<signed char>(p[0]);
    if (textLength < 0 || 1 + textLength + kPortBytes + kPeriodBytes > n)
    {
        CConsoleOut::Printf("%sSend destination: text of %d bytes does not fit %d payload bytes\n",
                            ConfiguratorConsole::kError, textLength, n);
        return -1;
    }
    const std::string address(payload + 1, static_cast<size_t>(textLength));
    // A nonzero result means the text is no server address, and nothing is stored.
    if (CDatasCheck::IsServerAddress(address) != 0)
    {
        CConsoleOut::Printf("%sSend destination: \"%s\" is no server address, nothing stored\n",
                                    ConfiguratorConsole::kError, Logger::Escape(address).c_str());
        return -1;
    }
    unsigned char field[kAddressField] = {};
    std::memcpy(field, address.data(), address.size());
    const unsigned char* port = p + 1 + textLength;
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetKyvLoraSendIpZibSniffer(field);
    // The port and period are passed as pointers into the payload: 2 bytes each, directly after
    // the text.
    store->SetKyvLoraSendPortZibSniffer(port);
    store->SetKyvLoraSendFrequentZibSniffer(port + kPortBytes);
    // Each value is set first and then confirmed.
    store->ConfirmKyvLoraSendIpZibSniffer();
    store->ConfirmKyvLoraSendPortZibSniffer();
    store->ConfirmKyvLoraSendFrequentZibSniffer();
    // Unlike the local and cloud destinations, this one re-aims the master's sockets at once.
    ResetModuleSockets(false);
    return 0;
}

int CConfigProtocol::UnpackageKyvSendLocalAndCloudDestination(const char* payload, const int& length)
{
    // The connections move when the reply has gone out (receive path).
    return gateway_settings::ServerDestinations(Bytes(payload), LengthOf(payload, length), kMaxServerAddress,
                                                kMaxServerAddress);
}

int CConfigProtocol::UnpackageKyvLoraWorkModeThrough(const char* payload, const int& length)
{
    return QueueEntries(EEntryRequest::WorkMode, kWorkModeTexts, payload, length);
}

int CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough(const char* payload, const int& length)
{
    std::vector<CModuleRecord> records;
    // TerminalCommands only builds the records; they are queued below only when it succeeds.
    const int result =
        module_requests::TerminalCommands(Bytes(payload), LengthOf(payload, length), kTerminalForm, records);
    // A payload that does not hold all it names queues nothing.
    if (result == 0)
    {
        QueueRecords(records);
    }
    return result;
}

int CConfigProtocol::UnpackageBaseStationStatusThrough(const char* payload, const int& length)
{
    return QueueEntries(EEntryRequest::StationStatus, kEntryTexts, payload, length);
}

int CConfigProtocol::UnpackageSelfCheckIntervalThrough(const char* payload, const int& length)
{
    return QueueEntries(EEntryRequest::SelfCheck, kEntryTexts, payload, length);
}

int CConfigProtocol::UnpackagePowerModeThrough(const char* payload, const int& length)
{
    return QueueEntries(EEntryRequest::Power, kEntryTexts, payload, length);
}

int CConfigProtocol::UnpackageConfigOpenOrClose2640ModeThrough(const char* payload, const int& length)
{
    // The store keeps the close mode; a null payload reaches it with length 0, as it does for the
    // two modes below.
    return gateway_settings::CloseMode(Bytes(payload), LengthOf(payload, length));
}

int CConfigProtocol::UnpackageAutoOrNormalModeThrough(const char* payload, const int& length)
{
    return gateway_settings::AutoOrNormalMode(Bytes(payload), LengthOf(payload, length));
}

int CConfigProtocol::UnpackageNetWorkModeThrough(const char* payload, const int& length)
{
    return gateway_settings::NetworkMode(Bytes(payload), LengthOf(payload, length));
}

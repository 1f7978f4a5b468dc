// Configuration commands for the radio modules: wireless parameters (0x53),
// work mode (0x54), terminal commands (0x55), base station status (0x56),
// self-check interval (0x57) and power (0x61). Each payload entry becomes one
// record of ready module frames on its module's command queue; the radio
// side sends them and reports the outcome as an asynchronous acknowledgement.
//
// Every count and length in a payload is checked against the payload before
// anything is queued: a payload too short for what it names queues nothing.
#include "net/net_protocol/netprotocol15.1/module_requests.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "util/logger.h"

#include <vector>

namespace {

// The first text traces an accepted request, the second formats a failed kind/version check, and a
// third non-null text names the handler.
const NetProtocol15_1_43::HandlerLogs kWirelessLogs = {" In Kyv Config Wireless GET Request =   0x%x  0x%x",
                                                       " In Kyv Config  Wireless GET Request Error =  %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kWorkModeLogs = {"In Kyv Config Work Mode GET Request =  0x%x  0x%x",
                                                       "In Kyv Config Work Mode GET Request Error = %d",
                                                       "unpackage Working Mode Config"};
const NetProtocol15_1_43::HandlerLogs kTerminalLogs = {"In Unified Download GET  Request = 0x%x  0x%x",
                                                       "In Unified Download GET Request Error = %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kStationStatusLogs = {"unpackage Status  Config  GET Request = 0x%x  0x%x",
                                                            "unpackage Status  Config GET Request Error =  %d",
                                                            nullptr};
const NetProtocol15_1_43::HandlerLogs kSelfCheckLogs = {"In Config Self Check Interval GET Request = 0X%x  0X%x",
                                                        "In Config Self Check Interval GET Request Error = %d",
                                                        nullptr};
const NetProtocol15_1_43::HandlerLogs kPowerLogs = {"In Config Kyv Power GET Request = 0x%x  0x%x",
                                                    " In Config Kyv Power GET Request Error = %d", nullptr};

using Log = CModuleRecord::Log;
using module_requests::EEntryRequest;

// The work mode request gives a second set of master/slave texts and log levels; the other entry
// requests leave that set empty.
const module_requests::SEntryTexts kWorkModeTexts = {
    {"Master Push back receive KYV-Lora datas:", "Slave Push back receive KYV-Lora datas:", Log::Debug, Log::Info},
    {"work_mode = 2,Master Push back receive KYV-Lora datas:", "work_mode =2,Slave Push back receive KYV-Lora datas:",
     Log::Debug, Log::Debug}};
const module_requests::SEntryTexts kStationStatusTexts = {
    {"Master 0x56 Push back receive KYV-Lora datas:", "Slave 0x56 Push back receive KYV-Lora datas:", Log::Debug,
     Log::Debug},
    {}};
const module_requests::SEntryTexts kSelfCheckTexts = {
    {"Master 0x57 Push back receive KYV-Lora datas:", "Slave 0x57 Push back receive KYV-Lora datas:", Log::Debug,
     Log::Debug},
    {}};
// Power messages are logged to the console for both modules, and the second module's text says
// "Through".
const module_requests::SEntryTexts kPowerTexts = {
    {"Push back receive KYV-Lora datas:", "Through Push back receive KYV-Lora datas:", Log::Console, Log::Console}, {}};
// The terminal command texts plus the false flag that TerminalCommands receives with them.
const module_requests::STerminalForm kTerminalForm = {
    {"Push back receive KYV-Lora datas:", "Through Push back receive KYV-Lora datas:", Log::Console, Log::Console},
    false};

// A payload that does not hold all it names queues nothing.
int PushAllOrNothing(int result, std::vector<CModuleRecord>& records)
{
    // When parsing fails, returning here drops every record built so far together with the vector,
    // so a half-parsed payload never reaches a queue.
    if (result != 0)
    {
        return result;
    }
    // Records are pushed in the order they were parsed, and only after the whole payload checked
    // out.
    for (CModuleRecord& record : records)
    {
        record.Push();
    }
    return 0;
}

// The records live only inside this call; each is pushed or dropped before it returns.
int ParseEntries(EEntryRequest request, const module_requests::SEntryTexts& texts, const unsigned char* payload, int n)
{
    std::vector<CModuleRecord> records;
    return PushAllOrNothing(module_requests::Entries(request, payload, n, texts, records), records);
}

} // namespace

// ---- immediate replies

int NetProtocol15_1_43::packageWirelessConfig(int result)
{
    // This is the only immediate reply that looks at the result: a negative result is logged and
    // gets no reply, and -1 is returned.
    if (result < 0)
    {
        KYV_LOG_ERROR("Handle Wireless Length Error, ret = %d", result);
        return -1;
    }
    return CommandReply(kSeq53, kCodeWireless, nullptr, 0);
}

// The result is ignored, so the empty reply is sent whether or not anything was queued.
int NetProtocol15_1_43::packageWorkingModeConfig(int)
{
    return CommandReply(kSeq54, kCodeWorkingMode, nullptr, 0);
}

int NetProtocol15_1_43::packageTerminalConfig(int)
{
    return CommandReply(kSeq55, kCodeTerminal, nullptr, 0);
}

int NetProtocol15_1_43::packageStatusConfig(int)
{
    return CommandReply(kSeq56, kCodeStatus, nullptr, 0);
}

int NetProtocol15_1_43::packageSelfCheckIntervalConfig(int)
{
    return CommandReply(kSeq57, kCodeSelfCheck, nullptr, 0);
}

int NetProtocol15_1_43::packagePowerConsumptionConfig(int)
{
    return CommandReply(kSeq61, kCodePower, nullptr, 0);
}

// ---- handlers

int NetProtocol15_1_43::unpackageWirelessConfig(const unsigned char* packet, size_t length)
{
    // The parser queues the module frames, and the reply builder answers the server at once; the
    // radio outcome comes later as an acknowledgement.
    return HandleRequest(packet, length, kWirelessLogs, &NetProtocol15_1_43::unpackageWirelessConfigData,
                         &NetProtocol15_1_43::packageWirelessConfig);
}

int NetProtocol15_1_43::unpackageWorkingModeConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kWorkModeLogs, &NetProtocol15_1_43::unpackageWorkingModeConfigData,
                         &NetProtocol15_1_43::packageWorkingModeConfig);
}

int NetProtocol15_1_43::unpackageTerminalConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kTerminalLogs, &NetProtocol15_1_43::unpackageTerminalConfigData,
                         &NetProtocol15_1_43::packageTerminalConfig);
}

int NetProtocol15_1_43::unpackageStatusConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kStationStatusLogs, &NetProtocol15_1_43::unpackageStatusConfigData,
                         &NetProtocol15_1_43::packageStatusConfig);
}

int NetProtocol15_1_43::unpackageSelfCheckIntervalConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kSelfCheckLogs, &NetProtocol15_1_43::unpackageSelfCheckIntervalConfigData,
                         &NetProtocol15_1_43::packageSelfCheckIntervalConfig);
}

int NetProtocol15_1_43::unpackagePowerConsumptionConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kPowerLogs, &NetProtocol15_1_43::unpackagePowerConsumptionConfigData,
                         &NetProtocol15_1_43::packagePowerConsumptionConfig);
}

// ---- wireless configuration payload

int NetProtocol15_1_43::unpackageWirelessConfigData(const unsigned char* payload, const int& n)
{
    // The form is built on every call: the AoA and extended item forms come from this object, and
    // the log texts and start/end banners differ for master and slave.
    const module_requests::SWirelessForm form = {
        AoaForm(),
        ExtendedItems(),
        {"Push back receive KYV-Lora datas:", "Slave Push back receive KYV-Lora datas:", Log::Debug, Log::Debug},
        {"--------------------MasterDevice Wireless Start-----------------------",
         "--------------------SlaveDevice Wireless Start-----------------------"},
        {"--------------------MasterDevice Wireless End-----------------------",
         "--------------------SlaveDevice Wireless End-----------------------"}};
    std::vector<CModuleRecord> records;
    // Groups are parsed into local records and pushed only when the whole payload parsed without
    // error.
    return PushAllOrNothing(module_requests::WirelessGroups(payload, n, form, records), records);
}

// ---- entry requests

int NetProtocol15_1_43::unpackageWorkingModeConfigData(const unsigned char* payload, const int& n)
{
    // Work mode, station status, self-check and power share one entry parser, distinguished by the
    // request kind and its texts.
    return ParseEntries(EEntryRequest::WorkMode, kWorkModeTexts, payload, n);
}

int NetProtocol15_1_43::unpackageStatusConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(EEntryRequest::StationStatus, kStationStatusTexts, payload, n);
}

int NetProtocol15_1_43::unpackageSelfCheckIntervalConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(EEntryRequest::SelfCheck, kSelfCheckTexts, payload, n);
}

int NetProtocol15_1_43::unpackagePowerConsumptionConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(EEntryRequest::Power, kPowerTexts, payload, n);
}

// ---- terminal commands

int NetProtocol15_1_43::unpackageTerminalConfigData(const unsigned char* payload, const int& n)
{
    std::vector<CModuleRecord> records;
    // Terminal commands follow the same rule: nothing is queued unless every command in the
    // payload parsed.
    return PushAllOrNothing(module_requests::TerminalCommands(payload, n, kTerminalForm, records), records);
}

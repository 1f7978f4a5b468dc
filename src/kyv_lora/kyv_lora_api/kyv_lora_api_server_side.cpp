// Where the serial thread hands over to the server side: the queued module
// commands and the acknowledgements the reports ask for. The command
// execution and the configurator's acknowledgement builders come with the
// command road; until then a queued record is refused with its log line
// and an acknowledgement is only logged.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "data_container/control_paras.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"

#include <string>

using namespace kyv_lora_api;

int CKyvLoraApi::RunQueuedRecord(unsigned char module, CControlParas* record)
{
    PrintLine("ERROR", kTag,
              std::string(module == 0 ? "Master" : "Slave") + " command of kind " + std::to_string(record->m_type) +
                  " not run: command execution is not part of this version");
    return -1;
}

void CKyvLoraApi::AckReport(unsigned char module, const unsigned char* header, const unsigned char* mac)
{
    (void)module;
    PrintLine("DEBUG", kTag, "Report acknowledgement not sent: " + Hex(header, 5) + " for " + Hex(mac, 6));
}

void CKyvLoraApi::AckSpecified(unsigned char module, const unsigned char* reply, int length)
{
    (void)reply;
    PrintLine("DEBUG", kTag,
              std::string(module == 0 ? "Master" : "Slave") + " specified command report not acknowledged, length " +
                  std::to_string(length));
}

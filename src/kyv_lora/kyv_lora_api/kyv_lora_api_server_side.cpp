// Where the serial thread hands over to the server side: the queued module
// commands, the records the queues drop, and the acknowledgements the
// reports ask for.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/config_protocol.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"

int CKyvLoraApi::RunQueuedRecord(unsigned char module, CControlParas* record)
{
    return module == 0 ? ConfigKyvLora(record) : ConfigKyvLoraThrough(record);
}

void CKyvLoraApi::AnswerDroppedRecords()
{
    CConfigProtocol* codec = m_config_protocol.get();
    CAsynchronousSendQueue::GetInstance()->SetCommandDropHandler(
        [codec](bool slave, std::unique_ptr<CControlParas> record) { codec->FailRecord(slave ? 1 : 0, record->m_type); });
}

void CKyvLoraApi::AckReport(unsigned char module, const unsigned char* header, const unsigned char* mac)
{
    (void)module;
    m_config_protocol->HandleKyvLoraAck(header, 5, mac);
}

void CKyvLoraApi::AckSpecified(unsigned char module, const unsigned char* reply, int length)
{
    m_config_protocol->HandleKyvLoraAck3(RECORD_COMMAND_RESPONSE, reply, length, module, true);
}

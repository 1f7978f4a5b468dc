/*
 * Sends each module request through the serial router singleton to the master or slave link, trims
 * the reply to the caller's expected size, and runs the module reboot scripts through the board
 * helper.
 */
#include "communication_2640/protocol/module_exchange.h"

#include "communication_2640/interface/CSerialCall.h"
#include "kyv_lora/serial_exchange.h"
#include "util/board.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstring>

int CModuleExchange::Send(bool slave, const unsigned char* request, int length, unsigned char* reply, int replySize)
{
    // The links write up to their whole reply buffer.
    unsigned char buffer[kSerialReplyBufferSize] = {};
    CSerialCall* router = CSerialCall::GetInstance();
    const char* bytes = reinterpret_cast<const char*>(request);
    char* into = reinterpret_cast<char*>(buffer);
    const int result = slave ? router->slaveSerialControl(bytes, length, into)
                             : router->masterSerialControl(bytes, length, into);
    if (result > 0)
    {
        // Only a positive result copies, and min keeps a longer reply to the caller's size: a
        // 9-byte answer to a 2-byte read puts just its first 2 bytes in reply.
        std::memcpy(reply, buffer, static_cast<size_t>(std::min(result, replySize)));
    }
    return result;
}

std::string CModuleExchange::ReplyHex(const unsigned char* reply, int result, int size)
{
    return CDataConvertUtil::BytesToHexString(reply, std::min(result, size));
}

int CModuleExchange::RebootMaster()
{
    return CBoard::Run({CBoard::Path(kRebootMasterScript)});
}

int CModuleExchange::RebootSlave()
{
    return CBoard::Run({CBoard::Path(kRebootSlaveScript)});
}

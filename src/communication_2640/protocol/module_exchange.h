#ifndef KYV_COMMUNICATION_2640_PROTOCOL_MODULE_EXCHANGE_H
#define KYV_COMMUNICATION_2640_PROTOCOL_MODULE_EXCHANGE_H

#include <string>

// The radio protocol's one way to a module: a request through the serial
// router, the reply copied into the caller's buffer of the expected size.
class CModuleExchange
{
public:
    // Sends `length` request bytes to the master (slave false) or the slave
    // module. The link writes into a zero-filled buffer of its own size, and
    // at most `replySize` bytes reach `reply` (which the caller zero-fills),
    // so a long reply never runs past the caller's buffer. Returns the
    // router's result unchanged: the reply length, a negative link error, or
    // 100 when the link object does not exist.
    static int Send(bool slave, const unsigned char* request, int length, unsigned char* reply, int replySize);

    // Hex of the first `result` bytes of a reply buffer of `size` bytes:
    // nothing for a failed exchange, never past the buffer.
    static std::string ReplyHex(const unsigned char* reply, int result, int size);

    // The module reboot scripts; the result is the script's exit status.
    static int RebootMaster();
    static int RebootSlave();

    static constexpr const char* kRebootMasterScript = "/home/zelmor_kyv/reboot2640.sh";
    static constexpr const char* kRebootSlaveScript = "/home/zelmor_kyv/reboot2640_slave.sh";
};

#endif

// The run message (job 2): each module's status frame goes to the server link
// unchanged and sets the synchronised clock; a failed poll hands the last
// good frame to the server link again.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "communication_2640/protocol/run_message.h"

#include <cstring>
#include <string>

namespace {

// Log and unpack tags for one module. Index 0 holds the master's and index 1 the slave's, picked
// by slave ? 1 : 0.
struct SRunTexts
{
    const char* function;
    const char* reply;
    const char* fails;
    // Tag handed to run_message::Forward, so forwarded frames carry the unpack method's name for
    // the module.
    const char* unpack;
};

const SRunTexts kRunTexts[2] = {
    {"getMasterRunMessage", "getMasterRunMessage return ", "getMasterRunMessage  fails", "unpackageMasterGetKyvStatusMessage"},
    {"getSlaveRunMessage", "getSlaveRunMessage return ", "getSlaveRunMessage  fails", "unpackageSlaveGetKyvStatusMessage"},
};

} // namespace

// The master is polled first; when the slave is served, its result is the one returned, and the
// master's is discarded.
int Protocol2640_15_43::getRunMessage()
{
    int result = getMasterRunMessage();
    if (protocol2640_15_43::SlaveServed())
    {
        result = getSlaveRunMessage();
    }
    return result;
}

int Protocol2640_15_43::getMasterRunMessage()
{
    return PollRunMessage(false);
}

int Protocol2640_15_43::getSlaveRunMessage()
{
    return PollRunMessage(true);
}

// The first argument is ignored. The reply is checked and forwarded with the clock set, just as a
// live poll does.
int Protocol2640_15_43::unpackageMasterGetKyvStatusMessage(const char*, const char* reply, int length)
{
    return ForwardRunMessage(false, reinterpret_cast<const unsigned char*>(reply), length, true);
}

int Protocol2640_15_43::unpackageSlaveGetKyvStatusMessage(const char*, const char* reply, int length)
{
    return ForwardRunMessage(true, reinterpret_cast<const unsigned char*>(reply), length, true);
}

int Protocol2640_15_43::PollRunMessage(bool slave)
{
    const SRunTexts& texts = kRunTexts[slave ? 1 : 0];
    // The buffer starts zeroed, so the bytes past what the module wrote are zero when the whole
    // buffer is cached.
    unsigned char reply[kRunMessageCapacity] = {};
    const int length = CModuleExchange::Send(slave, run_message::kRequest, sizeof(run_message::kRequest), reply, kRunMessageCapacity);
    ENGINE_LOG_DEBUG(texts.function, texts.reply + CModuleExchange::ReplyHex(reply, length, kRunMessageCapacity));

    std::array<unsigned char, kRunMessageCapacity>& cache = slave ? m_lastSlaveRunMessage : m_lastMasterRunMessage;
    int& cachedLength = slave ? m_lastSlaveRunMessageLength : m_lastMasterRunMessageLength;
    // Check runs inside the forward, so a frame is cached only after it passed the check and went
    // to the server link.
    const int result = ForwardRunMessage(slave, reply, length, true);
    if (result == 0)
    {
        // Copies the full capacity rather than length, so the cache keeps the zero tail as well;
        // cachedLength records how much of it is the frame.
        std::memcpy(cache.data(), reply, cache.size());
        cachedLength = length;
        return 0;
    }
    ENGINE_LOG_DEBUG(texts.function, std::string(texts.fails));
    // Only a nonzero cached length is sent again. The resend's result is ignored, and the poll
    // still returns the failure of the new frame.
    if (cachedLength != 0)
    {
        // The cached frame's module time is older than the clock that ran
        // on from it: the server hears the frame again, the clock is kept.
        ForwardRunMessage(slave, cache.data(), cachedLength, false);
    }
    return result;
}

// Forwards only when run_message::Check returns 0; any nonzero check code is returned as it is,
// and nothing is sent.
int Protocol2640_15_43::ForwardRunMessage(bool slave, const unsigned char* reply, int length, bool setClock)
{
    const int checked = run_message::Check(reply, length);
    if (checked != 0)
    {
        return checked;
    }
    // setClock is false only for a cached frame being sent again; polled and unpacked frames set
    // the clock.
    run_message::Forward(protocol2640_15_43::kSource, kRunTexts[slave ? 1 : 0].unpack, reply, length, slave ? kDeviceSlave : kDeviceMaster,
                         setClock);
    return 0;
}

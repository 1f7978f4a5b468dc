// Arbitrary payloads of the configurator's request parsers: the three
// classic wireless forms, the framed wireless groups and the framed module
// entry and terminal requests, each given a buffer exactly as long as the
// input, for each form the module versions select. A parser that reads past
// its payload shows up under the sanitizers; a queued record with frames in
// the wrong list or a parameter frame with a wrong sum aborts. The settings
// that persist (uci) are left out: each would start a process.
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "record_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Parser = int (CConfigProtocol::*)(const char*, const int&);
const Parser kParsers[] = {
    &CConfigProtocol::UnpackageKyvLoraWirelessParas,
    &CConfigProtocol::UnpackageKyvLoraWirelessParasV53,
    &CConfigProtocol::UnpackageKyvLoraOrvaKimbleWirelessParasV01,
    &CConfigProtocol::UnpackageKyvLoraWirelessParasThrough,
    &CConfigProtocol::UnpackageKyvLoraWorkModeThrough,
    &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough,
    &CConfigProtocol::UnpackageBaseStationStatusThrough,
    &CConfigProtocol::UnpackageSelfCheckIntervalThrough,
    &CConfigProtocol::UnpackagePowerModeThrough,
};

// Hardware byte 1 (LC settings from 0x45), software byte 4 (AoA form above
// 0), send-protocol version 18 or 21; four channels serve the slave.
CConfigProtocol* Protocol(uint8_t form)
{
    static CConfigProtocol* protocols[8] = {};
    static const bool ready = [] {
        static char root[] = "/tmp/kyv-fuzz-config-requests-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        CParametersConfig* store = CParametersConfig::GetInstance();
        store->EditPending([](CParameterKyvLora& set) {
            set.m_kyv1pChannelNumber = 4;
            set.m_kyv1pChannelNumberRaw = 4;
        });
        for (uint8_t f = 0; f < 8; ++f)
        {
            const unsigned char version[6] = {static_cast<unsigned char>((f & 1) ? 0xA5 : 0x41), 0x53, 21, 1,
                                              static_cast<unsigned char>((f & 2) ? 0x01 : 0x00), 0x00};
            store->SetSoftWareVersionNew(version);
            protocols[f] = new CConfigProtocol();
        }
        return true;
    }();
    (void)ready;
    const unsigned char protocolVersion = (form & 4) ? 21 : 18;
    CParametersConfig::GetInstance()->EditActive([protocolVersion](CParameterKyvLora& set) {
        set.m_apSendProtocolVersion = protocolVersion;
        set.m_apSendProtocolVersionRaw = protocolVersion;
    });
    return protocols[form & 7];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
    {
        return 0;
    }
    CConfigProtocol* protocol = Protocol(data[0] >> 4);
    const Parser parse = kParsers[(data[0] & 0x0F) % (sizeof(kParsers) / sizeof(kParsers[0]))];
    // A buffer of exactly the payload, so a read past it is seen.
    const std::vector<char> payload(data + 1, data + size);
    const int length = static_cast<int>(payload.size());
    (protocol->*parse)(payload.empty() ? nullptr : payload.data(), length);
    CheckQueuedRecords(true, true);
    CheckQueuedRecords(false, true);
    CAsynchronousSendQueue::GetInstance()->Clear();
    return 0;
}

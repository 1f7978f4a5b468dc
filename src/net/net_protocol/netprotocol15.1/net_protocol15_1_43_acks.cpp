// Asynchronous acknowledgements (kind 2): the outcome of a server command
// whose work ended later, at a radio module or in the upgrade machinery.
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdio>

namespace {

// Terminal command frame (66 6C ...): bytes 2..5 the tag field, byte 9.
constexpr size_t kTerminalFrameField = 2;
constexpr size_t kTerminalFrameByte = 9;
// The module's 5-byte reply: status at 2 and the byte after it.
constexpr size_t kTerminalReplyStatus = 2;
// Report frame (88 70 ...): tag address at 7..10, byte 72.
constexpr size_t kReportAddress = 7;
constexpr size_t kReportByte = 72;
constexpr unsigned char kKindTerminalAnswered = 2;
constexpr unsigned char kKindReportAsksAck = 3;

// MAC command frame (67 A2 ...): byte 2 the frame's total length, command
// bytes from 9 up to the byte before the closing sum.
constexpr size_t kMacFrameLength = 2;
constexpr size_t kMacFrameCommand = 9;
constexpr size_t kMacFrameOverhead = 10;

} // namespace

int NetProtocol15_1_43::packageSendDataAck(char code, bool success, unsigned char module, char kind,
                                           const char* frame, const char* reply)
{
    switch (static_cast<unsigned char>(code))
    {
    case kCodeWireless:
        return packageAsyAckWirelessConfig(success, module);
    case kCodeWorkingMode:
        return packageAsyAckWorkingModeConfig(success, module);
    case kCodeStatus:
        return packageAsyAckStatusConfig(success, module);
    case kCodeSelfCheck:
        return packageAsyAckSelfCheckIntervalConfig(success, module);
    case kCodePower:
        return packageAsyAckPowerConsumptionConfig(success, module);
    case kCodeTerminal:
        return packageAsyAckTerminalConfig(kind, success, module, frame, reply);
    case kCodeUpgrade2640:
        return packageAsyAckUpgrade2640Config(success, module, 0, nullptr);
    case kCodeNetwork:
        return packageAsyAckNetworkCommunicationsConfig(success, module);
    case kCodeUpgradeAp:
        return packageAsyAckUpgradeApConfig(success, module, 0, nullptr);
    case kCodeSelectProtocol:
        return packageAsyAckSelectProtocolConfig(success ? 1 : 0);
    default:
        return 0;
    }
}

int NetProtocol15_1_43::packageSendDataAsyAck(char code, const char* frame, char status, char kind)
{
    if (static_cast<unsigned char>(code) != kCodeMac)
    {
        return 0;
    }
    return packageAsyAckTxDownLinkDatasMAC(frame, status, kind);
}

int NetProtocol15_1_43::ModuleResultAck(SequenceCounter counter, unsigned char code, bool success,
                                        unsigned char module)
{
    PacketBuilder packet;
    BeginPacket(packet, counter, true, code, kKindAsync);
    packet.Put(module);
    packet.Put(success ? 1 : 0);
    packet.Put(0);
    FinishPacket(packet, code, kSlotSession);
    return 0;
}

int NetProtocol15_1_43::packageAsyAckWirelessConfig(bool success, unsigned char module)
{
    return ModuleResultAck(kSeq53, kCodeWireless, success, module);
}

int NetProtocol15_1_43::packageAsyAckWorkingModeConfig(bool success, unsigned char module)
{
    return ModuleResultAck(kSeq54, kCodeWorkingMode, success, module);
}

int NetProtocol15_1_43::packageAsyAckStatusConfig(bool success, unsigned char module)
{
    return ModuleResultAck(kSeq56, kCodeStatus, success, module);
}

int NetProtocol15_1_43::packageAsyAckSelfCheckIntervalConfig(bool success, unsigned char module)
{
    return ModuleResultAck(kSeq57, kCodeSelfCheck, success, module);
}

int NetProtocol15_1_43::packageAsyAckPowerConsumptionConfig(bool success, unsigned char module)
{
    return ModuleResultAck(kSeq61, kCodePower, success, module);
}

int NetProtocol15_1_43::packageAsyAckNetworkCommunicationsConfig(bool success, unsigned char)
{
    // Concerns the gateway itself: no module byte.
    PacketBuilder packet;
    BeginPacket(packet, kSeq64, true, kCodeNetwork, kKindAsync);
    packet.Put(success ? 1 : 0);
    packet.Put(0);
    FinishPacket(packet, kCodeNetwork, kSlotSession);
    return 0;
}

int NetProtocol15_1_43::packageAsyAckSelectProtocolConfig(int result)
{
    PacketBuilder packet;
    BeginPacket(packet, kSeq65And70, true, kCodeSelectProtocol, kKindAsync);
    packet.Put(static_cast<unsigned char>(result));
    packet.Put(0);
    FinishPacket(packet, kCodeSelectProtocol, kSlotSession);
    return 0;
}

int NetProtocol15_1_43::packageAsyAckTerminalConfig(char kind, bool success, unsigned char module, const char* frame,
                                                    const char* reply)
{
    const unsigned char kindByte = static_cast<unsigned char>(kind);
    const unsigned char* frameBytes = reinterpret_cast<const unsigned char*>(frame);
    const unsigned char* replyBytes = reinterpret_cast<const unsigned char*>(reply);
    PacketBuilder packet;
    if (kindByte == kKindTerminalAnswered && frameBytes != nullptr && replyBytes != nullptr)
    {
        // frame: the 66 6C command frame sent (at least 10 bytes); reply: the
        // module's 5-byte answer.
        BeginPacket(packet, kSeq55, true, kCodeTerminal, kindByte);
        packet.Put(module);
        packet.Put(frameBytes + kTerminalFrameField, 4);
        packet.Put(frameBytes[kTerminalFrameByte]);
        packet.Put(replyBytes + kTerminalReplyStatus, 2);
    }
    else if (kindByte == kKindReportAsksAck && frameBytes != nullptr)
    {
        // frame: the 88 70 report frame (at least 73 bytes).
        BeginPacket(packet, kSeq55, true, kCodeTerminal, kindByte);
        packet.Put(module);
        packet.Put(frameBytes + kReportAddress, 4);
        packet.Put(frameBytes[kReportByte]);
        packet.Put(1);
    }
    else
    {
        // A refused terminal command has no frame or reply to quote: the
        // result goes out in the plain module-result form, kind 2.
        BeginPacket(packet, kSeq55, true, kCodeTerminal, kKindAsync);
        packet.Put(module);
    }
    packet.Put(success ? 1 : 0);
    packet.Put(0);
    std::printf("<DEBUG>\t<Configurator>\tpackageAsyAckTerminalConfig push back send datas: %zu\t%s\n",
                packet.Size(), CDataConvertUtil::BytesToHexString(packet.Bytes().data(),
                                                                  static_cast<int>(packet.Size())).c_str());
    FinishPacket(packet, kCodeTerminal, kSlotSession);
    return 0;
}

int NetProtocol15_1_43::UpgradeAck(SequenceCounter counter, unsigned char code, bool withModule, bool success,
                                   unsigned char module, unsigned char textLength, const unsigned char* text)
{
    PacketBuilder packet;
    BeginPacket(packet, counter, true, code, kKindAsync);
    if (withModule)
    {
        packet.Put(module);
    }
    packet.Put(success ? 1 : 0);
    if (withModule)
    {
        packet.Put(0);
    }
    const unsigned char length = text == nullptr ? 0 : textLength;
    packet.Put(length);
    if (length != 0)
    {
        packet.Put(text, length);
    }
    FinishPacket(packet, code, kSlotSession);
    return 0;
}

int NetProtocol15_1_43::packageAsyAckUpgrade2640Config(bool success, unsigned char module, unsigned char textLength,
                                                       const unsigned char* text)
{
    return UpgradeAck(kSeq60, kCodeUpgrade2640, true, success, module, textLength, text);
}

int NetProtocol15_1_43::packageAsyAckUpgradeApConfig(bool success, unsigned char module, unsigned char textLength,
                                                     const unsigned char* text)
{
    // Shares the counter of the gateway file requests, not that of the reply.
    return UpgradeAck(kSeqRequest6AndAck66, kCodeUpgradeAp, false, success, module, textLength, text);
}

int NetProtocol15_1_43::packageAsyAckTxDownLinkDatasMAC(const char* frame, char status, char kind)
{
    if (frame == nullptr)
    {
        return -1;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(frame);
    const size_t frameLength = bytes[kMacFrameLength];
    // Frames sent at once run up to the length byte's 255; only held ones
    // are bounded by a node's size.
    if (frameLength < kMacFrameOverhead)
    {
        // No command in it.
        KYV_LOG_WARN("MAC command frame with length byte %zu not acknowledged", frameLength);
        return -1;
    }
    PacketBuilder packet;
    BeginPacket(packet, kSeq63, true, kCodeMac, static_cast<unsigned char>(kind));
    packet.Put(static_cast<unsigned char>(status));
    packet.Put(bytes + kMacFrameCommand, frameLength - kMacFrameOverhead);
    FinishPacket(packet, kCodeMac, kSlotSession);
    return 0;
}

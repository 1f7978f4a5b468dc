// The framed server connections: opening a slot, its key request, the
// receive thread (read, decrypt, dispatch, reply), and the reopening of the
// slots after the addresses or the network changed.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "start_app/restart_script.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstring>

namespace {

using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;
using ConfiguratorConsole::kInof;

// Size of the key request buffer, and also the limit handed to its encryption.
constexpr int kKeyRequestBuffer = 64;
constexpr size_t kCodeOffset = CConfigProtocol::kCodeOffsetPlain;
constexpr size_t kKeyOffset = CConfigProtocol::kKeyOffset;
constexpr size_t kKeyLength = CConfigProtocol::kKeyLength;
constexpr unsigned char kCodeKey = CConfigProtocol::kCodeKey;
// Together with sub-code 1 and a length of at least kUndecryptedBootloaderLength, this code marks
// a received frame that PrepareReply does not decrypt.
constexpr unsigned char kCodeBootloader = 0x05;
constexpr unsigned char kCodeHeartDestination = 0x69;
constexpr unsigned char kCodeSelectProtocol = 0x70;
constexpr int kUndecryptedBootloaderLength = 1024;
// Pause between closing a slot whose send failed and opening it again.
constexpr uint32_t kResendPauseMs = 1000;
constexpr unsigned char kMacFormBit = CConfigProtocol::kControlMacBit;
constexpr size_t kControlOffset = CConfigProtocol::kControlOffset;
constexpr size_t kConnectionIdOffset = CConfigProtocol::kConnectionIdOffset;

// Byte 2 at 0 or 3 counts as a plain frame; this only decides how KeyFrameHex masks a reply for
// the console.
bool IsPlainState(const unsigned char* frame)
{
    return frame[2] == 0 || frame[2] == 3;
}

// A frame that may carry a key, for the console: the key bytes (25 to 40)
// of a plain frame, or everything after the first nine bytes of an
// encrypted one, shown as "**".
std::string KeyFrameHex(const unsigned char* frame, int length, bool plain)
{
    std::string text;
    for (int i = 0; i < length; ++i)
    {
        const size_t at = static_cast<size_t>(i);
        const bool secret = plain ? (at >= kKeyOffset && at < kKeyOffset + kKeyLength) : at >= 9;
        text += secret ? std::string("**") : CDataConvertUtil::BytesToHexString(frame + i, 1);
    }
    return text;
}

// Any slot other than the inner and outer keys is shown as "Datas".
const char* SlotName(char slot)
{
    return slot == CSocketTcp::kInnerKey ? "Inner" : slot == CSocketTcp::kOuterKey ? "Outer" : "Datas";
}

} // namespace

// Takes the slot's address and port from the settings and opens it; an unknown slot returns -1 and
// leaves m_open_result as it was.
int CConfiguratorApi::OpenSlot(char slot)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    std::string address;
    uint32_t port = 0;
    switch (slot)
    {
    case CSocketTcp::kOuterKey:
        address = config->GetServerIPOuter();
        port = config->GetServerPortOuter();
        break;
    case CSocketTcp::kInnerKey:
        address = config->GetServerIPInner();
        port = config->GetServerPortInner();
        break;
    case CSocketTcp::kDataKey:
        address = config->GetSendIPPublicZibSniffer();
        port = static_cast<uint32_t>(config->GetSendPortPublicZibSniffer());
        break;
    default:
        return -1;
    }
    // The inner server is always an address; the others may be host names.
    const bool byName = slot != CSocketTcp::kInnerKey && CDatasCheck::IsIPAddress(address) != 0;
    const int result = byName ? m_socket_through->InitHostNew(address.c_str(), port, kSlotTimeoutSeconds, slot)
                              : m_socket_through->InitIpNew(address.c_str(), port, kSlotTimeoutSeconds, slot);
    // Keeps the result of the last open that was tried.
    m_open_result = result;
    return result;
}

// Builds and sends the slot's key request under the default key slot and waits for the reader to
// pass the reply on; returns -1 and closes the slot only when no reply comes, and 0 otherwise,
// even if the reply held no usable key.
int CConfiguratorApi::RequestAESKey(char slot)
{
    unsigned char request[kKeyRequestBuffer] = {};
    int length = 0;
    m_config_protocol->ApRequestAESKeyThrough(reinterpret_cast<char*>(request), length, slot);
    // With the control byte's MAC bit set, the slot's connection id is written into the request
    // before it is encrypted.
    if ((request[kControlOffset] & kMacFormBit) != 0)
    {
        CDataConvertUtil::Uint16ToBytes2(
            static_cast<uint16_t>(CParametersConfig::GetInstance()->GetSocketConnectID(static_cast<unsigned char>(slot))),
            request + kConnectionIdOffset);
    }
    const std::string requestHex = CDataConvertUtil::BytesToHexString(request, length);
    CConsoleOut::Printf("%sBefore Request Key datas = %s len = %d\n", kInfo, requestHex.c_str(), length);
    // State 0: only the length field is written, the request goes in plain.
    m_aes->AES_CBC_encrypt_Datas(reinterpret_cast<char*>(request), &length, kKeyRequestBuffer,
                                 CAES::kDefaultKeySlot);
    // The reader hands the reply over, whoever reads the slot.
    m_reader->ExpectKeyReply(slot);
    std::vector<unsigned char> reply;
    const bool sent = m_socket_through->SendDatasNew(slot, reinterpret_cast<const char*>(request), length) == 0;
    // After a failed send the wait is 0 ms and the result counts as unanswered whatever the reader
    // holds.
    const bool answered = m_reader->WaitKeyReply(slot, sent ? s_keyReplyTimeoutMs.load() : 0, reply) && sent;
    if (!answered)
    {
        CConsoleOut::Printf("%s%s Through Request AES Key ERROR! Request Key datas = %s\tRequest len = "
                            "%d\tout_datas = \tlength: 0\n",
                            kError, SlotName(slot), requestHex.c_str(), length);
        m_socket_through->CloseNew(slot);
        return -1;
    }
    int replyLength = static_cast<int>(reply.size());
    CConsoleOut::Printf("%s%s Request Key datas = %s len = %d\nReturn Respond = %s len = %d\n", kInfo, SlotName(slot),
                        requestHex.c_str(), length,
                        KeyFrameHex(reply.data(), replyLength, IsPlainState(reply.data())).c_str(), replyLength);
    // Decrypted with the default key slot, the same slot the request used.
    m_aes->AES_CBC_decrypt_Datas(reinterpret_cast<char*>(reply.data()), &replyLength, CAES::kDefaultKeySlot);
    CConsoleOut::Printf("%sAfter Decrypt Respond Key len = %d  datas: %s\n", kInfo, replyLength,
                        KeyFrameHex(reply.data(), replyLength, true).c_str());
    // A key is taken only from a reply that holds all of it.
    const bool whole = replyLength >= static_cast<int>(kKeyOffset + kKeyLength);
    // The key is stored only for code kCodeKey, sub-code 1 and a signed third byte below 2;
    // otherwise the slot keeps its old key.
    if (whole && reply[kCodeOffset] == kCodeKey && reply[kCodeOffset + 1] == 1 &&
        static_cast<signed char>(reply[kCodeOffset + 2]) < 2)
    {
        CParametersConfig::GetInstance()->SetAESKey(reply.data() + kKeyOffset, static_cast<unsigned char>(slot));
    }
    else
    {
        CConsoleOut::Printf("%sRequest Key Error, CODE = %d\tSUBCODE = %d\tprot_version = %d\n", kError,
                            replyLength > 19 ? reply[19] : -1, replyLength > 20 ? reply[20] : -1,
                            replyLength > 21 ? reply[21] : -1);
    }
    return 0;
}

// Reopens outer, inner and data slots in that order and asks each opened one for a key; returns
// the open result of the last slot tried, which is the data slot.
int CConfiguratorApi::InitHostAfterSwitchNet()
{
    struct Step
    {
        char slot;
        const char* failed;
        const char* opened;
    };
    const Step steps[] = {
        {CSocketTcp::kOuterKey, "After Switch Net Open Heart Outer socket failed!",
         "After Switch Net Open Heart Outer socket success! RequestAESKey"},
        {CSocketTcp::kInnerKey, "After Switch Net Open Heart Inner socket failed!",
         "After Switch Net Open Heart Inner socket success! RequestAESKey"},
        {CSocketTcp::kDataKey, "After Switch Net Open receive datas socket failed!",
         "After Switch Net Open receive datas socket success! RequestAESKey"},
    };
    int result = -1;
    for (const Step& step : steps)
    {
        // In any net mode other than 0 the inner slot is skipped, and its old result is not
        // counted.
        if (step.slot == CSocketTcp::kInnerKey && CParametersConfig::GetInstance()->GetUsingNetMode() != 0)
        {
            CConsoleOut::Printf("%sAfter Switch Net Do not need Open Heart Inner In 4G Net Mode!!!\n", kInof);
            continue;
        }
        result = OpenSlot(step.slot);
        if (result != 0)
        {
            CConsoleOut::Printf("%s%s\n", kInof, step.failed);
            // A slot that failed to open is closed, so it is not left half set up.
            m_socket_through->CloseNew(step.slot);
        }
        else
        {
            CConsoleOut::Printf("%s%s\n", kInof, step.opened);
            RequestAESKey(step.slot);
        }
    }
    return result;
}

// Reopens only the data slot and asks it for a key; returns 0 whether or not this worked.
int CConfiguratorApi::UpdateDatasDesAddr()
{
    if (OpenSlot(CSocketTcp::kDataKey) != 0)
    {
        CConsoleOut::Printf("%sAfter Switch Net Open receive datas socket failed!\n", kInof);
        m_socket_through->CloseNew(CSocketTcp::kDataKey);
    }
    else
    {
        RequestAESKey(CSocketTcp::kDataKey);
    }
    return 0;
}

// Clears both flags, then passes frames from the reader, each with its slot, to
// HandleReceivedFrame until m_tid_flag_receive becomes 0.
int CConfiguratorApi::ThreadReceiveDatas()
{
    m_reinitialise = false;
    m_restart = false;
    while (m_tid_flag_receive != 0)
    {
        for (CFramedReader::Frame& frame : m_reader->TakeFrames(CFramedReader::kUntilData))
        {
            HandleReceivedFrame(frame.slot, std::move(frame.bytes));
        }
    }
    return 0;
}

// Copies the frame, checks its two start bytes, decrypts it unless it is a large bootloader frame,
// raises the flags and lets the protocol build a reply; returns false when the frame is not taken
// or no reply comes out.
bool CConfiguratorApi::PrepareReply(char slot, const std::vector<unsigned char>& frame,
                                    std::vector<unsigned char>& plain)
{
    plain.clear();
    unsigned char buffer[kReplyBufferSize] = {};
    // Frames longer than kReplyBufferSize are cut to it.
    int length = static_cast<int>(std::min<size_t>(frame.size(), kReplyBufferSize));
    std::memcpy(buffer, frame.data(), static_cast<size_t>(length));
    if (length < 2 || buffer[0] != 0x19 || buffer[1] != 0x18)
    {
        return false;
    }
    if (length >= kUndecryptedBootloaderLength && buffer[kCodeOffset] == kCodeBootloader &&
        buffer[kCodeOffset + 1] == 1)
    {
        CConsoleOut::Printf("%sIn Receive After Bootloader datas with no need for decrypt\n", kInfo);
    }
    else
    {
        m_aes->AES_CBC_decrypt_Datas(reinterpret_cast<char*>(buffer), &length, slot);
        const bool key = length > static_cast<int>(kCodeOffset) && buffer[kCodeOffset] == kCodeKey;
        CConsoleOut::Printf("%sIn Receive After Decrypt len = %d  datas: %s\n", kInfo, length,
                            key ? KeyFrameHex(buffer, length, true).c_str()
                                : CDataConvertUtil::BytesToHexString(buffer, length).c_str());
    }
    if (length > static_cast<int>(kCodeOffset + 1))
    {
        // Flags are only raised here, never lowered: heart destination with sub-code 0 raises
        // m_reinitialise, and select protocol with any sub-code raises m_restart.
        m_reinitialise = m_reinitialise || (buffer[kCodeOffset] == kCodeHeartDestination && buffer[kCodeOffset + 1] == 0);
        m_restart = m_restart || buffer[kCodeOffset] == kCodeSelectProtocol;
    }
    char reply[kReplyBufferSize] = {};
    int replyLength = 0;
    m_config_protocol->UnpackageThrough(reinterpret_cast<char*>(buffer), length, reply, replyLength, slot);
    if (replyLength <= 0)
    {
        return false;
    }
    // Clamped so the protocol's reported length can never read past reply.
    plain.assign(reply, reply + std::min(replyLength, kReplyBufferSize));
    return true;
}

void CConfiguratorApi::HandleReceivedFrame(char slot, std::vector<unsigned char> frame)
{
    std::vector<unsigned char> plain;
    // With no reply the flags stay raised and are acted on after the next frame that does produce
    // one.
    if (!PrepareReply(slot, frame, plain))
    {
        return;
    }
    // The reply goes out before any reopen or restart, so it travels on the old connection and
    // key.
    const bool sent = SendReply(slot, plain);
    if (m_reinitialise)
    {
        m_reinitialise = false;
        // Only a reply that went out at the first try reopens the slots,
        // after the module API's sockets took the active set.
        if (sent)
        {
            CKyvLoraApi::GetInstance()->ResetParameter(CParametersConfig::GetInstance()->GetKyvLoraParameters());
            InitHostAfterSwitchNet();
        }
    }
    if (m_restart)
    {
        m_restart = false;
        RunRestartScript();
    }
}

// Returns the encrypted reply for the slot, or an empty vector when encryption does not return
// kDone.
std::vector<unsigned char> CConfiguratorApi::SealReply(char slot, const std::vector<unsigned char>& plain)
{
    std::vector<unsigned char> bytes = plain;
    // The connection id is written only when the frame reaches past its offset and carries the MAC
    // bit.
    if (bytes.size() > kConnectionIdOffset + 1 && (bytes[kControlOffset] & kMacFormBit) != 0)
    {
        CDataConvertUtil::Uint16ToBytes2(
            static_cast<uint16_t>(CParametersConfig::GetInstance()->GetSocketConnectID(static_cast<unsigned char>(slot))),
            bytes.data() + kConnectionIdOffset);
    }
    int length = static_cast<int>(bytes.size());
    // Grown to the full buffer so encryption can extend the bytes; they are then cut to the new
    // length.
    bytes.resize(kReplyBufferSize);
    if (m_aes->AES_CBC_encrypt_Datas(reinterpret_cast<char*>(bytes.data()), &length, kReplyBufferSize, slot) !=
        CAES::kDone)
    {
        return {};
    }
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

// Returns true only when the first send worked; after a failure it closes the slot, waits, reopens
// it, asks for a new key and sends once more, yet still returns false, so HandleReceivedFrame
// skips the reopen of all slots.
bool CConfiguratorApi::SendReply(char slot, const std::vector<unsigned char>& plain)
{
    const std::string plainHex = CDataConvertUtil::BytesToHexString(plain.data(), static_cast<int>(plain.size()));
    const int plainLength = static_cast<int>(plain.size());
    std::vector<unsigned char> sealed = SealReply(slot, plain);
    if (!sealed.empty() && m_socket_through->SendDatasNew(slot, reinterpret_cast<const char*>(sealed.data()),
                                                          static_cast<int>(sealed.size())) == 0)
    {
        CConsoleOut::Printf("%sThrough send datas: %s\tlenght: %d\n", kInfo, plainHex.c_str(), plainLength);
        return true;
    }
    CConsoleOut::Printf("%sThrough sned Error datas: %s\tlenght: %d\n", kError, plainHex.c_str(), plainLength);
    m_socket_through->CloseNew(slot);
    CBoard::SleepMs(kResendPauseMs);
    OpenSlot(slot);
    RequestAESKey(slot);
    // Sealed again: the slot has a new key and a new connection id.
    sealed = SealReply(slot, plain);
    const bool resent = !sealed.empty() &&
                        m_socket_through->SendDatasNew(slot, reinterpret_cast<const char*>(sealed.data()),
                                                       static_cast<int>(sealed.size())) == 0;
    CConsoleOut::Printf(resent ? "%sThrough After Reinit send datas: %s\tlenght: %d\n"
                               : "%sThrough After Reinit Error send datas: %s\tlenght: %d\n",
                        kInfo, plainHex.c_str(), plainLength);
    return false;
}

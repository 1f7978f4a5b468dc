// Server discovery (the search thread: a LAN datagram moves the inner
// server) and result forwarding (the handle thread, and from 21 the
// handle-outer and handle-inner threads that send each result on slots 1
// and 2).
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "net/net_interface/udp_socket/lan_source.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdio>
#include <cstring>
#include <memory>

// Search-port override: when positive, SearchPort returns it as is; zero or negative leaves the
// choice to the hardware version.
std::atomic<int> CConfiguratorApi::s_searchPort{0};

namespace {

using ConfiguratorConsole::kDebug;
using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;

// Used when the high nibble of the second hardware-version byte is neither 0x60 nor 0x90.
constexpr uint32_t kSearchPortDefault = 27001;
constexpr uint32_t kSearchPortVelkV2 = 27004;
constexpr uint32_t kSearchPortFamily9 = 28000;
// Wait before trying again to bind the search socket after InitRecv fails; Pause watches the
// search run flag, so a stop ends the wait early.
constexpr uint32_t kSearchRetryMs = 2000;
constexpr unsigned int kClassicInnerTimeoutSeconds = 1;
constexpr unsigned int kClassicOuterTimeoutSeconds = 10;
// ForwardRecord waits this long between closing a slot and reopening it, and the outer slot waits
// it again after re-keying and before the resend.
constexpr uint32_t kForwardPauseMs = 1000;

// Final result of a radio image request, and the classic boot-loader ack.
constexpr unsigned char kCodeImageResult = 0x60;
// Checked at the run-message code offset together with the result direction; the slot is reopened
// and re-keyed before such a record is sent.
constexpr unsigned char kCodeUpgradeResult = 0x66;
constexpr unsigned char kDirectionResult = 0x02;
constexpr unsigned char kClassicAckCode = 0xD4;
constexpr unsigned char kClassicBootloaderAck = 0x13;
// SendToAsynchBefore14 reads the ack code here, except for protocol versions 19 and 20, which use
// kNewCodeOffset.
constexpr size_t kClassicCodeOffset = 8;
constexpr size_t kNewCodeOffset = 14;

// Run message records (MAC form): code, direction, 4G flag, ICCID length,
// role byte.
constexpr size_t kRunCodeOffset = 27;
// A run message has this code at kRunCodeOffset and sub-code 0 right after it.
constexpr unsigned char kCodeRunMessage = 0x04;
constexpr size_t kRun4GOffset = 31;
constexpr size_t kRunIccidLengthOffset = 37;
// With 4G the role byte moves by the ICCID length: a length of 20 puts the role at 39 + 20 = 59.
// Without 4G it sits at 33.
constexpr size_t kRunRoleWith4G = 39;
constexpr size_t kRunRoleWithout4G = 33;

// Owns one buffer taken from a send queue. unique_ptr<char[]> releases it with delete[] when the
// record is reset again or goes out of scope.
struct SRecord
{
    std::unique_ptr<char[]> bytes;
    int length = 0;
};

using Taker = int (CAsynchronousSendQueue::*)(char*&);

// Drains one entry through the given queue member on the singleton. A negative length means
// nothing was taken, and the record keeps its old buffer. A zero length still counts as taken.
// Resetting frees the buffer of the previous entry, so loops that reuse one record release each
// entry as the next one arrives.
bool Take(Taker taker, SRecord& record)
{
    char* buffer = nullptr;
    const int length = (CAsynchronousSendQueue::GetInstance()->*taker)(buffer);
    if (length < 0)
    {
        return false;
    }
    record.bytes.reset(buffer);
    record.length = length;
    return true;
}

// The module start-up for this gateway's MAC.
int InitModules(CKyvLoraApi& api)
{
    // The MAC goes to Init as a char pointer, and Init's result is returned. Callers read 0 as
    // success.
    unsigned char mac[6] = {};
    CParametersConfig::GetInstance()->GetDeviceMac(mac);
    return api.Init(reinterpret_cast<char*>(mac));
}

// True only when the record holds at least offset + 2 bytes and both bytes match. Offset 27 needs
// a length of 29 or more. The bytes are compared as unsigned, so codes above 0x7F still match.
bool At(const SRecord& record, size_t offset, unsigned char code, unsigned char sub)
{
    return record.length > static_cast<int>(offset + 1) &&
           static_cast<unsigned char>(record.bytes[offset]) == code &&
           static_cast<unsigned char>(record.bytes[offset + 1]) == sub;
}

} // namespace

// What differs between the two forwarding threads.
struct CConfiguratorApi::SForwardSlot
{
    // Connection key of the slot. ForwardLoop compares it with kOuterKey to pick the queue it
    // waits on.
    char slot;
    Taker take;
    // Pointer-to-member naming the slot's run-message alive flag. ForwardRecord tests this flag
    // and clears it on each run message.
    std::atomic<uint8_t> CConfiguratorApi::*runMessageAlive;
    const char* name; // "Outer", "Inner"
    // Only the outer row waits a second time after re-keying, before it resends.
    bool pauseBeforeResend;
};

namespace {

// The outer row drains the outer queue, uses the outer run-message flag and pauses before a
// resend. The inner row below does the same for its slot without that pause.
const CConfiguratorApi::SForwardSlot kOuterForward = {CSocketTcp::kOuterKey,
                                                      &CAsynchronousSendQueue::ThreadHandleGetFrontSendOuter,
                                                      &CConfiguratorApi::m_outer_run_message_alive, "Outer", true};
const CConfiguratorApi::SForwardSlot kInnerForward = {CSocketTcp::kInnerKey,
                                                      &CAsynchronousSendQueue::ThreadHandleGetFrontSendInner,
                                                      &CConfiguratorApi::m_inner_run_message_alive, "Inner", false};

} // namespace

// Example: a hardware byte of 0x6A masks to 0x60 and gives 27004. A byte of 0x95 gives 28000, and
// 0x12 gives 27001.
uint32_t CConfiguratorApi::SearchPort() const
{
    if (s_searchPort > 0)
    {
        return static_cast<uint32_t>(s_searchPort.load());
    }
    switch (m_hardware_version[1] & 0xF0)
    {
    case 0x60:
        return kSearchPortVelkV2;
    case 0x90:
        return kSearchPortFamily9;
    default:
        return kSearchPortDefault;
    }
}

// Runs while the search flag is 1. ReceiveSearch closes the socket on a wait or receive error, and
// a negative descriptor makes the next pass bind again on the port current at that moment. If
// binding fails, it retries every kSearchRetryMs.
int CConfiguratorApi::ThreadSearch()
{
    // One socket for the thread's life: a datagram that comes while a
    // previous one is handled waits in it instead of being lost.
    while (m_tid_flag_search == 1)
    {
        if (m_socket_search.Descriptor() < 0)
        {
            const uint32_t port = SearchPort();
            if (m_socket_search.InitRecv(port) != 0)
            {
                CConsoleOut::Printf("%sInit search socket failed!\n", kError);
                Pause(m_tid_flag_search, kSearchRetryMs);
                continue;
            }
            CConsoleOut::Printf("%sInit search socket success! Port:%u\tVersion = %s\n", kInfo, port,
                                CDataConvertUtil::BytesToHexString(m_hardware_version, 2).c_str());
        }
        ReceiveSearch();
    }
    m_socket_search.Close();
    return 0;
}

// Handles at most one datagram per call. The datagram must come from a LAN source and unpack as a
// search datagram; if so, it moves the inner server to the announced address and port.
void CConfiguratorApi::ReceiveSearch()
{
    // A run flag change wakes it, so a stop is seen without a datagram.
    const int ready = m_socket_search.WaitReadable(m_search_wake);
    // After a wait error the socket is closed, so ThreadSearch rebinds it on its next pass.
    if (ready < 0)
    {
        m_socket_search.Close();
        return;
    }
    // Nothing readable: the thread loop checks its run flag again.
    if (ready == 0)
    {
        return;
    }
    char datagram[CConfigProtocol::kSearchLength];
    // Filling with '0' characters defines the bytes past a short datagram, because the hex dump
    // below always covers the full kSearchLength.
    std::memset(datagram, '0', sizeof(datagram));
    sockaddr_in sender{};
    const int count = m_socket_search.ReceiveFrom(datagram, sizeof(datagram), sender);
    // A zero or negative count also closes the socket so that it is rebound.
    if (count <= 0)
    {
        CConsoleOut::Printf("%sSearch server Receive ret <= 0, ret = %d\n", kError, count);
        m_socket_search.Close();
        return;
    }
    // Only the board and its own LAN may move the inner server.
    if (!CLanSource::IsAccepted(sender.sin_addr))
    {
        CConsoleOut::Printf("%sSearch datagram from %s dropped: not a LAN source\n", kError,
                            CLanSource::Text(sender.sin_addr).c_str());
        return;
    }
    // The dump covers the whole buffer, filler included. Only count bytes go to UnpackageSearch.
    const std::string hex = CDataConvertUtil::BytesToHexString(datagram, CConfigProtocol::kSearchLength);
    CConsoleOut::Printf("%sReceive search datas: %s\n", kInfo, hex.c_str());
    char address[4] = {};
    unsigned int announcedPort = 0;
    // The datagram's real length: a short one is not a search datagram.
    if (m_config_protocol->UnpackageSearch(datagram, count, address, announcedPort) != 0)
    {
        CConsoleOut::Printf("%sSearch server unpackage failed, datas: %s\tlenght:%d\n", kError, hex.c_str(), count);
        return;
    }
    const auto* a = reinterpret_cast<const unsigned char*>(address);
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    MoveInnerServer(text, announcedPort);
}

// Stores the new inner address in the configuration before it reconnects. So even when the
// reconnect fails, the configured address is the announced one. A repeat of the current address
// and port changes nothing.
void CConfiguratorApi::MoveInnerServer(const std::string& address, unsigned int port)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const std::string configured = config->GetServerIPInner();
    const uint32_t configuredPort = config->GetServerPortInner();
    if (address == configured && port == configuredPort)
    {
        CConsoleOut::Printf("%sSet server inner failed, already this server, ip: %s\tport: %u\n", kInfo,
                                    Logger::Escape(configured).c_str(), configuredPort);
        return;
    }
    config->SetServerIPInner(address);
    config->SetServerPortInner(port);
    // Below the framed form, only the classic heart and asynch inner sockets are re-pointed; no
    // key is requested.
    if (CConfigProtocol::SendProtocolVersion() < CConfigProtocol::kFramedFormVersion)
    {
        m_socket_heart_inner.InitIp(address.c_str(), port, kClassicInnerTimeoutSeconds);
        m_socket_asynch_inner.InitIp(address.c_str(), port, kClassicInnerTimeoutSeconds);
        CConsoleOut::Printf("%sSet server inner success, ip: %s\tport: %u\n", kInfo, address.c_str(), port);
        return;
    }
    // The old connection goes before the new one opens.
    m_socket_through->CloseNew(CSocketTcp::kInnerKey);
    if (m_socket_through->InitIpNew(address.c_str(), port, kSlotTimeoutSeconds, CSocketTcp::kInnerKey) != 0)
    {
        CConsoleOut::Printf("%sSet server inner failed, ip: %s\tport: %u  Ip Init failed!\n", kInfo, address.c_str(),
                            port);
        // Closed again after a failed open, so the slot is left closed and not half-opened.
        m_socket_through->CloseNew(CSocketTcp::kInnerKey);
        return;
    }
    CConsoleOut::Printf("%sSet server inner success, ip: %s\tport: %u\n", kInfo, address.c_str(), port);
    // A key is requested only once the new connection is open.
    RequestAESKey(CSocketTcp::kInnerKey);
}

// The protocol version is read once per thread life. In framed form each record is copied to both
// slot queues; below it, the record is sent directly on the classic sockets. The through queue is
// drained only in framed form.
int CConfiguratorApi::ThreadHandle()
{
    const unsigned version = CConfigProtocol::SendProtocolVersion();
    const bool framed = version >= CConfigProtocol::kFramedFormVersion;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    while (m_tid_flag_timer == 1)
    {
        // The code offset is read again on each wake, so a protocol change takes effect at the
        // next batch.
        const size_t code = m_config_protocol->CodeOffset();
        SRecord record;
        while (Take(&CAsynchronousSendQueue::GetFrontSend, record))
        {
            if (framed)
            {
                SplitToSlots(record.bytes.get(), record.length);
            }
            else
            {
                SendToAsynchBefore14(record.bytes.get(), record.length, static_cast<uint8_t>(version));
            }
            // The image result is checked after the record has been queued or sent, so it reaches
            // the servers before the modules restart.
            if (At(record, code, kCodeImageResult, kDirectionResult))
            {
                CConsoleOut::Printf(
                    "%sIn Public Asynchronous return datas,Get Bootloader Ack Success(CODE=0x60,SUBCODE=0x02),Next "
                    "will restart KyvLoraApi Thread and updata datas from new CC2640!!!!!\n",
                    kInfo);
                ReinitialiseModules();
            }
        }
        while (framed && Take(&CAsynchronousSendQueue::GetFrontSendThrough, record))
        {
            SplitToSlots(record.bytes.get(), record.length);
            if (At(record, code, kCodeImageResult, kDirectionResult))
            {
                CConsoleOut::Printf(
                    "%sIn Through Public Asynchronous return datas,Get Bootloader Ack Success(CODE=0x60,SUBCODE=0x02),"
                    "Next will restart KyvLoraApi Thread and updata datas from new CC2640!!!!!\n",
                    kInfo);
                ReinitialiseModules();
            }
        }
        // Until a record comes or the run flag changes.
        queues->WaitForEntry(AsyncQueue::Send, framed ? AsyncQueue::SendThrough : AsyncQueue::Send,
                             Stopped(m_tid_flag_timer));
    }
    return 0;
}

// Each forwarding thread gets its own copy, so sealing or freeing one never touches the other.
// Both queue pushes receive new[] buffers.
void CConfiguratorApi::SplitToSlots(const char* record, int length)
{
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    // The connection id of each slot goes in when the forwarding thread
    // seals the copy (it changes with every key).
    char* outer = new char[length];
    std::memcpy(outer, record, static_cast<size_t>(length));
    queues->ThreadHandlePushBackSendOuter(outer, length);
    char* inner = new char[length];
    std::memcpy(inner, record, static_cast<size_t>(length));
    queues->ThreadHandlePushBackSendInner(inner, length);
}

// Only the serial thread is stopped, and only if the Kyv threads were running; it is restarted
// only in that case. The init result is kept in Is_Init_Ok.
void CConfiguratorApi::ReinitialiseModules()
{
    CKyvLoraApi* api = CKyvLoraApi::GetInstance();
    // The start-up reopens the links the serial thread polls: it stands
    // still meanwhile (the timer and polling threads use no link).
    const bool serialRan = api->GetKyvThreadFlagStatus() != 0;
    if (serialRan)
    {
        api->DestroyKyvLoraSerial();
    }
    Is_Init_Ok = InitModules(*api);
    if (serialRan)
    {
        api->StartKyvLoraSerial();
    }
    // Raised whether or not the init succeeded; the outcome is in Is_Init_Ok.
    m_module_reinit_done = 1;
    if (Is_Init_Ok != 0)
    {
        CConsoleOut::Printf("%sIn ThreadHandle InitKyvLoraApi failed........Is_Init_Ok = %d\n", kDebug, Is_Init_Ok.load());
    }
    else
    {
        CConsoleOut::Printf("%sIn ThreadHandle InitKyvLoraApi Success........\n", kDebug);
    }
}

// Heavier than ReinitialiseModules: it destroys all Kyv threads, keeps the init result local, and
// starts everything again only if the flag status reads 0 after init.
void CConfiguratorApi::RestartModules()
{
    CKyvLoraApi* api = CKyvLoraApi::GetInstance();
    if (api->GetKyvThreadFlagStatus() != 0)
    {
        CConsoleOut::Printf("%sIn Configurator Api Kyv Thread is alive, kill all !\n", kInfo);
        api->DestroyKyvLora();
    }
    const int result = InitModules(*api);
    if (result != 0)
    {
        CConsoleOut::Printf("%sIn Outer ThreadHandle InitKyvLoraApi failed........Is_Init_Ok = %d\n", kDebug, result);
    }
    else
    {
        CConsoleOut::Printf("%sIn Outer ThreadHandle InitKyvLoraApi Success........\n", kDebug);
    }
    if (api->GetKyvThreadFlagStatus() == 0)
    {
        CConsoleOut::Printf("%sIn Configurator Api Kyv have be killed all , now start all !\n", kInfo);
        api->StartKyvLora();
    }
}

void CConfiguratorApi::SendToAsynchBefore14(char* record, int& length, uint8_t version)
{
    // Version 19 or 20 reads the code at 14; for example, version 18 reads it at 8.
    const size_t code = (version == 19 || version == 20) ? kNewCodeOffset : kClassicCodeOffset;
    if (length > static_cast<int>(code + 1) && static_cast<unsigned char>(record[code]) == kClassicAckCode &&
        static_cast<unsigned char>(record[code + 1]) == kClassicBootloaderAck)
    {
        CConsoleOut::Printf(
            "%sIn Public Asynchronous return datas,Get Bootloader Ack Success(CODE=0xD4,SUBCODE=0x13),Next will "
            "restart KyvLoraApi Thread and updata datas from new CC2640!!!!!\n",
            kInfo);
        // The restart runs before the ack is sent, so the ack still goes out afterwards.
        RestartModules();
    }
    CParametersConfig* config = CParametersConfig::GetInstance();
    // One hex dump serves both send logs.
    const std::string hex = CDataConvertUtil::BytesToHexString(record, length);
    if (SendToAsynch(record, length) != 0)
    {
        // A failed send only reinitialises the socket for the next record. This record is not
        // resent, and the reopen result is kept in m_open_result.
        m_open_result = m_socket_asynch_outer.InitHost(config->GetClassicOuterHost().c_str(),
                                                       config->GetServerPortOuter(), kClassicOuterTimeoutSeconds);
        CConsoleOut::Printf("%sOuter Public Failed send asynchronous return datas: %s\tlenght: %d\n", kError, hex.c_str(),
                            length);
    }
    else
    {
        CConsoleOut::Printf("%sOuter Public Asynchronous return datas: %s\tlenght: %d\n", kInfo, hex.c_str(), length);
    }
    // The inner send happens whatever the outer result was.
    if (SendToAsynchInner(record, length) != 0)
    {
        m_socket_asynch_inner.InitIp(config->GetServerIPInner().c_str(), config->GetServerPortInner(),
                                     kClassicInnerTimeoutSeconds);
        CConsoleOut::Printf("%sInner Failed send asynchronous return datas: %s\tlenght: %d\n", kError, hex.c_str(),
                            length);
    }
    else
    {
        CConsoleOut::Printf("%sInner Asynchronous return datas: %s\tlenght: %d\n", kInfo, hex.c_str(), length);
    }
}

int CConfiguratorApi::ThreadHandleOuter()
{
    return ForwardLoop(kOuterForward);
}

int CConfiguratorApi::ThreadHandleInner()
{
    return ForwardLoop(kInnerForward);
}

// The queue to wait on follows from the row's slot key. While a download is flagged, the record
// just taken is freed unsent at the end of the iteration, and later records stay queued for the
// next pass.
int CConfiguratorApi::ForwardLoop(const SForwardSlot& row)
{
    const AsyncQueue queue = row.slot == CSocketTcp::kOuterKey ? AsyncQueue::SendOuter : AsyncQueue::SendInner;
    while (m_tid_flag_timer == 1)
    {
        SRecord record;
        while (Take(row.take, record))
        {
            if (m_download_flag == 1)
            {
                // A download holds the slots: results meanwhile are dropped.
                break;
            }
            ForwardRecord(row, record.bytes.get(), record.length);
        }
        CAsynchronousSendQueue::GetInstance()->WaitForEntry(queue, queue, Stopped(m_tid_flag_timer));
    }
    return 0;
}

// Works on its own copy, which is freed on every return path. In 4G net mode the inner slot sends
// nothing.
void CConfiguratorApi::ForwardRecord(const SForwardSlot& row, const char* bytes, int length)
{
    SRecord record;
    record.length = length;
    record.bytes.reset(new char[length]);
    std::memcpy(record.bytes.get(), bytes, static_cast<size_t>(length));
    if (row.slot == CSocketTcp::kInnerKey && CParametersConfig::GetInstance()->GetUsingNetMode() != 0)
    {
        CConsoleOut::Printf("%sIn 4G Net Mode, do not need Through Inner server send Asynch datas\n", kInfo);
        return;
    }
    if (At(record, kRunCodeOffset, kCodeRunMessage, 0))
    {
        int role = -1;
        // The 4G flag counts only when the byte equals 1 exactly.
        const bool with4G = length > static_cast<int>(kRun4GOffset) && record.bytes[kRun4GOffset] == 1;
        if (with4G && length > static_cast<int>(kRunIccidLengthOffset))
        {
            const int iccid = static_cast<unsigned char>(record.bytes[kRunIccidLengthOffset]);
            const size_t at = kRunRoleWith4G + static_cast<size_t>(iccid);
            // Role is -1 when the record is too short to hold the role byte at the shifted offset.
            role = length > static_cast<int>(at) ? record.bytes[at] : -1;
            CConsoleOut::Printf(
                "<I am here debug>\t<Configurator>\t%s ON_4G_Flag = 1, ICCID_len_tmp = %d\tRole_tmp = %d\n", row.name,
                iccid, role);
        }
        else
        {
            role = length > static_cast<int>(kRunRoleWithout4G) ? record.bytes[kRunRoleWithout4G] : -1;
            CConsoleOut::Printf("<I am here debug>\t<Configurator>\t%s ON_4G_Flag = 0, Role_tmp = %d\n", row.name, role);
        }
        std::atomic<uint8_t>& alive = this->*row.runMessageAlive;
        // The slot is repaired first only for role 0 when the slot was not marked alive.
        if (alive != 1 && role == 0)
        {
            CConsoleOut::Printf("%sThrough %s server Asynch failed Do not alive !\n", kError, row.name);
            ReopenSlot(row.slot);
        }
        // Cleared after each run message, so the next role-0 run message reopens the slot unless
        // something sets the flag back to 1 in between.
        alive = 0;
    }
    if (At(record, kRunCodeOffset, kCodeUpgradeResult, kDirectionResult))
    {
        ReopenSlot(row.slot);
    }
    // The plain bytes are kept so that the resend after re-keying is sealed again with the new
    // key.
    const std::vector<unsigned char> plain(record.bytes.get(), record.bytes.get() + length);
    const std::string hex = CDataConvertUtil::BytesToHexString(record.bytes.get(), record.length);
    if (SendSealed(row.slot, plain))
    {
        CConsoleOut::Printf("%sThrough %s server send Asynch datas: %s\tlenght: %d\n", kInfo, row.name, hex.c_str(),
                            length);
        return;
    }
    CConsoleOut::Printf("%sThrough %s server failed send Asynch datas: %s\tlenght: %d\n", kError, row.name, hex.c_str(),
                        length);
    // There is one repair and one resend; if the resend fails, it is only logged.
    m_socket_through->CloseNew(row.slot);
    CBoard::SleepMs(kForwardPauseMs);
    OpenSlot(row.slot);
    RequestAESKey(row.slot);
    if (row.pauseBeforeResend)
    {
        CBoard::SleepMs(kForwardPauseMs);
    }
    if (SendSealed(row.slot, plain))
    {
        CConsoleOut::Printf("%sThrough %s server Reinit send Asynch datas: %s\tlenght: %d\n", kInfo, row.name, hex.c_str(),
                            length);
    }
    else
    {
        CConsoleOut::Printf("%sThrough %s server Reinit failed send Asynch datas: %s\tlenght: %d\n", kError, row.name,
                            hex.c_str(), length);
    }
}

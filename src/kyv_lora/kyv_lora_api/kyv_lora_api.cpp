/*
 * Creates the single module API object, wires both module links' download requests to its
 * parameter save and restore, and starts and stops its timer, serial and polling threads. Each
 * thread's run flag is set before the thread starts and cleared before it is joined. StartKyvLora
 * starts the polling thread only when the send-protocol version is above 20, polling is still
 * wanted and the work mode is tags; otherwise it turns link-node polling off and clears the link
 * nodes. Exchange sends one request to a module through the route SetModuleRoute set for it, or
 * else through the object's own master or slave link.
 */
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "data_container/slist_node.h"
#include "kyv_lora/datas_buffer.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_ap_through_v15.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_v3_1.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/socket_tcp.h"
#include "util/socket_udp.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

// Read without the lock on the fast path of GetInstance, so it is atomic; written only under
// m_mutex.
std::atomic<CKyvLoraApi*> CKyvLoraApi::m_instance{nullptr};
CMutex CKyvLoraApi::m_mutex;

namespace {

constexpr int kPollingProtocolVersion = 20; // polling thread above this

int SendProtocolVersion()
{
    // The cast keeps the value in 0 to 255 before it widens to int, so a stored -1 reads as 255.
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
}

} // namespace

CKyvLoraApi* CKyvLoraApi::GetInstance()
{
    CKyvLoraApi* instance = m_instance.load();
    if (instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        // Checked again under the lock: two threads that both saw null on the fast path must not
        // both create an object.
        instance = m_instance.load();
        if (instance == nullptr)
        {
            instance = new CKyvLoraApi();
            m_instance = instance;
        }
    }
    return instance;
}

CKyvLoraApi::CKyvLoraApi()
    : m_socket_udp_public(std::make_unique<CSocketUdp>()),
      m_socket_tcp_public(std::make_unique<CSocketTcp>()),
      m_socket_udp_private(std::make_unique<CSocketUdp>()),
      m_socket_tcp_private(std::make_unique<CSocketTcp>()),
      m_socket_udp_zib_sniffer(std::make_unique<CSocketUdp>()),
      m_socket_tcp_zib_sniffer(std::make_unique<CSocketTcp>()),
      m_tcp_send_socket_new(std::make_unique<CSocketTcp>()),
      m_parameter_kyv_lora(std::make_unique<CParameterKyvLora>()),
      m_packet_protocol(std::make_unique<CPacketProtocolKyvLora>()),
      m_kyv_lora_serial(std::make_unique<CKyvLoraSerial>()),
      m_kyv_lora_serial_slave(std::make_unique<CKyvLoraSerialSlave>()),
      m_config_protocol(std::make_unique<CConfigProtocol>()),
      m_datas_buffer(std::make_unique<CDatasBuffer>()),
      m_app_kyv_lora_v3_1(std::make_unique<CAppKyvLoraV3_1>(*this)),
      m_app_kyv_lora_ap_through_v15(std::make_unique<CAppKyvLoraApThroughV15>(*this))
{
    // A download request on either link saves and restores its module's
    // parameters through this object.
    SParameterKeeping keeping;
    // Each callback forwards the module number the link passes; both links share the same three
    // callbacks.
    keeping.begin = [this](unsigned char module) { BeginParameterKeeping(module); };
    keeping.save = [this](unsigned char module) { return BeforeBootloaderReadParameters(module); };
    keeping.restore = [this](unsigned char module) { return AfterBootloaderWriteParameters(module); };
    m_kyv_lora_serial->SetParameterKeeping(keeping);
    m_kyv_lora_serial_slave->SetParameterKeeping(keeping);
}

CKyvLoraApi::~CKyvLoraApi()
{
    StopAllThreads();
    // Only the published instance resets the pointer, so destroying a separately built object
    // leaves GetInstance's object in place.
    if (m_instance.load() == this)
    {
        m_instance = nullptr;
    }
}

void CKyvLoraApi::StopAllThreads()
{
    // All three flags drop before any join, so each loop can see its flag cleared while an earlier
    // thread is still being joined.
    SetRunFlag(m_tid_flag_timer, 0);
    SetRunFlag(m_tid_flag_serial, 0);
    SetRunFlag(m_tid_flag_polling, 0);
    JoinThreadTimer();
    JoinThreadSerial();
    JoinThreadPolling();
}

int CKyvLoraApi::StartKyvLora()
{
    SetRunFlag(m_tid_flag_timer, 1);
    SetRunFlag(m_tid_flag_serial, 1);
    SetRunFlag(m_tid_flag_polling, 1);
    int ret = StartThreadTimer();
    if (ret != 0)
    {
        CConsoleOut::Printf("<ERROR>\t<Kyv Lora>\tStartKyvLora StartThreadTimer failed! ret = %d\n", ret);
        return ret;
    }
    const int version = SendProtocolVersion();
    ret = StartThreadSerial();
    if (ret != 0)
    {
        CConsoleOut::Printf("<ERROR>\t<Kyv Lora>\tStartKyvLora StartThreadSerial failed! ret = %d\n", ret);
        return ret;
    }
    CConsoleOut::Printf("<INFO>\t<Kyv Lora>\tStartKyvLora StartThreadSerial success! ret = %d\n", ret);
    // Example: version 21, polling wanted and work mode 1 start the polling thread; version 20 or
    // any other work mode falls through below.
    if (version > kPollingProtocolVersion && m_using_polling_thread_flag != 0 && View().workMode == kWorkTags)
    {
        ret = StartThreadPolling();
        CConsoleOut::Printf(ret != 0 ? "<ERROR>\t<Kyv Lora>\tStartKyvLora StartThreadPolling failed! ret = %d\n"
                                     : "<INFO>\t<Kyv Lora>\tStartKyvLora StartThreadPolling success! ret = %d\n",
                            ret);
        // The polling start's result is returned as it is; a failed start leaves polling marked as
        // wanted.
        return ret;
    }
    // Once this is 0, no later StartKyvLora can start the polling thread, because its condition
    // needs the flag non-zero.
    m_using_polling_thread_flag = 0;
    CSlistNode::ClearAllLinkNode();
    CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tSet m_using_polling_thread_flag = false, Clear All LinkNode ");
    return 0;
}

int CKyvLoraApi::StartKyvLoraSerial()
{
    SetRunFlag(m_tid_flag_serial, 1);
    const int ret = StartThreadSerial();
    if (ret != 0)
    {
        CConsoleOut::Printf("<ERROR>\t<Kyv Lora>\tStartKyvLora StartThreadSerial failed! ret = %d\n", ret);
    }
    return ret;
}

int CKyvLoraApi::StopThread(std::atomic<unsigned char>& flag, EThread kind, const char* endText)
{
    SetRunFlag(flag, 0);
    // Any kind other than timer or serial joins the polling thread.
    const int ret = kind == kTimer ? JoinThreadTimer() : (kind == kSerial ? JoinThreadSerial() : JoinThreadPolling());
    CConsoleOut::Line(endText);
    return ret;
}

int CKyvLoraApi::DestroyKyvLora()
{
    StopThread(m_tid_flag_timer, kTimer, "<INFO>\t<Kyv Lora>\tThread timer end!");
    StopThread(m_tid_flag_serial, kSerial, "<INFO>\t<Kyv Lora>\tThread serial end!");
    // A polling thread that runs is stopped whatever the version says now:
    // one left running would outlive every later start.
    if (Started(kPolling))
    {
        StopThread(m_tid_flag_polling, kPolling, "<INFO>\t<Kyv Lora>\tThread polling end!");
    }
    return 0;
}

int CKyvLoraApi::DestroyKyvLoraSerial()
{
    StopThread(m_tid_flag_serial, kSerial, "<INFO>\t<Kyv Lora>\tThread serial end!");
    return 0;
}

bool CKyvLoraApi::RunFlagSet(EThread kind) const
{
    // The array order (timer, serial, polling) must match the EThread values used as the index.
    const std::atomic<unsigned char>* const flags[] = {&m_tid_flag_timer, &m_tid_flag_serial, &m_tid_flag_polling};
    return *flags[kind] != 0;
}

int CKyvLoraApi::GetKyvThreadFlagStatus()
{
    // The atomic byte is read once and widened: 1 while the serial loop is meant to run, 0 after
    // it was told to stop.
    return m_tid_flag_serial;
}

int CKyvLoraApi::closeMasterSerial()
{
    // -1 only when the link pointer is empty; otherwise the link is closed and 0 is returned
    // whatever Close does.
    if (!m_kyv_lora_serial)
    {
        return -1;
    }
    KYV_LOG_DEBUG("closeMasterSerial");
    m_kyv_lora_serial->Close();
    return 0;
}

int CKyvLoraApi::closeSlaveSerial()
{
    if (!m_kyv_lora_serial_slave)
    {
        return -1;
    }
    KYV_LOG_DEBUG("closeSlaveSerial");
    m_kyv_lora_serial_slave->CloseSlave();
    return 0;
}

void CKyvLoraApi::SetModuleRoute(unsigned char module, SModuleRoute route)
{
    std::lock_guard<std::mutex> lock(m_route_mutex);
    // Any non-zero module shares slot 1, so module 2 sets the slave's route.
    m_routes[module != 0 ? 1 : 0] = std::move(route);
}

CKyvLoraApi::SModuleRoute CKyvLoraApi::Route(unsigned char module)
{
    std::lock_guard<std::mutex> lock(m_route_mutex);
    // A copy is returned, so the route's functions run after the lock is released and a concurrent
    // SetModuleRoute cannot change them mid-exchange.
    return m_routes[module != 0 ? 1 : 0];
}

int CKyvLoraApi::Exchange(unsigned char module, const kyv_lora_api::ModuleBytes& request, kyv_lora_api::SModuleReply& reply,
                          const kyv_lora_api::SExchangeTexts& texts, bool logReply)
{
    if (!texts.request.empty())
    {
        CConsoleOut::Tagged("DEBUG", texts.tag,
                            texts.request +
                                CDataConvertUtil::BytesToHexString(request.data(), static_cast<int>(request.size())));
    }
    // The reply is zeroed first, so bytes past the count the link reports stay 0.
    std::fill(std::begin(reply.bytes), std::end(reply.bytes), 0);
    const char* bytes = reinterpret_cast<const char*>(request.data());
    const int length = static_cast<int>(request.size());
    char* out = reinterpret_cast<char*>(reply.bytes);
    const SModuleRoute route = Route(module);
    // An empty exchange function means no route is set, and the request goes to the object's own
    // links.
    if (route.exchange)
    {
        reply.count = route.exchange(bytes, length, out);
    }
    else
    {
        // Module 0 uses the master link; any other value uses the slave link.
        reply.count = module == 0 ? m_kyv_lora_serial->SerialControl(bytes, length, out)
                                  : m_kyv_lora_serial_slave->SerialControlSlave(bytes, length, out);
    }
    if (logReply)
    {
        CConsoleOut::Tagged("DEBUG", texts.tag,
                            texts.reply + CDataConvertUtil::BytesToHexString(reply.bytes, reply.count) +
                                "\tlength:" + std::to_string(reply.count));
    }
    return reply.count;
}

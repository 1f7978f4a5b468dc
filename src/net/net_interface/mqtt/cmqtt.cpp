/*
 * Links the gateway to an MQTT broker through libmosquitto's threaded interface. init creates the
 * client handle with this object as user data and binds the static callbacks. connectServer starts
 * the library's network thread and an asynchronous connect, and from then on the callbacks run on
 * that thread: messageCallback splits each incoming message into packets on CQueue's receive
 * queue, and connectCallback resubscribes and resends a held packet. A separate publish worker
 * calls publishPass in a loop, taking packets from CQueue's send queue and publishing them on the
 * up topic. Settings sit behind m_settingsMutex or in atomics because the start-up, publish and
 * network threads all read them.
 */
#include "net/net_interface/mqtt/cmqtt.h"

#include "data_container/queue.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/thread.h"
#include "util/worker_thread.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// The publish thread: the worker pattern around CMqtt::publishPass.
class CMqttPublishWorker : public CPassWorker
{
public:
    explicit CMqttPublishWorker(CMqtt& client) : CPassWorker("CMqtt", false), m_client(client) {}
    ~CMqttPublishWorker() override { JoinThread(); }
    void join() { JoinThread(); }

protected:
    int64_t pass() override
    {
        // The pause between passes of the publish loop.
        constexpr int64_t kPassPauseUs = 100;
        // A sent packet asks for a 100 µs pause before the next pass; an idle pass or an empty
        // queue returns 0, because publishPass has already slept or waited.
        return m_client.publishPass(m_packet) == 0 ? kPassPauseUs : 0;
    }
    // Wakes threads blocked on CQueue's waits, such as publishPass inside waitQueueNetSendData, so
    // they look at the worker's state again.
    void WakeWaits() override { CQueue::GetInstance()->wakeWaiters(); }

private:
    CMqtt& m_client;
    // The packet of the last pass; only the publish thread touches it.
    NetDataType m_packet;
};

namespace {

// Packet header marks and the splitter's limits.
constexpr unsigned char kMark0 = 0x19;
constexpr unsigned char kMark1 = 0x18;
constexpr unsigned char kMark7 = 0x49;
constexpr unsigned char kMark8Short = 0x28;
constexpr unsigned char kMark8Long = 0x29;
constexpr int kMinMessage = 20;
constexpr int kHeaderBytes = 9;
// 1015 plus the 9 header bytes gives 1024, so a clamped packet never exceeds kKeptBytes.
constexpr uint32_t kMaxLengthField = 1015;
// Packet code of data reports, published with QoS 0.
constexpr unsigned char kDataReportCode = 1;

std::string Number(int value)
{
    return CDataConvertUtil::to_string(value);
}

// Reads p[0] to p[8]; the only caller passes a pointer with at least kMinMessage (20) bytes left.
bool HeaderAt(const unsigned char* p)
{
    return p[0] == kMark0 && p[1] == kMark1 && p[7] == kMark7 && (p[8] == kMark8Short || p[8] == kMark8Long);
}

} // namespace

std::atomic<CMqtt*> CMqtt::m_instance{nullptr};
CMutex CMqtt::m_mutex;

// Double-checked creation: the lock is taken only while no instance exists, and the second test
// stops two racing callers from each creating one.
CMqtt* CMqtt::GetInstance()
{
    if (m_instance.load() == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance.load() == nullptr)
        {
            m_instance.store(new CMqtt());
        }
    }
    return m_instance.load();
}

CMqtt::CMqtt() : m_publisher(new CMqttPublishWorker(*this)) {}

CMqtt::~CMqtt()
{
    // The publish thread is ended and joined before the topics and the handle go, so it cannot
    // publish through a destroyed handle or look up a cleared topic.
    destroyThread();
    joinThread();
    {
        CMutexGuard guard(m_settingsMutex);
        m_topics.clear();
    }
    destoryMqtt();
}

void CMqtt::pushTopic(Topic topic, const std::string& text)
{
    KYV_LOG_INFO(" add topic:" + Number(topic) + ":" + text);
    CMutexGuard guard(m_settingsMutex);
    m_topics.insert({topic, text});
}

std::string CMqtt::topicText(Topic topic, bool& found) const
{
    CMutexGuard guard(m_settingsMutex);
    const auto entry = m_topics.find(topic);
    found = entry != m_topics.end();
    return found ? entry->second : std::string();
}

int CMqtt::init(const std::string& address, int port, const std::string& admin, const std::string& password,
                QoSEnum qos, bool isSession, int /*keepAlive*/)
{
    setIp(address);
    setPort(port);
    setAdmin(admin);
    setPwd(password);
    setQos(qos);
    setIsSession(isSession);
    return init();
}

int CMqtt::init()
{
    // Each library step is tried twice before its code is returned as the failure.
    int ret = mosquitto_lib_init();
    if (ret != 0)
    {
        ret = mosquitto_lib_init();
    }
    if (ret != 0)
    {
        KYV_LOG_ERROR("mqtt  mosquitto_lib_init error");
        return ret;
    }
    // Recorded so that destoryMqtt calls mosquitto_lib_cleanup only after a successful
    // mosquitto_lib_init.
    m_libraryReady = true;
    KYV_LOG_INFO("mqtt mosquitto_lib_init success:");

    const std::string id = admin();
    // The admin name serves as the client id and, below, as the user name; `this` becomes the user
    // data that the static callbacks receive as self.
    mosquitto* handle = mosquitto_new(id.c_str(), isSession(), this);
    if (handle == nullptr)
    {
        handle = mosquitto_new(id.c_str(), isSession(), this);
    }
    if (handle == nullptr)
    {
        KYV_LOG_ERROR("mqtt mqtt mosquitto_new failed:");
        return 101;
    }
    m_mosq = handle;
    KYV_LOG_INFO("mqtt mosquitto_new success:");
    mosquitto_log_callback_set(handle, logCallback);
    mosquitto_connect_callback_set(handle, connectCallback);
    mosquitto_message_callback_set(handle, messageCallback);
    mosquitto_subscribe_callback_set(handle, subscribeCallback);
    mosquitto_disconnect_callback_set(handle, disConnectCallback);
    KYV_LOG_INFO("mqtt bind callback success:");

    const std::string password = pwd();
    ret = mosquitto_username_pw_set(handle, id.c_str(), password.c_str());
    if (ret != 0)
    {
        ret = mosquitto_username_pw_set(handle, id.c_str(), password.c_str());
    }
    if (ret != 0)
    {
        KYV_LOG_ERROR(" mqtt mosquitto_username_pw_set failed");
        return ret;
    }
    KYV_LOG_INFO("mqtt mosquitto_username_pw_set success:");
    return 0;
}

int CMqtt::connectServer()
{
    mosquitto* handle = m_mosq.load();
    if (handle == nullptr)
    {
        KYV_LOG_ERROR(" mqtt mosq == NULL");
        return 100;
    }
    {
        // The library's network thread must not take the heartbeat signal.
        CAlarmBlock alarmBlock;
        mosquitto_loop_start(handle);
    }
    KYV_LOG_INFO("mqtt connectServer 111");
    // libmosquitto refuses a keepalive under 5 s, which would leave the
    // gateway without any connection.
    const int keepAlive = std::max(this->keepAlive(), kLibraryMinKeepAlive);
    const std::string address = ip();
    // With the default stored keepalive of 1, the connect uses 5 s. The call returns once the
    // connect is queued; the connection itself completes on the network thread, which then calls
    // connectCallback.
    int ret = mosquitto_connect_async(handle, address.c_str(), port(), keepAlive);
    KYV_LOG_INFO("mqtt connectServer 222");
    if (ret != 0)
    {
        ret = mosquitto_connect_async(handle, address.c_str(), port(), keepAlive);
    }
    if (ret != 0)
    {
        KYV_LOG_ERROR("mqtt connect failed " + Number(ret));
        return ret;
    }
    // This subscribe can come before the connection exists; onConnected subscribes again after
    // every successful connect.
    subscribeTopic();
    KYV_LOG_INFO("mqtt connectServer success");
    return 0;
}

int CMqtt::connect()
{
    mosquitto* handle = m_mosq.load();
    if (handle == nullptr)
    {
        KYV_LOG_ERROR(" mqtt mosq == NULL");
        return 100;
    }
    const std::string address = ip();
    // The blocking variant: unlike connectServer, it starts no network thread and subscribes
    // nothing.
    return mosquitto_connect(handle, address.c_str(), port(), std::max(keepAlive(), kLibraryMinKeepAlive));
}

int CMqtt::reConnect()
{
    if (m_mosq.load() == nullptr)
    {
        KYV_LOG_ERROR(" mqtt mosq == NULL");
        return 100;
    }
    KYV_LOG_DEBUG("mqtt reConnect");
    // Only checks that a handle exists; reconnection after a lost link comes from
    // disConnectCallback.
    return 0;
}

int CMqtt::reConnect(const std::string& address, int port)
{
    // An unchanged address and port leave the running client alone.
    if (address == ip() && port == this->port())
    {
        return 0;
    }
    // The publish thread pauses while the handle is torn down and rebuilt. It restarts even when
    // init or connectServer failed, and any failure code collapses to -1.
    stopThread();
    setIp(address);
    setPort(port);
    destoryMqtt();
    int ret = init();
    if (ret == 0)
    {
        ret = connectServer();
    }
    startThread();
    return ret == 0 ? 0 : -1;
}

int CMqtt::destoryMqtt()
{
    // Taking the handle out first means any thread that loads it afterwards sees null and returns
    // 100, instead of using a handle that is being destroyed.
    mosquitto* handle = m_mosq.exchange(nullptr);
    if (handle != nullptr)
    {
        // End the network thread before the handle goes.
        mosquitto_disconnect(handle);
        // With false, the network thread ends on the disconnect rather than being forced to stop.
        mosquitto_loop_stop(handle, false);
        mosquitto_destroy(handle);
    }
    if (!m_libraryReady)
    {
        return 0;
    }
    m_libraryReady = false;
    return mosquitto_lib_cleanup();
}

int CMqtt::subscribeTopic()
{
    mosquitto* handle = m_mosq.load();
    if (handle == nullptr)
    {
        return 100;
    }
    bool found = false;
    const std::string topic = topicText(kTopicDown, found);
    if (!found)
    {
        // The start-up enters both topics before connecting.
        KYV_LOG_ERROR(" mosquitto_subscribe failed, no down topic");
        return MOSQ_ERR_INVAL;
    }
    const int ret = mosquitto_subscribe(handle, nullptr, topic.c_str(), qos());
    if (ret != 0)
    {
        KYV_LOG_ERROR(" mosquitto_subscribe failed,result:" + Number(ret));
    }
    return ret;
}

void CMqtt::hold(const char* bytes, int length)
{
    CMutexGuard guard(m_keptMutex);
    // The copy is skipped when bytes already point at the kept array, since memcpy onto itself is
    // not allowed. fill(0) clears the tail left by a longer earlier packet.
    if (bytes != m_kept.data())
    {
        m_kept.fill(0);
        std::memcpy(m_kept.data(), bytes, static_cast<size_t>(length));
    }
    m_keptLen = length;
    // The generation lets onConnected tell whether a newer packet was held while it was resending
    // the old one.
    ++m_keptGeneration;
}

int CMqtt::sendData(const char* bytes, int length, Topic topic, QoSEnum qos)
{
    KYV_LOG_DEBUG("mqtt send  datas: " + CDataConvertUtil::BytesToHexString(bytes, length) +
                  "\tlength: " + Number(length));
    mosquitto* handle = m_mosq.load();
    if (handle == nullptr)
    {
        return 100;
    }
    bool found = false;
    const std::string text = topicText(topic, found);
    if (!found)
    {
        KYV_LOG_ERROR("mqtt no topic " + Number(topic) + ", packet dropped");
        return MOSQ_ERR_INVAL;
    }
    const int ret = mosquitto_publish(handle, nullptr, text.c_str(), length, bytes, qos, false);
    KYV_LOG_DEBUG("mosquitto_publish == %d", ret);
    // With no connection, a packet of up to 1024 bytes is held for onConnected, and after a 1 s
    // sleep it is published once more. The returned code is that of the first attempt, so the
    // caller still sees MOSQ_ERR_NO_CONN.
    if (ret == MOSQ_ERR_NO_CONN)
    {
        if (length > 0 && length <= kKeptBytes)
        {
            hold(bytes, length);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        mosquitto_publish(handle, nullptr, text.c_str(), length, bytes, qos, false);
    }
    return ret;
}

int CMqtt::keptLength()
{
    CMutexGuard guard(m_keptMutex);
    return m_keptLen;
}

void CMqtt::onConnected()
{
    KYV_LOG_INFO("Mqtt connect succes!");
    subscribeTopic();
    std::vector<char> packet;
    uint64_t generation = 0;
    {
        CMutexGuard guard(m_keptMutex);
        if (m_keptLen == 0)
        {
            return;
        }
        packet.assign(m_kept.begin(), m_kept.begin() + m_keptLen);
        generation = m_keptGeneration;
    }
    // The copy is taken under the lock and sent outside it, because sendData can call hold, which
    // takes m_keptMutex again. Example: a 40-byte packet held at generation 3 is sent; if the
    // publish thread holds another packet meanwhile, the generation becomes 4 and the newer packet
    // stays kept.
    const int ret = sendData(packet.data(), static_cast<int>(packet.size()), kTopicUp, QOS1);
    CMutexGuard guard(m_keptMutex);
    // Emptied only when this send reached the library and no newer packet
    // was held meanwhile: either would otherwise be lost unsent.
    if (ret != MOSQ_ERR_NO_CONN && m_keptGeneration == generation)
    {
        m_keptLen = 0;
    }
}

void CMqtt::logCallback(mosquitto*, void*, int, const char*) {}

void CMqtt::subscribeCallback(mosquitto*, void*, int, int, const int*) {}

// self is the CMqtt given to mosquitto_new. A non-zero code means the connection was refused; it
// is logged with no retry here.
void CMqtt::connectCallback(mosquitto* handle, void* self, int code)
{
    if (handle == nullptr || self == nullptr)
    {
        return;
    }
    if (code != 0)
    {
        KYV_LOG_ERROR("connectCallback failed,result:" + Number(code));
        return;
    }
    static_cast<CMqtt*>(self)->onConnected();
}

// libmosquitto reports 0 only for a disconnect the client asked for, so only an unexpected loss
// triggers one immediate reconnect attempt.
void CMqtt::disConnectCallback(mosquitto* handle, void*, int code)
{
    KYV_LOG_DEBUG("----------------------------------disConnectCallback ---->%d", code);
    if (code != 0 && handle != nullptr)
    {
        const int ret = mosquitto_reconnect(handle);
        KYV_LOG_DEBUG("----------------------------------mosquitto_reconnect ---->%d", ret);
    }
}

void CMqtt::messageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    if (self == nullptr || message == nullptr)
    {
        return;
    }
    const char* payload = static_cast<const char*>(message->payload);
    KYV_LOG_DEBUG("messageCallback getdata:" + CDataConvertUtil::BytesToHexString(payload, message->payloadlen) +
                  "\tlength:" + Number(message->payloadlen));
    static_cast<CMqtt*>(self)->pushDatasToQueue(payload, message->payloadlen);
}

int CMqtt::pushDatasToQueue(const char* bytes, int length)
{
    if (bytes == nullptr || length < kMinMessage)
    {
        Logger::GetInstance()->logError(__FILE__, __LINE__, __FUNCTION__,
                                        "Mqtt Push Datas To Queue Failed len < 20 ,len = %d", length);
        return -1;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
    int offset = 0;
    int remaining = length;
    // Walks back-to-back packets. Example: in a 45-byte message whose first header gives length
    // 11, that packet is 20 bytes, leaving 25; a second header giving 16 yields 25 bytes and ends
    // the loop at 0. A tail under 20 bytes leaves the loop and is dropped without being counted.
    while (remaining >= kMinMessage)
    {
        const unsigned char* p = data + offset;
        uint32_t lengthField = 0;
        if (HeaderAt(p))
        {
            CDataConvertUtil::Bytes4ToUint32(&lengthField, p + 3);
            // Clamped so that a corrupted length field cannot make a packet longer than 1024 bytes
            // in total.
            lengthField = std::min(lengthField, kMaxLengthField);
        }
        const int packetLength = static_cast<int>(lengthField) + kHeaderBytes;
        // A failed header test, or a packet running past the message's end
        // (never read beyond it): the rest is dropped and counted.
        if (!HeaderAt(p) || packetLength > remaining)
        {
            // In the example above, a bad second header would add 25 to the running count; packets
            // already queued stay queued.
            const int32_t total = (m_errorLen += remaining);
            Logger::GetInstance()->logError(__FILE__, __LINE__, __FUNCTION__,
                                            "Mqtt Push Datas To Queue Failed error_len =%d", static_cast<int>(total));
            return -1;
        }
        NetDataType packet;
        packet.setData(NetDataType::kNoCode, packetLength, bytes + offset);
        CQueue::GetInstance()->pushQueueNetRecvData(packet);
        offset += packetLength;
        remaining -= packetLength;
    }
    return 0;
}

int CMqtt::publishPass(NetDataType& packet)
{
    if (!m_publisher->Working())
    {
        // Idle: the flags are looked at again after the wait bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWaitMs));
        return -1;
    }
    // Frees the previous pass's data before the next pop reuses packet.
    packet.deleteData();
    CQueue* queues = CQueue::GetInstance();
    if (queues->popQueueNetSendData(packet) != 0)
    {
        // Until a packet is queued or the publisher's flags change.
        queues->waitQueueNetSendData([this] { return m_publisher->Idled(); });
        return -1;
    }
    // Packets with code 1 go with QoS 0 and all others with QoS 1, whatever the stored qos setting
    // is.
    sendData(packet.m_data, packet.m_size, kTopicUp, packet.m_code == kDataReportCode ? QOS0 : QOS1);
    return 0;
}

int CMqtt::createThread()
{
    return m_publisher->createThread();
}

void CMqtt::startThread()
{
    m_publisher->startThread();
}

void CMqtt::stopThread()
{
    m_publisher->stopThread();
}

void CMqtt::destroyThread()
{
    m_publisher->destroyThread();
}

void CMqtt::joinThread()
{
    m_publisher->join();
}

std::string CMqtt::ip() const
{
    CMutexGuard guard(m_settingsMutex);
    return m_ip;
}

std::string CMqtt::admin() const
{
    CMutexGuard guard(m_settingsMutex);
    return m_admin;
}

std::string CMqtt::pwd() const
{
    CMutexGuard guard(m_settingsMutex);
    return m_pwd;
}

void CMqtt::setIp(const std::string& address)
{
    KYV_LOG_INFO("set ip:" + Logger::Escape(address));
    CMutexGuard guard(m_settingsMutex);
    m_ip = address;
}

// Port, QoS, session and keepalive are atomics and need no settings lock; the strings and the
// topic map do.
void CMqtt::setPort(int port)
{
    KYV_LOG_INFO("set port:" + Number(port));
    m_port = port;
}

void CMqtt::setAdmin(const std::string& admin)
{
    KYV_LOG_INFO("set admin:" + admin);
    CMutexGuard guard(m_settingsMutex);
    m_admin = admin;
}

void CMqtt::setPwd(const std::string& password)
{
    // Never the password itself.
    KYV_LOG_INFO("set pwd:" + std::string(password.empty() ? "(empty)" : "(hidden)"));
    CMutexGuard guard(m_settingsMutex);
    m_pwd = password;
}

void CMqtt::setQos(QoSEnum qos)
{
    KYV_LOG_INFO("set Qos:" + Number(qos));
    m_qos = qos;
}

void CMqtt::setIsSession(bool isSession)
{
    KYV_LOG_INFO(" set Session:" + Number(isSession ? 1 : 0));
    m_isSession = isSession;
}

void CMqtt::setKeepAlive(int seconds)
{
    KYV_LOG_INFO("set keepAlive:" + Number(seconds));
    m_keepAlive = seconds;
}

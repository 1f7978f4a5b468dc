#ifndef KYV_NET_NET_INTERFACE_MQTT_CMQTT_H
#define KYV_NET_NET_INTERFACE_MQTT_CMQTT_H

#include "data_container/net_data_type.h"
#include "util/mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct mosquitto;
struct mosquitto_message;

// Topic 0: every server packet is published here; topic 1: subscribed.
enum Topic : int
{
    kTopicUp = 0,
    kTopicDown = 1,
};

enum QoSEnum : int
{
    QOS0 = 0,
    QOS1 = 1,
    QOS2 = 2,
};

class CMqttPublishWorker;

// The mode-1 link to the MQTT broker over libmosquitto's threaded interface:
// logs in with the gateway's identity, subscribes the down topic, cuts each
// received message into server packets for the net receive queue, and runs
// the publish thread that sends the net send queue's packets on the up topic.
// A packet whose publish finds the link down is held (one at a time) and sent
// once more after the next connection.
class CMqtt
{
public:
    static CMqtt* GetInstance();

    CMqtt();
    ~CMqtt();
    CMqtt(const CMqtt&) = delete;
    CMqtt& operator=(const CMqtt&) = delete;

    // uci key of the MQTT password and its value when the key is missing.
    static constexpr const char* kUciPasswordKey = "SysMqttPassword";
    static constexpr const char* kDefaultPassword = "908172";
    // Longest packet the kept copy holds (every packet the server protocol builds).
    static constexpr int kKeptBytes = 1024;
    // Shortest keepalive libmosquitto accepts.
    static constexpr int kLibraryMinKeepAlive = 5;
    // How often a stopped publish thread looks at its flags again.
    static constexpr int kIdleWaitMs = 100;

    void pushTopic(Topic topic, const std::string& text);
    // The keepalive argument is not applied (the stored one is used).
    int init(const std::string& address, int port, const std::string& admin, const std::string& password,
             QoSEnum qos, bool isSession, int keepAlive);
    int init();
    int connectServer();
    int connect();
    int reConnect();
    int reConnect(const std::string& address, int port);
    int destoryMqtt();
    int subscribeTopic();
    int sendData(const char* bytes, int length, Topic topic, QoSEnum qos);
    // Splits one received MQTT message into server packets on the net receive queue.
    int pushDatasToQueue(const char* bytes, int length);

    int createThread();
    void startThread();
    void stopThread();
    void destroyThread();
    // Tests only: waits for the ended publish thread (after destroyThread).
    void joinThread();

    std::string ip() const;
    int port() const { return m_port.load(); }
    std::string admin() const;
    // The password is a secret: setPwd never logs it.
    std::string pwd() const;
    QoSEnum qos() const { return m_qos.load(); }
    bool isSession() const { return m_isSession.load(); }
    int keepAlive() const { return m_keepAlive.load(); }
    void setIp(const std::string& address);
    void setPort(int port);
    void setAdmin(const std::string& admin);
    void setPwd(const std::string& password);
    void setQos(QoSEnum qos);
    void setIsSession(bool isSession);
    void setKeepAlive(int seconds);

    // Length of the held packet (0: none held).
    int keptLength();
    // Bytes dropped so far by the message splitter.
    int32_t errorLength() const { return m_errorLen.load(); }

    // One pass of the publish thread: 0 when a packet was taken into `packet`.
    int publishPass(NetDataType& packet);

private:
    static void logCallback(mosquitto*, void*, int, const char*);
    static void connectCallback(mosquitto* handle, void* self, int code);
    static void disConnectCallback(mosquitto* handle, void* self, int code);
    static void messageCallback(mosquitto* handle, void* self, const mosquitto_message* message);
    static void subscribeCallback(mosquitto*, void*, int, int, const int*);

    void onConnected();
    std::string topicText(Topic topic, bool& found) const;
    void hold(const char* bytes, int length);

    static std::atomic<CMqtt*> m_instance;
    static CMutex m_mutex;

    // Settings, written by the start-up thread and read by the others.
    mutable CMutex m_settingsMutex;
    std::string m_ip;
    std::atomic<int> m_port{0};
    std::string m_admin;
    std::string m_pwd = kDefaultPassword;
    std::atomic<QoSEnum> m_qos{QOS1};
    std::atomic<bool> m_isSession{true};
    std::atomic<int> m_keepAlive{1};
    std::map<Topic, std::string> m_topics;

    std::atomic<mosquitto*> m_mosq{nullptr};
    bool m_libraryReady = false;

    // The kept copy, written by the publish thread and emptied by the network
    // thread: bytes, length and a generation change together under the lock.
    CMutex m_keptMutex;
    std::array<char, kKeptBytes> m_kept{};
    int m_keptLen = 0;
    uint64_t m_keptGeneration = 0;

    // error_len is a 32-bit count (wraps; a 32-bit target needs no libatomic for it).
    std::atomic<int32_t> m_errorLen{0};
    std::unique_ptr<CMqttPublishWorker> m_publisher;
};

#endif

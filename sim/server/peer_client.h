#ifndef KYV_SIM_SERVER_PEER_CLIENT_H
#define KYV_SIM_SERVER_PEER_CLIENT_H

#include "server/server_codec.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace kyvsim {

// The gateway's topics for a MAC given as 12 upper-case hex digits.
std::string UpTopic(const std::string& macHex);
std::string DownTopic(const std::string& macHex);

// A plain MQTT client of the server: connects to a broker, subscribes,
// publishes and hands over the messages it receives, oldest first.
class PeerClient
{
public:
    explicit PeerClient(const std::string& clientId);
    ~PeerClient();
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;

    // Connects and starts the network thread; true once the broker accepted.
    bool Connect(const std::string& host, int port, const std::string& user = "", const std::string& password = "",
                 int timeoutMs = 5000);
    // True once the broker confirmed the subscription.
    bool Subscribe(const std::string& topic, int qos = 1, int timeoutMs = 5000);
    bool Publish(const std::string& topic, const Bytes& payload, int qos = 1);
    // True once the broker has taken every message published so far.
    bool WaitPublished(int timeoutMs = 5000);
    // The next message received, waiting up to timeoutMs.
    bool NextMessage(Bytes& payload, std::string& topic, int timeoutMs);

private:
    static void OnConnect(mosquitto*, void* self, int result);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    struct Message
    {
        std::string topic;
        Bytes payload;
    };

    mosquitto* m_client = nullptr;
    bool m_loopStarted = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_connectResult = -1;
    int m_subscribed = 0;
    int m_sent = 0;
    int m_published = 0;
    std::deque<Message> m_messages;
};

} // namespace kyvsim

#endif

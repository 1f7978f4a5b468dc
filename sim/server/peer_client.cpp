/*
 * Wraps a libmosquitto client for the server peer. Connect starts the library's network thread,
 * which runs the static callbacks; they update the counters and message queue under m_lock and
 * wake m_changed. The public calls wait on m_changed with a timeout, so Connect must succeed
 * before Subscribe, Publish, WaitPublished or NextMessage can see any result.
 */
#include "server/peer_client.h"

#include <mosquitto.h>

#include <chrono>

namespace kyvsim {

namespace {

// Passed to mosquitto_connect as the keep-alive interval.
constexpr int kKeepAliveSeconds = 30;

void InitLibrary()
{
    static std::once_flag once;
    // The library is initialised once per process, however many clients are created.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

std::string UpTopic(const std::string& macHex)
{
    // Listen subscribes to this topic to see the gateway's packets, and answers or publishes on
    // DownTopic.
    return "KYV/" + macHex + "/UP/4928";
}

std::string DownTopic(const std::string& macHex)
{
    return "KYV/" + macHex + "/DOWN/4928";
}

PeerClient::PeerClient(const std::string& clientId)
{
    InitLibrary();
    // A clean session, with `this` as user data so the static callbacks reach the object; if
    // creation fails, every method returns false and the destructor does nothing.
    m_client = mosquitto_new(clientId.c_str(), true, this);
    if (m_client != nullptr)
    {
        mosquitto_connect_callback_set(m_client, &PeerClient::OnConnect);
        mosquitto_subscribe_callback_set(m_client, &PeerClient::OnSubscribe);
        mosquitto_message_callback_set(m_client, &PeerClient::OnMessage);
        mosquitto_publish_callback_set(m_client, &PeerClient::OnPublish);
    }
}

PeerClient::~PeerClient()
{
    if (m_client == nullptr)
    {
        return;
    }
    if (m_loopStarted)
    {
        mosquitto_disconnect(m_client);
        // Not forced: the network thread is stopped after the disconnect has been handled.
        mosquitto_loop_stop(m_client, false);
    }
    mosquitto_destroy(m_client);
}

bool PeerClient::Connect(const std::string& host, int port, const std::string& user, const std::string& password,
                         int timeoutMs)
{
    if (m_client == nullptr)
    {
        return false;
    }
    // The password is passed as null when empty, so a user with no password is sent without one.
    if (!user.empty() &&
        mosquitto_username_pw_set(m_client, user.c_str(), password.empty() ? nullptr : password.c_str()) !=
            MOSQ_ERR_SUCCESS)
    {
        return false;
    }
    if (mosquitto_connect(m_client, host.c_str(), port, kKeepAliveSeconds) != MOSQ_ERR_SUCCESS)
    {
        return false;
    }
    if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
    {
        return false;
    }
    m_loopStarted = true;
    std::unique_lock<std::mutex> hold(m_lock);
    // m_connectResult starts at -1 and OnConnect stores the broker's answer, 0 meaning accepted; a
    // timeout leaves -1, which returns false.
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return m_connectResult >= 0; });
    return m_connectResult == 0;
}

bool PeerClient::Subscribe(const std::string& topic, int qos, int timeoutMs)
{
    int before = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Taken before subscribing so only a confirmation that arrives after this call counts.
        before = m_subscribed;
    }
    if (m_client == nullptr || mosquitto_subscribe(m_client, nullptr, topic.c_str(), qos) != MOSQ_ERR_SUCCESS)
    {
        return false;
    }
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_subscribed > before; });
}

bool PeerClient::Publish(const std::string& topic, const Bytes& payload, int qos)
{
    if (m_client == nullptr)
    {
        return false;
    }
    {
        // Counted first: the library may report the publication from inside
        // the call, so the lock is not held across it.
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_sent;
    }
    if (mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          false) != MOSQ_ERR_SUCCESS)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The count is undone so WaitPublished does not wait for a publication that was never
        // sent.
        --m_sent;
        return false;
    }
    return true;
}

bool PeerClient::WaitPublished(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    // Each OnPublish raises m_published; with three Publish calls and two confirmations this keeps
    // waiting for the third.
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return m_published >= m_sent; });
}

void PeerClient::OnPublish(mosquitto*, void* self, int)
{
    PeerClient* client = static_cast<PeerClient*>(self);
    std::lock_guard<std::mutex> hold(client->m_lock);
    ++client->m_published;
    client->m_changed.notify_all();
}

bool PeerClient::NextMessage(Bytes& payload, std::string& topic, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return !m_messages.empty(); }))
    {
        return false;
    }
    payload = m_messages.front().payload;
    topic = m_messages.front().topic;
    m_messages.pop_front();
    return true;
}

void PeerClient::OnConnect(mosquitto*, void* self, int result)
{
    PeerClient* client = static_cast<PeerClient*>(self);
    std::lock_guard<std::mutex> hold(client->m_lock);
    client->m_connectResult = result;
    client->m_changed.notify_all();
}

void PeerClient::OnSubscribe(mosquitto*, void* self, int, int, const int*)
{
    PeerClient* client = static_cast<PeerClient*>(self);
    std::lock_guard<std::mutex> hold(client->m_lock);
    ++client->m_subscribed;
    client->m_changed.notify_all();
}

void PeerClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    PeerClient* client = static_cast<PeerClient*>(self);
    Message copy;
    // The message is copied before taking the lock; a null topic becomes empty and a null or empty
    // payload gives empty bytes.
    copy.topic = message->topic != nullptr ? message->topic : "";
    const uint8_t* bytes = static_cast<const uint8_t*>(message->payload);
    if (bytes != nullptr && message->payloadlen > 0)
    {
        copy.payload.assign(bytes, bytes + message->payloadlen);
    }
    std::lock_guard<std::mutex> hold(client->m_lock);
    client->m_messages.push_back(copy);
    client->m_changed.notify_all();
}

} // namespace kyvsim

/*
 * Runs a loopback TCP server on its own thread and plays the server side of classic- and new-form
 * exchanges, one connection at a time. Start opens the listener and launches Run, which polls so
 * that it notices Stop and serves each accepted client inline. Serve reads once, sends the next
 * queued answer or else the standing answer, reads one reply, records the Exchange and wakes
 * WaitFor. Answers are set through QueueAnswer or SetStandingAnswer before the gateway connects.
 * Results come back through WaitFor, Exchanges and Count. All of these share m_mutex with the
 * server thread.
 */
#include "configurator/classic_server.h"

#include "configurator/loopback_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kyvsim {
namespace classic {

namespace {

// Bounds how long Run takes to see m_stop while idle. A connection being served can delay Stop by
// up to two read waits.
constexpr int kPollMs = 50;
// The gateway sends at most 1024 bytes at once and closes after its reply.
constexpr size_t kReadSize = 1024;
// Each ReadOnce may wait this long, so one exchange can hold the server thread for about six
// seconds.
constexpr int kReadWaitMs = 3000;

// One read of what the peer sends within the time (empty when nothing came).
Bytes ReadOnce(int fd, int timeoutMs)
{
    pollfd poller{fd, POLLIN, 0};
    // A timeout or poll error yields empty bytes, the same as a silent peer.
    if (poll(&poller, 1, timeoutMs) <= 0)
    {
        return {};
    }
    Bytes data(kReadSize);
    // A single recv: a message split across TCP segments comes back cut, and a closed peer or an
    // error (0 or -1) gives an empty result.
    const ssize_t count = recv(fd, data.data(), data.size(), 0);
    data.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return data;
}

std::string Line(const std::string& name, const char* what, const Bytes& bytes)
{
    Frame frame;
    std::string error;
    // Shows the decoded frame when Decode accepts the bytes, otherwise their raw hex.
    return name + " " + what + ": " + (Decode(bytes, frame, error) ? Describe(frame) : Hex(bytes));
}

} // namespace

CClassicServer::CClassicServer(const std::string& name) : m_name(name) {}

CClassicServer::~CClassicServer()
{
    Stop();
}

bool CClassicServer::Start(uint16_t port)
{
    if (!ListenOnLoopback(port, m_listen, m_port))
    {
        return false;
    }
    // The thread starts only after the listener exists; Run reads m_listen without the lock and
    // relies on that order.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CClassicServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock because Run reads it under the same lock between polls.
        m_stop = true;
    }
    // Joins before closing the listener so Run never polls a closed descriptor. A second Stop,
    // including the one in the destructor, finds nothing to join or close.
    if (m_thread.joinable())
    {
        m_thread.join();
    }
    if (m_listen >= 0)
    {
        close(m_listen);
        m_listen = -1;
    }
}

void CClassicServer::QueueAnswer(const Bytes& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
}

void CClassicServer::SetStandingAnswer(const Bytes& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing = answer;
}

void CClassicServer::SetPrinter(std::function<void(const std::string&)> printer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_printer = std::move(printer);
}

void CClassicServer::Run()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
            {
                return;
            }
        }
        pollfd poller{m_listen, POLLIN, 0};
        if (poll(&poller, 1, kPollMs) <= 0)
        {
            continue;
        }
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
        {
            // Served inline, so a second connection waits in the backlog until this one closes.
            Serve(client);
            close(client);
        }
    }
}

void CClassicServer::Serve(int client)
{
    Exchange exchange;
    exchange.received = ReadOnce(client, kReadWaitMs);
    // When nothing arrives, nothing is sent, yet the empty exchange is still recorded.
    if (!exchange.received.empty())
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Queued answers are used up one per exchange in order, while the standing answer is
            // reused for every exchange after them.
            if (!m_answers.empty())
            {
                exchange.answer = m_answers.front();
                m_answers.pop_front();
            }
            else
            {
                exchange.answer = m_standing;
            }
        }
        // The reply is read only when the whole answer went out in one send; MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE.
        if (!exchange.answer.empty() &&
            send(client, exchange.answer.data(), exchange.answer.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(exchange.answer.size()))
        {
            exchange.reply = ReadOnce(client, kReadWaitMs);
        }
    }
    std::function<void(const std::string&)> printer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exchanges.push_back(exchange);
        // The printer is copied under the lock and called outside it, so a slow printer does not
        // block WaitFor and may itself call Count or Exchanges.
        printer = m_printer;
    }
    m_changed.notify_all();
    if (printer)
    {
        printer(Line(m_name, "received", exchange.received));
        if (!exchange.answer.empty())
        {
            printer(Line(m_name, "answered", exchange.answer));
        }
        if (!exchange.reply.empty())
        {
            printer(Line(m_name, "reply", exchange.reply));
        }
    }
}

bool CClassicServer::WaitFor(const std::function<bool(const Exchange&)>& match, int timeoutMs, Exchange* found,
                             size_t from)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // `index` survives wake-ups, so exchanges already tested are never tested again.
    size_t index = from;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        for (; index < m_exchanges.size(); ++index)
        {
            if (match(m_exchanges[index]))
            {
                if (found != nullptr)
                {
                    *found = m_exchanges[index];
                }
                return true;
            }
        }
        // Fails only once the deadline has passed and no exchange has arrived since the last scan;
        // a late arrival is still scanned first.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && index == m_exchanges.size())
        {
            return false;
        }
    }
}

std::vector<Exchange> CClassicServer::Exchanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller may read it while the server keeps recording.
    return m_exchanges;
}

size_t CClassicServer::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exchanges.size();
}

} // namespace classic
} // namespace kyvsim

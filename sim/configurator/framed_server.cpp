/*
 * Runs one framed server on a background thread. Run polls the loopback listener and the current
 * client, and Accept swaps in each new connection. ReadClient cuts arriving bytes into frames, and
 * Handle decodes and records each one, answering key, heartbeat and run-message requests itself
 * and passing other requests to the request callback. m_mutex guards the socket, codec and frame
 * list, and m_changed wakes WaitFor callers whenever a frame is recorded or the connection
 * changes.
 */
#include "configurator/framed_server.h"

#include "configurator/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kyvsim {
namespace framed {

namespace {

// Bounds each poll, so Run rechecks m_stop and picks up a client changed by DropConnection at
// least this often.
constexpr int kPollMs = 50;
constexpr size_t kReadSize = 4096;
// Count of leading wire bytes that Received::plain keeps unchanged; only the bytes after them are
// replaced by the decrypted form.
constexpr size_t kHeadStart = 9;

uint64_t WallClock()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// The codec starts with the construction key as its session key; each answered key request sets it
// again from m_key.
CFramedServer::CFramedServer(const std::string& name, const Key& key) : m_name(name), m_key(key)
{
    m_codec.SetSessionKey(key);
}

CFramedServer::~CFramedServer()
{
    Stop();
}

bool CFramedServer::Start(uint16_t port)
{
    if (!ListenOnLoopback(port, m_listen, m_port))
    {
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CFramedServer::Stop()
{
    // Set before the join so Run leaves its loop within one poll period; the sockets are closed
    // only after the thread has ended.
    m_stop = true;
    if (m_thread.joinable())
    {
        m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
    {
        close(m_client);
        m_client = -1;
    }
    if (m_listen >= 0)
    {
        close(m_listen);
        m_listen = -1;
    }
}

void CFramedServer::SetKey(const Key& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_key = key;
}

void CFramedServer::SetDefaultKey(const Key& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_codec.SetDefaultKey(key);
}

void CFramedServer::SetPrinter(std::function<void(const std::string&)> printer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_printer = std::move(printer);
}

void CFramedServer::Print(const std::string& line)
{
    if (m_printer)
    {
        m_printer(m_name + ": " + line);
    }
}

void CFramedServer::Run()
{
    while (!m_stop)
    {
        int client = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Snapshot under the lock, since DropConnection may change m_client from another
            // thread.
            client = m_client;
        }
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {client, POLLIN, 0}};
        const int ready = poll(fds, client >= 0 ? 2 : 1, kPollMs);
        if (ready <= 0)
        {
            continue;
        }
        // Hang-ups and errors also go to ReadClient, so its recv sees the end and closes the
        // socket.
        if (client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        {
            ReadClient();
        }
        if (fds[0].revents & POLLIN)
        {
            // What the gateway sent before it connected again (a reply
            // and then a new slot) is read before that connection goes.
            while (ReadClient())
            {
            }
            Accept();
        }
    }
}

void CFramedServer::Accept()
{
    const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The gateway reopens a slot by connecting again: the new one counts.
    if (m_client >= 0)
    {
        close(m_client);
    }
    m_client = client;
    // A fresh cutter, so a partial frame left by the old connection is not joined to the new
    // stream.
    m_cutter = StreamCutter();
    // Counts every accepted connection; Handle stamps frames with it, so frames of the first
    // connection carry 1.
    ++m_connections;
    Print("connection " + std::to_string(m_connections.load()) + " accepted");
    m_changed.notify_all();
}

bool CFramedServer::ReadClient()
{
    uint8_t buffer[kReadSize];
    std::vector<Bytes> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_client < 0)
        {
            return false;
        }
        // Non-blocking, so the call never waits while holding the lock; EAGAIN or EINTR returns
        // false and leaves the connection open.
        const ssize_t count = recv(m_client, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
        {
            Print("connection " + std::to_string(m_connections.load()) + " closed by the gateway");
            close(m_client);
            m_client = -1;
            m_changed.notify_all();
            return false;
        }
        if (count < 0)
        {
            return false;
        }
        m_cutter.Feed(buffer, static_cast<size_t>(count));
        Bytes frame;
        // Each complete frame is taken out; bytes of an unfinished one stay in the cutter for the
        // next read.
        while (m_cutter.Next(frame))
        {
            frames.push_back(frame);
        }
    }
    // Handled after the lock is released, because Handle takes m_mutex itself and std::mutex is
    // not recursive.
    for (const Bytes& frame : frames)
    {
        Handle(frame);
    }
    return true;
}

void CFramedServer::SetOnRequest(std::function<void(CFramedServer&, const Packet&)> onRequest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onRequest = std::move(onRequest);
}

void CFramedServer::Handle(const Bytes& raw)
{
    Packet answer;
    bool answering = false;
    Packet request;
    std::function<void(CFramedServer&, const Packet&)> onRequest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Received received;
        received.raw = raw;
        received.connection = m_connections.load();
        received.decoded = m_codec.Decode(raw, received.packet, received.error);
        received.plain = raw;
        // For a decoded encrypted frame, plain is the first 9 wire bytes followed by the rest of a
        // plain re-encoding; otherwise it stays the raw bytes.
        if (received.decoded && !IsPlain(received.packet.encryption))
        {
            const Bytes body = m_codec.EncodePlain(received.packet);
            received.plain.assign(raw.begin(), raw.begin() + kHeadStart);
            received.plain.insert(received.plain.end(), body.begin() + kHeadStart, body.end());
        }
        if (received.decoded)
        {
            Print(Describe(received.packet));
            const Packet& packet = received.packet;
            if (packet.kind == kDirectionRequest)
            {
                if (packet.code == code::kKey && m_answerKeys)
                {
                    // Pre-increment numbers the server's first frame 1; the counter is shared with
                    // SendRequest.
                    answer = MakeKeyReply(m_key, ++m_sequence, m_keyReplyVersion);
                    // From now on the gateway encrypts with this key.
                    m_codec.SetSessionKey(m_key);
                    answering = true;
                }
                else if (packet.code == code::kHeartbeat && m_answerHeartbeats)
                {
                    answer = MakeResponse(code::kHeartbeat, {}, m_encryption, ++m_sequence);
                    answering = true;
                }
                else if (packet.code == code::kRunMessage && m_runMessageTime != 0)
                {
                    // kWallClock picks the clock at the moment this frame is answered; any other
                    // nonzero time is sent as set.
                    const uint64_t time = m_runMessageTime == kWallClock ? WallClock() : m_runMessageTime.load();
                    answer = MakeRunMessageResponse(time, m_encryption, ++m_sequence);
                    answering = true;
                }
                else if (m_onRequest)
                {
                    // Copied out so the callback can run after the lock is dropped, even if
                    // SetOnRequest replaces it meanwhile.
                    onRequest = m_onRequest;
                    request = packet;
                }
            }
        }
        else
        {
            Print("undecodable frame (" + received.error + "): " + Hex(raw));
        }
        // The server's own answer is out before anyone waiting sees the
        // frame, so a test's next send follows it on the connection.
        if (answering)
        {
            SendLocked(m_codec.Encode(answer));
        }
        m_frames.push_back(received);
        m_changed.notify_all();
    }
    if (onRequest)
    {
        // Unlocked, so the callback may call Send, SendRaw or DropConnection, which lock m_mutex.
        onRequest(*this, request);
    }
}

// Caller must hold m_mutex. Loops until all bytes are out, since send may write only part; EINTR
// retries, and MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE. Returns false
// without a client or on failure, possibly after part was sent.
bool CFramedServer::SendLocked(const Bytes& bytes)
{
    if (m_client < 0)
    {
        return false;
    }
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t count = send(m_client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

bool CFramedServer::Send(const Packet& packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SendLocked(m_codec.Encode(packet));
}

bool CFramedServer::SendRaw(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SendLocked(bytes);
}

// Numbered from the same atomic counter as the automatic answers, so numbers rise across both.
bool CFramedServer::SendRequest(uint8_t code, const Bytes& payload)
{
    return Send(MakeRequest(code, payload, m_encryption, ++m_sequence));
}

void CFramedServer::DropConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
    {
        close(m_client);
        m_client = -1;
    }
}

bool CFramedServer::Connected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client >= 0;
}

// Scans m_frames from index from and remembers how far it got, so rejected frames are not tested
// again after a wake-up; e.g. from 3 with 5 frames tests indices 3 and 4, then waits. Gives up
// only when the deadline passes with no new frame since the last scan.
bool CFramedServer::WaitFor(const std::function<bool(const Received&)>& match, int timeoutMs, Received* found,
                            size_t from)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t next = from;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        for (; next < m_frames.size(); ++next)
        {
            if (match(m_frames[next]))
            {
                if (found != nullptr)
                {
                    *found = m_frames[next];
                }
                return true;
            }
        }
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && next == m_frames.size())
        {
            return false;
        }
    }
}

bool CFramedServer::WaitForCode(uint8_t code, uint8_t direction, int timeoutMs, Received* found, size_t from)
{
    return WaitFor(
        [&](const Received& r) { return r.decoded && r.packet.code == code && r.packet.kind == direction; },
        timeoutMs, found, from);
}

std::vector<Received> CFramedServer::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

size_t CFramedServer::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

size_t CFramedServer::CountOf(uint8_t code, uint8_t direction) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const Received& r : m_frames)
    {
        count += r.decoded && r.packet.code == code && r.packet.kind == direction ? 1 : 0;
    }
    return count;
}

} // namespace framed
} // namespace kyvsim

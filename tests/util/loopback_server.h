#ifndef KYV_TEST_LOOPBACK_SERVER_H
#define KYV_TEST_LOOPBACK_SERVER_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kyvtest {

// A TCP server on 127.0.0.1 (a free port) that runs a script on the first
// connection it accepts. Every wait is bounded so a broken client never
// hangs the test.
class LoopbackServer
{
public:
    using Script = std::function<void(int fd)>;

    explicit LoopbackServer(Script script)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the zeroed address lets the system choose a free port; getsockname then reads
        // which one.
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        listen(m_listen, 4);
        // The script runs on this thread; if no client comes within 3000 ms, the thread ends
        // without running it.
        m_thread = std::thread([this, script] {
            pollfd waiting{m_listen, POLLIN, 0};
            if (poll(&waiting, 1, 3000) == 1)
            {
                const int fd = accept(m_listen, nullptr, nullptr);
                if (fd >= 0)
                {
                    script(fd);
                    close(fd);
                }
            }
        });
    }
    ~LoopbackServer()
    {
        // Joining first waits for the script to finish or the accept wait to time out, so the
        // listening socket is closed only after its thread is done.
        m_thread.join();
        close(m_listen);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }

    static void Send(int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. Partial
            // sends loop, and an error stops sending without a report.
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }
    // Reads until `count` bytes came, the peer closed or 3 s passed.
    static std::string Read(int fd, size_t count)
    {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline)
        {
            pollfd waiting{fd, POLLIN, 0};
            // Short polls let the 3-second deadline be checked between waits.
            if (poll(&waiting, 1, 50) != 1)
            {
                continue;
            }
            char buffer[65536];
            // Each recv takes whatever is waiting, so the result can be longer than count.
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
            {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }
    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A loopback port that nothing listens on.
inline int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // Closing the socket frees the port the system chose, so nothing listens on it.
    close(fd);
    return ntohs(address.sin_port);
}

// A framed server packet: marks, state, length of the rest, protocol mark.
inline std::string FramedPacket(unsigned char state, const std::string& payload, unsigned char kind = 0x29)
{
    std::string frame = {0x19, 0x18, static_cast<char>(state)};
    const uint32_t length = static_cast<uint32_t>(payload.size());
    // The payload length goes high byte first: an 11-byte payload gives 00 00 00 0B.
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        frame += static_cast<char>((length >> shift) & 0xFF);
    }
    frame += static_cast<char>(0x49);
    frame += static_cast<char>(kind);
    return frame + payload;
}

} // namespace kyvtest

#endif

/*
 * Test helpers for the watchdog. Scripts are written onto a board root and made executable, and
 * the kill and run scripts can be replaced by ones that only record their calls, which can then be
 * counted by name. A loopback UDP socket can hold a port so another bind on it fails. A background
 * thread can send one datagram on a fixed period from a chosen source address. PortHolder and
 * HeartbeatSender each own one socket that is closed on destruction; the sender also owns a
 * thread, which its destructor stops and joins before closing the socket.
 */
#ifndef KYV_TEST_WATCHDOG_SUPPORT_H
#define KYV_TEST_WATCHDOG_SUPPORT_H

#include "support/board_root.h"
#include "support/wait_until.h"
#include "watchdog/watchdog.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {

inline void WriteScript(const BoardRoot& board, const std::string& path, const std::string& body)
{
    // The shebang line is prepended here, so bodies passed in carry none; chmod 0755 lets the code
    // under test run the file.
    board.WriteFile(path, "#!/usr/bin/env bash\n" + body);
    chmod(board.Path(path).c_str(), 0755);
}

// Stand-ins for the daemon's kill and run scripts that only record their calls.
inline void InstallRecordingScripts(const BoardRoot& board)
{
    // Both scripts get the same body: it sources the simulator's recording library and hands all
    // of its arguments to kyv_record.
    const std::string record = ". \"$KYV_SIM_DIR/board/lib/record.sh\"\nkyv_record \"$@\"\n";
    WriteScript(board, kWatchdogKillScript, record);
    WriteScript(board, kWatchdogRunScript, record);
}

inline size_t CountCalls(const BoardRoot& board, const std::string& name)
{
    // Counts exact matches only; for example, calls {"kill_kyv.sh", "kill_kyv.sh", "run_kyv.sh"}
    // give 2 for "kill_kyv.sh".
    const auto calls = board.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

// Another program holding a loopback UDP port (without SO_REUSEADDR, so the
// watchdog's bind fails while it is held).
class PortHolder
{
public:
    PortHolder()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname
        // then reads back which port was chosen.
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    uint16_t Port() const { return m_port; }
    // Sets the descriptor to -1 after closing, so a second call or the destructor that follows
    // does nothing.
    void Release()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A fake daemon: sends one datagram from `source` to 127.0.0.1:port every
// periodMs until it is stopped or destroyed.
class HeartbeatSender
{
public:
    HeartbeatSender(const char* source, uint16_t port, std::vector<uint8_t> datagram, int periodMs = 100)
        : m_datagram(std::move(datagram))
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        // The source must be an address this host can bind, such as anything in 127/8; a failed
        // bind is reported with that source.
        inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0) << source;
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The flag is checked before each send, so Stop can wait up to one period while the thread
        // finishes its sleep.
        m_thread = std::thread([this, periodMs] {
            while (!m_stop.load())
            {
                sendto(m_fd, m_datagram.data(), m_datagram.size(), 0, reinterpret_cast<sockaddr*>(&m_to),
                       sizeof(m_to));
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            }
        });
    }
    ~HeartbeatSender()
    {
        // Joining before close keeps sendto from ever using a descriptor that is already closed.
        Stop();
        close(m_fd);
    }
    HeartbeatSender(const HeartbeatSender&) = delete;
    HeartbeatSender& operator=(const HeartbeatSender&) = delete;

    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

private:
    std::vector<uint8_t> m_datagram;
    int m_fd = -1;
    sockaddr_in m_to = {};
    // Atomic because the caller's thread writes it while the sending thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace kyvtest

#endif

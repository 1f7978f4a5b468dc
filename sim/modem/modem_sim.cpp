/*
 * Runs a simulated modem AT port on a pseudo terminal. The constructor opens the linked pair and a
 * wake pipe, sets the slave's line mode, and starts a loop thread that reads the master, splits
 * the input into commands and answers each one. The reply scripts from SetReply and QueueReply,
 * and the command record, are shared with the loop under m_mutex. WaitForCommands waits on
 * m_recorded, which Answer signals after recording each command. If the pty or the pipe fails to
 * open, no thread starts and Ok() is false.
 */
#include "modem/modem_sim.h"

#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kyvsim {

namespace {

// Poll timeout, also used as the back-off after a failed read.
const int kPollMs = 20;

void SleepMs(int ms)
{
    if (ms > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Raw bytes take precedence over lines; otherwise each line is wrapped in CRLF on both sides, so
// {"OK"} becomes "\r\nOK\r\n", and no lines give an empty string that sends nothing.
std::string Framed(const SModemReply& reply)
{
    if (!reply.raw.empty())
    {
        return reply.raw;
    }
    std::string bytes;
    for (const std::string& line : reply.lines)
    {
        bytes += "\r\n" + line + "\r\n";
    }
    return bytes;
}

} // namespace

SModemReply SModemReply::Lines(std::vector<std::string> lines)
{
    SModemReply reply;
    reply.lines = std::move(lines);
    return reply;
}

SModemReply SModemReply::Silence()
{
    SModemReply reply;
    reply.silent = true;
    return reply;
}

CModemSim::CModemSim(const std::string& linkPath) : m_linkPath(linkPath)
{
    std::string slaveName;
    m_master = OpenLinkedPty(m_linkPath, m_slaveHold, slaveName, "modem sim");
    // A pipe failure closes the master, so the constructor counts it as a failed open.
    if (m_master >= 0 && pipe2(m_wake, O_CLOEXEC) != 0)
    {
        std::perror("modem sim: pipe");
        close(m_master);
        m_master = -1;
    }
    if (m_master < 0)
    {
        return;
    }
    // A board port's line discipline, without the echo.
    termios mode{};
    // If the attributes cannot be read, the slave keeps its current mode unchanged.
    if (tcgetattr(m_slaveHold, &mode) == 0)
    {
        // ICRNL turns CR into a newline, so in canonical mode a bare CR also ends a line.
        mode.c_iflag |= ICRNL;
        mode.c_lflag |= ICANON;
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
        mode.c_oflag |= OPOST | ONLCR;
        tcsetattr(m_slaveHold, TCSANOW, &mode);
    }
    // Started only after every descriptor is set up, since Loop uses m_master and m_wake at once.
    m_thread = StartDeviceLoop([this] { Loop(); });
}

CModemSim::~CModemSim()
{
    StopLinkedPty(m_thread, m_mutex, m_stop, m_wake, m_master, m_slaveHold, m_linkPath);
}

void CModemSim::SetReply(const std::string& command, const SModemReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing[command] = reply;
}

void CModemSim::QueueReply(const std::string& command, const SModemReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued[command].push_back(reply);
}

std::vector<std::string> CModemSim::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void CModemSim::ClearCommands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
}

bool CModemSim::WaitForCommands(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_commands.size() >= count; });
}

void CModemSim::Loop()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The stop flag is checked under the lock on each pass, at most kPollMs apart.
            if (m_stop)
            {
                return;
            }
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Timeouts, poll errors and wake-pipe-only wakeups just loop back to recheck the stop
        // flag.
        if (poll(fds, 2, kPollMs) <= 0 || (fds[0].revents & POLLIN) == 0)
        {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(m_master, buffer, sizeof(buffer));
        if (got <= 0)
        {
            SleepMs(kPollMs);
            continue;
        }
        std::vector<std::string> commands;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A partial line stays in m_pending across reads; CR and LF both end a command and
            // empty pieces are dropped, so "AT\r\n" yields the single command "AT".
            m_pending.append(buffer, static_cast<size_t>(got));
            size_t end = 0;
            while ((end = m_pending.find_first_of("\r\n")) != std::string::npos)
            {
                if (end > 0)
                {
                    commands.push_back(m_pending.substr(0, end));
                }
                m_pending.erase(0, end + 1);
            }
        }
        // Answered outside the lock, because Answer sleeps and writes.
        for (const std::string& command : commands)
        {
            Answer(command);
        }
    }
}

void CModemSim::Answer(const std::string& command)
{
    SModemReply reply = SModemReply::Lines({"ERROR"});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(command);
        m_recorded.notify_all();
        // A queued reply is used once and removed; a standing reply is reused on every match. The
        // command is recorded even when the reply turns out to be silent.
        auto queued = m_queued.find(command);
        if (queued != m_queued.end() && !queued->second.empty())
        {
            reply = queued->second.front();
            queued->second.pop_front();
        }
        else if (m_standing.count(command) != 0)
        {
            reply = m_standing[command];
        }
    }
    if (reply.silent)
    {
        return;
    }
    SleepMs(reply.delayMs);
    const std::string bytes = Framed(reply);
    // The reply is split only when splitAt falls inside the bytes; otherwise it goes out in one
    // piece.
    if (reply.splitAt >= 0 && static_cast<size_t>(reply.splitAt) < bytes.size())
    {
        Send(bytes.substr(0, static_cast<size_t>(reply.splitAt)));
        SleepMs(reply.gapMs);
        Send(bytes.substr(static_cast<size_t>(reply.splitAt)));
        return;
    }
    Send(bytes);
}

void CModemSim::Send(const std::string& bytes)
{
    size_t sent = 0;
    // Retries at once on EINTR or EAGAIN, and gives up without a report on any other error or a
    // zero-byte write.
    while (sent < bytes.size())
    {
        const ssize_t done = write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (done > 0)
        {
            sent += static_cast<size_t>(done);
        }
        else if (!(done < 0 && (errno == EINTR || errno == EAGAIN)))
        {
            return;
        }
    }
}

} // namespace kyvsim

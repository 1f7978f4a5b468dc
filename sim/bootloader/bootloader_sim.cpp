/*
 * Serves a CRomBootloader on a pseudo terminal from a background thread. The constructor opens the
 * linked terminal and a wake pipe, then starts Loop. The destructor hands the thread, lock, stop
 * flag, pipe and descriptors to StopLinkedPty. Loop and With both take m_mutex, so code run
 * through With never sees the chip in the middle of a Feed.
 */
#include "bootloader/bootloader_sim.h"

#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace kyvsim {

CBootloaderSim::CBootloaderSim(const std::string& linkPath, uint8_t flashPages, uint8_t ramCode)
    : m_linkPath(linkPath), m_chip(flashPages, ramCode)
{
    m_master = OpenLinkedPty(m_linkPath, m_slaveHold, m_slaveName, "boot loader sim");
    // If the pipe cannot be made, the master is closed and left at -1, so Ok() reports false and
    // no thread starts.
    if (m_master >= 0 && pipe2(m_wake, O_CLOEXEC) != 0)
    {
        std::perror("boot loader sim: pipe");
        close(m_master);
        m_master = -1;
    }
    if (m_master >= 0)
    {
        m_thread = StartDeviceLoop([this] { Loop(); });
    }
}

CBootloaderSim::~CBootloaderSim()
{
    StopLinkedPty(m_thread, m_mutex, m_stop, m_wake, m_master, m_slaveHold, m_linkPath);
}

void CBootloaderSim::With(const std::function<void(CRomBootloader&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_chip);
}

void CBootloaderSim::Loop()
{
    for (;;)
    {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        // Polling with no descriptors only sleeps 2 ms, which keeps a hung-up master from turning
        // this loop into a busy spin.
        if (ready > 0 && (fds[0].revents & POLLIN) == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0)
        {
            // No reader on the line: wait for the next open.
            poll(nullptr, 0, 2);
        }
        Bytes answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The stop flag is checked under the lock after every return from poll, whichever
            // descriptor woke it.
            if (m_stop)
            {
                return;
            }
            uint8_t buffer[1024];
            // The master is read only when POLLIN was reported; otherwise got is 0 and the loop
            // goes back to polling.
            const ssize_t got = ready > 0 && (fds[0].revents & POLLIN) != 0 ? read(m_master, buffer, sizeof(buffer)) : 0;
            if (got <= 0)
            {
                continue;
            }
            answer = m_chip.Feed(Bytes(buffer, buffer + got));
        }
        // The answer is written after the lock is released, as a single write.
        if (!answer.empty() && write(m_master, answer.data(), answer.size()) < 0)
        {
            // The gateway closed the line meanwhile.
        }
    }
}

} // namespace kyvsim

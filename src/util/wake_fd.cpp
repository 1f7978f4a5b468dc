#include "util/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

CWakeFd::CWakeFd() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWakeFd::~CWakeFd()
{
    if (m_fd >= 0)
    {
        close(m_fd);
    }
}

void CWakeFd::Signal()
{
    const uint64_t one = 1;
    // A full counter is still readable: nothing is lost when this fails.
    if (m_fd >= 0 && write(m_fd, &one, sizeof(one)) < 0)
    {
        return;
    }
}

void CWakeFd::Drain()
{
    uint64_t count = 0;
    while (read(m_fd, &count, sizeof(count)) > 0)
    {
    }
}

int CWakeFd::Wait(pollfd* fds, size_t count, int timeoutMs)
{
    std::vector<pollfd> all(fds, fds + count);
    all.push_back({m_fd, POLLIN, 0});
    const int result = poll(all.data(), all.size(), timeoutMs);
    if (result < 0)
    {
        // A signal ends the wait as a wake-up does: the caller looks again.
        return errno == EINTR ? 0 : -1;
    }
    int ready = 0;
    for (size_t i = 0; i < count; ++i)
    {
        fds[i].revents = all[i].revents;
        ready += all[i].revents != 0 ? 1 : 0;
    }
    if (all.back().revents != 0)
    {
        Drain();
    }
    return ready;
}

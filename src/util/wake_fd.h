#ifndef KYV_UTIL_WAKE_FD_H
#define KYV_UTIL_WAKE_FD_H

#include <poll.h>

#include <cstddef>

// A descriptor that wakes a thread blocked in poll: threads that block in a
// receive poll it beside their sockets, and a stop (or a change of the
// sockets they watch) signals it. A signal stays until the waiter drains it,
// so one given before the wait began is never lost.
class CWakeFd
{
public:
    CWakeFd();
    ~CWakeFd();
    CWakeFd(const CWakeFd&) = delete;
    CWakeFd& operator=(const CWakeFd&) = delete;

    // Safe from any thread and from a signal handler.
    void Signal();
    // Blocks until one of fds is readable (or hung up), Signal() was called,
    // or timeoutMs is over (-1: no bound). Fills the revents of fds; the
    // count of fds ready, 0 when only woken (the signal is taken) or timed
    // out, -1 on an error.
    int Wait(pollfd* fds, size_t count, int timeoutMs);

private:
    void Drain();

    int m_fd = -1;
};

#endif

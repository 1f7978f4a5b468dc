#ifndef KYV_SIM_PTY_LINK_H
#define KYV_SIM_PTY_LINK_H

// The simulators' port: a pseudo terminal whose slave side is held open (so
// the line stays up while the gateway closes and reopens it) and linked at
// the path the gateway opens.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace kyvsim {

// Returns the master descriptor, or -1 (with a console line naming `who`).
inline int OpenLinkedPty(const std::string& linkPath, int& slaveHold, std::string& slaveName, const char* who)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0)
    {
        std::perror((std::string(who) + ": pty").c_str());
        if (master >= 0)
        {
            close(master);
        }
        return -1;
    }
    slaveName = name;
    slaveHold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    unlink(linkPath.c_str());
    if (slaveHold < 0 || symlink(name, linkPath.c_str()) != 0)
    {
        std::perror((std::string(who) + ": link").c_str());
        close(master);
        return -1;
    }
    return master;
}

// The simulated device's loop on a thread of its own. A device is hardware
// of its own: its answers do not wait for the gateway's CPU, however busy
// the machine running the tests is. So the loop runs at the lowest real-time
// priority where the process may set one (root, as in the test sandbox),
// else at a raised priority, else as any thread. It sleeps in poll between
// bytes; the kernel's real-time throttling keeps a share for the rest.
template <typename Loop>
std::thread StartDeviceLoop(Loop loop)
{
    return std::thread([loop] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        {
            // 0: this thread (Linux takes the calling thread's id for 0).
            setpriority(PRIO_PROCESS, 0, -10);
        }
        loop();
    });
}

// Ends a simulator: stops its loop (flag under its lock, then a byte on the
// wake pipe), joins it, closes the descriptors and removes the link.
inline void StopLinkedPty(std::thread& loop, std::mutex& mutex, bool& stop, const int wake[2], int master,
                          int slaveHold, const std::string& linkPath)
{
    if (loop.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        const char byte = 1;
        if (write(wake[1], &byte, 1) < 0)
        {
            // The loop also sees the flag at its next poll.
        }
        loop.join();
    }
    for (int fd : {master, slaveHold, wake[0], wake[1]})
    {
        if (fd >= 0)
        {
            close(fd);
        }
    }
    if (!linkPath.empty())
    {
        unlink(linkPath.c_str());
    }
}

} // namespace kyvsim

#endif

#ifndef KYV_SIM_PTY_LINK_H
#define KYV_SIM_PTY_LINK_H

// The simulators' port: a pseudo terminal whose slave side is held open (so
// the line stays up while the gateway closes and reopens it) and linked at
// the path the gateway opens.

#include <fcntl.h>
#include <stdlib.h>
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

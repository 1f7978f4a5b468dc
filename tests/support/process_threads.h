#ifndef KYV_TEST_PROCESS_THREADS_H
#define KYV_TEST_PROCESS_THREADS_H

// The threads of this process as /proc lists them, by name. A joined thread
// stays listed for a moment after its join returns (the kernel wakes the
// joiner before it unlists the thread): a check of which threads run waits
// for them with a bound.
#include "support/wait_until.h"

#include <dirent.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace kyvtest {

// Calls `visit` with each thread's /proc folder and name.
inline void ForEachThread(const std::function<void(const std::string& task, const std::string& name)>& visit)
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
    {
        return;
    }
    while (dirent* entry = readdir(dir))
    {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        if (std::getline(comm, name))
        {
            visit(task, name);
        }
    }
    closedir(dir);
}

// Names of the threads that begin with `prefix`.
inline std::multiset<std::string> ThreadsNamed(const std::string& prefix)
{
    std::multiset<std::string> names;
    ForEachThread([&](const std::string&, const std::string& name) {
        if (name.rfind(prefix, 0) == 0)
        {
            names.insert(name);
        }
    });
    return names;
}

// The threads that begin with `prefix` once they are `expected`, or as they
// are when 5 s have passed without.
inline std::multiset<std::string> ThreadsNamedOnce(const std::string& prefix, const std::multiset<std::string>& expected)
{
    std::multiset<std::string> names;
    WaitUntil(
        [&] {
            names = ThreadsNamed(prefix);
            return names == expected;
        },
        5000);
    return names;
}

} // namespace kyvtest

#endif

#ifndef KYV_TESTS_SERIALCFG_CONSOLE_DRIVER_H
#define KYV_TESTS_SERIALCFG_CONSOLE_DRIVER_H

// The console tool run as an engineer runs it: the real program on a pseudo
// terminal, typed at, its screen read back. Output is collected by a thread
// of its own (the tool never blocks on a full terminal) with the terminal's
// carriage returns dropped, so texts compare with their "\n" forms.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kyvtest {

class ConsoleDriver
{
public:
    // Starts the program in `workDir` with the environment of the test
    // (board root, stand-ins first in PATH) plus `extraEnv` ("NAME=value").
    ConsoleDriver(const std::string& program, const std::string& workDir, const std::vector<std::string>& extraEnv)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
            ptsname_r(m_master, name, sizeof(name)) != 0)
        {
            return;
        }
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            env.emplace_back(*entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (std::string& entry : env)
        {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        const char* argv[] = {program.c_str(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), envp.data()) != 0)
        {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        m_reader = std::thread([this] { Collect(); });
    }

    ~ConsoleDriver()
    {
        if (m_pid > 0 && !m_exited)
        {
            kill(m_pid, SIGKILL);
            Wait(5000);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        if (m_reader.joinable())
        {
            m_reader.join();
        }
        if (m_master >= 0)
        {
            close(m_master);
        }
    }

    bool Started() const { return m_pid > 0; }

    // Types the bytes as they are ("\n" is the Enter key of a line).
    void Type(const std::string& keys)
    {
        if (write(m_master, keys.data(), keys.size()) < 0)
        {
            ADD_FAILURE() << "cannot type at the console";
        }
    }

    // Waits until `text` shows after everything matched so far; the match
    // moves the mark past it. false on time-out.
    bool WaitFor(const std::string& text, int timeoutMs = kPatienceMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        size_t found = std::string::npos;
        const bool seen = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            found = m_screen.find(text, m_mark);
            return found != std::string::npos;
        });
        if (seen)
        {
            m_mark = found + text.size();
        }
        return seen;
    }

    // Waits for the program's end; its exit status, or -1 (killed, or still
    // running after timeoutMs).
    int Wait(int timeoutMs = kPatienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_exited)
        {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid)
            {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline)
            {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_status;
    }

    // Everything shown so far, and what came after the last match.
    std::string Screen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_screen;
    }
    std::string SinceMark() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_screen.substr(m_mark);
    }

    static constexpr int kPatienceMs = 20000;

private:
    void Collect()
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                {
                    return;
                }
            }
            pollfd input = {m_master, POLLIN, 0};
            const int ready = poll(&input, 1, 20);
            if (ready <= 0)
            {
                continue;
            }
            if ((input.revents & POLLIN) == 0)
            {
                // Hung up: nothing more will come.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(m_master, buffer, sizeof(buffer));
            if (got <= 0)
            {
                // The program closed its side; wait until told to stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            for (ssize_t i = 0; i < got; ++i)
            {
                if (buffer[i] != '\r')
                {
                    m_screen.push_back(buffer[i]);
                }
            }
            m_changed.notify_all();
        }
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_screen;
    size_t m_mark = 0;
    bool m_stop = false;
};

} // namespace kyvtest

#endif

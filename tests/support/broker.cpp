/*
 * Runs a private mosquitto broker for one test. The constructor makes a temporary folder, picks a
 * loopback port, writes a config (with a password file when a user is given) and then calls Start.
 * Start spawns mosquitto and polls the port until it accepts a connection. Stop sends SIGTERM
 * until the child is reaped and kills it as a last resort. Because m_port and the config outlive
 * Stop, a later Start reuses them, and the destructor stops the broker and deletes the folder.
 */
#include "support/broker.h"

#include "util/board.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace kyvtest {

namespace {

const int kStartAttempts = 100;
const int kStartPollMs = 20;
const int kStopAttempts = 100;
const int kStopPollMs = 50;

bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

} // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so another process may take the port first. Returns 0 when socket,
// bind or getsockname fails.
int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

Broker::Broker(const std::string& user, const std::string& password)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kyv-broker-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        // With m_dir empty the destructor removes nothing, and with m_port still 0 Start refuses
        // to spawn.
        return;
    }
    m_dir = pattern;
    m_configPath = m_dir + "/mosquitto.conf";
    m_logPath = m_dir + "/mosquitto.log";
    m_port = FreeLoopbackPort();
    std::ofstream config(m_configPath);
    config << "listener " << m_port << " 127.0.0.1\n"
           << "persistence false\n"
           // Started as root, mosquitto would otherwise drop to its own user
           // and lose the test's private folder.
           << "user " << (getpwuid(geteuid()) ? getpwuid(geteuid())->pw_name : "root") << "\n"
           << "log_dest file " << m_logPath << "\n"
           << "log_type all\n";
    if (user.empty())
    {
        config << "allow_anonymous true\n";
    }
    else
    {
        const std::string passwords = m_dir + "/passwords";
        // Creates the empty file so mosquitto_passwd -b has one to add the user to.
        std::ofstream(passwords).close();
        CBoard::Run({"mosquitto_passwd", "-b", passwords, user, password});
        config << "allow_anonymous false\npassword_file " << passwords << "\n";
    }
    config.close();
    Start();
}

bool Broker::Start()
{
    // Already running gives true; a broker whose setup failed gives false without spawning.
    if (m_pid > 0 || m_port <= 0)
    {
        return m_pid > 0;
    }
    // Without the absolute path, posix_spawnp looks mosquitto up in PATH.
    const char* mosquitto = std::filesystem::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "mosquitto";
    const char* args[] = {mosquitto, "-c", m_configPath.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, mosquitto, nullptr, nullptr, const_cast<char* const*>(args), environ) != 0)
    {
        return false;
    }
    m_pid = pid;
    // Waits up to 100 × 20 ms = 2 s for the listener. A broker that never accepts is stopped so
    // m_pid is reset.
    for (int i = 0; i < kStartAttempts; ++i)
    {
        if (Accepts(m_port))
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
    }
    Stop();
    return false;
}

void Broker::Stop()
{
    if (m_pid <= 0)
    {
        return;
    }
    // mosquitto loses a SIGTERM that comes after its listener opened but
    // before its main loop runs: asked again until it ends, killed at last.
    for (int i = 0; i < kStopAttempts; ++i)
    {
        kill(m_pid, SIGTERM);
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    }
    kill(m_pid, SIGKILL);
    // The blocking waitpid reaps the killed child before m_pid is cleared.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

Broker::~Broker()
{
    Stop();
    if (!m_dir.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

} // namespace kyvtest

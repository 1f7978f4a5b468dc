#ifndef KYV_TEST_BROKER_H
#define KYV_TEST_BROKER_H

#include <sys/types.h>

#include <string>

namespace kyvtest {

// A real mosquitto broker on a free loopback port for the life of the object.
// With a user and password it refuses anonymous clients.
class Broker
{
public:
    Broker(const std::string& user = "", const std::string& password = "");
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool Running() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }
    const std::string& Log() const { return m_logPath; }
    // Stops the broker (a lost link); Start() brings it back on the same port.
    void Stop();
    bool Start();

private:
    std::string m_dir;
    std::string m_configPath;
    std::string m_logPath;
    int m_port = 0;
    pid_t m_pid = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

} // namespace kyvtest

#endif

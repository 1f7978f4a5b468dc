#ifndef KYV_SIM_CONFIGURATOR_CLASSIC_SERVER_H
#define KYV_SIM_CONFIGURATOR_CLASSIC_SERVER_H

// A configurator server of the classic or new form on a loopback TCP port.
// Every exchange is one connection: the gateway sends a heartbeat or a
// result, the server answers with its next request (or its standing
// answer, or nothing), reads the gateway's reply until the gateway closes,
// and closes.
#include "configurator/classic_frames.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyvsim {
namespace classic {

struct Exchange
{
    Bytes received; // what the gateway sent first
    Bytes answer;   // the server's request, empty when none
    Bytes reply;    // the gateway's reply to it, empty when none
};

class CClassicServer
{
public:
    explicit CClassicServer(const std::string& name);
    ~CClassicServer();
    CClassicServer(const CClassicServer&) = delete;
    CClassicServer& operator=(const CClassicServer&) = delete;

    // Listens on 127.0.0.1 (port 0: a free one).
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return m_port; }

    // Answers of the next exchanges, in order; then the standing answer
    // (empty: the server only closes).
    void QueueAnswer(const Bytes& answer);
    void SetStandingAnswer(const Bytes& answer);
    // Each exchange's line goes here too (a program prints them).
    void SetPrinter(std::function<void(const std::string&)> printer);

    // Waits until an exchange from index `from` on matches; false after the time.
    bool WaitFor(const std::function<bool(const Exchange&)>& match, int timeoutMs, Exchange* found = nullptr,
                 size_t from = 0);
    std::vector<Exchange> Exchanges() const;
    size_t Count() const;

private:
    void Run();
    void Serve(int client);

    std::string m_name;
    int m_listen = -1;
    uint16_t m_port = 0;
    bool m_stop = false;
    std::deque<Bytes> m_answers;
    Bytes m_standing;
    std::function<void(const std::string&)> m_printer;
    // Guards everything above but the socket and port, and the exchanges.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Exchange> m_exchanges;
    std::thread m_thread;
};

} // namespace classic
} // namespace kyvsim

#endif

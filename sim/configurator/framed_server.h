#ifndef KYV_SIM_CONFIGURATOR_FRAMED_SERVER_H
#define KYV_SIM_CONFIGURATOR_FRAMED_SERVER_H

// One of the configurator's framed servers (outer, inner or data) on a
// loopback TCP port: it accepts the gateway's connection (a new one replaces
// the old), cuts and decodes every frame, answers key requests with its key,
// heartbeats and run messages as a server does, and sends requests.
#include "configurator/configurator_frames.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyvsim {
namespace framed {

struct Received
{
    Bytes raw;           // as on the wire
    Bytes plain;         // the 9 start bytes and the decrypted rest
    bool decoded = false;
    Packet packet;
    std::string error;
    int connection = 0;  // 1 for the first connection accepted
};

class CFramedServer
{
public:
    // name: printed in lines ("outer", "inner", "data").
    CFramedServer(const std::string& name, const Key& key);
    ~CFramedServer();
    CFramedServer(const CFramedServer&) = delete;
    CFramedServer& operator=(const CFramedServer&) = delete;

    // Listens on 127.0.0.1 (port 0: a free one).
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return m_port; }
    const std::string& Name() const { return m_name; }

    // Behaviour.
    void SetAnswerKeys(bool answer) { m_answerKeys = answer; }
    void SetKeyReplyVersion(uint8_t version) { m_keyReplyVersion = version; }
    void SetAnswerHeartbeats(bool answer) { m_answerHeartbeats = answer; }
    // Answers run messages with this server time (0: no answer; kWallClock:
    // the wall clock when each is answered, as a running server does).
    static constexpr uint64_t kWallClock = UINT64_MAX;
    void SetRunMessageTime(uint64_t ms) { m_runMessageTime = ms; }
    // The encryption byte of the frames the server sends (0 plain, 2 key).
    void SetEncryption(uint8_t encryption) { m_encryption = encryption; }
    // The key of the next key replies.
    void SetKey(const Key& key);
    void SetDefaultKey(const Key& key);
    // Called (without the server's lock) with each decoded request the
    // server does not answer itself; it may send on the connection.
    void SetOnRequest(std::function<void(CFramedServer&, const Packet&)> onRequest);
    // Each received frame's line goes here too (the program prints them).
    void SetPrinter(std::function<void(const std::string&)> printer);

    // Sending on the current connection; false without one.
    bool Send(const Packet& packet);
    bool SendRaw(const Bytes& bytes);
    // A request numbered from the server's own counter.
    bool SendRequest(uint8_t code, const Bytes& payload);
    // Closes the gateway's connection (a lost server).
    void DropConnection();

    // The first frame received since `from` (an index into the frames so far)
    // that matches, within the time; false after the time-out.
    bool WaitFor(const std::function<bool(const Received&)>& match, int timeoutMs, Received* found = nullptr,
                 size_t from = 0);
    // Waits for a decoded frame of that code and direction.
    bool WaitForCode(uint8_t code, uint8_t direction, int timeoutMs, Received* found = nullptr, size_t from = 0);
    std::vector<Received> Frames() const;
    size_t Count() const;
    int Connections() const { return m_connections.load(); }
    bool Connected() const;
    // Frames of this code received so far.
    size_t CountOf(uint8_t code, uint8_t direction) const;

private:
    void Run();
    void Accept();
    // One read of the current connection; false when nothing more was there
    // (or the connection ended).
    bool ReadClient();
    void Handle(const Bytes& raw);
    bool SendLocked(const Bytes& bytes);
    void Print(const std::string& line);

    std::string m_name;
    Key m_key;
    Codec m_codec;
    int m_listen = -1;
    int m_client = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answerKeys{true};
    std::atomic<uint8_t> m_keyReplyVersion{1};
    std::atomic<bool> m_answerHeartbeats{true};
    std::atomic<uint64_t> m_runMessageTime{0};
    std::atomic<uint8_t> m_encryption{0};
    std::atomic<int> m_connections{0};
    std::atomic<uint64_t> m_sequence{0};
    StreamCutter m_cutter;
    std::function<void(const std::string&)> m_printer;
    std::function<void(CFramedServer&, const Packet&)> m_onRequest;
    // Guards the client socket, the codec, the frames and the printer.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Received> m_frames;
    std::thread m_thread;
};

} // namespace framed
} // namespace kyvsim

#endif

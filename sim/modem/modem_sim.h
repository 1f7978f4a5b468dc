#ifndef KYV_SIM_MODEM_MODEM_SIM_H
#define KYV_SIM_MODEM_MODEM_SIM_H

// A simulated 4G modem AT port on a pseudo terminal. The simulator owns the
// master side; the slave side is linked at the path the gateway opens (for a
// test, $KYV_BOARD_ROOT/dev/ttyUSB1 or ttyUSB3). The slave keeps the line
// discipline a freshly opened board port has (canonical, CR read as a line
// end) except echo, which would hand the modem's own replies back to it.
//
// Commands are split at CR or LF; each is recorded and answered from a
// script: a standing reply per command, replies queued for the next times,
// and "ERROR" for anything unscripted. Replies are framed as a modem frames
// them ("\r\n" + line + "\r\n"), or sent raw, late, in two pieces, or not at
// all.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kyvsim {

struct SModemReply
{
    std::vector<std::string> lines;
    std::string raw;     // sent as it is instead of the lines when not empty
    bool silent = false; // no answer at all
    int delayMs = 0;
    // The reply in two pieces: the first splitAt bytes, then after gapMs the rest.
    int splitAt = -1;
    int gapMs = 0;

    static SModemReply Lines(std::vector<std::string> lines);
    static SModemReply Silence();
};

class CModemSim
{
public:
    explicit CModemSim(const std::string& linkPath);
    ~CModemSim();
    CModemSim(const CModemSim&) = delete;
    CModemSim& operator=(const CModemSim&) = delete;

    bool Ok() const { return m_master >= 0; }

    // `command` as the modem reads it, without line ends ("AT+CSQ").
    void SetReply(const std::string& command, const SModemReply& reply);
    // Used once, before the standing reply, in the order queued.
    void QueueReply(const std::string& command, const SModemReply& reply);

    std::vector<std::string> Commands() const;
    void ClearCommands();
    // Waits until `count` commands are recorded; false on time-out.
    bool WaitForCommands(size_t count, int timeoutMs) const;

private:
    void Loop();
    void Answer(const std::string& command);
    void Send(const std::string& bytes);

    int m_master = -1;
    int m_slaveHold = -1;
    int m_wake[2] = {-1, -1};
    std::string m_linkPath;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    bool m_stop = false;
    std::map<std::string, SModemReply> m_standing;
    std::map<std::string, std::deque<SModemReply>> m_queued;
    std::vector<std::string> m_commands;
    std::string m_pending;
};

} // namespace kyvsim

#endif

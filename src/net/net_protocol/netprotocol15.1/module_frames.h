#ifndef KYV_NET_NET_PROTOCOL_MODULE_FRAMES_H
#define KYV_NET_NET_PROTOCOL_MODULE_FRAMES_H

#include "data_container/control_paras.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Radio module frames the server link builds from server commands, and the
// command record that carries them to one module's queue.
namespace module_frames {

using Frame = std::vector<unsigned char>;

constexpr unsigned char kParameterHead = 0xFF;
constexpr unsigned char kFlagHead = 0x67;

// FF, command, values, 8-bit sum of everything after the FF.
Frame Parameter(unsigned char command, const unsigned char* values, size_t count);
Frame Parameter(unsigned char command, std::initializer_list<unsigned char> values);
// 67, command, value, 8-bit sum of the three bytes before it.
Frame Flag(unsigned char command, unsigned char value);
// FF FF FF: the module keeps the values written before it.
Frame Save();
// 67 A3, the server's six time bytes, 8-bit sum: the time record both stacks
// pass to the modules after a run-message answer.
Frame ServerTime(const unsigned char* time);

} // namespace module_frames

// One CControlParas record while it is filled: frames go to the master's or
// the slave's list, each logged as it is added; Push hands the record to its
// module's queue (the master's normal queue, the slave's pass-through one).
// A record that is never pushed is freed with its frames.
class CModuleRecord
{
public:
    enum class Log
    {
        Debug,
        Info,
        Console, // "<DEBUG>\t<Configurator>\t" line on standard output
        None,    // the caller writes its own line
    };

    CModuleRecord(ServerPacketType kind, bool master);

    void Add(const module_frames::Frame& frame, const std::string& prefix, Log log);
    size_t Frames() const;
    bool Master() const { return m_master; }
    ServerPacketType Kind() const { return m_kind; }
    void Push();

private:
    std::unique_ptr<CControlParas> m_paras;
    ServerPacketType m_kind;
    bool m_master;
};

#endif

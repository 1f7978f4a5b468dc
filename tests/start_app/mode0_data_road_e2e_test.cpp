// The real daemon in mode 0 at send-protocol 21 with simulated master and
// slave modules (new-form versions, four channels) and the three framed
// server peers: the tag reports the modules hand over reach the data server
// as framed device reports, encrypted with the data slot's key, master and
// slave in their own groups, each within about a pass of the timer; a new
// data destination from the server moves them to the new port.
#include "configurator/configurator_frames.h"
#include "configurator/data_upload.h"
#include "configurator/framed_server.h"
#include "configurator/store_fixture.h"
#include "module/module_pair.h"
#include "start_app/gateway_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

constexpr uint8_t kKeyCode = 0x02;
constexpr uint8_t kUploadCode = 0x01;
constexpr uint8_t kDestinationCode = 0x52;
// Byte 2 of a framed header: the rest is encrypted with the slot's key.
constexpr uint8_t kEncrypted = 2;
constexpr uint32_t kMasterTag = 0xA1B2C300;
constexpr uint32_t kSlaveTag = 0xB1B2C300;
// In a 4.1 report body: the tag address, then the report sequence.
constexpr size_t kAddressAt = 9;

// Where one report sequence arrived.
struct SArrival
{
    uint8_t group = 0xFF; // 0 master, 1 slave
    kyvsim::Bytes payload;
    Clock::time_point at;
    int server = 0; // 0 the first data server, 1 the moved one
};

class Mode0DataRoadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 0; slot < 3; ++slot)
        {
            m_servers[slot].reset(
                new CFramedServer(names[slot], kyvsim::KeyFromText(std::string("Data road key ") + char('1' + slot))));
            ASSERT_TRUE(m_servers[slot]->Start());
        }
        m_modules.reset(new kyvsim::CModulePair(m_board.Root()));
        ASSERT_TRUE(m_modules->Ok());
        WriteUciStore(m_board, {{"SysNetConnectMode", "0"},
                                {"ApSendProtocolVersion", "21"},
                                {"SysHeartBeat", "10"},
                                // Framed packets encrypted with the slots' keys.
                                {"AESEncryptEnableValue", "2"},
                                {"KyvLoraPbWorkmode", "1"},
                                {"SysServerIPOuter", "127.0.0.1"},
                                {"SysServerPortOuter", std::to_string(m_servers[0]->Port())},
                                {"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(m_servers[1]->Port())},
                                // The public server must be on (127.0.0.1 is off) for the
                                // tag reports; from 21 they travel on the data slot.
                                {"KyvLoraPbSendip", "127.0.0.2"},
                                {"KyvLoraPbSendfrequent", "1"},
                                {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
                                {"KyvLoraPbZibSnifferSendport", std::to_string(Data().Port())},
                                {"KyvLoraPbZibSnifferSendfrequent", "1"}});
        m_log = m_board.Path("/gateway.log");
        m_gateway.reset(new Gateway(m_log));
        ASSERT_TRUE(Data().WaitForCode(kKeyCode, 0, ScaledMs(20000)));
    }

    void TearDown() override
    {
        m_gateway.reset();
        if (HasFailure() && !m_log.empty())
        {
            PrintDaemonOutput(m_log);
        }
    }

    CFramedServer& Data() { return *m_servers[2]; }

    // Queues one report on a module; the sequence numbers run over both.
    uint32_t Queue(bool slave)
    {
        const uint32_t sequence = ++m_sequence;
        const kyvsim::Bytes body = kyvsim::QueueTagReport(slave ? m_modules->slave : m_modules->master,
                                                          (slave ? kSlaveTag : kMasterTag) + sequence % 4, sequence);
        m_queued[sequence] = {Clock::now(), body};
        return sequence;
    }

    // Reads every device report the server got so far into `arrivals`; a
    // frame that is no strict device report, or is not encrypted, fails.
    void Collect(CFramedServer& server, int index, std::map<uint32_t, SArrival>& arrivals, size_t& seen)
    {
        const std::vector<Received> frames = server.Frames();
        for (; seen < frames.size(); ++seen)
        {
            const Received& frame = frames[seen];
            if (!frame.decoded || frame.packet.code != kUploadCode)
            {
                continue;
            }
            EXPECT_EQ(kEncrypted, frame.raw.at(2));
            DataUpload upload;
            std::string error;
            ASSERT_TRUE(DecodeDataUpload(frame.packet, upload, error)) << error << " " << kyvsim::Hex(frame.plain);
            for (const UploadGroup& group : upload.groups)
            {
                for (const kyvsim::Bytes& payload : group.payloads)
                {
                    uint32_t sequence = 0;
                    ASSERT_TRUE(kyvsim::EntrySequence(payload, sequence)) << kyvsim::Hex(payload);
                    EXPECT_EQ(0u, arrivals.count(sequence)) << "repeated " << sequence;
                    arrivals[sequence] = {group.kind, payload, Clock::now(), index};
                }
            }
        }
    }

    // Waits until every queued sequence from `first` on has arrived at the
    // data server or the moved one; the count that arrived. A report may
    // miss only when the gateway never read it: on a loaded machine a poll
    // can time out after the module handed its report out, and the report
    // goes with the late reply. One the gateway read must arrive.
    size_t WaitForReports(uint32_t first, std::map<uint32_t, SArrival>& arrivals, int timeoutMs,
                          CFramedServer* moved = nullptr)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(timeoutMs));
        auto arrived = [&] {
            size_t count = 0;
            for (uint32_t sequence = first; sequence <= m_sequence; ++sequence)
            {
                count += arrivals.count(sequence);
            }
            return count;
        };
        while (Clock::now() < end && !HasFatalFailure() && arrived() < m_sequence - first + 1)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Collect(Data(), 0, arrivals, m_seen[0]);
            if (moved != nullptr)
            {
                Collect(*moved, 1, arrivals, m_seen[1]);
            }
        }
        const std::string log = m_board.ReadFile("/gateway.log");
        for (uint32_t sequence = first; sequence <= m_sequence; ++sequence)
        {
            EXPECT_TRUE(arrivals.count(sequence) != 0 || log.find(ReadMark(sequence)) == std::string::npos)
                << "report " << sequence << " was read from its module but never reached the data server";
        }
        return arrived();
    }

    // The tag address and sequence of a queued report as the gateway's log
    // shows the module replies it read.
    std::string ReadMark(uint32_t sequence) const
    {
        const kyvsim::Bytes& body = m_queued.at(sequence).second;
        std::string mark;
        char two[3];
        for (size_t i = kAddressAt; i < kAddressAt + 8; ++i)
        {
            std::snprintf(two, sizeof(two), "%02X", body[i]);
            mark += two;
        }
        return mark;
    }

    BoardRoot m_board;
    std::unique_ptr<CFramedServer> m_servers[3];
    std::unique_ptr<kyvsim::CModulePair> m_modules;
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
    uint32_t m_sequence = 0;
    // Frames of the data server (and of a moved one) read so far.
    size_t m_seen[2] = {};
    std::map<uint32_t, std::pair<Clock::time_point, kyvsim::Bytes>> m_queued;
};

TEST_F(Mode0DataRoadEndToEnd, ReportsOfBothModulesReachTheDataServerEncryptedInTheirGroups)
{
    // Four reports a second for three seconds, master and slave in turn.
    constexpr int kReports = 12;
    for (int i = 0; i < kReports; ++i)
    {
        Queue(i % 2 == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::map<uint32_t, SArrival> arrivals;
    WaitForReports(1, arrivals, 15000);
    bool groups[2] = {};
    for (const auto& [sequence, arrival] : arrivals)
    {
        const bool slave = sequence % 2 == 0;
        EXPECT_EQ(slave ? 1 : 0, arrival.group) << sequence;
        groups[slave ? 1 : 0] = true;
        // The module's report as it handed it over; these modules append
        // their time, which the gateway leaves out.
        EXPECT_EQ(kyvsim::ServerEntry(0, m_queued.at(sequence).second, true), arrival.payload) << sequence;
        // The timer sends about once a second: well within a few passes.
        EXPECT_LT(arrival.at - m_queued.at(sequence).first, std::chrono::milliseconds(ScaledMs(4000))) << sequence;
    }
    EXPECT_TRUE(groups[0] && groups[1]) << arrivals.size() << " of " << kReports << " arrived";
    EXPECT_TRUE(m_gateway->Alive());
}

// The framed data-destination request (0x52): text length, address, port,
// send interval.
kyvsim::Bytes DestinationPayload(const std::string& address, uint16_t port)
{
    kyvsim::Bytes payload{static_cast<uint8_t>(address.size())};
    payload.insert(payload.end(), address.begin(), address.end());
    payload.push_back(static_cast<uint8_t>(port >> 8));
    payload.push_back(static_cast<uint8_t>(port));
    payload.push_back(0);
    payload.push_back(1);
    return payload;
}

TEST_F(Mode0DataRoadEndToEnd, ANewDataDestinationMovesTheReportsToTheNewPort)
{
    Queue(false);
    Queue(true);
    std::map<uint32_t, SArrival> arrivals;
    ASSERT_GE(WaitForReports(1, arrivals, 15000), 1u);

    CFramedServer moved("moved data", kyvsim::KeyFromText("Moved data key!!"));
    ASSERT_TRUE(moved.Start());
    ASSERT_TRUE(m_servers[0]->SendRequest(kDestinationCode, DestinationPayload("127.0.0.1", moved.Port())));
    ASSERT_TRUE(m_servers[0]->WaitForCode(kDestinationCode, 1, ScaledMs(10000)));
    // The data slot reopens at the new port and asks it for its key.
    ASSERT_TRUE(moved.WaitForCode(kKeyCode, 0, ScaledMs(10000)));
    EXPECT_NE(std::string::npos,
              m_board.ReadFile("/etc/config/system").find("KyvLoraPbZibSnifferSendport '" + std::to_string(moved.Port())));

    const uint32_t first = m_sequence + 1;
    Queue(false);
    Queue(true);
    ASSERT_GE(WaitForReports(first, arrivals, 15000, &moved), 1u);
    for (uint32_t sequence = first; sequence <= m_sequence; ++sequence)
    {
        EXPECT_TRUE(arrivals.count(sequence) == 0 || arrivals.at(sequence).server == 1) << sequence;
    }
    // The timer thread still runs after the reset: later reports follow.
    const uint32_t later = m_sequence + 1;
    Queue(false);
    Queue(true);
    EXPECT_GE(WaitForReports(later, arrivals, 15000, &moved), 1u);
    EXPECT_TRUE(m_gateway->Alive());
    moved.Stop();
}

} // namespace
} // namespace kyvtest

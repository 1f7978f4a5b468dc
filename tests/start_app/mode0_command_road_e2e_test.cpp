// The command road of mode 0 through the real daemon (send-protocol 21):
// a framed server request becomes a record of module frames at the
// simulated master (ttyS1) or slave (ttyS2), the module's answers decide the
// final result the outer and the inner server receive, and the status
// report shows what became active. The master's run message carries the
// 4G card data the daemon read from the simulated modem.
#include "configurator/configurator_frames.h"
#include "configurator/framed_server.h"
#include "configurator/run_message.h"
#include "configurator/status_report.h"
#include "modem/modem_sim.h"
#include "module/module_pair.h"
#include "start_app/framed_peers.h"
#include "start_app/gateway_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

constexpr uint8_t kWireless = 0x53;
constexpr uint8_t kWorkMode = 0x54;
constexpr uint8_t kPassThrough = 0x55;
constexpr uint8_t kBaseStation = 0x56;
constexpr uint8_t kSelfCheck = 0x57;
constexpr uint8_t kPower = 0x61;
constexpr uint8_t kSave = 0xFF;
// Flag bits of a wireless group: spreading factor and RX delay.
constexpr uint32_t kSpreadingFactorBit = 1u << 1;
constexpr uint32_t kRxDelayBit = 1u << 22;

uint64_t WallClockMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

kyvsim::Bytes WithSum(kyvsim::Bytes frame)
{
    frame.push_back(kyvsim::Sum8(frame, frame.size()));
    return frame;
}

// One node group of a framed wireless request with the spreading factor and
// the RX delay; no white list, so the group ends 35 bytes on.
kyvsim::Bytes WirelessGroup(uint8_t module, uint8_t spreadingFactor, uint8_t rxDelay)
{
    kyvsim::Bytes group(35, 0);
    const uint32_t flags = kSpreadingFactorBit | kRxDelayBit;
    group[0] = module;
    group[2] = static_cast<uint8_t>(flags >> 16);
    group[3] = static_cast<uint8_t>(flags >> 8);
    group[4] = static_cast<uint8_t>(flags);
    group[7] = spreadingFactor;
    group[28 + 6] = rxDelay;
    return group;
}

class Mode0CommandRoadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 1; slot <= 3; ++slot)
        {
            m_servers[slot - 1].reset(new CFramedServer(
                names[slot - 1], kyvsim::KeyFromText(std::string("Command road key") + char('0' + slot))));
            // Answered run messages keep the slots from being reopened.
            m_servers[slot - 1]->SetRunMessageTime(WallClockMs());
            ASSERT_TRUE(m_servers[slot - 1]->Start());
        }
        // 15.43 modules with four channels: the slave is served.
        m_modules = std::make_unique<kyvsim::CModulePair>(m_board.Root());
        ASSERT_TRUE(m_modules->Ok());
    }

    void StartGateway()
    {
        // SysUpgrade 4: no upgrade result before the key requests.
        WriteUciStore(m_board, FramedStore(Server(1).Port(), Server(2).Port(), Server(3).Port(),
                                           {{"SysUpgrade", "4"}, {"SysHeartBeat", "5"}}));
        m_log = m_board.Path("/gateway.log");
        m_gateway.reset(new Gateway(m_log));
        for (int slot = 1; slot <= 3; ++slot)
        {
            ASSERT_TRUE(Server(slot).WaitForCode(code::kKey, 0, 30000)) << slot;
        }
        // The module threads start once the connections stand: requests go
        // out when the serial thread has run the master's first status
        // request (a status request racing that start can leave the serial
        // thread stopped).
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!RanStatusRequest() && Clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(RanStatusRequest());
    }

    bool RanStatusRequest() const
    {
        for (const kyvsim::SRequestRecord& record : m_modules->master.Requests())
        {
            if (record.handler == kyvsim::CProtocol1543Module::kRunMessage)
            {
                return true;
            }
        }
        return false;
    }

    void TearDown() override
    {
        m_gateway.reset();
        if (HasFailure() && !m_log.empty())
        {
            PrintDaemonOutput(m_log);
        }
    }

    CFramedServer& Server(int slot) { return *m_servers[slot - 1]; }
    kyvsim::CModuleSim& Module(uint8_t module) { return module == 0 ? m_modules->master : m_modules->slave; }

    // The final result of this code for this module on a server, received
    // after frame `from`.
    bool FinalResultOn(int slot, uint8_t resultCode, uint8_t module, size_t from, FinalResult& result)
    {
        return Server(slot).WaitFor(
            [&](const Received& r) {
                std::string error;
                return r.decoded && r.packet.code == resultCode && r.packet.kind == kDirectionResult &&
                       DecodeFinalResult(r.packet, result, error) && result.selector == module;
            },
            20000, nullptr, from);
    }

    // The outer server asks for the status report.
    StatusReport Status()
    {
        const size_t from = Server(1).Count();
        EXPECT_TRUE(Server(1).SendRequest(code::kStatus, {}));
        Received reply;
        StatusReport report;
        if (!Server(1).WaitForCode(code::kStatus, kDirectionResponse, 20000, &reply, from))
        {
            ADD_FAILURE() << "no status report";
            return report;
        }
        std::string error;
        EXPECT_TRUE(DecodeStatusReport(reply.packet, report, error)) << error;
        EXPECT_GE(report.modules.size(), 2u);
        report.modules.resize(2);
        return report;
    }

    BoardRoot m_board;
    std::unique_ptr<CFramedServer> m_servers[3];
    std::unique_ptr<kyvsim::CModulePair> m_modules;
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
};

// The frames a module received (as on its line: a parameter write without
// its leading FF), in order, of the handlers that take writes and commands
// (polls, reads and run messages left out).
std::vector<kyvsim::Bytes> Commands(const kyvsim::CModuleSim& module)
{
    std::vector<kyvsim::Bytes> frames;
    for (const kyvsim::SRequestRecord& record : module.Requests())
    {
        if (record.handler.rfind("write ", 0) == 0 || record.handler == kyvsim::CProtocol1543Module::kAccessFlag ||
            record.handler.empty())
        {
            frames.push_back(record.bytes);
        }
    }
    return frames;
}

// A framed 0x53 with groups for one or both modules: the immediate reply,
// the frames and the save at each module, the white list read back, the
// final result on the outer and the inner server; the status report shows
// the new values active. A refused write stops its record before the save
// and a refused save fails it: the result is a failure and the value stays
// pending (the report keeps the old one).
TEST_F(Mode0CommandRoadEndToEnd, WirelessParametersRunAtTheModulesAndTheOutcomeReachesBothServers)
{
    StartGateway();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> modules;
        uint8_t refusing; // the module that refuses, 0xFF none
        uint8_t refused;  // the register it refuses
    };
    const Case cases[] = {
        {"master and slave take all", {0, 1}, 0xFF, 0},
        {"master refuses the RX delay", {0}, 0, 0x96},
        {"slave refuses the save", {1}, 1, kSave},
    };
    uint8_t value = 8;
    StatusReport report = Status();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++value;
        kyvsim::Bytes payload{static_cast<uint8_t>(c.modules.size())};
        for (uint8_t module : c.modules)
        {
            const kyvsim::Bytes group = WirelessGroup(module, value, value);
            payload.insert(payload.end(), group.begin(), group.end());
            Module(module).WithState([&](kyvsim::SModuleState& s) {
                s.refusedWrites.clear();
                if (module == c.refusing)
                {
                    s.refusedWrites.insert(c.refused);
                }
            });
            Module(module).ClearRequests();
        }
        const size_t outerFrom = Server(1).Count();
        const size_t innerFrom = Server(2).Count();
        ASSERT_TRUE(Server(1).SendRequest(kWireless, payload));
        Received reply;
        ASSERT_TRUE(Server(1).WaitForCode(kWireless, kDirectionResponse, 5000, &reply, outerFrom));
        EXPECT_TRUE(reply.decoded) << reply.error;

        for (uint8_t module : c.modules)
        {
            SCOPED_TRACE(module == 0 ? "master" : "slave");
            const bool ok = module != c.refusing;
            for (int slot = 1; slot <= 2; ++slot)
            {
                FinalResult result;
                ASSERT_TRUE(FinalResultOn(slot, kWireless, module, slot == 1 ? outerFrom : innerFrom, result))
                    << "slot " << slot;
                EXPECT_EQ(result.ok, ok ? 1 : 0) << "slot " << slot;
            }
            std::vector<kyvsim::Bytes> expected{WithSum({0x4C, value}), WithSum({0x96, value})};
            if (c.refused != 0x96 || module != c.refusing)
            {
                expected.push_back({kSave, kSave});
            }
            EXPECT_EQ(Commands(Module(module)), expected);
            const StatusModule before = report.modules[module];
            report = Status();
            const StatusModule& after = report.modules[module];
            EXPECT_EQ(after.spreadingFactor, ok ? value : before.spreadingFactor);
            EXPECT_EQ(after.rxDelay, ok ? value : before.rxDelay);
            Module(module).WithState([](kyvsim::SModuleState& s) { s.refusedWrites.clear(); });
        }
    }
    EXPECT_TRUE(m_gateway->Alive());
}

// The framed setting requests for the modules: each entry becomes a record
// at its module, answered by the request's final result on both servers;
// what the status report carries shows the new value. A refused write fails
// the result; a pass-through whose command the module does not know is never
// written to it and fails under the request's own code.
TEST_F(Mode0CommandRoadEndToEnd, ModuleSettingRequestsRunAtTheirModuleAndReportTheirOutcome)
{
    StartGateway();
    using Check = void (*)(const StatusModule&);
    struct Case
    {
        const char* name;
        uint8_t code;
        kyvsim::Bytes payload;
        uint8_t module;
        std::set<uint8_t> refused;
        std::vector<kyvsim::Bytes> frames; // as the module reads them
        bool ok;
        Check check;
    };
    // A pass-through of command 12 34: one command, no data, its sum last.
    kyvsim::Bytes unknown{1, 1, 0, 0x12, 0x34, 1, 0xA1, 0xA2, 0xA3, 0xA4, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Case cases[] = {
        {"work mode 1 at the master", kWorkMode, {1, 0, 0, 1}, 0, {}, {WithSum({0x67, 0x47, 0x01})}, true, nullptr},
        {"base station status at the slave", kBaseStation, {1, 1, 0, 0x10}, 1, {},
         {WithSum({0x78, 0x10}), {kSave, kSave}}, true,
         [](const StatusModule& m) { EXPECT_EQ(m.baseStation, 0x10); }},
        {"self-check interval at the master", kSelfCheck, {1, 0, 0, 0x02, 0x58}, 0, {},
         {WithSum({0x7A, 0x02, 0x58}), {kSave, kSave}}, true,
         [](const StatusModule& m) { EXPECT_EQ(m.selfCheck, 0x0258); }},
        {"power at the slave", kPower, {1, 1, 0, 0x01, 0x02, 0x03}, 1, {},
         {WithSum({0x92, 0x01}), WithSum({0x94, 0x02}), WithSum({0x84, 0x03}), {kSave, kSave}}, true, nullptr},
        {"self-check interval refused by the slave", kSelfCheck, {1, 1, 0, 0x01, 0x2C}, 1, {0x7A},
         {WithSum({0x7A, 0x01, 0x2C})}, false, [](const StatusModule& m) { EXPECT_NE(m.selfCheck, 0x012C); }},
        {"pass-through of an unknown command", kPassThrough, unknown, 1, {}, {}, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Module(c.module).WithState([&](kyvsim::SModuleState& s) { s.refusedWrites = c.refused; });
        Module(c.module).ClearRequests();
        const size_t outerFrom = Server(1).Count();
        const size_t innerFrom = Server(2).Count();
        ASSERT_TRUE(Server(1).SendRequest(c.code, c.payload));
        for (int slot = 1; slot <= 2; ++slot)
        {
            FinalResult result;
            ASSERT_TRUE(FinalResultOn(slot, c.code, c.module, slot == 1 ? outerFrom : innerFrom, result))
                << "slot " << slot;
            EXPECT_EQ(result.ok, c.ok ? 1 : 0) << "slot " << slot;
        }
        EXPECT_EQ(Commands(Module(c.module)), c.frames);
        if (c.check != nullptr)
        {
            c.check(Status().modules[c.module]);
        }
        Module(c.module).WithState([](kyvsim::SModuleState& s) { s.refusedWrites.clear(); });
    }

    // A pass-through the master takes (66 6C, 13 bytes with its sum): each
    // command run is answered with its module data result: the identifier,
    // frame byte 9 and the command counts the module's reply left.
    m_modules->master1543.With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.tagCommandByte = 3; });
    kyvsim::Bytes command{0x66, 0x6C, 0xB1, 0xB2, 0xB3, 0xB4, 0x07, 0x01, 0x02, 0x09, 0x00, 0x00};
    command = WithSum(command);
    kyvsim::Bytes payload{1, 0, 0, 0x66, 0x6C, 1, 0xB1, 0xB2, 0xB3, 0xB4, 0x07, 2, 0x01, 0x02};
    payload.insert(payload.end(), command.end() - 4, command.end());
    m_modules->master.ClearRequests();
    const size_t outerFrom = Server(1).Count();
    const size_t innerFrom = Server(2).Count();
    ASSERT_TRUE(Server(1).SendRequest(kPassThrough, payload));
    for (int slot = 1; slot <= 2; ++slot)
    {
        Received result;
        ASSERT_TRUE(Server(slot).WaitForCode(kPassThrough, kDirectionResult, 20000, &result,
                                             slot == 1 ? outerFrom : innerFrom))
            << "slot " << slot;
        EXPECT_EQ(result.packet.payload, (kyvsim::Bytes{0, 0xB1, 0xB2, 0xB3, 0xB4, 0x09, 0x00, 0x03, 0x01, 0x00}))
            << "slot " << slot;
    }
    m_modules->master1543.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        EXPECT_EQ(p.tagCommands, std::vector<kyvsim::Bytes>{command});
    });
    EXPECT_TRUE(m_gateway->Alive());
}

// An address text with its length byte before it and more bytes after it.
kyvsim::Bytes Destination(const std::string& address, uint16_t port)
{
    kyvsim::Bytes out{static_cast<uint8_t>(address.size())};
    out.insert(out.end(), address.begin(), address.end());
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port));
    return out;
}

// The destination requests move the daemon's connections: 0x52 re-opens
// the data slot at the new data server, 0x69 (once answered with its own
// payload) the outer and inner slots at theirs, each re-keyed, and the new
// outer server's requests are answered. An address that is neither a
// dotted IPv4 address nor a host name is refused (00 00) and stores
// nothing; the slots re-open at the servers they had.
TEST_F(Mode0CommandRoadEndToEnd, DestinationRequestsMoveTheServerConnections)
{
    StartGateway();
    const std::string store = "/etc/config/system";
    Received reply;
    Reply decoded;
    std::string error;

    kyvsim::Bytes refused = Destination("127.0.0.1;reboot", 0x1F90);
    const kyvsim::Bytes inner = Destination("127.0.0.1", 0x1F91);
    refused.insert(refused.end(), inner.begin(), inner.end());
    const std::string before = m_board.ReadFile(store);
    size_t from = Server(1).Count();
    ASSERT_TRUE(Server(1).SendRequest(code::kHeartDestination, refused));
    ASSERT_TRUE(Server(1).WaitForCode(code::kHeartDestination, kDirectionResponse, 5000, &reply, from));
    ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
    EXPECT_EQ(decoded.result, (kyvsim::Bytes{0x00, 0x00}));
    EXPECT_EQ(m_board.ReadFile(store), before);
    // The connections are re-opened after any 0x69 reply: here to the
    // servers already configured.
    ASSERT_TRUE(Server(1).WaitFor(
        [](const Received& r) { return r.connection == 2 && r.decoded && r.packet.code == code::kKey; }, 20000));

    CFramedServer data("moved data", kyvsim::KeyFromText("Moved data key"));
    ASSERT_TRUE(data.Start());
    kyvsim::Bytes dataDestination = Destination("127.0.0.1", data.Port());
    dataDestination.insert(dataDestination.end(), {0x00, 0x05});
    from = Server(1).Count();
    ASSERT_TRUE(Server(1).SendRequest(0x52, dataDestination));
    ASSERT_TRUE(Server(1).WaitForCode(0x52, kDirectionResponse, 5000, &reply, from));
    ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
    EXPECT_EQ(decoded.result, (kyvsim::Bytes{0x01, 0x00}));
    EXPECT_TRUE(data.WaitForCode(code::kKey, 0, 20000));
    const std::string moved = m_board.ReadFile(store);
    EXPECT_NE(moved.find(UciLine("KyvLoraPbZibSnifferSendport", std::to_string(data.Port()))), std::string::npos);
    EXPECT_NE(moved.find(UciLine("KyvLoraPbZibSnifferSendfrequent", "5")), std::string::npos);

    CFramedServer outer("moved outer", kyvsim::KeyFromText("Moved outer key"));
    CFramedServer innerServer("moved inner", kyvsim::KeyFromText("Moved inner key"));
    ASSERT_TRUE(outer.Start());
    ASSERT_TRUE(innerServer.Start());
    // The outer slot opens a host name by its lookup; the inner slot opens
    // only a dotted address.
    kyvsim::Bytes servers = Destination("localhost", outer.Port());
    const kyvsim::Bytes movedInner = Destination("127.0.0.1", innerServer.Port());
    servers.insert(servers.end(), movedInner.begin(), movedInner.end());
    from = Server(1).Count();
    ASSERT_TRUE(Server(1).SendRequest(code::kHeartDestination, servers));
    ASSERT_TRUE(Server(1).WaitForCode(code::kHeartDestination, kDirectionResponse, 5000, &reply, from));
    ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
    kyvsim::Bytes echoed{0x01};
    echoed.insert(echoed.end(), servers.begin(), servers.end());
    EXPECT_EQ(decoded.result, echoed);
    ASSERT_TRUE(outer.WaitForCode(code::kKey, 0, 20000));
    ASSERT_TRUE(innerServer.WaitForCode(code::kKey, 0, 20000));
    const std::string stored = m_board.ReadFile(store);
    EXPECT_NE(stored.find(UciLine("SysServerPortOuter", std::to_string(outer.Port()))), std::string::npos);
    EXPECT_NE(stored.find(UciLine("SysServerIPOuter", "localhost")), std::string::npos);
    EXPECT_NE(stored.find(UciLine("SysServerPortInner", std::to_string(innerServer.Port()))), std::string::npos);

    // The new outer server is the one the daemon now answers.
    ASSERT_TRUE(outer.SendRequest(0x58, {3}));
    ASSERT_TRUE(outer.WaitForCode(0x58, kDirectionResponse, 5000, &reply));
    ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
    EXPECT_EQ(decoded.result, (kyvsim::Bytes{0x01, 0x00}));
    EXPECT_NE(m_board.ReadFile(store).find(UciLine("Close2640Mode", "3")), std::string::npos);
    EXPECT_TRUE(m_gateway->Alive());
    outer.Stop();
    innerServer.Stop();
    data.Stop();
}

// With 4G the master's run message carries the card in use: its ICCID,
// unknown after start-up (the start-up asks the Cat1 command a Cat4 modem
// does not answer), is read from the modem before the run message is built.
// The slave's run message takes what the store then holds without asking
// the modem, and the status report shows the card too.
TEST_F(Mode0CommandRoadEndToEnd, RunMessagesCarryTheModemsCardData)
{
    const std::string iccid = "89860012345678901234";
    // A Cat4 modem (wwan0 up, no address) beside a working Ethernet.
    m_board.WriteFile("/sim/ifconfig/wwan0", "wwan0     Link encap:Ethernet  HWaddr 02:4B:59:56:00:09  \n"
                                             "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n");
    m_board.WriteFile("/sim/ifconfig/eth0.2", "eth0.2    Link encap:Ethernet  HWaddr 02:4B:59:56:00:02  \n"
                                              "          inet addr:10.9.8.7  Bcast:10.9.8.255  Mask:255.255.255.0\n"
                                              "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n");
    kyvsim::CModemSim modem(m_board.Path("/dev/ttyUSB3"));
    ASSERT_TRUE(modem.Ok());
    modem.SetReply("AT+CPIN?", kyvsim::SModemReply::Lines({"+CPIN: READY", "OK"}));
    modem.SetReply("AT+CSQ", kyvsim::SModemReply::Lines({"+CSQ: 31,99", "OK"}));
    modem.SetReply("AT+ICCID", kyvsim::SModemReply::Lines({"+ICCID: " + iccid, "OK"}));
    modem.SetReply("AT+CNSMOD?", kyvsim::SModemReply::Lines({"+CNSMOD: 0,8", "OK"}));
    m_modules->master1543.With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.support4G = 1; });
    StartGateway();

    auto runMessage = [&](uint8_t module, RunMessage& message) {
        return Server(1).WaitFor(
            [&](const Received& r) {
                std::string error;
                return r.decoded && DecodeRunMessage(r.packet, message, error) && message.module == module &&
                       message.iccid == iccid;
            },
            30000);
    };
    RunMessage master;
    ASSERT_TRUE(runMessage(0, master));
    EXPECT_TRUE(master.has4G);
    EXPECT_EQ(master.netInUse, 0);
    EXPECT_EQ(master.cardFlag, 1);
    EXPECT_EQ(master.operatorCode, 1);
    EXPECT_EQ(master.rssi, static_cast<uint8_t>(-51));
    EXPECT_EQ(master.cnsmod, 8);
    const std::vector<std::string> commands = modem.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AT+ICCID"), commands.end());

    RunMessage slave;
    ASSERT_TRUE(runMessage(1, slave));
    EXPECT_EQ(slave.operatorCode, 1);
    EXPECT_EQ(slave.rssi, master.rssi);

    const StatusReport report = Status();
    EXPECT_EQ(report.support4G, 1);
    ASSERT_FALSE(report.sims.empty());
    EXPECT_EQ(report.sims[0].iccid, iccid);
    EXPECT_TRUE(m_gateway->Alive());
}

} // namespace
} // namespace kyvtest

// The mode-1 road through the real kyv_gateway with the 15.45 engine
// selected (the stand-in board's switch): start-up reads both modules, tag
// reports reach the server, a wireless record with its save comes back
// acknowledged, run messages go up and a silent slave is reported.
#include "module/protocol_15_45_handlers.h"
#include "start_app/gateway_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

constexpr uint32_t kSpreadingFactorBit = 1u << 1;
constexpr uint8_t kSave = 0xFF;
// Error code of a slave whose run message has a wrong header or none.
constexpr uint8_t kSlaveRunMessageMissing = 4;

class Protocol1545EndToEnd : public GatewayWithModules
{
protected:
    void SetUp() override
    {
        GatewayWithModules::SetUp();
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        setenv("KYV_RADIO_PROTOCOL", "15.45", 1);
        master1545 = std::make_unique<kyvsim::CProtocol1545Module>(modules->master);
        slave1545 = std::make_unique<kyvsim::CProtocol1545Module>(modules->slave);
    }
    void TearDown() override { unsetenv("KYV_RADIO_PROTOCOL"); }

    // Starts the daemon; returns once its key request came.
    void Start()
    {
        gateway = std::make_unique<Gateway>(board.Path("/tmp/gateway.log"));
        ASSERT_TRUE(gateway->Alive());
        kyvsim::Packet packet;
        ASSERT_TRUE(server.Next(packet, kyvtest::kStartUpMs)) << Log();
        ASSERT_EQ(packet.code, kyvsim::code::kKeyRequest);
    }

    static std::vector<std::string> Handlers(const kyvsim::CModuleSim& module)
    {
        std::vector<std::string> names;
        for (const kyvsim::SRequestRecord& record : module.Requests())
        {
            names.push_back(record.handler);
        }
        return names;
    }

    static bool Saw(const std::vector<std::string>& names, const std::string& name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    std::unique_ptr<kyvsim::CProtocol1545Module> master1545;
    std::unique_ptr<kyvsim::CProtocol1545Module> slave1545;
    std::unique_ptr<Gateway> gateway;
};

TEST_F(Protocol1545EndToEnd, StartUpReportsRecordsAndRunMessagesGoTheWholeRoad)
{
    // The slave's run message goes unanswered.
    kyvsim::SHandler silent;
    silent.name = "silent run message";
    silent.prefix = {0x66, 0x6D};
    silent.length = [](const kyvsim::Bytes&) { return size_t{3}; };
    silent.reply = [](kyvsim::SModuleState&, const kyvsim::Bytes&) { return kyvsim::Bytes{}; };
    modules->slave.AddHandler(silent);
    Start();

    // Start-up: the 15.45 steps of both modules, up to the device role,
    // with the LC settings read through the engine's own link.
    for (kyvsim::CModuleSim* module : {&modules->master, &modules->slave})
    {
        ASSERT_TRUE(module->WaitForRequests(40, 15000)) << Log();
        const std::vector<std::string> seen = Handlers(*module);
        for (uint8_t code : {0x9D, 0x9F, 0xA1, 0xA3})
        {
            EXPECT_TRUE(Saw(seen, kyvsim::CModuleSim::RegisterReadName(code))) << int(code);
        }
        EXPECT_TRUE(Saw(seen, kyvsim::CProtocol1543Module::kDeviceRole));
    }
    EXPECT_NE(Log().find("Protocol2640_15_45"), std::string::npos);

    // The master's run message goes up as it came; the slave's missing one
    // as its error report.
    bool masterRun = false;
    bool slaveError = false;
    kyvsim::Packet packet;
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (!(masterRun && slaveError) && Clock::now() < end)
    {
        if (server.Next(packet, 100) && packet.code == kyvsim::code::kRunningMessage)
        {
            kyvsim::RunningMessage run;
            std::string error;
            if (packet.payload == kyvsim::Bytes{kSlaveRunMessageMissing})
            {
                slaveError = true;
            }
            else if (kyvsim::DecodeRunningMessage(packet.payload, run, error))
            {
                masterRun = masterRun || (run.module == 0 && !run.frameData.empty());
            }
        }
    }
    EXPECT_TRUE(masterRun) << Log();
    EXPECT_TRUE(slaveError) << Log();

    // Reports of both modules reach the server; two waiting on the master
    // make the engine ask with the pending-reports request.
    std::vector<uint32_t> wanted;
    std::vector<kyvsim::Bytes> bodies;
    for (uint32_t sequence : {101u, 102u})
    {
        bodies.push_back(kyvsim::QueueTagReport(modules->master, 0x0A0B0C01, sequence));
        wanted.push_back(sequence);
    }
    bodies.push_back(kyvsim::QueueTagReport(modules->slave, 0x0A0B0C02, 201));
    wanted.push_back(201);
    Server::Entries entries;
    ASSERT_TRUE(server.Reports(wanted, entries, 15000)) << Log();
    EXPECT_EQ(entries[101].first, 0);
    EXPECT_EQ(entries[201].first, 1);
    EXPECT_EQ(entries[201].second, kyvsim::ServerEntry(0x00, bodies[2], true));
    EXPECT_TRUE(Saw(Handlers(modules->master), kyvsim::CProtocol1545Module::kPendingPoll));

    // A wireless record for the slave: frames, the save, no read-back, and
    // the acknowledgement with module byte 0.
    modules->slave.ClearRequests();
    kyvsim::WirelessBlock block;
    block.module = 1;
    block.mask = kSpreadingFactorBit;
    block.spreadingFactor = 10;
    ASSERT_TRUE(server.Request(kyvsim::code::kWireless, kyvsim::WirelessPayload({block})));
    ASSERT_TRUE(server.NextWhere(
        [](const kyvsim::Packet& p) { return p.code == kyvsim::code::kWireless && p.kind == kyvsim::kKindAsync; }, packet, 15000))
        << Log();
    kyvsim::AsyncAck ack;
    std::string error;
    ASSERT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error;
    EXPECT_EQ(ack.module, 0);
    EXPECT_EQ(ack.result, 1);
    const std::vector<std::string> seen = Handlers(modules->slave);
    EXPECT_TRUE(Saw(seen, kyvsim::CModuleSim::RegisterWriteName(0x4C)));
    EXPECT_TRUE(Saw(seen, kyvsim::CModuleSim::RegisterWriteName(kSave)));
    EXPECT_FALSE(Saw(seen, kyvsim::CModuleSim::RegisterReadName(0x4D)));
    EXPECT_TRUE(gateway->Alive());
}

} // namespace
} // namespace kyvtest

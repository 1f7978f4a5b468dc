// The server asks the real kyv_gateway for its status through a real broker:
// the daemon reads its master module (a simulator on the board's ttyS1)
// again and answers with the status record, which the server decodes field
// by field.
#include "module/module_sim.h"
#include "module/protocol_15_43_handlers.h"
#include "start_app/gateway_process.h"
#include "support/board_root.h"
#include "support/broker.h"

#include <gtest/gtest.h>

namespace {

TEST(GatewayEndToEnd, StatusQueryAnsweredWithTheModulesValuesReadAgain)
{
    KYV_REQUIRE_SANDBOX();
    kyvtest::BoardRoot board;
    kyvtest::Broker broker(kyvtest::kGatewayMac, kyvtest::kBrokerPassword);
    ASSERT_TRUE(broker.Running());
    board.WriteFile("/etc/config/system", kyvtest::Mode1Store(broker.Port(), {"SysHeartBeat '1'"}));

    // Master module: GPS form (software byte 4 = 0), no extended fields
    // (hardware byte 0x41), two channels, one white-list entry.
    kyvsim::CModuleSim master(board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
    ASSERT_TRUE(master.Ok());
    kyvsim::CProtocol1543Module module(master);
    module.With([](kyvsim::SProtocol1543State& protocol, kyvsim::SModuleState& state) {
        state.versionForm = 9;
        state.version = {0x41, 0x53, 0x15, 0x01, 0x00, 0x00};
        state.registers[0x4C] = {0x0B}; // spreading factor
        state.registers[0x78] = {0x06}; // base station status
        protocol.channelNumber = 2;
        protocol.whitelist[0] = kyvsim::Bytes(23, 0x5A);
    });

    kyvtest::Server server;
    ASSERT_TRUE(server.Open(broker.Port()));
    kyvtest::Gateway gateway(board.Path("/tmp/gateway.log"));
    ASSERT_TRUE(gateway.Alive());
    kyvsim::Packet packet;
    ASSERT_TRUE(server.NextOf(kyvsim::code::kKeyRequest, kyvsim::kKindRequest, packet, 30000))
        << board.ReadFile("/tmp/gateway.log");

    // Changed at the module after start-up: only a read at the query finds it.
    module.With([](kyvsim::SProtocol1543State&, kyvsim::SModuleState& state) { state.registers[0x78] = {0x04}; });

    kyvsim::Packet query = kyvsim::MakeServerPacket(kyvsim::code::kStatusQuery, kyvsim::kKindRequest, {}, 0, 1);
    kyvsim::ParseHex(kyvtest::kGatewayMac, query.mac);
    ASSERT_TRUE(server.PublishDown(kyvsim::Codec().Encode(query)));
    ASSERT_TRUE(server.NextOf(kyvsim::code::kStatusQuery, kyvsim::kKindReply, packet, 20000))
        << board.ReadFile("/tmp/gateway.log");

    EXPECT_TRUE(packet.LongHeader());
    kyvsim::StatusRecord record;
    std::string error;
    ASSERT_TRUE(kyvsim::DecodeStatusRecord(packet.payload, record, error)) << error << ": " << kyvsim::Hex(packet.payload);
    EXPECT_EQ(record.broker, "127.0.0.1");
    EXPECT_EQ(record.port, broker.Port());
    EXPECT_EQ(record.channels, 2);
    EXPECT_EQ(record.support4G, 0);
    EXPECT_EQ(record.blockCount, 1);
    ASSERT_EQ(record.blocks.size(), 1u);
    const kyvsim::StatusModuleBlock& block = record.blocks[0];
    EXPECT_EQ(block.index, 0);
    EXPECT_FALSE(block.extended);
    EXPECT_EQ(block.spreadingFactor, 0x0B);
    EXPECT_EQ(block.baseStation, 0x04);
    ASSERT_EQ(block.whitelist.size(), 1u);
    EXPECT_EQ(block.whitelist[0], kyvsim::Bytes(23, 0x5A));
    EXPECT_TRUE(gateway.Alive());
}

} // namespace

// Network access flag, logout, instruction list, device role, and the
// white-list and UUID-list reads of the 15.43 engine.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"
#include "util/sync_timer.h"

#include <functional>

namespace kyvtest {
namespace {

using Read = std::function<int(Protocol2640_15_43&)>;

// A white-list slot reply holding `entry`: 88 56 01, the entry, a byte, the sum.
Bytes WhitelistReply(const Bytes& entry)
{
    // The reply is three header bytes, the entry, one zero byte, then the 8-bit sum of every byte
    // before it.
    Bytes reply{0x88, 0x56, 0x01};
    reply.insert(reply.end(), entry.begin(), entry.end());
    reply.push_back(0x00);
    // The size is taken after the zero byte is pushed, so the sum covers it too.
    reply.push_back(kyvsim::Sum8(reply, reply.size()));
    return reply;
}

TEST_F(ProtocolTest, FlagLogoutAndListRequestsCarryTheirSums)
{
    Protocol2640_15_43 engine;
    // The flag is sent as 5 and then as 0, and the checks below find 0, the last value sent, in
    // the store.
    EXPECT_EQ(engine.setMasterInNetOnOffFlag(5), 0);
    EXPECT_EQ(engine.setMasterInNetOnOffFlag(0), 0);
    EXPECT_EQ(engine.setMasterLogoutNetFlag(), 0);
    EXPECT_EQ(engine.readMasterInstructionList(), 0);
    const auto requests = m_master->Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Each request ends in the 8-bit sum of its other bytes: 0x67 + 0x47 + 0x05 = 0xB3.
    EXPECT_EQ(requests[0].bytes, (Bytes{0x67, 0x47, 0x05, 0xB3}));
    EXPECT_EQ(requests[1].bytes, (Bytes{0x67, 0x47, 0x00, 0xAE}));
    EXPECT_EQ(requests[2].bytes, (Bytes{0x67, 0x48, 0x00, 0xAF}));
    // The list request is only code, class and sum: 0x66 + 0x56 = 0xBC.
    EXPECT_EQ(requests[3].bytes, (Bytes{0x66, 0x56, 0xBC}));
    const CParameterKyvLora active = Active();
    EXPECT_EQ(active.m_onOffFlag, 0);
    EXPECT_EQ(active.m_outFlag, 0);
    EXPECT_EQ(active.m_zibCommandCount, ServedValues(false).commandCount);
    EXPECT_EQ(active.m_restZibCommandCount, ServedValues(false).restCommandCount);
}

// Only the whole reply with its sum is success; anything else stores nothing.
TEST_F(ProtocolTest, FlagLogoutAndListFailuresStoreNothing)
{
    struct SCase
    {
        const char* what;
        Read run;
        Bytes prefix;
        Bytes reply;
    };
    // An empty reply means silence. For the flag, 0x89 + 0x54 = 0xDD, so a last byte of 0x00 or
    // 0x01 is a bad sum; for the logout the sum is 0xDE, so 0xDD is off by one.
    const std::vector<SCase> cases = {
        {"flag, silence", [](Protocol2640_15_43& e) { return e.setMasterInNetOnOffFlag(4); }, {0x67, 0x47}, {}},
        {"flag, bad sum", [](Protocol2640_15_43& e) { return e.setMasterInNetOnOffFlag(4); }, {0x67, 0x47}, {0x89, 0x54, 0x00}},
        {"flag, header only", [](Protocol2640_15_43& e) { return e.setMasterInNetOnOffFlag(4); }, {0x67, 0x47}, {0x89, 0x54}},
        {"logout, silence", [](Protocol2640_15_43& e) { return e.setMasterLogoutNetFlag(); }, {0x67, 0x48}, {}},
        {"logout, bad sum", [](Protocol2640_15_43& e) { return e.setMasterLogoutNetFlag(); }, {0x67, 0x48}, {0x89, 0x55, 0xDD}},
        {"slave flag, bad sum", [](Protocol2640_15_43& e) { return e.setSlaveInNetOnOffFlag(4); }, {0x67, 0x47}, {0x89, 0x54, 0x01}},
    };
    OpenSlave();
    // Values no module would send, so a store shows.
    Store()->SetKyvLoraOnOffFlag(9);
    Store()->ConfirmKyvLoraOnOffFlag();
    Store()->SetKyvLoraOnOffFlagSlave(9);
    Store()->ConfirmKyvLoraOnOffFlagSlave();
    Store()->SetKyvLoraOutFlag(9);
    Store()->ConfirmKyvLoraOutFlag();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // rfind from position 0 matches only at the start, so only cases whose names begin with
        // "slave" use the slave simulator.
        const bool slave = std::string(c.what).rfind("slave", 0) == 0;
        Override(slave ? *m_slave : *m_master, c.prefix, c.reply);
        // Each case gets a fresh engine, so nothing left by an earlier case carries over.
        Protocol2640_15_43 engine;
        EXPECT_EQ(c.run(engine), -1);
        const CParameterKyvLora set = Active();
        EXPECT_EQ(set.m_onOffFlag, 9);
        EXPECT_EQ(set.m_onOffFlagSlave, 9);
        EXPECT_EQ(set.m_outFlag, 9);
    }
}

// The list reply's last byte is no sum: a whole 88 53 reply is taken as it
// is. Anything else stores nothing, and the read never fails its caller.
TEST_F(ProtocolTest, InstructionListTakesTheWholeReplyAndNeverFails)
{
    struct SCase
    {
        const char* what;
        bool slave;
        Bytes reply;
        bool stored;
    };
    const std::vector<SCase> cases = {
        {"last byte not the sum", false, {0x88, 0x53, 0x09, 0x08, 0x00}, true},
        {"slave, last byte not the sum", true, {0x88, 0x53, 0x09, 0x08, 0x7F}, true},
        {"silence", false, {}, false},
        {"wrong header", false, {0x88, 0x54, 0x09, 0x08, 0x45}, false},
        {"cut", true, {0x88, 0x53, 0x09}, false},
    };
    OpenSlave();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The four counts are reset to 0x33 and confirmed on every pass, so a case that stores
        // nothing can be told from one that stores.
        Store()->SetKyvLoraZibCommandCount(0x33);
        Store()->SetKyvLoraRestZibCommandCount(0x33);
        Store()->SetKyvLoraZibCommandCountSlave(0x33);
        Store()->SetKyvLoraRestZibCommandCountSlave(0x33);
        Store()->ConfirmKyvLoraZibCommandCount();
        Store()->ConfirmKyvLoraRestZibCommandCount();
        Store()->ConfirmKyvLoraZibCommandCountSlave();
        Store()->ConfirmKyvLoraRestZibCommandCountSlave();
        // Only the list request is overridden; its header and length decide whether the reply is
        // taken.
        Override(c.slave ? *m_slave : *m_master, {0x66, 0x56}, c.reply);
        Protocol2640_15_43 engine;
        // Every case returns 0, whether it stored or not.
        EXPECT_EQ(c.slave ? engine.readSlaveInstructionList() : engine.readMasterInstructionList(), 0);
        const CParameterKyvLora set = Active();
        // 9 and 8 are the third and fourth bytes of the accepted replies.
        EXPECT_EQ(c.slave ? set.m_zibCommandCountSlave : set.m_zibCommandCount, c.stored ? 9 : 0x33);
        EXPECT_EQ(c.slave ? set.m_restZibCommandCountSlave : set.m_restZibCommandCount, c.stored ? 8 : 0x33);
    }
}

TEST_F(ProtocolTest, AccessFlagSlotTakesMasterAndSlaveOnly)
{
    OpenSlave();
    Protocol2640_15_43 engine;
    // kDeviceSlave sends the flag to the slave module and stores it in the slave field.
    EXPECT_EQ(engine.setInNetOnOffFlag(kDeviceSlave, 4), 0);
    EXPECT_EQ(Active().m_onOffFlagSlave, 4);
    // Device type 2 is refused with -1, and no request reaches either module.
    EXPECT_EQ(engine.setInNetOnOffFlag(static_cast<DeviceType>(2), 4), -1);
    EXPECT_TRUE(m_master->Requests().empty());
    // Only the slave request above reached a module.
    EXPECT_EQ(m_slave->Requests().size(), 1u);
}

TEST_F(ProtocolTest, DeviceRoleHandsTheModuleTheClockAndKeepsTheMasterFacts)
{
    OpenSlave();
    Protocol2640_15_43 engine;
    // Readings taken before and after bracket the call, so the time sent to the module can be
    // checked to fall between them.
    const uint64_t before = GetCurrentTimeMillisecond();
    EXPECT_EQ(engine.set2640DeviceRole(kDeviceMaster), 0);
    const uint64_t after = GetCurrentTimeMillisecond();
    // Both GPIO value files read 1 after the master role is set.
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio5/value").substr(0, 1), "1");
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio1/value").substr(0, 1), "1");

    uint64_t sent = 0;
    m_master1543->With([&sent](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        ASSERT_EQ(p.roles, std::vector<uint8_t>{0xAA});
        // roleTimes holds the time sent with each role request; the last entry belongs to this
        // call.
        sent = p.roleTimes.back();
    });
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
    // The synchronised clock was set to the time the module got.
    const uint64_t clock = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
    // The clock can be no earlier than the time sent and no more than 1 ms past a fresh reading.
    EXPECT_GE(clock, sent);
    EXPECT_LE(clock, GetCurrentTimeMillisecond() + 1);
    const SServedModule served = ServedValues(false);
    CParameterKyvLora active = Active();
    EXPECT_EQ(active.m_kyvType, served.kyvType);
    EXPECT_EQ(active.m_backupBattery, served.backupBattery);
    EXPECT_EQ(active.m_kyv1pChannelNumber, served.channelNumber);
    EXPECT_EQ(active.m_isSupport4G, served.support4G);

    // A slave's answer stores nothing; any value but 0 is the slave.
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.kyvType = 0x33; });
    // Device type 5 is not 0, so it addresses the slave, which is sent 0xAB.
    EXPECT_EQ(engine.set2640DeviceRole(static_cast<DeviceType>(5)), 0);
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        EXPECT_EQ(p.roles, std::vector<uint8_t>{0xAB});
    });
    // The slave's type, 0x33, was not stored.
    EXPECT_EQ(Active().m_kyvType, served.kyvType);

    // Silence: -1, nothing stored, the clock still set.
    Override(*m_master, {0x67, 0xA0}, {});
    // A new master type would show if the silent call stored anything.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.kyvType = 0x44; });
    EXPECT_EQ(engine.set2640DeviceRole(kDeviceMaster), -1);
    EXPECT_EQ(Active().m_kyvType, served.kyvType);
    const auto last = m_master->Requests().back().bytes;
    // The role request is ten bytes, and its last byte is the sum of the first nine.
    ASSERT_EQ(last.size(), 10u);
    EXPECT_EQ(last[9], kyvsim::Sum8(last, 9));
}

// --- lists --------------------------------------------------------------------

TEST_F(ProtocolTest, WhiteListKeysFollowTheAnsweringSlotsWithoutGaps)
{
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.readMasterBeaconWhitelist(), 0);
    const auto requests = m_master->Requests();
    // One request per slot, ten in all, as every slot answers.
    ASSERT_EQ(requests.size(), 10u);
    for (size_t slot = 0; slot < requests.size(); ++slot)
    {
        // Slot n is sent as 66 66 n with sum 0xCC + n, because 0x66 + 0x66 = 0xCC.
        EXPECT_EQ(requests[slot].bytes, (Bytes{0x66, 0x66, static_cast<uint8_t>(slot), static_cast<uint8_t>(0xCC + slot)}));
    }
    const SServedModule served = ServedValues(false); // slots 2 and 7
    const auto map = engine.MasterWhitelist();
    // Slots 2 and 7 become keys 1 and 2: keys follow the order of answering slots, not the slot
    // numbers.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(Bytes(map.at(1).begin(), map.at(1).end()), SServedModule::WhitelistEntry(2, served.seed));
    EXPECT_EQ(Bytes(map.at(2).begin(), map.at(2).end()), SServedModule::WhitelistEntry(7, served.seed));
    for (const CParameterKyvLora& set : {Active(), Pending()})
    {
        EXPECT_EQ(set.m_beaconUuidWhiteListNumber, 2);
        // The stored list and its count match in both the active and the pending set.
        EXPECT_EQ(ListOf(set.m_beaconUuidWhiteList), ExpectedList(served));
    }

    // Every slot answering empty is a valid empty list.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        for (auto& slot : p.whitelist)
        {
            // Reset slots answer as empty; they are not silent.
            slot.reset();
        }
    });
    // Ten empty answers make a successful read that clears the map, the count and the list.
    EXPECT_EQ(engine.readMasterBeaconWhitelist(), 0);
    EXPECT_TRUE(engine.MasterWhitelist().empty());
    EXPECT_EQ(Active().m_beaconUuidWhiteListNumber, 0);
    EXPECT_TRUE(Active().m_beaconUuidWhiteList.empty());
}

// A slot that fails is not an empty slot: it keeps the entry it held, and
// the other slots are still read. Only a read no slot answered fails.
TEST_F(ProtocolTest, WhiteListMissedSlotKeepsItsEntryAndTheReadGoesOn)
{
    OpenSlave();
    Protocol2640_15_43 engine;
    // The served slave has entries in slots 0 and 9, which fill the map before the failing cases
    // run.
    ASSERT_EQ(engine.readSlaveBeaconWhitelist(), 0); // slots 0 and 9
    const SServedModule served = ServedValues(true);
    const Bytes slot3 = SServedModule::WhitelistEntry(3, 0x77);
    // A 28-byte reply, the length of a whole slot reply, but with 88 57 as its header.
    Bytes foreign(28, 0x11);
    foreign[0] = 0x88;
    foreign[1] = 0x57;
    struct SCase
    {
        const char* what;
        Bytes reply;
    };
    for (const SCase& c : {SCase{"silence", {}}, SCase{"wrong header", foreign}, SCase{"short", {0x88, 0x56, 0x01}}})
    {
        SCOPED_TRACE(c.what);
        m_slave->ClearRequests();
        // Now slot 0 is empty, slot 3 holds an entry, and slot 9 fails.
        kyvsim::SHandler handler;
        handler.name = "slots";
        // This handler answers each 66 66 request according to the slot index in byte 2.
        handler.prefix = {0x66, 0x66};
        handler.length = [](const Bytes&) { return size_t{4}; };
        handler.reply = [&c, &slot3](kyvsim::SModuleState&, const Bytes& request) {
            if (request[2] == 9)
            {
                return c.reply;
            }
            // A 23-byte zero entry gives a reply as long as slot 3's. Byte 2 is 0 to mark an empty
            // slot and 1 for slot 3.
            Bytes reply = WhitelistReply(request[2] == 3 ? slot3 : Bytes(23, 0));
            reply[2] = request[2] == 3 ? 1 : 0;
            // The sum is worked out again because byte 2 changed after WhitelistReply summed it.
            reply.back() = kyvsim::Sum8(reply, reply.size() - 1);
            return reply;
        };
        m_slave->AddHandler(handler);
        EXPECT_EQ(engine.readSlaveBeaconWhitelist(), 0);
        // All ten slots are still asked, even though slot 9 fails.
        EXPECT_EQ(m_slave->Requests().size(), 10u);
        // Slot 3 now comes first as key 1, and key 2 keeps the entry slot 9 held from the first
        // read.
        const std::vector<std::pair<uint32_t, Bytes>> expected = {{1, slot3}, {2, SServedModule::WhitelistEntry(9, served.seed)}};
        const auto map = engine.SlaveWhitelist();
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(Bytes(map.at(1).begin(), map.at(1).end()), expected[0].second);
        EXPECT_EQ(Bytes(map.at(2).begin(), map.at(2).end()), expected[1].second);
        const CParameterKyvLora set = Active();
        EXPECT_EQ(set.m_beaconUuidWhiteListNumberSlave, 2);
        EXPECT_EQ(ListOf(set.m_beaconUuidWhiteListSlave), expected);
    }

    // No slot answers: a failure, and everything stays as it was.
    const auto before = engine.SlaveWhitelist();
    const CParameterKyvLora held = Active();
    // Every slot gets the foreign reply, so no slot answers.
    Override(*m_slave, {0x66, 0x66}, foreign);
    EXPECT_EQ(engine.readSlaveBeaconWhitelist(), -1);
    // The map, the count and the list all equal their earlier values.
    EXPECT_EQ(engine.SlaveWhitelist(), before);
    EXPECT_EQ(Active().m_beaconUuidWhiteListNumberSlave, held.m_beaconUuidWhiteListNumberSlave);
    EXPECT_EQ(ListOf(Active().m_beaconUuidWhiteListSlave), ListOf(held.m_beaconUuidWhiteListSlave));
}

TEST_F(ProtocolTest, UuidListKeepsEachUuidUnderItsIndex)
{
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        // Indices 3 and 14 are given UUIDs of 0x33 and 0xEE bytes.
        p.uuids[3] = Bytes(16, 0x33);
        p.uuids[14] = Bytes(16, 0xEE);
    });
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.readMasterUUIDList(), 0);
    const auto requests = m_master->Requests();
    // Fifteen requests, for indices 0 to 14.
    ASSERT_EQ(requests.size(), 15u);
    EXPECT_EQ(requests[0].bytes, (Bytes{0x66, 0x54, 0x00, 0xBA}));
    // 0xBA + 14 = 0xC8.
    EXPECT_EQ(requests[14].bytes, (Bytes{0x66, 0x54, 0x0E, 0xC8}));
    const auto uuids = engine.Uuids();
    // Only the two UUIDs are kept, each under its own index rather than renumbered.
    ASSERT_EQ(uuids.size(), 2u);
    EXPECT_EQ(uuids.at(3)[0], 0x33);
    EXPECT_EQ(uuids.at(14)[15], 0xEE);
}

} // namespace
} // namespace kyvtest

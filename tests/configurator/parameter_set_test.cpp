/*
 * Tests the default values of a new CParameterKyvLora, its copy constructor and copy assignment,
 * self-assignment, and the shared ownership of beacon white-list entries. ChangedSet moves one
 * field in each nested record, and sometimes both a value and its byte image, away from the
 * defaults. ExpectSameAsChanged then checks a copy field by field. The white-list map holds
 * shared_ptr entries, so copies share each entry while keeping their own map. A weak_ptr shows
 * that an entry lives exactly as long as some set still holds it.
 */
#include "kyv_lora/parameter_kyv_lora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> NodeImage(const CNodeParas& node)
{
    std::vector<unsigned char> image;
    image.push_back(node.m_maxIbeaconNumRaw);
    image.insert(image.end(), node.m_activeModeFreRaw, node.m_activeModeFreRaw + 2);
    image.insert(image.end(), node.m_sleepModeFreRaw, node.m_sleepModeFreRaw + 2);
    image.push_back(node.m_alarmFlagRaw);
    image.insert(image.end(), node.m_ledRaw, node.m_ledRaw + 2);
    return image;
}

TEST(ParameterSet, NewSetHoldsTheDocumentedDefaults)
{
    const CParameterKyvLora set;
    EXPECT_EQ(set.m_loraNumber, 1);
    EXPECT_EQ(set.m_loraNumberSlave, 1);
    EXPECT_EQ(set.m_spreadingFactor, 7);
    EXPECT_EQ(set.m_spreadingFactorSlaveRaw, 0x07);
    EXPECT_EQ(set.m_frequency1, 97);
    EXPECT_EQ(set.m_frequency2, 101);
    EXPECT_EQ(set.m_directedFrequency1, 92);
    EXPECT_EQ(set.m_directedFrequency2Slave, 105);
    EXPECT_EQ(set.m_selfCheckInterval, 1440);
    // 1440 is 0x05A0, stored high byte first as 0x05, 0xA0.
    EXPECT_EQ(set.m_selfCheckIntervalRaw[0], 0x05);
    EXPECT_EQ(set.m_selfCheckIntervalRaw[1], 0xA0);
    EXPECT_EQ(set.m_slChannelSwitchThreshold, 166);
    // 166 is 0xA6, and the slave image starts at the same byte.
    EXPECT_EQ(set.m_slChannelSwitchThresholdRaw, 0xA6);
    EXPECT_EQ(set.m_slChannelSwitchThresholdSlaveRaw, 0xA6);
    // Value and image defaults that do not agree.
    EXPECT_EQ(set.m_gpsOnOffFlag, 255);
    EXPECT_EQ(set.m_gpsOnOffFlagRaw, 0x00);
    EXPECT_EQ(set.m_workMode, 0);
    EXPECT_EQ(set.m_workModeRaw, 0xFF);
    EXPECT_EQ(set.m_beaconUuidWhiteListNumberRaw, 0xFF);
    EXPECT_EQ(set.m_velkV2RssiThreshold, -100);
    EXPECT_EQ(set.m_apSendProtocolVersion, 19);
    // 19 is 0x13 in the one-byte image.
    EXPECT_EQ(set.m_apSendProtocolVersionRaw, 0x13);
    EXPECT_EQ(set.m_minRptIntervalRaw[2], 0xFF);
    EXPECT_EQ(set.m_sendIpPublic, "127.0.0.1");
    EXPECT_EQ(set.m_sendPortPublic, 10000);
    EXPECT_EQ(set.m_sendPortPrivate, 10001);
    EXPECT_EQ(set.m_sendFrequentPrivate, 10);
    const std::vector<unsigned char> node = {0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03};
    for (const CNodeParas* record : {&set.m_nodeParasA, &set.m_nodeParasB, &set.m_nodeParasC, &set.m_nodeParasASlave,
                                     &set.m_nodeParasBSlave, &set.m_nodeParasCSlave})
    {
        // All six node records, master and slave, must match the same default image.
        EXPECT_EQ(NodeImage(*record), node);
    }
    // The slave's GPS images default like the master's.
    EXPECT_EQ(set.m_gpsActiveIntervalSlaveRaw[1], 0x0A);
    EXPECT_EQ(set.m_gpsSleepIntervalSlaveRaw[0], 0x02);
    EXPECT_EQ(set.m_gpsSleepIntervalSlaveRaw[1], 0x58);
    EXPECT_TRUE(set.m_beaconUuidWhiteList.empty());
}

// Each change touches a different nested record or value/image pair. The gateway type gets value 5
// but image 6, so a copy that fills one from the other fails.
CParameterKyvLora ChangedSet()
{
    CParameterKyvLora set;
    set.m_nodeParasB.m_led = 9;
    set.m_nodeParasB.m_ledRaw[1] = 9;
    set.m_orvaKimbleNodeParasKyv.m_sendPeriod = 4;
    set.m_beaconWhitelistSlave.m_uuidRaw[3] = 0x33;
    set.m_slChannelSwitchThresholdSlave = 12;
    set.m_slChannelSwitchThresholdSlaveRaw = 12;
    set.m_gpsSleepIntervalSlaveRaw[1] = 0x77;
    set.m_sendSocketTypePrivate = 1;
    set.m_sendSocketTypePrivateRaw = 1;
    set.m_sendIpZibSniffer = "10.9.8.7";
    std::memcpy(set.m_sendIpZibSnifferRaw, "10.9.8.7", 8);
    set.m_kyvType = 5;
    set.m_kyvTypeRaw = 6;
    // The white-list entry is held by shared_ptr under key 7, so copies can be checked for sharing
    // it.
    auto entry = std::make_shared<CBeaconUuidEntry>();
    (*entry)[0] = 0xAB;
    set.m_beaconUuidWhiteList[7] = entry;
    return set;
}

void ExpectSameAsChanged(const CParameterKyvLora& copy)
{
    EXPECT_EQ(copy.m_nodeParasB.m_led, 9);
    EXPECT_EQ(copy.m_nodeParasB.m_ledRaw[1], 9);
    EXPECT_EQ(copy.m_orvaKimbleNodeParasKyv.m_sendPeriod, 4);
    EXPECT_EQ(copy.m_beaconWhitelistSlave.m_uuidRaw[3], 0x33);
    EXPECT_EQ(copy.m_slChannelSwitchThresholdSlave, 12);
    EXPECT_EQ(copy.m_slChannelSwitchThresholdSlaveRaw, 12);
    EXPECT_EQ(copy.m_gpsSleepIntervalSlaveRaw[1], 0x77);
    EXPECT_EQ(copy.m_sendSocketTypePrivateRaw, 1);
    EXPECT_EQ(copy.m_sendIpZibSniffer, "10.9.8.7");
    EXPECT_EQ(std::memcmp(copy.m_sendIpZibSnifferRaw, "10.9.8.7", 8), 0);
    // The gateway type's value and image are each copied from their own field.
    EXPECT_EQ(copy.m_kyvType, 5);
    EXPECT_EQ(copy.m_kyvTypeRaw, 6);
}

TEST(ParameterSet, CopiesCarryEveryFieldAndOwnTheirRecords)
{
    // Both forms of copying are checked the same way: the copy constructor and the assignment
    // operator.
    const CParameterKyvLora source = ChangedSet();
    CParameterKyvLora constructed(source);
    CParameterKyvLora assigned;
    assigned = source;
    for (CParameterKyvLora* copy : {&constructed, &assigned})
    {
        ExpectSameAsChanged(*copy);
        // White-list entries are shared, not copied.
        ASSERT_EQ(copy->m_beaconUuidWhiteList.count(7), 1u);
        // The same pointer in both maps shows the entry object is shared, not duplicated.
        EXPECT_EQ(copy->m_beaconUuidWhiteList.at(7).get(), source.m_beaconUuidWhiteList.at(7).get());
        // Nested records are the copy's own.
        copy->m_nodeParasB.m_led = 1;
        copy->m_beaconWhitelistSlave.m_uuidRaw[3] = 0;
        copy->m_beaconUuidWhiteList.clear();
    }
    ExpectSameAsChanged(source);
    EXPECT_EQ(source.m_beaconUuidWhiteList.size(), 1u);
}

TEST(ParameterSet, SelfAssignmentChangesNothing)
{
    CParameterKyvLora set = ChangedSet();
    const CBeaconUuidEntry* entry = set.m_beaconUuidWhiteList.at(7).get();
    CParameterKyvLora& same = set;
    // Assigning through a reference to itself must keep every field and the very same white-list
    // entry pointer.
    set = same;
    ExpectSameAsChanged(set);
    EXPECT_EQ(set.m_beaconUuidWhiteList.at(7).get(), entry);
}

TEST(ParameterSet, WhiteListEntryOutlivesTheSetThatReadIt)
{
    // The weak_ptr tracks the entry without owning it, so expiry shows when the last set lets it
    // go.
    std::weak_ptr<const CBeaconUuidEntry> watch;
    CParameterKyvLora survivor;
    {
        CParameterKyvLora reader;
        auto entry = std::make_shared<CBeaconUuidEntry>();
        (*entry)[22] = 0x5A;
        watch = entry;
        reader.m_beaconUuidWhiteList[1] = entry;
        // After the assignment, survivor's map holds a second owner of the entry, so the entry
        // outlives reader at the end of the block.
        survivor = reader;
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ((*survivor.m_beaconUuidWhiteList.at(1))[22], 0x5A);
    // Clearing survivor's map drops the last owner, so the entry is destroyed and the watch
    // expires.
    survivor.m_beaconUuidWhiteList.clear();
    EXPECT_TRUE(watch.expired());
}

} // namespace

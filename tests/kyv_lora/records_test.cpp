/*
 * Checks the device record types and the mode-0 record buffer, one thread at a time. The record
 * tests pin each type's empty markers after construction. They also check deep copy and assignment
 * of the nested beacon and net-test lists, and how SetRawReport clips a frame's payload into the
 * fixed master or slave report area. The buffer tests drive each of its seven lists through a Kind
 * table of member pointers. They show that a list keeps its capacity plus one newest records,
 * drops the oldest first, shrinks only on its next push and is emptied by a take.
 */
#include "kyv_lora/datas_buffer.h"
#include "kyv_lora/device_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// True when every element of a fixed-size byte array equals value. N comes from the array type, so
// no length is passed.
template <size_t N>
bool AllBytes(const unsigned char (&bytes)[N], unsigned char value)
{
    for (size_t i = 0; i < N; ++i)
    {
        if (bytes[i] != value)
        {
            return false;
        }
    }
    return true;
}

// Tags a beacon in three fields from one number, so ExpectZib can check its place in the list by
// m_rssi, which holds the negated tag.
CIbeaconInfo Beacon(int tag)
{
    CIbeaconInfo beacon;
    beacon.m_rssi = -tag;
    beacon.m_macValue = static_cast<uint64_t>(tag);
    beacon.m_mac[5] = static_cast<unsigned char>(tag);
    return beacon;
}

CNetTestInfo NetTest(int tag)
{
    CNetTestInfo entry;
    entry.m_gatewayNum = static_cast<unsigned char>(tag);
    return entry;
}

// A tag report with its own beacons (tags base, base+1, ...) and net-test entries.
CZibInfo Zib(int tag, int beacons, int netTests)
{
    // Beacons and net-test entries take tags tag*10+i, so tag 7 with three beacons gives rssi -70,
    // -71 and -72.
    CZibInfo info;
    info.m_frameCounter = tag;
    for (int i = 0; i < beacons; ++i)
    {
        info.m_ibeaconInfos.push_back(Beacon(tag * 10 + i));
    }
    for (int i = 0; i < netTests; ++i)
    {
        info.m_netTestInfos.push_back(NetTest(tag * 10 + i));
    }
    return info;
}

// Checks a report built by Zib with the same arguments: frame counter, list sizes, and each
// entry's tag in order. The ASSERT on sizes returns from this helper before it indexes past the
// end of a short list.
void ExpectZib(const CZibInfo& info, int tag, int beacons, int netTests)
{
    EXPECT_EQ(info.m_frameCounter, tag);
    ASSERT_EQ(info.m_ibeaconInfos.size(), static_cast<size_t>(beacons));
    for (int i = 0; i < beacons; ++i)
    {
        EXPECT_EQ(info.m_ibeaconInfos[i].m_rssi, -(tag * 10 + i));
    }
    ASSERT_EQ(info.m_netTestInfos.size(), static_cast<size_t>(netTests));
    for (int i = 0; i < netTests; ++i)
    {
        EXPECT_EQ(info.m_netTestInfos[i].m_gatewayNum, tag * 10 + i);
    }
}

// ---- empty records ----

TEST(DeviceRecords, ConstructedTagReportCarriesItsEmptyMarkers)
{
    const CZibInfo info;
    // Empty markers differ by field. Most are all-ones values, signal and SNR fields use 127, and
    // the counts, report areas and spare bytes are zero.
    EXPECT_EQ(info.m_macValue, 0x0000FFFFFFFFFFFFULL);
    EXPECT_TRUE(AllBytes(info.m_mac, 0xFF));
    EXPECT_EQ(info.m_timeStamp, UINT64_MAX);
    EXPECT_EQ(info.m_frameCounter, 255);
    EXPECT_EQ(info.m_packetRssi, 127);
    EXPECT_EQ(info.m_packetSnr, 127);
    EXPECT_EQ(info.m_packetChannel, 0xFF);
    EXPECT_EQ(info.m_battery, 0xFF);
    EXPECT_EQ(info.m_valid, 0);
    EXPECT_EQ(info.m_loraNumber, 0);
    EXPECT_EQ(info.m_cellNumberHigh, 0);
    EXPECT_EQ(info.m_cellNumberLow, 0);
    EXPECT_EQ(info.m_latitudeFraction, UINT32_MAX);
    EXPECT_EQ(info.m_netTestFrameCounter, UINT32_MAX);
    EXPECT_TRUE(AllBytes(info.m_latitudeFractionBytes, 0xFF));
    EXPECT_TRUE(AllBytes(info.m_longitudeFractionBytes, 0xFF));
    EXPECT_TRUE(AllBytes(info.m_netTestFrameCounterBytes, 0xFF));
    EXPECT_TRUE(AllBytes(info.m_version, 0xFF));
    EXPECT_TRUE(AllBytes(info.m_ackHeader, 0));
    EXPECT_TRUE(AllBytes(info.m_masterReport, 0));
    EXPECT_TRUE(AllBytes(info.m_slaveReport, 0));
    EXPECT_TRUE(AllBytes(info.m_spare, 0));
    EXPECT_TRUE(info.m_ibeaconInfos.empty());
    EXPECT_TRUE(info.m_netTestInfos.empty());
}

TEST(DeviceRecords, ConstructedSightingRecordsCarryTheirEmptyMarkers)
{
    const CIbeaconInfo beacon;
    EXPECT_EQ(beacon.m_macValue, 0x0000FFFFFFFFFFFFULL);
    EXPECT_EQ(beacon.m_rssi, 127);
    EXPECT_EQ(beacon.m_rssiSpare, 127);
    EXPECT_EQ(beacon.m_measuredPower, 127);
    EXPECT_EQ(beacon.m_txPower, 127);
    EXPECT_EQ(beacon.m_intervalMs, 255);
    EXPECT_EQ(beacon.m_ownBeacon, 0);
    EXPECT_EQ(beacon.m_adverDataLength, 0xFF);
    EXPECT_EQ(beacon.m_responseDataLength, 0xFF);
    EXPECT_TRUE(AllBytes(beacon.m_adverData, 0xFF));
    EXPECT_TRUE(AllBytes(beacon.m_responseData, 0xFF));
    EXPECT_TRUE(AllBytes(beacon.m_uuid, 0));
    EXPECT_TRUE(AllBytes(beacon.m_firmwareVersion, 0xFF));
    EXPECT_EQ(beacon.m_timeStamp, UINT64_MAX);

    const CQelInfo qel;
    EXPECT_EQ(qel.m_number, -1);
    EXPECT_EQ(qel.m_macValue, 0u);
    EXPECT_EQ(qel.m_timeStamp, 0u);

    const CMW4Info mw4;
    EXPECT_EQ(mw4.m_cellNumber, 0xFF);
    EXPECT_EQ(mw4.m_packetRssi, 0xFF);
    EXPECT_EQ(mw4.m_deviceClass, 0xFF);
    EXPECT_TRUE(AllBytes(mw4.m_version, 0xFF));
    EXPECT_TRUE(AllBytes(mw4.m_mac, 0));
    EXPECT_EQ(mw4.m_retry, 0);

    const CMW4BeaconInfo mw4Beacon;
    EXPECT_TRUE(AllBytes(mw4Beacon.m_triggerNum, 0xFF));
    EXPECT_EQ(mw4Beacon.m_antennaNum, 0xFF);
    EXPECT_EQ(mw4Beacon.m_rssi, 0);

    // All zero when empty.
    const CTriggerLf trigger;
    // A set bit in any field makes the Or nonzero, so one comparison covers the whole group.
    EXPECT_EQ(trigger.m_macValue | trigger.m_timeStamp | trigger.m_triggerCounter, 0u);
    EXPECT_EQ(trigger.m_rssi | trigger.m_broadcastInterval | trigger.m_bleCounter, 0);
    EXPECT_EQ(trigger.m_hardware | trigger.m_eventType | trigger.m_battery | trigger.m_antennaNum | trigger.m_txPower, 0);
    EXPECT_TRUE(AllBytes(trigger.m_mac, 0) && AllBytes(trigger.m_firmware, 0) && AllBytes(trigger.m_triggerNum, 0) &&
                AllBytes(trigger.m_triggerCounterBytes, 0));
    const CNetTestInfo netTest;
    EXPECT_EQ(netTest.m_gatewayNum | netTest.m_tagRxSnr | netTest.m_gatewayRxSnr | netTest.m_netRssi |
                  netTest.m_tagRxRssi | netTest.m_gatewayRxRssi,
              0);
}

// ---- copies ----

TEST(DeviceRecords, CopiesAreDeepAndCarryEveryField)
{
    // Marks bytes at the far ends of the report and spare arrays and fields inside a nested
    // beacon. A copy that stops short or shares the beacon storage would then differ.
    CZibInfo source = Zib(7, 3, 2);
    source.m_masterReport[0] = 4;
    source.m_slaveReport[99] = 0x5A;
    source.m_spare[127] = 0xA5;
    source.m_ibeaconInfos[1].m_firmwareVersion[2] = 0x12;
    source.m_ibeaconInfos[1].m_ownBeacon = 1;

    CZibInfo copy(source);
    CZibInfo assigned;
    assigned = source;
    for (CZibInfo* target : {&copy, &assigned})
    {
        ExpectZib(*target, 7, 3, 2);
        EXPECT_EQ(target->m_masterReport[0], 4);
        EXPECT_EQ(target->m_slaveReport[99], 0x5A);
        EXPECT_EQ(target->m_spare[127], 0xA5);
        EXPECT_EQ(target->m_ibeaconInfos[1].m_firmwareVersion[2], 0x12);
        EXPECT_EQ(target->m_ibeaconInfos[1].m_ownBeacon, 1);
    }

    // Changing a copy's beacons leaves the source's alone.
    copy.m_ibeaconInfos[0].m_rssi = 1;
    // Clearing the copy's net-test list checks that the second list is copied deeply too.
    copy.m_netTestInfos.clear();
    ExpectZib(source, 7, 3, 2);

    // CQelInfo carries its own beacon list. Beacon(3) sets rssi -3, which the assigned copy must
    // hold.
    CQelInfo qel;
    qel.m_number = -42;
    qel.m_ibeaconInfos.push_back(Beacon(3));
    CQelInfo qelCopy(qel);
    CQelInfo qelAssigned;
    qelAssigned = qel;
    EXPECT_EQ(qelCopy.m_number, -42);
    EXPECT_EQ(qelAssigned.m_number, -42);
    EXPECT_EQ(qelAssigned.m_ibeaconInfos.at(0).m_rssi, -3);
}

TEST(DeviceRecords, AssignmentReplacesListsAndSelfAssignmentChangesNothing)
{
    // Assigning a report with shorter lists must replace them, not keep the target's extra
    // entries. ExpectZib checks the sizes 2 and 1.
    CZibInfo target = Zib(5, 5, 4);
    target = Zib(2, 2, 1);
    ExpectZib(target, 2, 2, 1);

    // Five wearable beacons are replaced by two. The size check shows the old tail is gone.
    CMW4Info mw4;
    mw4.m_mw4BeaconInfos.resize(5);
    CMW4Info two;
    two.m_mw4BeaconInfos.resize(2);
    two.m_mw4BeaconInfos[1].m_rssi = -60;
    mw4 = two;
    ASSERT_EQ(mw4.m_mw4BeaconInfos.size(), 2u);
    EXPECT_EQ(mw4.m_mw4BeaconInfos[1].m_rssi, -60);

    // Self-assignment through a reference must leave the counter and both lists as they were.
    CZibInfo self = Zib(9, 2, 2);
    CZibInfo& alias = self;
    self = alias;
    ExpectZib(self, 9, 2, 2);
}

TEST(DeviceRecords, ErasingFromAListShiftsTheOthersIntact)
{
    // Erasing the first element moves the others down, and their nested lists must arrive intact.
    std::vector<CZibInfo> list = {Zib(1, 3, 0), Zib(2, 1, 2), Zib(3, 0, 3)};
    list.erase(list.begin());
    ASSERT_EQ(list.size(), 2u);
    ExpectZib(list[0], 2, 1, 2);
    ExpectZib(list[1], 3, 0, 3);
}

// ---- raw report area ----

struct RawCase
{
    const char* name;
    int module;
    // Exact size of the frame buffer handed to SetRawReport, which must not read beyond it.
    int frameLength;
    // Payload length asked for. The stored count is clipped to the payload area, 98 bytes in these
    // cases, and to what the frame holds after its first five bytes.
    int payloadLength;
    // -1 when the call is rejected: a negative length, or a frame too short to hold its kind byte
    // at index 3.
    int expectStored;
    bool expectWarn;
};

TEST(DeviceRecords, RawReportIsStoredWithinTheAreaAndTheFrame)
{
    // Frame byte i holds i + 1, the kind byte sits at index 3 and the payload starts at index 5.
    // So at most frameLength - 5 bytes can be stored: a 20-byte frame asking for 50 stores 15.
    const RawCase cases[] = {
        {"short master report", 0, 15, 10, 10, false},
        {"short slave report", 1, 15, 10, 10, false},
        {"exactly the area", 0, 103, 98, 98, false},
        {"one byte over the area", 0, 104, 99, 98, true},
        {"far over the area", 1, 260, 255, 98, true},
        {"longer than the frame", 0, 20, 50, 15, true},
        {"no payload", 0, 5, 0, 0, false},
        {"kind byte only", 0, 4, 0, 0, false},
        {"payload asked of a kind-only frame", 0, 4, 3, 0, true},
        {"negative length", 0, 20, -1, -1, true},
        {"no kind byte", 0, 3, 0, -1, true},
    };
    for (const RawCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exactly frameLength bytes, so a read past the frame shows under ASan.
        std::vector<unsigned char> frame(static_cast<size_t>(c.frameLength));
        // Values i + 1 make each stored byte tell which frame position it came from.
        for (size_t i = 0; i < frame.size(); ++i)
        {
            frame[i] = static_cast<unsigned char>(i + 1);
        }
        CZibInfo info;
        // A longer earlier report must not show through a shorter one.
        memset(info.m_masterReport, 0xEE, sizeof(info.m_masterReport));
        memset(info.m_slaveReport, 0xEE, sizeof(info.m_slaveReport));
        // Snapshot of both areas, so a rejected call can be shown to change nothing.
        const CZibInfo before = info;

        // The test expects a <Warn> line on stdout exactly in the expectWarn cases, that is
        // whenever the request is clipped or rejected.
        testing::internal::CaptureStdout();
        const int stored = info.SetRawReport(c.module, frame.data(), c.frameLength, c.payloadLength);
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(stored, c.expectStored);
        EXPECT_EQ(out.find("<Warn>") != std::string::npos, c.expectWarn) << out;
        unsigned char* area = c.module == 0 ? info.m_masterReport : info.m_slaveReport;
        const unsigned char* other = c.module == 0 ? info.m_slaveReport : info.m_masterReport;
        const unsigned char* otherBefore = c.module == 0 ? before.m_slaveReport : before.m_masterReport;
        // The other module's area must stay untouched in every case.
        EXPECT_EQ(memcmp(other, otherBefore, CZibInfo::kRawReportSize), 0);
        if (stored < 0)
        {
            const unsigned char* areaBefore = c.module == 0 ? before.m_masterReport : before.m_slaveReport;
            EXPECT_EQ(memcmp(area, areaBefore, CZibInfo::kRawReportSize), 0);
            continue;
        }
        // Area layout: byte 0 is the stored count, byte 1 the frame's kind byte, then the payload.
        // Zeros follow the payload, so the 0xEE fill cannot remain past it.
        EXPECT_EQ(area[0], stored);
        EXPECT_EQ(area[1], 4); // frame byte 3
        for (int i = 0; i < CZibInfo::kRawReportPayloadMax; ++i)
        {
            // Payload byte i comes from frame index 5 + i, which holds 6 + i.
            EXPECT_EQ(area[2 + i], i < stored ? 6 + i : 0) << "area byte " << 2 + i;
        }
    }
}

// ---- mode-0 record buffer ----

// Uniform access to one list of the buffer, so each kind runs the same cases.
template <typename T>
struct Kind
{
    // Member pointers let one template call the push, take and emptiness check of any list.
    const char* name;
    int (CDatasBuffer::*push)(T);
    int (CDatasBuffer::*get)(std::vector<T>&);
    int (CDatasBuffer::*isEmpty)();
};

// Each record type gets a field that PushTagged overwrites with a sequence number. Net-test
// entries have no timestamp, so their gateway number is used, which limits those tags to 0 through
// 255.
uint64_t& TagOf(CZibInfo& r) { return r.m_timeStamp; }
uint64_t& TagOf(CMW4Info& r) { return r.m_timeStamp; }
uint64_t& TagOf(CQelInfo& r) { return r.m_timeStamp; }
uint64_t& TagOf(CIbeaconInfo& r) { return r.m_timeStamp; }
uint64_t& TagOf(CMW4BeaconInfo& r) { return r.m_timeStamp; }
uint64_t& TagOf(CTriggerLf& r) { return r.m_timeStamp; }
unsigned char& TagOf(CNetTestInfo& r) { return r.m_gatewayNum; }

template <typename T>
void PushTagged(CDatasBuffer& buffer, const Kind<T>& kind, int first, int count)
{
    for (int i = first; i < first + count; ++i)
    {
        T record;
        // Casts the int to the tag field's own type, uint64_t or unsigned char.
        TagOf(record) = static_cast<std::remove_reference_t<decltype(TagOf(record))>>(i);
        // Every push returns 0, even one that drops an older record.
        EXPECT_EQ((buffer.*kind.push)(record), 0);
    }
}

const Kind<CZibInfo> kZib{"tag", &CDatasBuffer::PushZibInfo, &CDatasBuffer::GetZibInfos,
                          &CDatasBuffer::IsZibDatasEmpty};

// Capacity N keeps N + 1 records, as 301 are held at capacity 300. A constructed buffer holds 501,
// so its default bound behaves as capacity 500.
TEST(DatasBuffer, BoundKeepsCapacityPlusOneNewestRecords)
{
    struct Case
    {
        const char* name;
        int capacity; // 0: the constructed buffer
        int pushes;
        size_t held;
        int firstKept;
    } const cases[] = {
        {"300 held, one more push drops nothing", 300, 301, 301, 0},
        {"301 held, one more push drops the oldest", 300, 302, 301, 1},
        {"many over 300", 300, 1000, 301, 699},
        {"constructed buffer: 501 after a push", 0, 501, 501, 0},
        {"constructed buffer drops beyond 501", 0, 505, 501, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDatasBuffer buffer;
        if (c.capacity != 0)
        {
            buffer.Init(c.capacity);
        }
        PushTagged(buffer, kZib, 0, c.pushes);
        std::vector<CZibInfo> taken;
        EXPECT_EQ(buffer.GetZibInfos(taken), 0);
        ASSERT_EQ(taken.size(), c.held);
        for (size_t i = 0; i < taken.size(); ++i)
        {
            // Kept records are consecutive from firstKept: 1000 pushes at capacity 300 keep
            // timestamps 699 to 999.
            ASSERT_EQ(taken[i].m_timeStamp, static_cast<uint64_t>(c.firstKept) + i);
        }
    }
}

TEST(DatasBuffer, SmallerCapacityShrinksAListAtItsNextPush)
{
    CDatasBuffer buffer;
    PushTagged(buffer, kZib, 0, 10);
    // Init only sets the bound. The ten held records stay until the next push trims the list.
    buffer.Init(3);
    PushTagged(buffer, kZib, 10, 1);
    std::vector<CZibInfo> taken;
    buffer.GetZibInfos(taken);
    ASSERT_EQ(taken.size(), 4u); // 10 held > 3: seven oldest dropped, then the push
    EXPECT_EQ(taken.front().m_timeStamp, 7u);
    EXPECT_EQ(taken.back().m_timeStamp, 10u);
}

TEST(DatasBuffer, GetAppendsInPushOrderAndEmptiesTheList)
{
    CDatasBuffer buffer;
    buffer.PushZibInfo(Zib(1, 2, 1));
    buffer.PushZibInfo(Zib(2, 0, 3));
    // The take appends to what the caller's vector already holds rather than clearing it.
    std::vector<CZibInfo> taken = {Zib(99, 1, 0)};
    EXPECT_EQ(buffer.GetZibInfos(taken), 0);
    ASSERT_EQ(taken.size(), 3u);
    ExpectZib(taken[0], 99, 1, 0);
    ExpectZib(taken[1], 1, 2, 1);
    ExpectZib(taken[2], 2, 0, 3);
    EXPECT_EQ(buffer.IsZibDatasEmpty(), 1);
    // A second take from the emptied list adds nothing.
    buffer.GetZibInfos(taken);
    EXPECT_EQ(taken.size(), 3u);
}

// Each of the seven lists is bounded on its own and is the only one its push,
// take and emptiness check touch.
class AllKinds : public testing::Test
{
protected:
    // One buffer serves every Check. Each Check takes its list back to empty, so the next kind
    // starts with all lists empty.
    CDatasBuffer m_buffer;

    std::vector<int> Empties()
    {
        // Empty flags in the index order that Check's second argument uses, from tag report at 0
        // to trigger at 6.
        return {m_buffer.IsZibDatasEmpty(),       m_buffer.IsMW4DatasEmpty(),     m_buffer.IsQelDatasEmpty(),
                m_buffer.IsIbeaconDatasEmpty(),   m_buffer.IsMW4BeaconDatasEmpty(), m_buffer.IsNetTestDatasEmpty(),
                m_buffer.IsTriggerDatasEmpty()};
    }

    template <typename T>
    void Check(const Kind<T>& kind, size_t index)
    {
        SCOPED_TRACE(kind.name);
        // Capacity 5 with 9 pushes keeps the 6 newest records, tags 3 to 8.
        m_buffer.Init(5);
        PushTagged(m_buffer, kind, 0, 9);
        // Only the list just pushed to reads as non-empty (0); the other six stay 1.
        std::vector<int> expected(7, 1);
        expected[index] = 0;
        EXPECT_EQ(Empties(), expected);
        EXPECT_EQ((m_buffer.*kind.isEmpty)(), 0);

        std::vector<T> taken;
        EXPECT_EQ((m_buffer.*kind.get)(taken), 0);
        ASSERT_EQ(taken.size(), 6u);
        EXPECT_EQ(TagOf(taken.front()), 3u);
        EXPECT_EQ(TagOf(taken.back()), 8u);
        // After the take all seven lists are empty again, which the next Check's expected flags
        // rely on.
        EXPECT_EQ(Empties(), std::vector<int>(7, 1));
    }
};

TEST_F(AllKinds, EachListIsBoundedAndTakenOnItsOwn)
{
    Check(kZib, 0);
    Check(Kind<CMW4Info>{"wearable", &CDatasBuffer::PushMW4Info, &CDatasBuffer::GetMW4Infos,
                         &CDatasBuffer::IsMW4DatasEmpty},
          1);
    Check(Kind<CQelInfo>{"second family", &CDatasBuffer::PushQelInfo, &CDatasBuffer::GetQelInfos,
                         &CDatasBuffer::IsQelDatasEmpty},
          2);
    Check(Kind<CIbeaconInfo>{"beacon", &CDatasBuffer::PushIbeaconInfo, &CDatasBuffer::GetIbeaconInfos,
                             &CDatasBuffer::IsIbeaconDatasEmpty},
          3);
    Check(Kind<CMW4BeaconInfo>{"wearable beacon", &CDatasBuffer::PushMW4BeaconInfo,
                               &CDatasBuffer::GetMW4BeaconInfos, &CDatasBuffer::IsMW4BeaconDatasEmpty},
          4);
    Check(Kind<CNetTestInfo>{"net test", &CDatasBuffer::PushNetTestInfo, &CDatasBuffer::GetNetTestInfos,
                             &CDatasBuffer::IsNetTestDatasEmpty},
          5);
    Check(Kind<CTriggerLf>{"trigger", &CDatasBuffer::PushTriggerInfo, &CDatasBuffer::GetTriggerLfs,
                           &CDatasBuffer::IsTriggerDatasEmpty},
          6);
}

TEST(DatasBuffer, APushNeverDropsRecordsOfAnotherList)
{
    CDatasBuffer buffer;
    // Capacity 2 keeps three tag reports. Twenty pushes each to the wearable and trigger lists
    // must not push them out, because the bound counts each list separately.
    buffer.Init(2);
    PushTagged(buffer, kZib, 0, 3);
    for (int i = 0; i < 20; ++i)
    {
        buffer.PushMW4Info(CMW4Info());
        buffer.PushTriggerInfo(CTriggerLf());
    }
    std::vector<CZibInfo> taken;
    buffer.GetZibInfos(taken);
    EXPECT_EQ(taken.size(), 3u);
}

} // namespace

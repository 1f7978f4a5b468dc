#ifndef KYV_DATA_CONTAINER_SLIST_NODE_H
#define KYV_DATA_CONTAINER_SLIST_NODE_H

#include "util/mutex.h"
#include "util/stoppable_condition.h"

#include <cstdint>
#include <list>

// A tag's receive window.
struct RegAttribute
{
    uint64_t m_timeStamp = 0;
    unsigned char m_mac[4] = {};
    uint32_t m_frameCounter = 0;
    uint8_t m_module = 0;
};

// A downlink frame waiting for a tag's receive window.
struct RxDataAttribute
{
    unsigned char m_mac[4] = {};
    uint8_t m_module = 0;
    unsigned char m_payload[83] = {};
    uint32_t m_payloadLen = 0;
    uint32_t m_frameCounter = 0;
    uint64_t m_timeStamp = 0;
};

// A MAC command to be sent at its time.
struct MacCMDAttribute
{
    uint64_t m_timeStamp = 0;
    uint8_t m_module = 0;
    unsigned char m_payload[83] = {};
    uint32_t m_payloadLen = 0;
};

// The three time-keyed lists of downlink scheduling: receive windows (newest
// first), downlink data waiting for a tag (newest first) and MAC commands
// (ascending time, equal times in insert order). Producers and the
// scheduling thread run at once: one lock covers the three lists and every
// operation holds it. Times are the synchronised clock's.
class CSlistNode
{
public:
    // An insert is refused while a list holds more than this many nodes.
    static constexpr int kNodeBound = 500;
    static constexpr uint32_t kPayloadSize = 83;
    // A window or command due within this many ms is too late to act on.
    static constexpr uint64_t kLeadMs = 2;

    // The clock the polls read (null: CSyncTimer's time stamp).
    using Clock = uint64_t (*)();
    static void SetClock(Clock clock);

    // Empties and (re)creates the three lists; until then, and after
    // ClearAllLinkNode, inserts are refused and polls find nothing.
    static int InitLinkNode();
    static int ClearAllLinkNode();

    // 1 inserted, 0 refused.
    static int InsertRxLinkNode(const RegAttribute* record);
    static int InsertRxDataLinkNode(const RxDataAttribute* record);
    static int InsertMacCMDLinkNode(const MacCMDAttribute* record);

    // 1: a window opening between now + 2 and now + delay was taken; 0: none,
    // or the first window found already open was removed.
    static int PollingRxLinkNode(int delay, RegAttribute* out);
    // 1 when the data waiting for the window was taken.
    static int PollingRxDataLinkNode(const RegAttribute* window, RxDataAttribute* out);
    // 1 when one entry queued delay ms or more ago was removed.
    static int PollingRxDataLinkNodeIsTimeHasGone(int delay);
    // 1 due (between now + 2 and now + delay), -1 passed, 0 none; taken either way.
    static int PollingMacCMDLinkNode(int delay, MacCMDAttribute* out);

    // The schedulers sleep here while they have nothing to time instead of
    // looking every 10 ms: no time bound, true once a receive window or a MAC
    // command is held (WaitForAnyNode: or downlink data, whose age is timed
    // too), false once stopped() answers true. Whoever sets what stopped()
    // reads calls Wake() after.
    using StopTest = CStoppableCondition<CMutex>::StopTest;
    static bool WaitForTimedNode(const StopTest& stopped);
    static bool WaitForAnyNode(const StopTest& stopped);
    static void Wake();

    static int CountRxLinkNode();
    static int CountRxDataLinkNode();
    static int CountMacCMDLinkNode();

    static int DeleteRxLinkNode(const RegAttribute* record);
    static int DeleteRxDataLinkNode(const RxDataAttribute* record);
    static int DeleteMacCMDLinkNode(const MacCMDAttribute* record);
    static void DeleteRxAllNode();
    static void DeleteRxDataAllNode();
    static void DeleteMacCMDAllNode();

private:
    static uint64_t Now();

    static CMutex m_listMutex;
    // Told of every node inserted.
    static CStoppableCondition<CMutex> m_nodeAdded;
    static bool m_ready;
    static std::list<RegAttribute> m_rxList;
    static std::list<RxDataAttribute> m_rxDataList;
    static std::list<MacCMDAttribute> m_macCmdList;
};

#endif

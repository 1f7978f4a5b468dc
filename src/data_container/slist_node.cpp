/*
 * Keeps three static lists for downlink timing, all guarded by one lock. Receive windows and
 * downlink data are pushed at the front, so searches meet the newest first; MAC commands are kept
 * sorted by time. Inserts are refused until InitLinkNode and after ClearAllLinkNode, and each
 * accepted insert wakes the threads blocked in WaitForTimedNode or WaitForAnyNode. A scheduler
 * then polls: PollingRxLinkNode takes a window about to open, PollingRxDataLinkNode takes the data
 * that matches that window by MAC, module and frame counter, and the other polls drop entries
 * whose time has gone. Each poll removes at most one node, so a caller repeats it to drain a list.
 */
#include "data_container/slist_node.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

CMutex CSlistNode::m_listMutex;
// Must stay after m_listMutex: statics of one file are initialised in order of definition, so the
// mutex this condition is bound to exists first.
CStoppableCondition<CMutex> CSlistNode::m_nodeAdded{CSlistNode::m_listMutex};
bool CSlistNode::m_ready = false;
std::list<RegAttribute> CSlistNode::m_rxList;
std::list<RxDataAttribute> CSlistNode::m_rxDataList;
std::list<MacCMDAttribute> CSlistNode::m_macCmdList;

namespace {

// Set by SetClock and read by Now; it is atomic, so a SetClock that runs during a poll is a
// defined read. Null selects CSyncTimer's time stamp.
std::atomic<CSlistNode::Clock> g_clock{nullptr};

std::string Num(uint64_t value)
{
    return std::to_string(value);
}

// A negative delay counts as 0. No MAC command can be due with a delay below 2, since that needs
// now + 2 ≤ time ≤ now + delay. PollingRxLinkNode needs a delay above 2, because a window at now +
// 2 or earlier is removed as too late.
uint64_t Delay(int delay)
{
    return delay > 0 ? static_cast<uint64_t>(delay) : 0;
}

// Compares the two 4-byte MAC arrays byte for byte.
bool SameMac(const unsigned char* a, const unsigned char* b)
{
    return memcmp(a, b, 4) == 0;
}

// Refuses a full list (more than the bound) or a payload the node cannot hold.
bool MayInsert(size_t held, uint32_t payloadLen, const char* name)
{
    // held is the size before the insert, so 500 held is still accepted: a list can reach 501
    // nodes, and the next insert is refused. A payload of exactly 83 bytes fits the 83-byte array;
    // receive windows pass 0, so only their count is checked.
    if (held > static_cast<size_t>(CSlistNode::kNodeBound))
    {
        CConsoleOut::Line(std::string("<WARN>\t<CSlist Node>\t") + name + " Failed!, NodeLen > 500 = " + Num(held));
        return false;
    }
    if (payloadLen > CSlistNode::kPayloadSize)
    {
        CConsoleOut::Line(std::string("<WARN>\t<CSlist Node>\t") + name + " Failed!, payload " + Num(payloadLen) +
                          " bytes > 83");
        return false;
    }
    return true;
}

template <typename Record, typename Match>
int DeleteFirst(std::list<Record>& list, Match match)
{
    // Only the first match is erased, so with duplicates one call removes one node; the result
    // counts it as 1 or 0.
    const auto found = std::find_if(list.begin(), list.end(), match);
    if (found == list.end())
    {
        return 0;
    }
    list.erase(found);
    return 1;
}

} // namespace

void CSlistNode::SetClock(Clock clock)
{
    g_clock.store(clock);
}

uint64_t CSlistNode::Now()
{
    const Clock clock = g_clock.load();
    return clock != nullptr ? clock() : CSyncTimer::GetInstance()->GetCurrentTimeStamp();
}

int CSlistNode::InitLinkNode()
{
    CMutexGuard guard(m_listMutex);
    // Clearing first drops whatever a previous run left, so a re-init starts empty.
    m_rxList.clear();
    m_rxDataList.clear();
    m_macCmdList.clear();
    m_ready = true;
    return 0;
}

int CSlistNode::ClearAllLinkNode()
{
    CMutexGuard guard(m_listMutex);
    m_rxList.clear();
    m_rxDataList.clear();
    m_macCmdList.clear();
    // With m_ready false every insert is refused until InitLinkNode runs again; the polls need no
    // such check, because the lists are now empty.
    m_ready = false;
    return 0;
}

int CSlistNode::InsertRxLinkNode(const RegAttribute* record)
{
    CMutexGuard guard(m_listMutex);
    if (!m_ready || record == nullptr || !MayInsert(m_rxList.size(), 0, "InsertRxLinkNode"))
    {
        return 0;
    }
    // Pushed at the front, so polls and deletes meet the newest window of a tag first.
    m_rxList.push_front(*record);
    // Waiters test their lists under this same lock, so they see the node once this call releases
    // it.
    m_nodeAdded.NotifyAll();
    CConsoleOut::Line("<INFO>\t<CSlist Node>\tInsertRxLinkNode Sucess!, NodeLen = " + Num(m_rxList.size()) +
                      "\tTimeStamp = " + Num(record->m_timeStamp) +
                      "\tMacAddr = " + CDataConvertUtil::BytesToHexString(record->m_mac, 4) +
                      "\tFrameCounter = " + Num(record->m_frameCounter));
    return 1;
}

int CSlistNode::InsertRxDataLinkNode(const RxDataAttribute* record)
{
    CMutexGuard guard(m_listMutex);
    if (!m_ready || record == nullptr ||
        !MayInsert(m_rxDataList.size(), record->m_payloadLen, "InsertRxDataLinkNodeLen"))
    {
        return 0;
    }
    // Front insert: for a repeated MAC, module and frame counter, PollingRxDataLinkNode takes the
    // latest data.
    m_rxDataList.push_front(*record);
    m_nodeAdded.NotifyAll();
    CConsoleOut::Line("<INFO>\t<CSlist Node>\tInsertRxDataLinkNode Sucess!, NodeLen = " + Num(m_rxDataList.size()) +
                      "\tMacAddr = " + CDataConvertUtil::BytesToHexString(record->m_mac, 4) +
                      "\tTimeStamp = " + Num(record->m_timeStamp) + "\tFrameCounter = " + Num(record->m_frameCounter));
    return 1;
}

int CSlistNode::InsertMacCMDLinkNode(const MacCMDAttribute* record)
{
    CMutexGuard guard(m_listMutex);
    if (!m_ready || record == nullptr ||
        !MayInsert(m_macCmdList.size(), record->m_payloadLen, "InsertMacCMDLinkNode"))
    {
        return 0;
    }
    const std::string stamp = Num(record->m_timeStamp);
    // The wake is sent before the insert. Every path below inserts before the lock is dropped, and
    // waiters must take this lock again before they test the lists.
    m_nodeAdded.NotifyAll();
    if (m_macCmdList.empty())
    {
        m_macCmdList.push_back(*record);
        CConsoleOut::Line("<INFO>\t<CSlist Node>\tHearder InsertMacCMDLinkNode Sucess!, NodeLen = " +
                          Num(m_macCmdList.size()) + "\tTimeStamp = " + stamp);
        return 1;
    }
    // Equal times go after the commands already queued.
    const auto next = std::find_if(m_macCmdList.begin(), m_macCmdList.end(), [&](const MacCMDAttribute& node) {
        // The test is strictly later: with times 10, 20, 20, 30, a new 20 finds the 30 and goes in
        // after both 20s.
        return node.m_timeStamp > record->m_timeStamp;
    });
    // Counted before the insert, so the logged length is the old one.
    const std::string count = Num(m_macCmdList.size());
    if (next != m_macCmdList.end())
    {
        // A new first node has only the list head before it, which has no time: 0.
        const uint64_t up = next == m_macCmdList.begin() ? 0 : std::prev(next)->m_timeStamp;
        CConsoleOut::Line("<INFO>\t<CSlist Node>\tMiddle InsertMacCMDLinkNode Sucess!, NodeLen = " + count +
                          "\tTimeStamp = " + stamp + "\tNextNode TimeStamp = " + Num(next->m_timeStamp) +
                          "\tUpNode TimeStamp = " + Num(up));
    }
    else
    {
        CConsoleOut::Line("<INFO>\t<CSlist Node>\tTail InsertMacCMDLinkNode Sucess!, NodeLen = " + count +
                          "\tTimeStamp = " + stamp + "\tUpNode TimeStamp = " + Num(m_macCmdList.back().m_timeStamp));
    }
    // Inserting before next keeps the list ascending; on the tail path next is end(), so this
    // appends.
    m_macCmdList.insert(next, *record);
    return 1;
}

int CSlistNode::PollingRxLinkNode(int delay, RegAttribute* out)
{
    CMutexGuard guard(m_listMutex);
    for (auto node = m_rxList.begin(); node != m_rxList.end(); ++node)
    {
        // Read again for each node, so a slow walk still judges every window against the current
        // time.
        const uint64_t now = Now();
        // Example with now 1000 and delay 50: a window at 1002 or earlier is removed as too late
        // and 0 is returned. One from 1003 to 1050 is copied out and taken, returning 1. One after
        // 1050 stays.
        if (node->m_timeStamp <= now + kLeadMs)
        {
            CConsoleOut::Line("<INFO>\t<CSlist Node>\tIn PollingRxLinkNode Time has gone delete datas!CurrentTime+2 = " +
                              Num(now + kLeadMs) + "\tDevTimeStamp = " + Num(node->m_timeStamp) +
                              "\tRxLinkNodeLen = " + Num(m_rxList.size()));
            // Returning right after the erase means the invalidated iterator is never advanced.
            m_rxList.erase(node);
            return 0;
        }
        if (node->m_timeStamp <= now + Delay(delay))
        {
            if (out != nullptr)
            {
                *out = *node;
            }
            m_rxList.erase(node);
            return 1;
        }
    }
    return 0;
}

int CSlistNode::PollingRxDataLinkNode(const RegAttribute* window, RxDataAttribute* out)
{
    CMutexGuard guard(m_listMutex);
    if (window == nullptr)
    {
        return 0;
    }
    // The newest matching entry is found first, as inserts go to the front; times play no part in
    // the match.
    const auto found = std::find_if(m_rxDataList.begin(), m_rxDataList.end(), [&](const RxDataAttribute& node) {
        return SameMac(node.m_mac, window->m_mac) && node.m_module == window->m_module &&
               node.m_frameCounter == window->m_frameCounter;
    });
    if (found == m_rxDataList.end())
    {
        return 0;
    }
    // Only MAC, module, length and payload are copied; out's frame counter and time keep what the
    // caller put there.
    if (out != nullptr)
    {
        memcpy(out->m_mac, found->m_mac, 4);
        out->m_module = found->m_module;
        out->m_payloadLen = found->m_payloadLen;
        // payloadLen is at most 83 here, because InsertRxDataLinkNode refused longer ones, so the
        // copy stays inside both 83-byte arrays.
        memcpy(out->m_payload, found->m_payload, found->m_payloadLen);
    }
    m_rxDataList.erase(found);
    return 1;
}

int CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(int delay)
{
    CMutexGuard guard(m_listMutex);
    for (auto node = m_rxDataList.begin(); node != m_rxDataList.end(); ++node)
    {
        const uint64_t now = Now();
        // Example: data queued at 1000 with delay 300 is removed once the clock reads 1300. Only
        // the first such entry, in newest-first order, goes per call.
        if (node->m_timeStamp + Delay(delay) <= now)
        {
            CConsoleOut::Line("<INFO>\t<CSlist Node>\tPollingRxDataLinkNodeIsTimeHasGone Delete NodeLen = " +
                              Num(m_rxDataList.size()) +
                              "\tMacAddr = " + CDataConvertUtil::BytesToHexString(node->m_mac, 4) +
                              "\tTimeStamp = " + Num(node->m_timeStamp) + "\tCurrentTimeStamp = " + Num(now) +
                              "\tRxDelay = " + std::to_string(delay) + "\tFrameCounter = " + Num(node->m_frameCounter) +
                              "\tDatas : " +
                              CDataConvertUtil::BytesToHexString(node->m_payload, static_cast<int>(node->m_payloadLen)));
            m_rxDataList.erase(node);
            return 1;
        }
    }
    return 0;
}

int CSlistNode::PollingMacCMDLinkNode(int delay, MacCMDAttribute* out)
{
    CMutexGuard guard(m_listMutex);
    for (auto node = m_macCmdList.begin(); node != m_macCmdList.end(); ++node)
    {
        const uint64_t now = Now();
        int result = 0;
        // Example with now 1000 and delay 20: a command at 1000 or earlier is taken with -1. One
        // at 1001 is left and the walk goes on. One from 1002 to 1020 is taken with 1. Later ones
        // stay.
        if (node->m_timeStamp <= now)
        {
            CConsoleOut::Line(
                "<INFO>\t<CSlist Node>\tPolling Mac CDM Time has gone delete datas! CurrentTime = " + Num(now) +
                "\tDevTimeStamp = " + Num(node->m_timeStamp) + "\tMacCMDLinkNodeLen = " + Num(m_macCmdList.size()));
            result = -1;
        }
        else if (node->m_timeStamp >= now + kLeadMs && node->m_timeStamp <= now + Delay(delay))
        {
            result = 1;
        }
        if (result != 0)
        {
            // A passed command is copied out too; the return value tells the caller which case it
            // got.
            if (out != nullptr)
            {
                *out = *node;
            }
            m_macCmdList.erase(node);
            return result;
        }
    }
    return 0;
}

bool CSlistNode::WaitForTimedNode(const StopTest& stopped)
{
    std::unique_lock<CMutex> lock(m_listMutex);
    // Downlink data alone does not end this wait; WaitForAnyNode also counts it.
    return m_nodeAdded.Wait(lock, [] { return !m_rxList.empty() || !m_macCmdList.empty(); }, stopped);
}

bool CSlistNode::WaitForAnyNode(const StopTest& stopped)
{
    std::unique_lock<CMutex> lock(m_listMutex);
    return m_nodeAdded.Wait(
        lock, [] { return !m_rxList.empty() || !m_macCmdList.empty() || !m_rxDataList.empty(); }, stopped);
}

void CSlistNode::Wake()
{
    m_nodeAdded.Wake();
}

int CSlistNode::CountRxLinkNode()
{
    CMutexGuard guard(m_listMutex);
    return static_cast<int>(m_rxList.size());
}

int CSlistNode::CountRxDataLinkNode()
{
    CMutexGuard guard(m_listMutex);
    return static_cast<int>(m_rxDataList.size());
}

int CSlistNode::CountMacCMDLinkNode()
{
    CMutexGuard guard(m_listMutex);
    return static_cast<int>(m_macCmdList.size());
}

int CSlistNode::DeleteRxLinkNode(const RegAttribute* record)
{
    CMutexGuard guard(m_listMutex);
    // Matches on MAC and module only, so the newest window of that tag is removed, whatever its
    // frame counter or time.
    return record == nullptr ? 0 : DeleteFirst(m_rxList, [&](const RegAttribute& node) {
        return SameMac(node.m_mac, record->m_mac) && node.m_module == record->m_module;
    });
}

int CSlistNode::DeleteRxDataLinkNode(const RxDataAttribute* record)
{
    CMutexGuard guard(m_listMutex);
    // The frame counter is matched too, as in PollingRxDataLinkNode, so only that one frame's data
    // goes.
    return record == nullptr ? 0 : DeleteFirst(m_rxDataList, [&](const RxDataAttribute& node) {
        return SameMac(node.m_mac, record->m_mac) && node.m_module == record->m_module &&
               node.m_frameCounter == record->m_frameCounter;
    });
}

int CSlistNode::DeleteMacCMDLinkNode(const MacCMDAttribute* record)
{
    CMutexGuard guard(m_listMutex);
    // A length over 83 is refused, so memcmp never reads past the record's 83-byte payload.
    if (record == nullptr || record->m_payloadLen > kPayloadSize)
    {
        return 0;
    }
    return DeleteFirst(m_macCmdList, [&](const MacCMDAttribute& node) {
        // Matches by module and payload prefix, not by time: the node's payload must start with
        // the record's bytes. A record length of 0 matches the earliest command of that module.
        return node.m_module == record->m_module && node.m_payloadLen >= record->m_payloadLen &&
               memcmp(node.m_payload, record->m_payload, record->m_payloadLen) == 0;
    });
}

// Only one list is emptied and m_ready is left as it is, so inserts are still accepted afterwards.
void CSlistNode::DeleteRxAllNode()
{
    CMutexGuard guard(m_listMutex);
    m_rxList.clear();
}

void CSlistNode::DeleteRxDataAllNode()
{
    CMutexGuard guard(m_listMutex);
    m_rxDataList.clear();
}

void CSlistNode::DeleteMacCMDAllNode()
{
    CMutexGuard guard(m_listMutex);
    m_macCmdList.clear();
}

#ifndef KYV_COMMUNICATION_2640_BUSINESS_MAC_LINK_NODE_CENTER_H
#define KYV_COMMUNICATION_2640_BUSINESS_MAC_LINK_NODE_CENTER_H

#include "util/mutex.h"
#include "util/worker_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Downlink scheduler of the MQTT stack: every 10 ms it hands at most one due
// MAC command and at most one piece of downlink data whose tag's receive
// window is near to the radio modules' command queues, with the moment
// appended to the frame, and reports MAC commands whose moment has passed
// to the server as expired. While it holds neither a window nor a MAC
// command it waits for one to be inserted (downlink data alone waits for
// its window) instead of waking every 10 ms.
class MacLinkNodeCenter : public CWorkerThread
{
public:
    static constexpr int kLookAheadMs = 200;
    static constexpr int64_t kPeriodUs = 10000;
    static constexpr size_t kMomentSize = 6;

    static MacLinkNodeCenter* GetInstance();

    // Not read: the loop's period is fixed.
    void setInterval(double interval) { m_interval = interval; }
    double getInterval() const { return m_interval; }

    // One working pass.
    void RunPass();

    // The stored frame (67 Ax n ... sum) with the 6-byte moment inserted
    // before a new sum and its length byte raised by 6; empty for a frame
    // too short to be one or too long for a node with its moment.
    static std::vector<unsigned char> WithMoment(const unsigned char* frame, size_t size, uint64_t moment);

    MacLinkNodeCenter() : CWorkerThread("MacLinkNodeCenter") {}
    ~MacLinkNodeCenter() override { JoinThread(); }
    MacLinkNodeCenter(const MacLinkNodeCenter&) = delete;
    MacLinkNodeCenter& operator=(const MacLinkNodeCenter&) = delete;

protected:
    void Loop() override;
    void WakeWaits() override;

private:
    static void Queue(const std::vector<unsigned char>& frame, unsigned char module, const char* masterLog,
                      const char* slaveLog);

    double m_interval = 0.1;

    static std::atomic<MacLinkNodeCenter*> m_instance;
    static CMutex m_mutex;
};

#endif

#ifndef KYV_KYV_LORA_DATAS_BUFFER_H
#define KYV_KYV_LORA_DATAS_BUFFER_H

#include "kyv_lora/device_records.h"
#include "util/mutex.h"

#include <deque>
#include <vector>

// The mode-0 module API's store of device records between its serial thread
// (which pushes) and its timer thread (which takes all of each kind). Seven
// lists, oldest first, each bounded separately by the one capacity; every
// operation holds the one member lock.
class CDatasBuffer
{
public:
    static constexpr int kDefaultCapacity = 500;

    CDatasBuffer() {}
    CDatasBuffer(const CDatasBuffer&) = delete;
    CDatasBuffer& operator=(const CDatasBuffer&) = delete;

    // Lists longer than the new capacity shrink at their next push.
    void Init(int capacity);

    // Bounded append: while the list holds more than the capacity its oldest
    // record is dropped, then the record is appended (so at most capacity + 1
    // are held). Always 0.
    int PushZibInfo(CZibInfo info);
    int PushMW4Info(CMW4Info info);
    int PushQelInfo(CQelInfo info);
    int PushIbeaconInfo(CIbeaconInfo info);
    int PushMW4BeaconInfo(CMW4BeaconInfo info);
    int PushNetTestInfo(CNetTestInfo info);
    int PushTriggerInfo(CTriggerLf info);

    // Appends every held record of the kind, oldest first, to the caller's
    // list (not cleared first) and empties the held list. Always 0.
    int GetZibInfos(std::vector<CZibInfo>& infos);
    int GetMW4Infos(std::vector<CMW4Info>& infos);
    int GetQelInfos(std::vector<CQelInfo>& infos);
    int GetIbeaconInfos(std::vector<CIbeaconInfo>& infos);
    int GetMW4BeaconInfos(std::vector<CMW4BeaconInfo>& infos);
    int GetNetTestInfos(std::vector<CNetTestInfo>& infos);
    int GetTriggerLfs(std::vector<CTriggerLf>& infos);

    // 1 when the list is empty, else 0.
    int IsZibDatasEmpty();
    int IsMW4DatasEmpty();
    int IsQelDatasEmpty();
    int IsIbeaconDatasEmpty();
    int IsMW4BeaconDatasEmpty();
    int IsNetTestDatasEmpty();
    int IsTriggerDatasEmpty();

private:
    template <typename T>
    int Push(std::deque<T>& list, T&& info);
    template <typename T>
    int Take(std::deque<T>& list, std::vector<T>& infos);
    template <typename T>
    int IsEmpty(const std::deque<T>& list);

    CMutex m_lock;
    std::deque<CMW4Info> m_mw4Infos;
    std::deque<CZibInfo> m_zibInfos;
    std::deque<CQelInfo> m_qelInfos;
    std::deque<CMW4BeaconInfo> m_mw4BeaconInfos;
    std::deque<CIbeaconInfo> m_ibeaconInfos;
    std::deque<CNetTestInfo> m_netTestInfos;
    std::deque<CTriggerLf> m_triggerLfs;
    int m_capacity = kDefaultCapacity;
};

#endif

/*
 * Implements CDatasBuffer through three templates. Each of the seven typed Push, Get and Is…Empty
 * wrappers forwards to them with its own list, so every kind shares one lock and one capacity
 * rule. Pushes move the record in, and takes move records out.
 */
#include "kyv_lora/datas_buffer.h"

#include <iterator>
#include <utility>

void CDatasBuffer::Init(int capacity)
{
    // Locked, unlike a bare store: Init may come while the serial thread pushes.
    CMutexGuard guard(m_lock);
    m_capacity = capacity;
}

// info is the wrapper's by-value argument, moved once more into the list so that its vectors are
// not copied.
template <typename T>
int CDatasBuffer::Push(std::deque<T>& list, T&& info)
{
    CMutexGuard guard(m_lock);
    // Compared as unsigned numbers: a negative capacity bounds nothing.
    const size_t capacity = static_cast<unsigned int>(m_capacity);
    // Example: Init lowers the capacity from 500 to 10 while 400 are held. The next push drops the
    // 390 oldest and then appends, leaving 11.
    while (list.size() > capacity)
    {
        list.pop_front();
    }
    list.push_back(std::move(info));
    return 0;
}

template <typename T>
int CDatasBuffer::Take(std::deque<T>& list, std::vector<T>& infos)
{
    CMutexGuard guard(m_lock);
    // Moving avoids copying each record's vectors; clear then removes the moved-from shells, so
    // the list is empty after every take.
    infos.insert(infos.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
    return 0;
}

template <typename T>
int CDatasBuffer::IsEmpty(const std::deque<T>& list)
{
    CMutexGuard guard(m_lock);
    // Read under the lock, but a concurrent push can make the answer stale as soon as it returns.
    return list.empty() ? 1 : 0;
}

// The wrappers take the record by value, so a caller's lvalue is copied once and an rvalue is
// moved all the way through.
int CDatasBuffer::PushZibInfo(CZibInfo info) { return Push(m_zibInfos, std::move(info)); }
int CDatasBuffer::PushMW4Info(CMW4Info info) { return Push(m_mw4Infos, std::move(info)); }
int CDatasBuffer::PushQelInfo(CQelInfo info) { return Push(m_qelInfos, std::move(info)); }
int CDatasBuffer::PushIbeaconInfo(CIbeaconInfo info) { return Push(m_ibeaconInfos, std::move(info)); }
int CDatasBuffer::PushMW4BeaconInfo(CMW4BeaconInfo info) { return Push(m_mw4BeaconInfos, std::move(info)); }
int CDatasBuffer::PushNetTestInfo(CNetTestInfo info) { return Push(m_netTestInfos, std::move(info)); }
int CDatasBuffer::PushTriggerInfo(CTriggerLf info) { return Push(m_triggerLfs, std::move(info)); }

int CDatasBuffer::GetZibInfos(std::vector<CZibInfo>& infos) { return Take(m_zibInfos, infos); }
int CDatasBuffer::GetMW4Infos(std::vector<CMW4Info>& infos) { return Take(m_mw4Infos, infos); }
int CDatasBuffer::GetQelInfos(std::vector<CQelInfo>& infos) { return Take(m_qelInfos, infos); }
int CDatasBuffer::GetIbeaconInfos(std::vector<CIbeaconInfo>& infos) { return Take(m_ibeaconInfos, infos); }
int CDatasBuffer::GetMW4BeaconInfos(std::vector<CMW4BeaconInfo>& infos) { return Take(m_mw4BeaconInfos, infos); }
int CDatasBuffer::GetNetTestInfos(std::vector<CNetTestInfo>& infos) { return Take(m_netTestInfos, infos); }
int CDatasBuffer::GetTriggerLfs(std::vector<CTriggerLf>& infos) { return Take(m_triggerLfs, infos); }

int CDatasBuffer::IsZibDatasEmpty() { return IsEmpty(m_zibInfos); }
int CDatasBuffer::IsMW4DatasEmpty() { return IsEmpty(m_mw4Infos); }
int CDatasBuffer::IsQelDatasEmpty() { return IsEmpty(m_qelInfos); }
int CDatasBuffer::IsIbeaconDatasEmpty() { return IsEmpty(m_ibeaconInfos); }
int CDatasBuffer::IsMW4BeaconDatasEmpty() { return IsEmpty(m_mw4BeaconInfos); }
int CDatasBuffer::IsNetTestDatasEmpty() { return IsEmpty(m_netTestInfos); }
int CDatasBuffer::IsTriggerDatasEmpty() { return IsEmpty(m_triggerLfs); }

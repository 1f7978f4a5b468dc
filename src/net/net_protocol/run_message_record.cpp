/*
 * Keeps one run message mark and value per module in a static four-byte array under one mutex: a
 * set fills the master or slave pair, a get copies all four out and resets them.
 */
#include "net/net_protocol/run_message_record.h"

CMutex CRunMessageRecord::m_mutex;
unsigned char CRunMessageRecord::m_bytes[4] = {kNone, kNone, kNone, kNone};

int CRunMessageRecord::SetRunMesegeInfo(unsigned char module, unsigned char value)
{
    CMutexGuard hold(m_mutex);
    if (module == 0)
    {
        m_bytes[0] = kMasterMark;
        m_bytes[1] = value;
    }
    else
    {
        m_bytes[2] = kSlaveMark;
        m_bytes[3] = value;
    }
    return 0;
}

int CRunMessageRecord::GetRunMesegeInfo(unsigned char& masterMark, unsigned char& masterValue,
                                        unsigned char& slaveMark, unsigned char& slaveValue)
{
    CMutexGuard hold(m_mutex);
    masterMark = m_bytes[0];
    masterValue = m_bytes[1];
    slaveMark = m_bytes[2];
    slaveValue = m_bytes[3];
    // The reset happens inside the same lock, so no set can fall between the read and the reset.
    for (unsigned char& byte : m_bytes)
    {
        byte = kNone;
    }
    return 0;
}

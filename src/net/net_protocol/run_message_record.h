#ifndef KYV_NET_RUN_MESSAGE_RECORD_H
#define KYV_NET_RUN_MESSAGE_RECORD_H

#include "util/mutex.h"

// The run message record between the running message builder and its
// acknowledgement: per module a mark (master 0, slave 1, 0xFF none) and the
// value forwarded. Taking the record resets it, so a module gets at most one
// time record per forwarded run message.
//
// It belongs to the configuration store (SetRunMesegeInfo /
// GetRunMesegeInfo); until the store carries it, it is kept here, behind
// the same two operations.
class CRunMessageRecord
{
public:
    static constexpr unsigned char kNone = 0xFF;
    static constexpr unsigned char kMasterMark = 0;
    static constexpr unsigned char kSlaveMark = 1;

    // Module 0 sets the master mark to 0, any other the slave mark to 1.
    static int SetRunMesegeInfo(unsigned char module, unsigned char value);
    // Hands out the four bytes and resets them to 0xFF.
    static int GetRunMesegeInfo(unsigned char& masterMark, unsigned char& masterValue, unsigned char& slaveMark,
                                unsigned char& slaveValue);

private:
    static CMutex m_mutex;
    static unsigned char m_bytes[4];
};

#endif

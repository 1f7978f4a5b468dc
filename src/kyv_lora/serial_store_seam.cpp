/*
 * Keeps one process-wide reader under a mutex; Read copies it out before calling it, so the reader
 * runs unlocked and an empty reader leaves the defaults.
 */
#include "kyv_lora/serial_store_seam.h"

#include "util/mutex.h"

namespace {
CMutex g_readerMutex;
CSerialStoreSeam::Reader g_reader;
} // namespace

void CSerialStoreSeam::SetReader(Reader reader)
{
    CMutexGuard guard(g_readerMutex);
    g_reader = std::move(reader);
}

SStoredModuleVersions CSerialStoreSeam::Read()
{
    Reader reader;
    {
        CMutexGuard guard(g_readerMutex);
        reader = g_reader;
    }
    SStoredModuleVersions versions;
    if (reader)
    {
        reader(versions);
    }
    return versions;
}

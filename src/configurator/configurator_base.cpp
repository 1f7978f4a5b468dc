/*
 * Runs the configurator's worker threads and forwards its classic socket calls. The table kThreads
 * gives each thread kind its names, console lines and static entry function. StartThread and
 * JoinThread look up a kind's row under that kind's lock. The entry functions log the start line
 * and call RunBody, which dispatches to the derived class's virtual body. The four download kinds
 * detach themselves and share one thread id and one lock. The socket wrappers pass UnpackageStatic
 * and this, so each answer a server sends comes back to the virtual Unpackage.
 */
#include "configurator/configurator_base.h"

#include "configurator/configurator_console.h"
#include "util/console.h"
#include "util/thread.h"

#include <cstdio>

namespace {

// One row per thread kind, indexed by the EThread value, so the rows of kThreads must stay in the
// enum's order.
struct SThreadRow
{
    const char* shortName;  // shown by top and ps (at most 15 characters)
    const char* createName; // in the create lines
    const char* startLine;
    const char* endLine;    // printed by the join operation (null: none)
    // The static function handed to thread creation, with the object as its argument.
    void* (*entry)(void*);
};

// The three boot-loader download rows share one short name. No download row has an end line,
// because downloads are never joined.
const SThreadRow kThreads[CConfiguratorBase::kThreadKinds] = {
    {"CfgInit", "init", "Thread init start!", "Thread init end!", CConfiguratorBase::ThreadInitFunc},
    {"CfgReceive", "Receive Datas", "Thread Receive Datas start!", nullptr, CConfiguratorBase::ThreadReceiveDatasFunc},
    {"CfgTimer", "timer", "Thread timer start!", "Thread timer end!", CConfiguratorBase::ThreadTimerFunc},
    {"CfgInnerHeart", "timer Inner Heart", "Thread timer Inner Heart start!", "Thread timer Inner Heart end!",
     CConfiguratorBase::ThreadTimerInnerHeartFunc},
    {"CfgDataHeart", "timer data Heart", "Thread timer data Heart start!", "Thread timer Data Heart end!",
     CConfiguratorBase::ThreadTimerDataHeartFunc},
    {"CfgCheck", "CheckAndConfig", "Thread check and config start!", "Thread Check and config end!",
     CConfiguratorBase::ThreadCheckAndConfigFunc},
    {"CfgHandle", "handle", "Thread handle start!", "Thread handle end!", CConfiguratorBase::ThreadHandleFunc},
    {"CfgHandleOuter", "handle outer", "Thread handle outer start!", "Thread handle outer end!",
     CConfiguratorBase::ThreadHandleOuterFunc},
    {"CfgHandleInner", "handle inner", "Thread handle inner start!", "Thread handle inner end!",
     CConfiguratorBase::ThreadHandleInnerFunc},
    {"CfgSearch", "search", "Thread search start!", "Thread search end!", CConfiguratorBase::ThreadSearchFunc},
    {"CfgDownload", "bootloader download",
     "Detach Bootloader thread success,Thread bootloader download start!", nullptr,
     CConfiguratorBase::ThreadBootloaderDownloadFunc},
    {"CfgDownload", "bootloader download",
     "Detach BootloaderNew thread success,Thread bootloader download start!", nullptr,
     CConfiguratorBase::ThreadBootloaderDownloadFuncNew},
    {"CfgDownload", "bootloader download",
     "Detach BootloaderThrough thread success,Thread bootloader download start!", nullptr,
     CConfiguratorBase::ThreadBootloaderDownloadFuncThrough},
    {"CfgUpgrade", "AP System Upgrade download",
     "Detach AP System Upgrade thread success,Thread bootloader download start!", nullptr,
     CConfiguratorBase::ThreadAPSystemUpgradeFuncDownload},
};

// The head of every download thread's console lines.
const char* const kBootloaderInfo = "<INFO>\t<Configurator Bootloader>\t";

// Download kinds are those from kJoinableThreads up. For example, kBootloaderDownloadNew gives
// true and kSearch gives false.
bool IsDownload(CConfiguratorBase::EThread kind)
{
    return kind >= CConfiguratorBase::kJoinableThreads;
}

} // namespace

// Each joinable kind owns the lock at its own index. Every download kind maps to the one extra
// lock at index kJoinableThreads, so two download starts never overlap.
std::mutex& CConfiguratorBase::ControlOf(EThread kind)
{
    return m_threadControl[IsDownload(kind) ? kJoinableThreads : kind];
}

// Creates the thread of one kind and names it. It returns 0 when a thread was created or a
// joinable one already runs, and -1 when creation failed.
int CConfiguratorBase::StartThread(EThread kind)
{
    std::lock_guard<std::mutex> lock(ControlOf(kind));
    const SThreadRow& row = kThreads[kind];
    const bool download = IsDownload(kind);
    // Download kinds skip this check and are never marked started. Each download start therefore
    // creates a new thread and overwrites m_tid_download.
    if (!download && m_started[kind])
    {
        // The running loop goes on with its flag set again.
        return 0;
    }
    pthread_t& tid = download ? m_tid_download : m_tids[kind];
    // Any nonzero result counts as a failure and is printed with the thread's create name.
    const int ret = CreateThreadWithoutAlarm(&tid, row.entry, this);
    if (ret != 0)
    {
        CConsoleOut::Printf("%sCreate thread %s failed, ret = %d\n",
                            download ? "<ERROR>\t<Configurator Booltoader>\t" : ConfiguratorConsole::kError,
                            row.createName, ret);
        return -1;
    }
    CConsoleOut::Printf("%sCreate thread %s success, ret = %d\n", download ? kBootloaderInfo : ConfiguratorConsole::kInfo,
                        row.createName, ret);
    // The name is set after creation, so the new thread may already run under its default name.
    pthread_setname_np(tid, row.shortName);
    if (!download)
    {
        // The kind is marked only after a successful create, so a failed start leaves it free to
        // start again.
        m_started[kind] = true;
    }
    return 0;
}

// The end line is printed before the lock is taken and before the started check, so it appears
// even when no thread of that kind runs.
int CConfiguratorBase::JoinThread(EThread kind)
{
    if (kThreads[kind].endLine != nullptr)
    {
        CConsoleOut::Line(std::string(ConfiguratorConsole::kInfo) + kThreads[kind].endLine);
    }
    std::lock_guard<std::mutex> lock(ControlOf(kind));
    // An unstarted kind returns 0 without calling pthread_join, so a stale id is never joined
    // twice.
    if (!m_started[kind])
    {
        return 0;
    }
    // This blocks under the kind's lock until the body returns. A start of the same kind meanwhile
    // waits and then finds m_started cleared.
    const int ret = pthread_join(m_tids[kind], nullptr);
    // The flag is cleared whatever pthread_join returned.
    m_started[kind] = false;
    return ret;
}

// Maps a kind to its virtual body. The entry functions drop the body's result.
int CConfiguratorBase::RunBody(EThread kind)
{
    switch (kind)
    {
    case kInit: return ThreadInit();
    case kReceiveDatas: return ThreadReceiveDatas();
    case kTimer: return ThreadTimer();
    case kTimerInnerHeart: return ThreadTimerInnerHeart();
    case kTimerDataHeart: return ThreadTimerDataHeart();
    case kCheckAndConfig: return ThreadCheckAndConfig();
    case kHandle: return ThreadHandle();
    case kHandleOuter: return ThreadHandleOuter();
    case kHandleInner: return ThreadHandleInner();
    case kSearch: return ThreadSearch();
    case kBootloaderDownload: return ThreadBootloader();
    case kBootloaderDownloadNew: return ThreadBootloaderNew();
    case kBootloaderDownloadThrough: return ThreadBootloaderThrough();
    case kAPSystemUpgradeDownload: return ThreadAPSystemUpgradeDownload();
    // This is reached only for kThreadKinds or for values outside the enum.
    default: return -1;
    }
}

// Runs on the new thread. object must be the CConfiguratorBase that StartThread passed in.
void* CConfiguratorBase::Entry(void* object, EThread kind)
{
    CConsoleOut::Line(std::string(ConfiguratorConsole::kInfo) + kThreads[kind].startLine);
    static_cast<CConfiguratorBase*>(object)->RunBody(kind);
    return nullptr;
}

void* CConfiguratorBase::DownloadEntry(void* object, EThread kind)
{
    // The download thread detaches itself, so nothing joins it. If the detach fails, the body is
    // not run at all.
    if (pthread_detach(pthread_self()) != 0)
    {
        return nullptr;
    }
    CConsoleOut::Line(std::string(kBootloaderInfo) + kThreads[kind].startLine);
    static_cast<CConfiguratorBase*>(object)->RunBody(kind);
    // The exit line is printed whatever the body returned.
    CConsoleOut::Line(std::string(kBootloaderInfo) + (kind == kAPSystemUpgradeDownload
                                                          ? "AP System Upgrade thread exit success........"
                                                          : "Bootloader thread exit success........"));
    return nullptr;
}

// Start, join and entry operations, one line each.
#define KYV_CONFIGURATOR_THREAD(Name, kind)                                                                      \
    int CConfiguratorBase::StartThread##Name() { return StartThread(kind); }                                      \
    int CConfiguratorBase::JoinThread##Name() { return JoinThread(kind); }                                        \
    void* CConfiguratorBase::Thread##Name##Func(void* object) { return Entry(object, kind); }

// Each line expands to the StartThreadX, JoinThreadX and ThreadXFunc definitions for one joinable
// kind.
KYV_CONFIGURATOR_THREAD(Init, kInit)
KYV_CONFIGURATOR_THREAD(ReceiveDatas, kReceiveDatas)
KYV_CONFIGURATOR_THREAD(Timer, kTimer)
KYV_CONFIGURATOR_THREAD(TimerInnerHeart, kTimerInnerHeart)
KYV_CONFIGURATOR_THREAD(TimerDataHeart, kTimerDataHeart)
KYV_CONFIGURATOR_THREAD(CheckAndConfig, kCheckAndConfig)
KYV_CONFIGURATOR_THREAD(Handle, kHandle)
KYV_CONFIGURATOR_THREAD(HandleOuter, kHandleOuter)
KYV_CONFIGURATOR_THREAD(HandleInner, kHandleInner)
KYV_CONFIGURATOR_THREAD(Search, kSearch)

int CConfiguratorBase::StartThreadBootloaderDownload() { return StartThread(kBootloaderDownload); }
// Download kinds get only start operations and hand-written entries, which go through
// DownloadEntry.
int CConfiguratorBase::StartThreadBootloaderDownloadNew() { return StartThread(kBootloaderDownloadNew); }
int CConfiguratorBase::StartThreadBootloaderDownloadThrough() { return StartThread(kBootloaderDownloadThrough); }
int CConfiguratorBase::StartThreadAPSystemUpgradeDownload() { return StartThread(kAPSystemUpgradeDownload); }
void* CConfiguratorBase::ThreadBootloaderDownloadFunc(void* object) { return DownloadEntry(object, kBootloaderDownload); }
void* CConfiguratorBase::ThreadBootloaderDownloadFuncNew(void* object)
{
    return DownloadEntry(object, kBootloaderDownloadNew);
}
void* CConfiguratorBase::ThreadBootloaderDownloadFuncThrough(void* object)
{
    return DownloadEntry(object, kBootloaderDownloadThrough);
}
void* CConfiguratorBase::ThreadAPSystemUpgradeFuncDownload(void* object)
{
    return DownloadEntry(object, kAPSystemUpgradeDownload);
}

// The sockets call back through this function with the void pointer they were given, which must be
// a CConfiguratorBase.
int CConfiguratorBase::UnpackageStatic(char* data, int& length, char* reply, int& replyLength, void* object)
{
    return static_cast<CConfiguratorBase*>(object)->Unpackage(data, length, reply, replyLength);
}

// The four exchange wrappers differ only in their socket. Each returns that socket's
// SendAndReceive result.
int CConfiguratorBase::SendTo(const char* data, int length)
{
    return m_socket_heart_outer.SendAndReceive(UnpackageStatic, this, data, length);
}

int CConfiguratorBase::SendToAsynch(const char* data, int length)
{
    return m_socket_asynch_outer.SendAndReceive(UnpackageStatic, this, data, length);
}

int CConfiguratorBase::SendToAsynchInner(const char* data, int length)
{
    return m_socket_asynch_inner.SendAndReceive(UnpackageStatic, this, data, length);
}

int CConfiguratorBase::SendToInner(const char* data, int length)
{
    return m_socket_heart_inner.SendAndReceive(UnpackageStatic, this, data, length);
}

// The boot-loader wrappers pass straight through to the outer, inner and factory download sockets,
// unchanged.
int CConfiguratorBase::BootloaderSendOuter(const char* data, int length)
{
    return m_socket_bootloader_outer.UpdataSend(data, length);
}

int CConfiguratorBase::BootloaderSendInner(const char* data, int length)
{
    return m_socket_bootloader_inner.UpdataSend(data, length);
}

int CConfiguratorBase::BootloaderSendFactory(const char* data, int length)
{
    return m_socket_bootloader_factory.UpdataSend(data, length);
}

int CConfiguratorBase::BootloaderReceiveOuter(char* buffer, int size)
{
    return m_socket_bootloader_outer.DownloadReceive(buffer, size);
}

int CConfiguratorBase::BootloaderReceiveInner(char* buffer, int size)
{
    return m_socket_bootloader_inner.DownloadReceive(buffer, size);
}

int CConfiguratorBase::BootloaderReceiveFactory(char* buffer, int size)
{
    return m_socket_bootloader_factory.DownloadReceive(buffer, size);
}

int CConfiguratorBase::BootloaderCloseOuter()
{
    return m_socket_bootloader_outer.Close();
}

int CConfiguratorBase::BootloaderCloseInner()
{
    return m_socket_bootloader_inner.Close();
}

int CConfiguratorBase::BootloaderCloseFactory()
{
    return m_socket_bootloader_factory.Close();
}

#ifndef KYV_CONFIGURATOR_CONFIGURATOR_BASE_H
#define KYV_CONFIGURATOR_CONFIGURATOR_BASE_H

#include "util/socket_tcp.h"
#include "util/socket_udp.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

// The thread machinery and classic connections of the configurator service.
// Ten joinable worker threads, each running one virtual body of the derived
// class, and four detached download threads sharing one id. A thread is
// joined only when it was started and not joined since; a start while the
// thread of that kind runs starts no second one.
class CConfiguratorBase
{
public:
    CConfiguratorBase() {}
    // Derived destructors stop their threads first: a body must never run on
    // a half-destroyed object.
    virtual ~CConfiguratorBase() {}
    CConfiguratorBase(const CConfiguratorBase&) = delete;
    CConfiguratorBase& operator=(const CConfiguratorBase&) = delete;

    // Thread bodies.
    virtual int ThreadAPSystemUpgradeDownload() = 0;
    virtual int ThreadBootloaderThrough() = 0;
    virtual int ThreadBootloaderNew() = 0;
    virtual int ThreadBootloader() = 0;
    virtual int ThreadTimer() = 0;
    virtual int ThreadTimerInnerHeart() = 0;
    virtual int ThreadTimerDataHeart() = 0;
    virtual int ThreadCheckAndConfig() = 0;
    virtual int ThreadHandle() = 0;
    virtual int ThreadHandleOuter() = 0;
    virtual int ThreadHandleInner() = 0;
    virtual int ThreadSearch() = 0;
    virtual int ThreadInit() = 0;
    virtual int ThreadReceiveDatas() = 0;
    // A classic server's answer (its requests) in, the reply out.
    virtual int Unpackage(char* data, int& length, char* reply, int& replyLength) = 0;

    // Start operations: 0, or -1 after the failure line.
    int StartThreadInit();
    int StartThreadReceiveDatas();
    int StartThreadTimer();
    int StartThreadTimerInnerHeart();
    int StartThreadTimerDataHeart();
    int StartThreadCheckAndConfig();
    int StartThreadHandle();
    int StartThreadHandleOuter();
    int StartThreadHandleInner();
    int StartThreadSearch();
    int StartThreadBootloaderDownload();
    int StartThreadBootloaderDownloadNew();
    int StartThreadBootloaderDownloadThrough();
    int StartThreadAPSystemUpgradeDownload();
    // Join operations: pthread_join's result, 0 when the thread is not running.
    int JoinThreadInit();
    int JoinThreadReceiveDatas();
    int JoinThreadTimer();
    int JoinThreadTimerInnerHeart();
    int JoinThreadTimerDataHeart();
    int JoinThreadCheckAndConfig();
    int JoinThreadHandle();
    int JoinThreadHandleOuter();
    int JoinThreadHandleInner();
    int JoinThreadSearch();

    static void* ThreadInitFunc(void* object);
    static void* ThreadReceiveDatasFunc(void* object);
    static void* ThreadTimerFunc(void* object);
    static void* ThreadTimerInnerHeartFunc(void* object);
    static void* ThreadTimerDataHeartFunc(void* object);
    static void* ThreadCheckAndConfigFunc(void* object);
    static void* ThreadHandleFunc(void* object);
    static void* ThreadHandleOuterFunc(void* object);
    static void* ThreadHandleInnerFunc(void* object);
    static void* ThreadSearchFunc(void* object);
    static void* ThreadBootloaderDownloadFunc(void* object);
    static void* ThreadBootloaderDownloadFuncNew(void* object);
    static void* ThreadBootloaderDownloadFuncThrough(void* object);
    static void* ThreadAPSystemUpgradeFuncDownload(void* object);

    // Classic connections: one exchange each, the answer handed to Unpackage.
    int SendTo(const char* data, int length);
    int SendToAsynch(const char* data, int length);
    int SendToAsynchInner(const char* data, int length);
    int SendToInner(const char* data, int length);
    static int UnpackageStatic(char* data, int& length, char* reply, int& replyLength, void* object);
    // Classic download connections.
    int BootloaderSendOuter(const char* data, int length);
    int BootloaderSendInner(const char* data, int length);
    int BootloaderSendFactory(const char* data, int length);
    int BootloaderReceiveOuter(char* buffer, int size);
    int BootloaderReceiveInner(char* buffer, int size);
    int BootloaderReceiveFactory(char* buffer, int size);
    int BootloaderCloseOuter();
    int BootloaderCloseInner();
    int BootloaderCloseFactory();

    // Thread kinds, joinable ones first.
    enum EThread
    {
        kInit,
        kReceiveDatas,
        kTimer,
        kTimerInnerHeart,
        kTimerDataHeart,
        kCheckAndConfig,
        kHandle,
        kHandleOuter,
        kHandleInner,
        kSearch,
        kJoinableThreads,
        kBootloaderDownload = kJoinableThreads,
        kBootloaderDownloadNew,
        kBootloaderDownloadThrough,
        kAPSystemUpgradeDownload,
        kThreadKinds,
    };
    // A thread of that kind was started and not joined since.
    bool Running(EThread kind) const { return m_started[kind]; }

protected:
    CSocketTcp m_socket_heart_outer;
    CSocketTcp m_socket_asynch_outer;
    CSocketTcp m_socket_asynch_inner;
    CSocketTcp m_socket_heart_inner;
    CSocketUdp m_socket_search;
    CSocketTcp m_socket_bootloader_outer;
    CSocketTcp m_socket_bootloader_inner;
    CSocketTcp m_socket_bootloader_factory;
    pthread_t m_tid_download{};
    pthread_t m_tids[kJoinableThreads] = {};

private:
    int StartThread(EThread kind);
    int JoinThread(EThread kind);
    static void* Entry(void* object, EThread kind);
    static void* DownloadEntry(void* object, EThread kind);
    int RunBody(EThread kind);

    std::mutex& ControlOf(EThread kind);

    // Start and join of one kind never overlap (the downloads share one
    // lock, as they share one id). One lock per kind: a thread being joined
    // may itself start a thread of another kind and must not wait for the joiner.
    std::mutex m_threadControl[kJoinableThreads + 1];
    std::atomic<bool> m_started[kThreadKinds] = {};
};

#endif
